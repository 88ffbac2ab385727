/*
 * Holds the shared player slots and the local player's counters, and puts both into their starting
 * state. Weapon figures come from one constant table behind a range-checked lookup, which the
 * three getters and the local refill share. Start-up resets each slot, then the counters, leaving
 * both ammunition counters at 0 until a refill names a weapon.
 */
#include "game/player.h"

#include <cstring>

Player players[PLAYERS_MAX];
uint8_t local_player_id = 0;
LocalPlayerState local_player;

struct WeaponInfo {
    uint32_t clip_size;
    uint32_t reserve_size;
    float delay; // seconds between shots
};

// Indexed directly by weapon code, so row order must follow the enum; the assert below checks only
// the count.
static const WeaponInfo weapon_table[] = {
    {10, 50, 0.5f},  // WEAPON_RIFLE
    {30, 120, 0.1f}, // WEAPON_SMG
    {6, 48, 1.0f},   // WEAPON_SHOTGUN
};
static_assert(sizeof(weapon_table) / sizeof(weapon_table[0]) == 3, "one row per weapon code");

// Codes such as -1 or 3 give null, which the getters turn into 0.
static const WeaponInfo* weapon_info(int weapon) {
    if (weapon < WEAPON_RIFLE || weapon > WEAPON_SHOTGUN)
        return nullptr;
    return &weapon_table[weapon];
}

uint32_t weapon_clip_size(int weapon) {
    const WeaponInfo* w = weapon_info(weapon);
    return w ? w->clip_size : 0;
}

uint32_t weapon_reserve_size(int weapon) {
    const WeaponInfo* w = weapon_info(weapon);
    return w ? w->reserve_size : 0;
}

float weapon_delay(int weapon) {
    const WeaponInfo* w = weapon_info(weapon);
    return w ? w->delay : 0.0f;
}

// Name, team, weapon, position and timers keep their old values.
void player_reset(Player* p) {
    p->connected = 0;
    p->alive = 0;
    p->held_tool = TOOL_GUN;
    p->color[0] = 111;
    p->color[1] = 111;
    p->color[2] = 111;
    p->velocity[0] = 0.0f;
    p->velocity[1] = 0.0f;
    p->velocity[2] = 0.0f;
    p->jump = 0;
    p->airborne = 0;
    p->wade = 0;
    p->input_keys = 0;
    p->weapon_input = 0;
    p->score = 0;
}

void player_init_all() {
    for (int i = 0; i < PLAYERS_MAX; i++)
        player_reset(&players[i]);
    memset(&local_player, 0, sizeof(local_player));
    local_player.health = 100;
    local_player.blocks = 50;
    local_player.grenades = 3;
    local_player.respawn_countdown = 255;
}

void player_local_refill(int weapon) {
    local_player.health = 100;
    local_player.blocks = 50;
    local_player.grenades = 3;
    // The tables' values fit the one-byte local counters.
    local_player.ammo_clip = (uint8_t)weapon_clip_size(weapon);
    // A table value above 255 would wrap here: 300 would become 44.
    local_player.ammo_reserve = (uint8_t)weapon_reserve_size(weapon);
}
