/*
 * Finds what a ray meets first. A cell walk through the voxel map gives the nearest block, a slab
 * test turns that cell into a distance, and the posed body parts of each eligible player then
 * compete with it for the smallest distance. The eye and camera entry points only choose an origin
 * and a direction before they hand over to the same walk. Results go into the caller's structure,
 * while the players, the camera and the map are read and left unchanged.
 */
#include "game/hit.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "core/clock.h"
#include "game/camera.h"
#include "game/physics.h"
#include "game/player.h"
#include "game/player_pose.h"
#include "world/map.h"

// Multiplies the direction vector, so the walk spans 128 blocks only when the direction has unit
// length.
static constexpr float MAP_RAY_LENGTH = 128;


bool map_ray(int mode, const float o[3], const float d[3], MapRayCell* out) {
    for (int a = 0; a < 3; a++) {
        if (!std::isfinite(o[a]) || !std::isfinite(d[a]))
            return false;
    }
    float e[3], D[3];
    int32_t c[3], end[3], s[3];
    for (int a = 0; a < 3; a++) {
        e[a] = o[a] + MAP_RAY_LENGTH * d[a];
        c[a] = map_cell(o[a]);
        end[a] = map_cell(e[a]);
        s[a] = end[a] > c[a] ? 1 : (end[a] < c[a] ? -1 : 0);
        // An axis without movement gets 1, because its extent is a factor in the other two axes'
        // scaled distances and a zero would make them all equal. Its own step is 0, so it is never
        // chosen.
        D[a] = e[a] - o[a];
        if (D[a] == 0)
            D[a] = 1;
    }
    // Distances to the next boundary, all scaled by Dx * Dy * Dz so they compare without a
    // division.
    float next[3];
    for (int a = 0; a < 3; a++)
        next[a] = (float)(s[a] > 0 ? c[a] + 1 : c[a]) - o[a];
    // For example, from (0.5, 0.5, 0.5) along (1, 0.5, 0) the extents are 128, 64 and 1. The x
    // distance is 64 * 1 * 0.5 = 32 and the y distance 128 * 1 * 0.5 = 64, so x is crossed first.
    // Its increment of 64 takes it to 96, and y comes next.
    float t[3] = {D[1] * D[2] * next[0], D[0] * D[2] * next[1], D[0] * D[1] * next[2]};
    const float increment[3] = {s[0] * D[1] * D[2], s[1] * D[0] * D[2], s[2] * D[0] * D[1]};

    int32_t previous[3] = {c[0], c[1], c[2]};
    bool previous_solid = false;
    bool first = true;
    for (;;) {
        if (c[0] < 0 || c[0] > 511 || c[1] < 0 || c[2] < 0 || c[2] > 511)
            return false;
        // Rising above the map finds nothing more.
        if (c[1] > 63 && s[1] >= 0)
            return false;
        bool solid = map_world_solid(c[0], c[1], c[2]);
        // An origin inside a block counts as having come from a solid cell, so the empty-cell mode
        // reports nothing until the ray has passed through air and met another block. The solid
        // mode returns the origin's cell at once.
        if (first)
            previous_solid = solid;
        if (solid && (mode == MAP_RAY_SOLID || !previous_solid)) {
            const int32_t* result = mode == MAP_RAY_SOLID ? c : previous;
            for (int a = 0; a < 3; a++) {
                out->cell[a] = result[a];
                out->previous[a] = previous[a];
            }
            return true;
        }
        // Passing this test means at least one axis still has cells to go, so the search below
        // always finds an axis to step.
        if (c[0] == end[0] && c[1] == end[1] && c[2] == end[2])
            return false;
        // The nearest boundary by the truncated scaled distances, z before y before x on a
        // tie; an axis already at its end cell is never stepped past it.
        int axis = -1;
        long long best = 0;
        for (int a = 2; a >= 0; a--) {
            if (s[a] == 0 || c[a] == end[a])
                continue;
            long long v = (long long)fabsf(t[a]);
            if (axis < 0 || v < best) {
                axis = a;
                best = v;
            }
        }
        for (int a = 0; a < 3; a++)
            previous[a] = c[a];
        previous_solid = solid;
        first = false;
        c[axis] += s[axis];
        t[axis] += increment[axis];
    }
}

bool ray_box(const float box_min[3], const float box_max[3], const float o[3], const float d[3], float* distance) {
    // Starting at 0 rather than at minus infinity rejects boxes behind the origin and gives
    // distance 0 when the ray starts inside.
    float enter = 0, leave = FLT_MAX;
    for (int a = 0; a < 3; a++) {
        if (d[a] == 0) {
            // Parallel to this slab: inside it everywhere or nowhere.
            if (o[a] < box_min[a] || o[a] > box_max[a])
                return false;
            continue;
        }
        float near_t = (box_min[a] - o[a]) / d[a];
        float far_t = (box_max[a] - o[a]) / d[a];
        if (near_t > far_t) {
            float swap = near_t;
            near_t = far_t;
            far_t = swap;
        }
        if (near_t > enter)
            enter = near_t;
        if (far_t < leave)
            leave = far_t;
    }
    // Strict, so a ray that only grazes an edge or corner, where both values are equal, misses.
    // With direction (2, 0, 0) from x = 0 and a box from x = 2 to 3, enter is 1 and leave 1.5;
    // scaling by the length 2 gives a distance of 2.
    if (!(enter < leave))
        return false;
    *distance = enter * sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    return true;
}

void hit_test(HitResult* result, int excluded, const float o[3], const float d[3], float range) {
    hit_test_players(result, players, PLAYERS_MAX, excluded, o, d, range, clock_now());
}

void hit_test_players(HitResult* result, const Player* set, int count, int excluded, const float o[3],
                      const float d[3], float range, float now) {
    *result = HitResult{};
    result->kind = HIT_NONE;
    result->distance = FLT_MAX;

    MapRayCell ray;
    if (map_ray(MAP_RAY_SOLID, o, d, &ray)) {
        const float corner[3] = {(float)ray.cell[0], (float)ray.cell[1], (float)ray.cell[2]};
        const float far_corner[3] = {corner[0] + 1, corner[1] + 1, corner[2] + 1};
        float dx = corner[0] - o[0], dy = corner[1] - o[1], dz = corner[2] - o[2];
        float distance;
        // The range is measured to the cell's lowest corner, whereas the stored distance is that
        // of the face the ray enters.
        if (dx * dx + dy * dy + dz * dz <= range * range && ray_box(corner, far_corner, o, d, &distance)) {
            result->kind = HIT_BLOCK;
            result->distance = distance;
            for (int a = 0; a < 3; a++) {
                result->position[a] = corner[a];
                result->previous[a] = ray.previous[a];
            }
        }
    }

    for (int id = 0; id < count; id++) {
        const Player* p = &set[id];
        if (id == excluded || !p->connected || !p->alive || p->team == TEAM_SPECTATOR)
            continue;
        float dx = p->pos[0] - o[0], dz = p->pos[2] - o[2];
        // Only x and z count towards the range here. The negated comparison also skips a player
        // whose position is NaN.
        if (!(dx * dx + dz * dz < range * range))
            continue;
        PlayerHits hits;
        player_hit_test(p, o, d, now, &hits);
        // Later parts win only when strictly nearer: on a tie the earlier one stays.
        static const struct {
            int index;
            uint8_t part;
        } order[] = {
            {PLAYER_HIT_ARMS, HIT_PART_ARMS},   {PLAYER_HIT_LEG_1, HIT_PART_LEGS}, {PLAYER_HIT_LEG_2, HIT_PART_LEGS},
            {PLAYER_HIT_TORSO, HIT_PART_TORSO}, {PLAYER_HIT_HEAD, HIT_PART_HEAD},
        };
        bool found = false;
        float nearest = FLT_MAX;
        uint8_t part = 0;
        for (const auto& entry : order) {
            if (hits.hit[entry.index] && (!found || hits.distance[entry.index] < nearest)) {
                found = true;
                nearest = hits.distance[entry.index];
                part = entry.part;
            }
        }
        // A block at the same distance keeps the hit, and between two players the lower slot does.
        // The previous cell is not rewritten, so it describes the hit only when the kind is a
        // block.
        if (found && nearest < result->distance) {
            result->kind = HIT_PLAYER;
            result->distance = nearest;
            for (int a = 0; a < 3; a++)
                result->position[a] = p->pos[a];
            result->player_id = (uint8_t)id;
            result->body_part = part;
        }
    }
}

float hit_blood_offset(int part) {
    switch (part) {
    case HIT_PART_HEAD:
        return 1.0f;
    case HIT_PART_ARMS:
        return 0.25f;
    case HIT_PART_LEGS:
        return -1.0f;
    default:
        return 0.0f;
    }
}

void hit_eye_position(int player, float out[3]) {
    const Player* p = &players[player & 0xFF];
    out[0] = p->eye_pos[0];
    out[1] = p->eye_pos[1] + ((p->input_keys & PLAYER_KEY_CROUCH) ? 1.05f : 1.1f);
    out[2] = p->eye_pos[2];
}

void eye_hit(HitResult* result, int player, float range) {
    // Reduced before use so that the eye, the view and the excluded slot all refer to the same
    // player.
    player &= 0xFF;
    float o[3], d[3];
    hit_eye_position(player, o);
    if (player == local_player_id) {
        camera_direction(camera_yaw, camera_pitch, d);
    } else {
        for (int a = 0; a < 3; a++)
            d[a] = players[player].orientation[a];
    }
    hit_test(result, player, o, d, range);
}

// In this mode the cell and the previous cell returned are the same empty one. No range is applied
// beyond the walk's own length, so a caller with a shorter reach has to check it.
bool camera_block_hit(MapRayCell* out) {
    float o[3] = {camera_x, camera_y, camera_z}, d[3];
    camera_direction(camera_yaw, camera_pitch, d);
    return map_ray(MAP_RAY_EMPTY, o, d, out);
}
