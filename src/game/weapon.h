// Weapons: the table of the three guns, the block-damage bookkeeping that guns and the
// spade share, the shot spread, the local shot with its reports and recoil, reloading and
// the local player's per-frame gun rules. State (the damage table, the local gun timers,
// the spread generator) is owned by the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/hashtable.h"

struct Player;
struct Sound;

struct Weapon {
    const char* name;
    uint8_t magazine;
    uint8_t reserve;          // at spawn
    float interval;           // minimum seconds between shots
    int pellets;
    float spread;
    int block_damage;         // per hit; a block breaks at 100
    float recoil_vertical;    // radians of pitch
    float recoil_horizontal;  // factor
    Sound* shot_sound;
    Sound* reload_sound;
    float reload_time;        // seconds: the whole magazine, or one shell
    bool reload_by_shell;
    uint8_t player_damage[4]; // per hit (a pellet) on the torso, head, arms, legs, of 100
    float range;              // blocks a shot reaches
};

// What the client shoots with and the server checks against: a gun reaches this far at most,
// a spade's swing this far and hurts this much.
constexpr float WEAPON_RANGE = 128;
constexpr float WEAPON_SPADE_RANGE = 4;
constexpr int WEAPON_SPADE_DAMAGE = 80;

// The one table of the guns, which the client shoots by and the server counts and checks
// against. Null for any code but the three weapons.
const Weapon* weapon_get(int weapon);

// Game-space cell (x, height y, z) packed as z << 20 | x << 8 | y.
uint32_t weapon_damage_key(int32_t x, int32_t y, int32_t z);

struct BlockDamage {
    int32_t damage;    // 0..100
    float hit_time;    // clock_now() of the last hit
    float report_time; // when its destruction was last reported; -FLT_MAX before
};
extern HashTable<uint32_t, BlockDamage> weapon_block_damage;

// Adds damage to the cell's entry (created when missing), capped at 100, and stamps the hit.
// True when the block is now at 100 and its destruction was not reported in the last 5 s;
// the report time is then set to now.
bool weapon_damage_add(const int32_t cell[3], int amount);
// Current damage of a cell, 0 without an entry.
int weapon_damage_of(int32_t x, int32_t y, int32_t z);

// The local player's gun timers (clock_now() seconds).
struct WeaponLocal {
    float reload_start;
    float last_shot;
};
extern WeaponLocal weapon_local;

// The connection as the weapons and tools see it. The network layer installs its send and
// its connected state when it starts; until then nothing is sent and nothing is connected.
// Tests install their own.
using WeaponSendFunction = void (*)(int id, const void* payload, size_t length);
extern WeaponSendFunction weapon_send;
extern bool (*weapon_connected)();
// The weapon input the server was last told of (the connection resets it with its own).
extern uint8_t weapon_input_sent;

// Creates the damage table (16 buckets) and resets the timers and the spread generator.
void weapon_init();

// The spread generator back to its first output.
void weapon_spread_reset();
// Adds the weapon's spread to direction (not renormalised): halved while aiming, and again
// while crouching unless the weapon is the shotgun.
void weapon_spread(const Player* p, float direction[3]);

// One local shot of every pellet: hits, reports, tracers, recoil, sound, casing.
void weapon_shoot();
// Starts a local reload when there is something to load.
void weapon_reload();
// The per-frame gun rules of the local player: raise timing, reload progress, firing.
void weapon_update_local();

// The spread and hit of one shot of another player, for its effects only.
void weapon_shoot_remote(int player);

// Reports of the cell (game space) to the server in map space.
void weapon_send_block_action(int action, const int32_t cell[3]);
void weapon_send_hit(int victim, int part);

// Debris of a hit block: 4 small particles of its colour in the cell in front of the face.
void weapon_block_debris(const int32_t cell[3], const int32_t previous[3]);
// Blood for a hit on a part of a victim.
void weapon_blood(int victim, int part);
