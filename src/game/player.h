// Players: the 256 player slots, the local player's own counters and the weapon tables.
// Plain global data owned by the main thread; the message handlers write what the server
// says, the local simulation moves players between messages.
#pragma once

#include <cstdint>

enum PlayerTeam {
    TEAM_1 = 0,
    TEAM_2 = 1,
    TEAM_SPECTATOR = -1,
};

enum PlayerWeapon {
    WEAPON_RIFLE = 0,
    WEAPON_SMG = 1,
    WEAPON_SHOTGUN = 2,
};

enum PlayerTool {
    TOOL_SPADE = 0,
    TOOL_BLOCK = 1,
    TOOL_GUN = 2,
    TOOL_GRENADE = 3,
};

constexpr int PLAYERS_MAX = 256;
// Names count characters; the record holds them as UTF-8 of up to four bytes each.
constexpr int PLAYER_NAME_LENGTH = 19;
constexpr int PLAYER_NAME_SIZE = 4 * PLAYER_NAME_LENGTH + 1;

// Game space: x and z horizontal, y up, one unit per block. Times are seconds of window_time.
struct Player {
    char name[PLAYER_NAME_SIZE];
    float pos[3];
    float orientation[3];        // unit facing vector
    float orientation_smooth[3]; // the direction drawn, eased towards orientation
    float gun_pos[3];
    float gun_dir[3];
    float last_shot_time;
    uint32_t ammo_clip;
    uint32_t ammo_reserve;
    float spade_time;
    uint8_t spade_armed;
    uint8_t spade_action; // 0 none, 1 hit, 2 dig
    int32_t score;
    int8_t team;
    uint8_t weapon;
    uint8_t held_tool;
    uint8_t alive;
    uint8_t connected;
    float block_time;
    float sprint_time;
    float item_raise_time;
    uint8_t item_raising;
    uint8_t color[3]; // red, green, blue
    uint8_t input_keys;
    uint8_t weapon_input;
    float primary_time;
    float secondary_time;
    uint8_t jump;
    uint8_t airborne;
    uint8_t wade;
    float climb_time;
    float velocity[3];
    float eye_pos[3];
    float footstep_time;
    float walk_anim_time;
    uint8_t walk_anim_phase;
};

// The local player's live counters (other players' ammunition is kept in their slots).
struct LocalPlayerState {
    uint8_t health;
    uint8_t blocks;
    uint8_t grenades;
    uint8_t ammo_clip;
    uint8_t ammo_reserve;
    uint8_t reloading;
    uint8_t last_tool;
    float respawn_time;       // when the respawn wait began
    uint8_t respawn_seconds;  // length of the respawn wait
    uint8_t respawn_countdown; // last countdown value shown, 255 = none yet
    float damage_time;
    float damage_source[2];   // horizontal map position of the last damage source
};

extern Player players[PLAYERS_MAX];
extern uint8_t local_player_id;
extern LocalPlayerState local_player;

// Numbers of the weapons' table (game/weapon.h); any code other than the three weapons gives 0.
uint32_t weapon_clip_size(int weapon);
uint32_t weapon_reserve_size(int weapon);
float weapon_delay(int weapon);

void player_reset(Player* p);
// Every slot reset and the local counters as at start-up.
void player_init_all();
// "Full" local counters: health 100, blocks 50, grenades 3, clip and reserve of the weapon.
void player_local_refill(int weapon);
