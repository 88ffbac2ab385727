/*
 * Holds the player slots and the local player's counters, puts both into their starting state, and
 * answers weapon numbers by looking them up in the weapon table, with 0 when the lookup yields
 * null.
 */
#include "game/player.h"

#include <cstring>

#include "game/weapon.h"

Player players[PLAYERS_MAX];
uint8_t local_player_id = 0;
LocalPlayerState local_player;

// The weapons' own table is the one source of their numbers.
uint32_t weapon_clip_size(int weapon) {
    const Weapon* w = weapon_get(weapon);
    return w ? w->magazine : 0;
}

uint32_t weapon_reserve_size(int weapon) {
    const Weapon* w = weapon_get(weapon);
    return w ? w->reserve : 0;
}

float weapon_delay(int weapon) {
    const Weapon* w = weapon_get(weapon);
    return w ? w->interval : 0.0f;
}

// Name, position, facing, team, weapon, ammunition and timers keep their old values, so a reused
// slot still carries them until they are overwritten.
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
    // Must come before the assignments below, which it would otherwise wipe.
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
    // The cast keeps only the low byte: a reserve of 300 would become 44.
    local_player.ammo_reserve = (uint8_t)weapon_reserve_size(weapon);
}
