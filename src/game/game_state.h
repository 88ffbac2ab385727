// Match state: the two teams, the game mode with its objectives and the fog colour.
// Global data owned by the main thread, written by the message handlers. The mode data is
// held in the byte layout of the state message so it is copied in as received.
#pragma once

#include <cstdint>

enum GameMode {
    GAMEMODE_CTF = 0,
    GAMEMODE_TC = 1,
};

constexpr int GAME_TERRITORIES_MAX = 16;
constexpr int GAME_TEAM_NAME_LENGTH = 10; // on the wire; the record adds a NUL

struct TeamInfo {
    char name[GAME_TEAM_NAME_LENGTH + 1];
    uint8_t color[3]; // red, green, blue
};

// Map space (x, y horizontal, z down), exactly as the server sent it. Packed, so members
// are read and written by value only, never through a float pointer.
#pragma pack(push, 1)
union CtfIntel {
    uint8_t carrier; // while the intel is carried
    float pos[3];    // otherwise
};

struct CtfState {
    uint8_t team_1_score;
    uint8_t team_2_score;
    uint8_t capture_limit;
    uint8_t intel_flags; // bit 0 team 1's intel is carried, bit 1 team 2's
    CtfIntel team_1_intel;
    CtfIntel team_2_intel;
    float team_1_base[3];
    float team_2_base[3];
};

struct Territory {
    float pos[3];
    uint8_t team; // team code, 2 = neutral
};

struct TcState {
    uint8_t territory_count;
    Territory territories[GAME_TERRITORIES_MAX];
};
#pragma pack(pop)

static_assert(sizeof(CtfIntel) == 12, "intel record as on the wire");
static_assert(sizeof(CtfState) == 52, "flag mode data as on the wire");
static_assert(sizeof(Territory) == 13, "territory record as on the wire");
static_assert(sizeof(TcState) == 209, "territory mode data as on the wire");

constexpr uint8_t CTF_INTEL_TEAM_1_CARRIED = 1;
constexpr uint8_t CTF_INTEL_TEAM_2_CARRIED = 2;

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
