// Match state: the two teams, the game mode with its objectives and the fog colour.
// Global data owned by the main thread, written by the message handlers. The mode data is
// held in the byte layout of the state message (the codec's CtfState and TcState) so it is
// copied in as received.
#pragma once

#include <cstdint>

#include "core/packets.h"

// Which join menu is open. The weapons read it (no shots while a menu is open); the join
// code writes it.
enum SelectionState {
    SELECTION_NONE = 0,
    SELECTION_TEAM = 1,
    SELECTION_WEAPON = 2,
};
extern int selection_state; // a SelectionState

constexpr int GAME_TEAM_NAME_LENGTH = 10; // bytes on the wire, characters in the record
constexpr int GAME_TEAM_NAME_SIZE = 4 * GAME_TEAM_NAME_LENGTH + 1; // UTF-8 and the NUL

struct TeamInfo {
    char name[GAME_TEAM_NAME_SIZE];
    uint8_t color[3]; // red, green, blue
};

struct ProgressBar {
    uint8_t territory;
    uint8_t team;
    float rate;     // from the signed byte sent
    float progress; // 0..1
    float time;     // when it was received
};

struct GameState {
    TeamInfo team_1;
    TeamInfo team_2;
    uint8_t gamemode;
    union {
        CtfState ctf;
        TcState tc;
    } gamemode_data;
    ProgressBar progressbar;
};

extern GameState game_state;
extern float fog_color[3]; // red, green, blue in 0..1

// Start-up values: empty teams, flag mode, the default sky fog.
void game_state_init();
// Team 1's name for code 0, team 2's for 1, "Spectator" otherwise.
const char* game_state_team_name(int team);
// A team's colour as a chat colour (blue << 16 | green << 8 | red); 0 for other codes.
uint32_t game_state_team_color(int team);
