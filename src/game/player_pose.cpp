#include "game/player_pose.h"

#include <cfloat>
#include <cmath>

#include "game/camera.h"
#include "game/hit.h"
#include "game/physics.h"
#include "game/player.h"
#include "core/matrix.h"

// Sizes and pivots in voxels of scale 0.1.
const PlayerBox hitbox_head = {{6, 6, 6}, {2.5f, 2.5f, 0.5f}};
const PlayerBox hitbox_torso = {{8, 4, 9}, {3.5f, 1.5f, 9.5f}};
const PlayerBox hitbox_torso_crouch = {{8, 8, 7}, {3.5f, 6.5f, 6.5f}};
const PlayerBox hitbox_leg = {{3, 5, 12}, {1, 1.5f, 12}};
const PlayerBox hitbox_leg_crouch = {{3, 7, 8}, {1, 1.5f, 7}};
const PlayerBox hitbox_arms = {{2, 9, 6}, {5.5f, -0.5f, 5.5f}};
const PlayerBox hitbox_arms_tilted = {{3, 14, 2}, {-3.5f, 4.25f, 1.5f}};

static constexpr float BOX_SCALE = 0.1f;

bool player_crouching(const Player* p) {
    return (p->input_keys & PLAYER_KEY_CROUCH) != 0;
}

bool player_sprinting(const Player* p) {
    return (p->input_keys & PLAYER_KEY_SPRINT) != 0;
}

float player_body_height(const Player* p, bool local_view) {
    if (local_view)
        return player_crouching(p) ? 1.05f : 1.1f;
    return player_crouching(p) ? 0.8f : 0.85f;
}

// The drawn facing, normalised; straight ahead along +x when it has no length.
void player_pose_facing(const Player* p, float d[3]) {
    const float* o = p->orientation_smooth;
    float length = sqrtf(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
    if (!(length > 0) || !std::isfinite(length)) {
        d[0] = 1;
        d[1] = d[2] = 0;
        return;
    }
    for (int a = 0; a < 3; a++)
        d[a] = o[a] / length;
}

static void body_origin(mat4 m, const Player* p, float h) {
    matrix_identity(m);
    matrix_translate(m, p->eye_pos[0], p->eye_pos[1] + h, p->eye_pos[2]);
}

void player_pose_turn(mat4 m, float dx, float dy, float dz) {
    matrix_point_at(m, dx, dy, dz);
    matrix_rotate(m, 90, 0, 1, 0);
}

void player_pose_head(mat4 m, const Player* p, float h, float head_scale, float head_zpiv) {
    const float* o = p->orientation;
    float length = sqrtf(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
    if (!std::isfinite(length))
        length = 1;
    float d[3];
    player_pose_facing(p, d);
    body_origin(m, p, h);
    matrix_translate(m, 0, (length * head_scale - head_scale) * head_zpiv, 0);
    matrix_scale(m, length, length, length);
    player_pose_turn(m, d[0], d[1], d[2]);
}

void player_pose_torso(mat4 m, const Player* p, float h) {
    float d[3];
    player_pose_facing(p, d);
    body_origin(m, p, h);
    player_pose_turn(m, d[0], 0, d[2]);
}

void player_pose_leg(mat4 m, const Player* p, float h, int leg, float torso_xsiz, float torso_zsiz,
                     float leg_xsiz, float now) {
    float d[3];
    player_pose_facing(p, d);
    body_origin(m, p, h);
    player_pose_turn(m, d[0], 0, d[2]);
    float side = (torso_xsiz - leg_xsiz) * 0.1f * 0.5f;
    if (leg != 0)
        side = -side;
    if (player_crouching(p))
        matrix_translate(m, side, -torso_zsiz * 0.1f * 0.6f, -torso_zsiz * 0.1f * 0.75f);
    else
        matrix_translate(m, side, -torso_zsiz * 0.1f, 0);

    // Walk swing: w runs from -1 to 1 over one step, the other way on the other foot.
    float q = (now - p->walk_anim_time) / (player_sprinting(p) ? 0.3846154f : 0.5f);
    float w = 2 * q - 1;
    if (p->walk_anim_phase == 0)
        w = -w;
    // Swing against the horizontal facing at unit length, however far the player looks up
    // or down: forward is the speed along it, sideways the speed across it. The sideways
    // term 4 (v.z - o.z f / 4) / o.x reduces to the cross product below, which needs no
    // division by o.x.
    float ox = p->orientation[0], oz = p->orientation[2];
    const float* v = p->velocity;
    float n = sqrtf(ox * ox + oz * oz);
    float forward = 0, sideways = 0;
    if (n > 0 && std::isfinite(n)) {
        ox /= n;
        oz /= n;
        forward = 4 * (v[0] * ox + v[2] * oz);
        sideways = 4 * (v[2] * ox - v[0] * oz);
    }
    if (!std::isfinite(forward) || !std::isfinite(sideways) || !std::isfinite(w))
        forward = sideways = 0;
    float sign = leg == 0 ? 1.0f : -1.0f;
    matrix_rotate(m, sign * w * 45 * forward, 1, 0, 0);
    matrix_rotate(m, sign * w * 45 * sideways, 0, 0, 1);
}

void player_pose_arms(mat4 m, const Player* p, float h, float now) {
    float d[3];
    player_pose_facing(p, d);
    body_origin(m, p, h);
    matrix_translate(m, 0, (player_crouching(p) ? 0.1f : 0) - 0.2f, 0);
    player_pose_turn(m, d[0], d[1], d[2]);
    if (player_sprinting(p) && !player_crouching(p))
        matrix_rotate(m, 45, 1, 0, 0);
    if (p->held_tool == TOOL_SPADE) {
        float a, b;
        tool_swing_angles(p, now, &a, &b);
        matrix_rotate(m, a, 1, 0, 0);
        matrix_rotate(m, b, 0, 1, 0);
    }
}

static float fract(float v) {
    return v - floorf(v);
}

void tool_swing_angles(const Player* p, float now, float* a, float* b) {
    *a = 0;
    *b = 0;
    const int k = p->spade_action;
    const float e = now - p->spade_time;
    if ((k == 1 && e > 0.2f) || (k == 2 && e > 1))
        return;
    bool local_view = p == &players[local_player_id] && camera_mode == CAMERA_FIRST_PERSON;
    // Seen from outside, the arms swing while a button is held, also before the first
    // stroke has started (no action yet).
    if (!local_view) {
        float rate;
        if (p->weapon_input & 1)
            rate = 2.5f;
        else if (p->weapon_input & 2)
            rate = 0.5f;
        else
            return;
        float phi = fract(e * rate);
        *a = ((phi < 0.5f ? 4 * phi - 1 : 3 - 4 * phi) + 1) * 0.5f * 60;
        return;
    }
    if (k == 1) {
        *a = (1 - fract(5 * e)) * 90;
    } else if (k != 2) {
        return;
    } else if (e <= 0.4f) {
        *a = 60 - (1 - fract(2.5f * e)) * 60;
        *b = -e / 0.4f * 22.5f;
    } else if (e <= 0.7f) {
        *a = 60;
        *b = -22.5f;
    } else {
        *a = (1 - fract((e - 0.7f) / 0.3f)) * 60;
        *b = (e - 0.7f) / 0.4f * 22.5f - 22.5f;
    }
}

// The ray brought into the part's model space and tested against the box there. The
// distance is measured along the world ray, so a scaled head compares fairly with blocks
// and other parts.
static bool test_box(mat4 m, const PlayerBox& box, const float o[3], const float d[3], float* distance) {
    mat4 inverse;
    glm_mat4_inv(m, inverse);
    vec4 origin = {o[0], o[1], o[2], 1}, direction = {d[0], d[1], d[2], 0};
    vec4 lo, ld;
    glm_mat4_mulv(inverse, origin, lo);
    glm_mat4_mulv(inverse, direction, ld);
    // Model axes: file x across, file z up (render y), file y along the facing (render z).
    const float min[3] = {-BOX_SCALE * box.pivot[0], -BOX_SCALE * box.pivot[2], -BOX_SCALE * box.pivot[1]};
    const float max[3] = {BOX_SCALE * (box.size[0] - box.pivot[0]), BOX_SCALE * (box.size[2] - box.pivot[2]),
                          BOX_SCALE * (box.size[1] - box.pivot[1])};
    float local_distance;
    const float lo3[3] = {lo[0], lo[1], lo[2]}, ld3[3] = {ld[0], ld[1], ld[2]};
    float ld_length = sqrtf(ld3[0] * ld3[0] + ld3[1] * ld3[1] + ld3[2] * ld3[2]);
    if (!(ld_length > 0) || !ray_box(min, max, lo3, ld3, &local_distance))
        return false;
    float t = local_distance / ld_length;
    *distance = t * sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    return std::isfinite(*distance);
}

static void record(PlayerHits* hits, int part, mat4 m, const PlayerBox& box, const float o[3], const float d[3]) {
    float distance;
    if (!test_box(m, box, o, d, &distance))
        return;
    if (!hits->hit[part] || distance < hits->distance[part]) {
        hits->hit[part] = 1;
        hits->distance[part] = distance;
    }
}

void player_hit_test(const Player* p, const float o[3], const float d[3], float now, PlayerHits* hits) {
    for (int i = 0; i < PLAYER_HIT_PARTS; i++) {
        hits->hit[i] = 0;
        hits->distance[i] = 0;
    }
    const float h = player_body_height(p, false);
    const bool crouch = player_crouching(p);
    const PlayerBox& torso = crouch ? hitbox_torso_crouch : hitbox_torso;
    const PlayerBox& leg = crouch ? hitbox_leg_crouch : hitbox_leg;
    mat4 m;

    player_pose_head(m, p, h, BOX_SCALE, hitbox_head.pivot[2]);
    record(hits, PLAYER_HIT_HEAD, m, hitbox_head, o, d);

    player_pose_torso(m, p, h);
    record(hits, PLAYER_HIT_TORSO, m, torso, o, d);

    for (int i = 0; i < 2; i++) {
        player_pose_leg(m, p, h, i, torso.size[0], torso.size[2], leg.size[0], now);
        record(hits, PLAYER_HIT_LEG_1 + i, m, leg, o, d);
    }

    player_pose_arms(m, p, h, now);
    record(hits, PLAYER_HIT_ARMS, m, hitbox_arms, o, d);
    matrix_rotate(m, -45, 0, 1, 0);
    record(hits, PLAYER_HIT_ARMS, m, hitbox_arms_tilted, o, d);
}
