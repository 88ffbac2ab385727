#include "game/physics.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "audio/sound.h"
#include "core/clock.h"
#include "core/input.h"
#include "game/player.h"
#include "game/chat.h"
#include "world/map.h"

float view_eye_height = 0.0f;
bool (*physics_heard_at_listener)() = nullptr;

// The game map is always 512 x 512 columns and 64 layers.
constexpr int PHYSICS_MAP_SIDE = 512;
constexpr int PHYSICS_MAP_DEPTH = 64;


bool physics_clip(float x, float y, float z) {
    // Written so that NaN lands on the solid side.
    if (!(x >= 0 && x < PHYSICS_MAP_SIDE && y >= 0 && y < PHYSICS_MAP_SIDE))
        return true;
    if (z < 0)
        return false;
    if (!(z < PHYSICS_MAP_DEPTH))
        return true;
    int k = (int)z;
    // The bottom layer is never stood in: it answers for the one above.
    if (k == PHYSICS_MAP_DEPTH - 1)
        k = PHYSICS_MAP_DEPTH - 2;
    return map_query_solid((int)x, (int)y, k);
}

// Block index range [first, last) that can touch [lo, hi], within [0, limit).
static void box_range(float lo, float hi, int limit, int* first, int* last) {
    float a = std::floor(lo) - 1, b = std::ceil(hi) + 1;
    *first = a < 0 ? 0 : a > limit ? limit : (int)a;
    *last = b < 0 ? 0 : b > limit ? limit : (int)b;
}

// Whether unit cube [c, c + 1] meets [lo, hi] on one axis: touching faces included, or
// only with some depth when strict.
static bool cube_overlaps(int c, float lo, float hi, bool strict) {
    return strict ? (c < hi && c + 1 > lo) : !(c > hi || c + 1 < lo);
}

// Whether [min, max] meets a solid block, leaving out the blocks the box [old_min, old_max]
// meets too when it is given.
static bool box_touches(const float min[3], const float max[3], bool strict, const float* old_min,
                        const float* old_max) {
    for (int i = 0; i < 3; i++)
        if (!std::isfinite(min[i]) || !std::isfinite(max[i]))
            return true; // nowhere to be: never let such a box move
    int x0, x1, y0, y1, z0, z1;
    box_range(min[0], max[0], PHYSICS_MAP_SIDE, &x0, &x1);
    box_range(min[1], max[1], PHYSICS_MAP_DEPTH, &y0, &y1);
    box_range(min[2], max[2], PHYSICS_MAP_SIDE, &z0, &z1);
    // Game space (bx, by, bz) is map (bx, bz, 63 - by).
    for (int bx = x0; bx < x1; bx++) {
        if (!cube_overlaps(bx, min[0], max[0], strict))
            continue;
        for (int by = y0; by < y1; by++) {
            if (!cube_overlaps(by, min[1], max[1], strict))
                continue;
            for (int bz = z0; bz < z1; bz++) {
                if (!cube_overlaps(bz, min[2], max[2], strict))
                    continue;
                if (old_min && cube_overlaps(bx, old_min[0], old_max[0], strict) &&
                    cube_overlaps(by, old_min[1], old_max[1], strict) &&
                    cube_overlaps(bz, old_min[2], old_max[2], strict))
                    continue;
                if (map_query_solid(bx, bz, PHYSICS_MAP_DEPTH - 1 - by))
                    return true;
            }
        }
    }
    return false;
}

bool physics_box_test(const float min[3], const float max[3]) {
    return box_touches(min, max, false, nullptr, nullptr);
}

bool physics_box_test_moved(const float min[3], const float max[3], const float old_min[3], const float old_max[3]) {
    if (!physics_box_test(old_min, old_max))
        return physics_box_test(min, max);
    // Already against or in something: sliding along a face or leaving a block is free,
    // going into any block it is not in yet is not.
    for (int i = 0; i < 3; i++)
        if (!std::isfinite(old_min[i]) || !std::isfinite(old_max[i]))
            return true;
    return box_touches(min, max, true, old_min, old_max);
}

// Movement constants, per fixed step of 1/60 s, in map space (z down). Spelled out as the
// single-precision values the model is defined by.
constexpr float PHYSICS_GRAVITY = 0.016666668f;      // 1/60
constexpr float PHYSICS_DRAG_VERTICAL = 1.0166667f;  // 1 + 1/60
constexpr float PHYSICS_FRICTION_WATER = 1.1f;
constexpr float PHYSICS_FRICTION_GROUND = 1.0666667f;
constexpr float PHYSICS_FRICTION_AIR = 1.0166667f;
constexpr float PHYSICS_MOVE_SCALE = 0.53333336f;    // 32 blocks per second unit, 1/60 s
constexpr float PHYSICS_HALF_WIDTH = 0.45f;
constexpr float PHYSICS_OFFSET_STANDING = 0.9f, PHYSICS_REACH_STANDING = 1.35f;
constexpr float PHYSICS_OFFSET_CROUCHING = 0.45f, PHYSICS_REACH_CROUCHING = 0.9f;
constexpr float PHYSICS_WALL_SCAN_LOW = -1.36f;
constexpr float PHYSICS_STEP_SCAN_START = 0.35f, PHYSICS_STEP_SCAN_LOW = -2.36f;
constexpr float PHYSICS_SCAN_STEP = 0.9f;
constexpr float PHYSICS_JUMP_VELOCITY = -0.36f;
constexpr float PHYSICS_WATER_LEVEL = 61.0f;
constexpr float PHYSICS_LAND_SPEED = 0.24f, PHYSICS_HURT_SPEED = 0.58f;
constexpr float PHYSICS_FALL_DAMAGE = 400.0f; // health per unit of landing speed past the hurt speed
constexpr float PHYSICS_CLIMB_EASE = 0.25f; // seconds the eye takes to rise after a step-up

// Acceleration along the facing direction, and the same times sqrt(1/2) for diagonal keys.
struct PhysicsAcceleration {
    float straight, diagonal;
};
constexpr PhysicsAcceleration PHYSICS_ACCEL_NORMAL = {0.016666668f, 0.011785113f};
constexpr PhysicsAcceleration PHYSICS_ACCEL_SPRINT = {0.021666666f, 0.015320647f};
constexpr PhysicsAcceleration PHYSICS_ACCEL_CROUCH = {0.0050000004f, 0.003535534f};
constexpr PhysicsAcceleration PHYSICS_ACCEL_AIR = {0.0016666668f, 0.0011785114f};
constexpr PhysicsAcceleration PHYSICS_ACCEL_AIM = {0.008333334f, 0.0058925566f};

constexpr float FOOTSTEP_INTERVAL = 0.5f, FOOTSTEP_INTERVAL_SPRINT = 0.3846154f;
constexpr float FOOTSTEP_MIN_SPEED2 = 1.0f / 64; // squared horizontal speed

constexpr float PLAYER_CROUCH_DROP = 0.9f;

// Game space (x, y up, z) to map space (x, y, z down) and back. Directions only flip y.
static void to_map(const float g[3], float m[3]) {
    m[0] = g[0];
    m[1] = g[2];
    m[2] = 63 - g[1];
}
static void to_game(const float m[3], float g[3]) {
    g[0] = m[0];
    g[1] = 63 - m[2];
    g[2] = m[1];
}
static void dir_to_map(const float g[3], float m[3]) {
    m[0] = g[0];
    m[1] = g[2];
    m[2] = -g[1];
}
static void dir_to_game(const float m[3], float g[3]) {
    g[0] = m[0];
    g[1] = -m[2];
    g[2] = m[1];
}

// The local player hears its own movement at the listener while looking through its eyes.
static bool sound_at_listener(int id) {
    return id == local_player_id && physics_heard_at_listener && physics_heard_at_listener();
}

static void play_movement_sound(int id, Sound* sound, const float game_pos[3]) {
    if (sound_at_listener(id))
        sound_create(true, sound, -1, 0, 0, 0);
    else
        sound_create(false, sound, -1, game_pos[0], game_pos[1], game_pos[2]);
}

// Whether either of the two points beside the leading face clips, at any height of the scan
// from top down to low (offsets to nz, map space).
static bool scan_x(float x, float y, float nz, float top, float low) {
    for (float z = top; z >= low; z -= PHYSICS_SCAN_STEP)
        if (physics_clip(x, y - PHYSICS_HALF_WIDTH, nz + z) ||
            physics_clip(x, y + PHYSICS_HALF_WIDTH, nz + z))
            return true;
    return false;
}
static bool scan_y(float x, float y, float nz, float top, float low) {
    for (float z = top; z >= low; z -= PHYSICS_SCAN_STEP)
        if (physics_clip(x - PHYSICS_HALF_WIDTH, y, nz + z) ||
            physics_clip(x + PHYSICS_HALF_WIDTH, y, nz + z))
            return true;
    return false;
}

// The four bottom (or top) corners of the box at height z.
static bool corners_clip(float x, float y, float z) {
    return physics_clip(x - PHYSICS_HALF_WIDTH, y - PHYSICS_HALF_WIDTH, z) ||
           physics_clip(x - PHYSICS_HALF_WIDTH, y + PHYSICS_HALF_WIDTH, z) ||
           physics_clip(x + PHYSICS_HALF_WIDTH, y - PHYSICS_HALF_WIDTH, z) ||
           physics_clip(x + PHYSICS_HALF_WIDTH, y + PHYSICS_HALF_WIDTH, z);
}

static PhysicsAcceleration acceleration(const Player* p) {
    if (p->airborne)
        return PHYSICS_ACCEL_AIR;
    if (p->input_keys & PLAYER_KEY_CROUCH)
        return PHYSICS_ACCEL_CROUCH;
    bool aiming = p->held_tool == TOOL_GUN && (p->weapon_input & 2);
    if (aiming || (p->input_keys & PLAYER_KEY_SNEAK))
        return PHYSICS_ACCEL_AIM;
    if (p->input_keys & PLAYER_KEY_SPRINT)
        return PHYSICS_ACCEL_SPRINT;
    return PHYSICS_ACCEL_NORMAL;
}

// Returns the vertical speed before a landing (map space), 0 when the step did not land.
// A body is a player record outside the slots (a game server's): no sounds, no view.
static float step_alive(int id, Player* p, float now, bool body) {
    const uint8_t keys = p->input_keys;
    const bool crouching = keys & PLAYER_KEY_CROUCH;
    const bool sprinting = keys & PLAYER_KEY_SPRINT;

    float pos[3], v[3], o[3];
    to_map(p->pos, pos);
    dir_to_map(p->velocity, v);
    dir_to_map(p->orientation, o);
    // The model is defined for a unit facing; a server may report any length (the head is
    // drawn scaled by it), which must not scale the acceleration. Summed in double so that a
    // huge finite facing does not overflow to an infinite length.
    double length = std::sqrt((double)o[0] * o[0] + (double)o[1] * o[1] + (double)o[2] * o[2]);
    if (!(length > 0) || !std::isfinite(length)) {
        o[0] = o[1] = o[2] = 0;
    } else if (std::fabs(length - 1) > 1e-6) {
        for (float& c : o)
            c = (float)(c / length);
    }

    if (p->jump) {
        if (!body)
            play_movement_sound(id, p->wade ? &sound_waterjump : &sound_jump, p->pos);
        p->jump = 0;
        v[2] = PHYSICS_JUMP_VELOCITY;
    }

    PhysicsAcceleration a = acceleration(p);
    bool lengthwise = keys & (PLAYER_KEY_FORWARD | PLAYER_KEY_BACKWARD);
    bool sideways = keys & (PLAYER_KEY_LEFT | PLAYER_KEY_RIGHT);
    float f = lengthwise && sideways ? a.diagonal : a.straight;
    if (keys & PLAYER_KEY_FORWARD) {
        v[0] += f * o[0];
        v[1] += f * o[1];
    } else if (keys & PLAYER_KEY_BACKWARD) {
        v[0] -= f * o[0];
        v[1] -= f * o[1];
    }
    // Strafing runs along the horizontal normal of the facing; a vertical facing has none.
    float len = std::sqrt(o[0] * o[0] + o[1] * o[1]);
    if (len > 0) {
        if (keys & PLAYER_KEY_LEFT) {
            v[0] += f * o[1] / len;
            v[1] -= f * o[0] / len;
        } else if (keys & PLAYER_KEY_RIGHT) {
            v[0] -= f * o[1] / len;
            v[1] += f * o[0] / len;
        }
    }

    v[2] = (v[2] + PHYSICS_GRAVITY) / PHYSICS_DRAG_VERTICAL;
    const float v_before = v[2];

    float friction = p->wade       ? PHYSICS_FRICTION_WATER
                     : !p->airborne ? PHYSICS_FRICTION_GROUND
                                    : PHYSICS_FRICTION_AIR;
    v[0] /= friction;
    v[1] /= friction;

    // Box-clip move. pos is at eye level; the box runs from nz + reach (feet) up to
    // nz - reach (head) around nz = pos z + offset.
    float nx = pos[0] + v[0] * PHYSICS_MOVE_SCALE;
    float ny = pos[1] + v[1] * PHYSICS_MOVE_SCALE;
    float offset = crouching ? PHYSICS_OFFSET_CROUCHING : PHYSICS_OFFSET_STANDING;
    float m = crouching ? PHYSICS_REACH_CROUCHING : PHYSICS_REACH_STANDING;
    float nz = pos[2] + offset;
    bool climbed = false;
    // Steps are climbed only walking upright, not looking steeply down, not sprinting.
    bool can_climb = !crouching && o[2] < 0.5f && !sprinting;

    float s = v[0] < 0 ? -PHYSICS_HALF_WIDTH : PHYSICS_HALF_WIDTH;
    if (!scan_x(nx + s, pos[1], nz, m, PHYSICS_WALL_SCAN_LOW)) {
        pos[0] = nx;
    } else if (can_climb &&
               !scan_x(nx + s, pos[1], nz, PHYSICS_STEP_SCAN_START, PHYSICS_STEP_SCAN_LOW)) {
        pos[0] = nx;
        climbed = true;
    } else {
        v[0] = 0;
    }

    s = v[1] < 0 ? -PHYSICS_HALF_WIDTH : PHYSICS_HALF_WIDTH;
    if (!scan_y(pos[0], ny + s, nz, m, PHYSICS_WALL_SCAN_LOW)) {
        pos[1] = ny;
    } else if (!climbed && can_climb) {
        if (!scan_y(pos[0], ny + s, nz, PHYSICS_STEP_SCAN_START, PHYSICS_STEP_SCAN_LOW)) {
            pos[1] = ny;
            climbed = true;
        } else {
            v[1] = 0;
        }
    } else if (!climbed) {
        v[1] = 0;
    }

    if (climbed) {
        v[0] *= 0.5f;
        v[1] *= 0.5f;
        p->climb_time = now;
        nz -= 1;
        m = -PHYSICS_REACH_STANDING;
    } else {
        nz += v[2] * PHYSICS_MOVE_SCALE;
        if (v[2] < 0)
            m = -m;
    }

    p->airborne = 1;
    if (corners_clip(pos[0], pos[1], nz + m)) {
        if (v[2] >= 0) {
            p->wade = pos[2] > PHYSICS_WATER_LEVEL;
            p->airborne = 0;
        }
        v[2] = 0;
    } else {
        pos[2] = nz - offset;
    }

    float eye[3] = {pos[0], pos[1], pos[2]};
    float t = p->climb_time - now;
    if (t > -PHYSICS_CLIMB_EASE && !crouching) {
        eye[2] += (t + PHYSICS_CLIMB_EASE) * 4;
        if (!body && id == local_player_id)
            view_eye_height = 63 - eye[2];
    }

    const bool landed = v[2] == 0 && v_before > PHYSICS_LAND_SPEED;
    if (landed) {
        v[0] *= 0.5f;
        v[1] *= 0.5f;
        float at[3];
        to_game(pos, at);
        Sound* sound = v_before > PHYSICS_HURT_SPEED ? &sound_fallhurt
                       : p->wade                     ? &sound_waterland
                                                     : &sound_land;
        if (!body)
            play_movement_sound(id, sound, at);
    }

    to_game(pos, p->pos);
    to_game(eye, p->eye_pos);
    dir_to_game(v, p->velocity);

    const float landing = landed ? v_before : 0.0f;
    if (body || !(keys & (PLAYER_KEY_FORWARD | PLAYER_KEY_BACKWARD | PLAYER_KEY_LEFT | PLAYER_KEY_RIGHT)))
        return landing;
    float interval = sprinting ? FOOTSTEP_INTERVAL_SPRINT : FOOTSTEP_INTERVAL;
    float speed2 = p->velocity[0] * p->velocity[0] + p->velocity[2] * p->velocity[2];
    if (now - p->footstep_time > interval && !crouching && !(keys & PLAYER_KEY_SNEAK) &&
        !p->airborne && speed2 > FOOTSTEP_MIN_SPEED2) {
        static Sound* const steps[4] = {&sound_footstep1, &sound_footstep2, &sound_footstep3,
                                        &sound_footstep4};
        static Sound* const wades[4] = {&sound_wade1, &sound_wade2, &sound_wade3, &sound_wade4};
        Sound* sound = (p->wade ? wades : steps)[rand() % 4];
        if (sound_at_listener(id))
            sound_create(true, sound, -1, 0, 0, 0);
        else // follows the player while it plays
            sound_create(false, sound, id, p->pos[0], p->pos[1], p->pos[2]);
        p->footstep_time = now;
    }
    if (now - p->walk_anim_time > interval) {
        p->walk_anim_time = now;
        p->walk_anim_phase = !p->walk_anim_phase;
    }
    return landing;
}

// A dead player: a small box that falls and bounces, game space.
static void step_corpse(Player* p) {
    p->velocity[1] -= PHYSICS_GRAVITY;
    float c[3], lo[3], hi[3];
    const float half[3] = {0.35f, 0.075f, 0.35f};
    for (int i = 0; i < 3; i++) {
        c[i] = p->pos[i] + p->velocity[i] * PHYSICS_MOVE_SCALE;
        lo[i] = c[i] - half[i];
        hi[i] = c[i] + half[i];
    }
    if (physics_box_test(lo, hi)) {
        p->velocity[0] *= 0.36f;
        p->velocity[1] *= -0.36f;
        p->velocity[2] *= 0.36f;
    } else {
        for (int i = 0; i < 3; i++)
            p->pos[i] = c[i];
    }
}

void physics_step_player(int id) {
    if (id < 0 || id >= PLAYERS_MAX)
        return;
    Player* p = &players[id];
    if (!p->connected)
        return;
    if (p->alive)
        step_alive(id, p, clock_now(), false);
    else
        step_corpse(p);
}

float physics_step_body(Player* p, float now) {
    if (!p->alive) {
        step_corpse(p);
        return 0;
    }
    return step_alive(-1, p, now, true);
}

float physics_landing_damage(float speed) {
    if (!(speed > PHYSICS_HURT_SPEED))
        return 0;
    return (speed - PHYSICS_HURT_SPEED) * PHYSICS_FALL_DAMAGE;
}

void physics_step_players() {
    for (int id = 0; id < PLAYERS_MAX; id++)
        physics_step_player(id);
}

void player_smooth_orientations(float step) {
    float n = 60 * step;
    float keep = std::pow(0.9f, n), take = std::pow(0.1f, n);
    for (int id = 0; id < PLAYERS_MAX; id++) {
        Player* p = &players[id];
        if (!p->connected || id == local_player_id)
            continue;
        for (int i = 0; i < 3; i++)
            p->orientation_smooth[i] = p->orientation_smooth[i] * keep + p->orientation[i] * take;
    }
}

// Crouching player (map space p): standing keeps the eye where it is in mid-air when the
// feet have room below, else raises the box by the crouch drop when the head has room.
static bool stand_up(Player* p) {
    float m[3];
    to_map(p->pos, m);
    if (p->airborne && !corners_clip(m[0], m[1], m[2] + 2.25f))
        return true;
    if (corners_clip(m[0], m[1], m[2] - 1.35f))
        return false;
    p->pos[1] += PLAYER_CROUCH_DROP;
    p->eye_pos[1] += PLAYER_CROUCH_DROP;
    view_eye_height += PLAYER_CROUCH_DROP;
    return true;
}

// Key-binding actions read here.
enum {
    ACTION_FORWARD = 1,
    ACTION_BACKWARD = 2,
    ACTION_LEFT = 3,
    ACTION_RIGHT = 4,
    ACTION_SNEAK = 5,
    ACTION_CROUCH = 6,
    ACTION_SPRINT = 7,
    ACTION_JUMP = 8,
};

static void set_bit(uint8_t* bits, uint8_t bit, bool on) {
    *bits = on ? *bits | bit : *bits & ~bit;
}

void player_local_input(Player* p) {
    view_eye_height = p->eye_pos[1] - 0.4f * p->velocity[1];
    if (chat_input_mode != 0)
        return;
    set_bit(&p->input_keys, PLAYER_KEY_FORWARD, input_key_down(ACTION_FORWARD));
    set_bit(&p->input_keys, PLAYER_KEY_BACKWARD, input_key_down(ACTION_BACKWARD));
    set_bit(&p->input_keys, PLAYER_KEY_LEFT, input_key_down(ACTION_LEFT));
    set_bit(&p->input_keys, PLAYER_KEY_RIGHT, input_key_down(ACTION_RIGHT));

    bool crouch_key = input_key_down(ACTION_CROUCH);
    if (!(p->input_keys & PLAYER_KEY_CROUCH)) {
        if (crouch_key) {
            if (!p->airborne) {
                p->pos[1] -= PLAYER_CROUCH_DROP;
                p->eye_pos[1] -= PLAYER_CROUCH_DROP;
                view_eye_height -= PLAYER_CROUCH_DROP;
            }
            p->input_keys |= PLAYER_KEY_CROUCH;
        }
    } else if (!crouch_key && stand_up(p)) {
        p->input_keys &= ~PLAYER_KEY_CROUCH;
    }

    set_bit(&p->input_keys, PLAYER_KEY_SPRINT, input_key_down(ACTION_SPRINT));
    bool jump_key = input_key_down(ACTION_JUMP);
    set_bit(&p->input_keys, PLAYER_KEY_JUMP, jump_key);
    set_bit(&p->input_keys, PLAYER_KEY_SNEAK, input_key_down(ACTION_SNEAK));
    if (jump_key && !p->airborne)
        p->jump = 1;
}
