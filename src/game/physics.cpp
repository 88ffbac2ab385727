#include "game/physics.h"

#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "world/map.h"

float view_eye_height = 0.0f;

// The game map is always 512 x 512 columns and 64 layers.
constexpr int PHYSICS_MAP_SIDE = 512;
constexpr int PHYSICS_MAP_DEPTH = 64;

static bool solid_locked(int x, int y, int z) {
    std::shared_lock<std::shared_mutex> lock(map_lock);
    return map_is_solid(&map_world, x, y, z);
}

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
    return solid_locked((int)x, (int)y, k);
}

// Block index range [first, last) that can touch [lo, hi], within [0, limit).
static void box_range(float lo, float hi, int limit, int* first, int* last) {
    float a = std::floor(lo) - 1, b = std::ceil(hi) + 1;
    *first = a < 0 ? 0 : a > limit ? limit : (int)a;
    *last = b < 0 ? 0 : b > limit ? limit : (int)b;
}

bool physics_box_test(const float min[3], const float max[3]) {
    for (int i = 0; i < 3; i++)
        if (!std::isfinite(min[i]) || !std::isfinite(max[i]))
            return true; // nowhere to be: never let such a box move
    int x0, x1, y0, y1, z0, z1;
    box_range(min[0], max[0], PHYSICS_MAP_SIDE, &x0, &x1);
    box_range(min[1], max[1], PHYSICS_MAP_DEPTH, &y0, &y1);
    box_range(min[2], max[2], PHYSICS_MAP_SIDE, &z0, &z1);
    // Game space (bx, by, bz) is map (bx, bz, 63 - by); the unit cube touches the box when
    // they overlap or share a face.
    for (int bx = x0; bx < x1; bx++) {
        if (bx > max[0] || bx + 1 < min[0])
            continue;
        for (int by = y0; by < y1; by++) {
            if (by > max[1] || by + 1 < min[1])
                continue;
            for (int bz = z0; bz < z1; bz++) {
                if (bz > max[2] || bz + 1 < min[2])
                    continue;
                if (solid_locked(bx, bz, PHYSICS_MAP_DEPTH - 1 - by))
                    return true;
            }
        }
    }
    return false;
}

void physics_step_players() {}
void player_smooth_orientations(float step) {}
void player_local_update(float step) {}
