/*
 * Holds the numbers of the three guns and runs their firing, reloading, spread, recoil and block
 * damage. weapon_update_local drives the local player: it ends the raise delay, advances a reload
 * and, with the trigger held, calls weapon_shoot, which tests each pellet, reports through
 * weapon_send and leaves tracers, particles and sounds. weapon_shoot_remote shows another player's
 * shot and reports nothing. weapon_send and weapon_connected begin as functions that do nothing,
 * so shooting works without a connection.
 */
#include "game/weapon.h"

#include <cfloat>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "audio/sound.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/log.h"
#include "game/camera.h"
#include "game/game_state.h"
#include "game/hit.h"
#include "game/particle.h"
#include "game/physics.h"
#include "game/player.h"
#include "game/tracer.h"
#include "core/packets.h"
#include "world/map.h"

// Indexed by weapon code, so the rows must keep the order of the codes. The reload time is for a
// whole magazine, except where the flag after it is true: there it is per shell, so an empty
// shotgun takes 6 x 0.5 = 3 s.
static const Weapon weapon_table[] = {
    // name     mag res interval pellets spread  damage recoil v     recoil h  shot / reload sounds                  reload       torso head arms legs    range
    {"Rifle",   10, 50,  0.5f,   1,      0.006f, 50,    0.050000001f, 0.0001f,  &sound_semishoot,    &sound_semireload,    2.5f, false, {49, 100, 33, 33}, WEAPON_RANGE},
    {"SMG",     30, 120, 0.1f,   1,      0.012f, 34,    0.0125f,      0.00005f, &sound_smgshoot,     &sound_smgreload,     2.5f, false, {29, 75, 18, 18},  WEAPON_RANGE},
    {"Shotgun", 6,  48,  1.0f,   8,      0.024f, 20,    0.1f,         0.0002f,  &sound_shotgunshoot, &sound_shotgunreload, 0.5f, true,  {27, 37, 16, 16},  WEAPON_RANGE},
};
static_assert(sizeof(weapon_table) / sizeof(weapon_table[0]) == 3, "one row per weapon code");

// Damage gathered per cell under weapon_damage_key, shared by bullets and the spade.
HashTable<uint32_t, BlockDamage> weapon_block_damage;
WeaponLocal weapon_local;
static void send_nothing(int, const void*, size_t) {}
static bool never_connected() {
    return false;
}
WeaponSendFunction weapon_send = send_nothing;
bool (*weapon_connected)() = never_connected;
// The two button bits last sent; weapon_shoot sends them again only when they differ.
uint8_t weapon_input_sent = 0;

// Seconds before a worn-out block that is still being hit may be reported again.
static constexpr float REPORT_INTERVAL = 5;
static constexpr uint32_t BLOOD_COLOR = 0x0000FF; // red in the low byte
static constexpr float YAW_TURN = 6.283f;
static constexpr float PITCH_MIN = 0.005f, PITCH_MAX = 3.14f;

// The spread's own linear congruential generator, independent of rand().
static uint32_t spread_state = 1;

// The null for an unknown code is the callers' check that a player's weapon can be used at all.
const Weapon* weapon_get(int weapon) {
    if (weapon < WEAPON_RIFLE || weapon > WEAPON_SHOTGUN)
        return nullptr;
    return &weapon_table[weapon];
}

// y fills the low 8 bits, x the next 12 and z the top 12, so cells stay distinct while y is below
// 256 and x and z below 4096. Cell (1, 2, 3) gives 0x300102.
uint32_t weapon_damage_key(int32_t x, int32_t y, int32_t z) {
    return (uint32_t)z << 20 | (uint32_t)x << 8 | (uint32_t)y;
}

void weapon_init() {
    // The table is created once; later calls only empty it.
    if (!weapon_block_damage.buckets && ht_create(&weapon_block_damage, 16, ht_hash_int, ht_equal_int) != 0)
        log_alloc_failed();
    ht_clear(&weapon_block_damage);
    weapon_local = WeaponLocal{};
    weapon_spread_reset();
}

bool weapon_damage_add(const int32_t cell[3], int amount) {
    if (!weapon_block_damage.buckets)
        weapon_init();
    const uint32_t key = weapon_damage_key(cell[0], cell[1], cell[2]);
    const float now = clock_now();
    BlockDamage* entry = ht_get(&weapon_block_damage, key);
    if (!entry) {
        // A report time this far back lets the first report through without waiting for
        // REPORT_INTERVAL.
        BlockDamage fresh = {0, now, -FLT_MAX};
        if (ht_put(&weapon_block_damage, key, fresh) < 0)
            log_alloc_failed();
        // Looked up again to get the stored entry, since fresh is only a local copy.
        entry = ht_get(&weapon_block_damage, key);
    }
    // Capped at 100, which the test below relies on: SMG hits give 34, 68, then 100 instead of
    // 102.
    entry->damage = entry->damage + amount > 100 ? 100 : entry->damage + amount;
    entry->hit_time = now;
    // True when the block is worn out, then at most once per REPORT_INTERVAL while hits go on. The
    // caller does the sending.
    if (entry->damage == 100 && now - entry->report_time > REPORT_INTERVAL) {
        entry->report_time = now;
        return true;
    }
    return false;
}

int weapon_damage_of(int32_t x, int32_t y, int32_t z) {
    if (!weapon_block_damage.buckets)
        return 0;
    const BlockDamage* entry = ht_get(&weapon_block_damage, weapon_damage_key(x, y, z));
    return entry ? entry->damage : 0;
}

// The same seed gives the same sequence of spreads again.
void weapon_spread_reset() {
    spread_state = 1;
}

static int spread_next() {
    spread_state = spread_state * 0x343FDu + 0x269EC3u;
    // Uses the upper bits of the state and gives 0 to 32767.
    return (int)((spread_state >> 16) & 0x7FFF);
}

void weapon_spread(const Player* p, float d[3]) {
    const Weapon* w = weapon_get(p->weapon);
    const float spread = w ? w->spread : 0;
    for (int a = 0; a < 3; a++) {
        int first = spread_next();
        int second = spread_next();
        // The difference of two draws favours small deviations and reaches about twice the spread:
        // up to 0.012 per axis for the rifle, 0.006 when aiming, 0.003 when also crouching.
        float r = (float)(first - second) / 16383.0f * spread;
        if (p->weapon_input & 2)
            r *= 0.5f;
        if ((p->input_keys & PLAYER_KEY_CROUCH) && p->weapon != WEAPON_SHOTGUN)
            r *= 0.5f;
        d[a] += r;
    }
}

// The callers use action 0 to place, 1 to destroy and 2 to dig.
void weapon_send_block_action(int action, const int32_t cell[3]) {
    PacketBlockAction msg = {local_player_id, (uint8_t)action, cell[0], cell[2], 63 - cell[1]};
    uint8_t buffer[32];
    weapon_send(PACKET_BLOCK_ACTION, buffer, write_PacketBlockAction(&msg, buffer, sizeof(buffer)));
}

void weapon_send_hit(int victim, int part) {
    PacketHit msg = {(uint8_t)victim, (uint8_t)part};
    uint8_t buffer[8];
    weapon_send(PACKET_HIT, buffer, write_PacketHit(&msg, buffer, sizeof(buffer)));
}

void weapon_block_debris(const int32_t cell[3], const int32_t previous[3]) {
    uint32_t rgb;
    {
        // Held for the colour lookup alone and released before the particles are spawned.
        std::shared_lock<std::shared_mutex> lock(map_lock);
        rgb = map_get_color(&map_world, cell[0], cell[2], 63 - cell[1]);
    }
    // Map colours are 0xRRGGBB; particles want red in the low byte.
    const uint32_t color = (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16;
    const float pos[3] = {previous[0] + 0.5f, previous[1] + 0.5f, previous[2] + 0.5f};
    particle_spawn_small(color, pos);
}

void weapon_blood(int victim, int part) {
    const Player* v = &players[victim & 0xFF];
    const float pos[3] = {v->eye_pos[0], v->eye_pos[1] + hit_blood_offset(part), v->eye_pos[2]};
    particle_spawn(BLOOD_COLOR, pos, 3.5f, 0.4f);
}

static void hit_cell(const HitResult* hit, int32_t cell[3]) {
    for (int a = 0; a < 3; a++)
        cell[a] = map_cell(hit->position[a]);
}

static void recoil(const Player* p, const Weapon* w) {
    float vertical = w->recoil_vertical;
    long t1 = (long)(clock_now() * 1000);
    // The remainder runs from 0 to 511, so the factor lies between -255.5 and 255.5 and is never
    // zero. For the rifle that is at most about 0.026 radians.
    float horizontal = ((float)(t1 % 512) - 255.5f) * w->recoil_horizontal;
    long t2 = (long)(clock_now() * 1000);
    // The sign flips with bit 9 of the millisecond clock, that is every 512 ms.
    if (!(t2 & 512))
        horizontal = -horizontal;
    const uint8_t moving = PLAYER_KEY_FORWARD | PLAYER_KEY_BACKWARD | PLAYER_KEY_LEFT | PLAYER_KEY_RIGHT;
    // The factors multiply: moving without aiming while airborne gives four times the kick.
    // Crouching halves it only on the ground.
    if ((p->input_keys & moving) && !(p->weapon_input & 2)) {
        vertical *= 2;
        horizontal *= 2;
    }
    if (p->airborne) {
        vertical *= 2;
        horizontal *= 2;
    } else if (p->input_keys & PLAYER_KEY_CROUCH) {
        vertical *= 0.5f;
        horizontal *= 0.5f;
    }
    const float oy = p->orientation[1];
    // The sideways kick fades as the view nears vertical: at oy = 0.5 the factor is sqrt(0.9375),
    // about 0.97, and at 1 it is 0. The test below keeps a slightly overlong orientation from
    // giving sqrtf a negative number.
    const float turn = 1 - oy * oy * oy * oy;
    camera_yaw += sqrtf(turn > 0 ? turn : 0) * horizontal;
    camera_pitch -= vertical;
    camera_pitch = fminf(fmaxf(camera_pitch, PITCH_MIN), PITCH_MAX);
    // One correction is enough, because even the strongest kick, about 0.2 radians, is far smaller
    // than a turn.
    if (camera_yaw > YAW_TURN)
        camera_yaw -= YAW_TURN;
    if (camera_yaw < 0)
        camera_yaw += YAW_TURN;
}

void weapon_shoot() {
    Player* p = &players[local_player_id];
    const Weapon* w = weapon_get(p->weapon);
    if (!w)
        return;
    float eye[3];
    hit_eye_position(local_player_id, eye);
    uint8_t buffer[32];
    for (int pellet = 0; pellet < w->pellets; pellet++) {
        // Each pellet starts from the true facing, so spreads do not add up over a shot.
        float d[3] = {p->orientation[0], p->orientation[1], p->orientation[2]};
        weapon_spread(p, d);
        HitResult hit;
        hit_test(&hit, local_player_id, eye, d, w->range);

        // Buttons and facing go out ahead of the pellet's hit or block report. The facing sent is
        // the one without spread.
        uint8_t input = p->weapon_input & 3;
        if (input != weapon_input_sent) {
            PacketWeaponInput msg = {local_player_id, input};
            weapon_send(PACKET_WEAPON_INPUT, buffer, write_PacketWeaponInput(&msg, buffer, sizeof(buffer)));
            weapon_input_sent = input;
        }
        if (weapon_connected()) {
            PacketOrientationData msg;
            packets_vector_to_map(p->orientation, msg.orientation);
            weapon_send(PACKET_ORIENTATION_DATA, buffer, write_PacketOrientationData(&msg, buffer, sizeof(buffer)));
        }

        if (hit.kind == HIT_BLOCK) {
            int32_t cell[3];
            hit_cell(&hit, cell);
            if (cell[1] != 0) {
                // Damage is counted first, so a cell at height 1 wears down but is never reported.
                // A destroyed block skips both debris and tracer.
                if (weapon_damage_add(cell, w->block_damage) && cell[1] > 1) {
                    // Destroyed: the server's echo removes it and shows the burst.
                    weapon_send_block_action(1, cell);
                    continue;
                }
                weapon_block_debris(cell, hit.previous);
            }
        } else if (hit.kind == HIT_PLAYER) {
            sound_create(false, hit.body_part == HIT_PART_HEAD ? &sound_whack : &sound_hitplayer, hit.player_id,
                         hit.position[0], hit.position[1], hit.position[2]);
            weapon_blood(hit.player_id, hit.body_part);
            weapon_send_hit(hit.player_id, hit.body_part);
        }
        const float v[3] = {8 * d[0] + p->velocity[0], 8 * d[1] + p->velocity[1], 8 * d[2] + p->velocity[2]};
        tracer_add(p->weapon, eye, v);
    }

    // Applied once per shot, after all pellets have been tested.
    recoil(p, w);
    sound_create(true, w->shot_sound, -1, 0, 0, 0);
    const float v[3] = {p->gun_dir[0] * 3.5f, p->gun_dir[1] * 3.5f, p->gun_dir[2] * 3.5f};
    // The muzzle is written when the held gun is drawn; until it has been, the eye stands in.
    const bool drawn = p->gun_pos[0] != 0 || p->gun_pos[1] != 0 || p->gun_pos[2] != 0;
    casing_add(p->weapon, drawn ? p->gun_pos : eye, v, p->orientation);
}

void weapon_reload() {
    const Player* p = &players[local_player_id];
    const Weapon* w = weapon_get(p->weapon);
    if (!w || local_player.ammo_reserve == 0 || local_player.reloading)
        return;
    // Only decides whether there is anything to load; a full magazine gives 0 and no reload. The
    // counts move later, in weapon_update_local, so the message carries those from before the
    // reload.
    int n = w->magazine - local_player.ammo_clip;
    if (local_player.ammo_reserve < n)
        n = local_player.ammo_reserve;
    if (n <= 0)
        return;
    local_player.reloading = 1;
    weapon_local.reload_start = clock_now();
    sound_create(true, w->reload_sound, -1, 0, 0, 0);
    PacketWeaponReload msg = {local_player_id, local_player.ammo_clip, local_player.ammo_reserve};
    uint8_t buffer[8];
    weapon_send(PACKET_WEAPON_RELOAD, buffer, write_PacketWeaponReload(&msg, buffer, sizeof(buffer)));
}

void weapon_update_local() {
    Player* p = &players[local_player_id];
    const float now = clock_now();
    if (p->item_raising && now - p->item_raise_time >= 0.5f)
        p->item_raising = 0;

    const Weapon* w = weapon_get(p->weapon);
    if (local_player.reloading) {
        if (!w) {
            local_player.reloading = 0;
        } else if (w->reload_by_shell) {
            // One shell per interval until the magazine is full or the reserve is empty. With 4
            // loaded and 10 in reserve, shells go in at 0.5 s and 1.0 s, and the second one ends
            // the reload with the cocking sound.
            if (now - weapon_local.reload_start >= w->reload_time) {
                if (local_player.ammo_reserve > 0 && local_player.ammo_clip < w->magazine) {
                    local_player.ammo_reserve--;
                    local_player.ammo_clip++;
                }
                if (local_player.ammo_clip >= w->magazine || local_player.ammo_reserve == 0) {
                    local_player.reloading = 0;
                    sound_create(true, &sound_cock, -1, 0, 0, 0);
                } else {
                    weapon_local.reload_start = now;
                    sound_create(true, &sound_shotgunreload, -1, 0, 0, 0);
                }
            }
        } else if (now - weapon_local.reload_start >= w->reload_time) {
            local_player.reloading = 0;
            // Worked out afresh from the present counts: a rifle with 3 loaded and 5 in reserve
            // needs 7, gets 5, and ends at 8 and 0.
            int n = w->magazine - local_player.ammo_clip;
            if (local_player.ammo_reserve < n)
                n = local_player.ammo_reserve;
            if (n > 0) {
                local_player.ammo_reserve = (uint8_t)(local_player.ammo_reserve - n);
                local_player.ammo_clip = (uint8_t)(local_player.ammo_clip + n);
            }
        }
        // No firing during a reload nor for 0.5 s after it.
        if (p->held_tool == TOOL_GUN) {
            p->sprint_time = now;
            p->item_raise_time = now;
            p->item_raising = 1;
        }
        return;
    }

    // No shots while the team or weapon menu is open.
    if (w && p->held_tool == TOOL_GUN && (p->weapon_input & 1) && selection_state == SELECTION_NONE &&
        now - p->sprint_time >= 0.5f && local_player.ammo_clip > 0 && now - weapon_local.last_shot >= w->interval) {
        weapon_shoot();
        // The condition above has made sure of at least one round. The shotgun's eight pellets
        // cost a single one.
        local_player.ammo_clip--;
        weapon_local.last_shot = now;
    }
}

// Traces one ray whatever the weapon's pellet count, and touches neither the block damage table
// nor weapon_send: the result is only sound, tracer, debris and blood.
void weapon_shoot_remote(int id) {
    Player* p = &players[id & 0xFF];
    const Weapon* w = weapon_get(p->weapon);
    if (!w)
        return;
    sound_create(false, w->shot_sound, id, p->pos[0], p->pos[1], p->pos[2]);
    float d[3] = {p->orientation[0], p->orientation[1], p->orientation[2]};
    weapon_spread(p, d);
    float eye[3];
    hit_eye_position(id, eye);
    HitResult hit;
    hit_test(&hit, id, eye, d, w->range);
    const float v[3] = {8 * d[0] + p->velocity[0], 8 * d[1] + p->velocity[1], 8 * d[2] + p->velocity[2]};
    tracer_add(p->weapon, eye, v);
    if (hit.kind == HIT_BLOCK) {
        int32_t cell[3];
        hit_cell(&hit, cell);
        if (cell[1] != 0)
            weapon_block_debris(cell, hit.previous);
    } else if (hit.kind == HIT_PLAYER) {
        weapon_blood(hit.player_id, hit.body_part);
    }
}
