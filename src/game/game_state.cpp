/*
 * Holds the match record, resets it to its start-up values and answers team lookups by code.
 */
#include "game/game_state.h"

#include <cstring>

GameState game_state;
float fog_color[3] = {0.5f, 0.9098f, 1.0f};
int selection_state = SELECTION_NONE;

void game_state_init() {
    memset(&game_state, 0, sizeof(game_state));
    game_state.gamemode = GAMEMODE_CTF;
    fog_color[0] = 0.5f;
    fog_color[1] = 0.9098f;
    fog_color[2] = 1.0f;
}

// For a team the pointer leads into game_state itself, so the text changes when the state is
// rewritten.
const char* game_state_team_name(int team) {
    switch (team) {
    case 0:
        return game_state.team_1.name;
    case 1:
        return game_state.team_2.name;
    default:
        return "Spectator";
    }
}

static uint32_t team_color_value(const TeamInfo* t) {
    // Red 0x11, green 0x22 and blue 0x33 give 0x332211.
    return (uint32_t)t->color[2] << 16 | (uint32_t)t->color[1] << 8 | t->color[0];
}

uint32_t game_state_team_color(int team) {
    switch (team) {
    case 0:
        return team_color_value(&game_state.team_1);
    case 1:
        return team_color_value(&game_state.team_2);
    default:
        return 0;
    }
}
