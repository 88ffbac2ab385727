#include "game/grenade.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "audio/sound.h"
#include "core/clock.h"
#include "game/particle.h"
#include "world/map.h"

LockedList<Grenade> grenades;

static constexpr float GRENADE_STEP = 1.0f / 60;
static constexpr uint32_t GRENADE_SMOKE = 0x505050;

// Cells just past an edge of the 512 x 512 map are those of the opposite edge.
static int32_t wrap_once(int32_t c) {
    if (c == -1)
        return 511;
    if (c == 512)
        return 0;
    return c;
}

// Map space cell (z down).
static bool free_cell(int32_t x, int32_t y, int32_t z) {
    std::shared_lock<std::shared_mutex> lock(map_lock);
    return !map_is_solid(&map_world, x, y, z);
}

// Map colour 0xRRGGBB to the packed form with red in the low byte.
static uint32_t packed(uint32_t c) {
    return (c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

void grenade_init() {
    locked_list_create(&grenades, 32);
}

void grenade_add(float fuse, const float pos[3], const float velocity[3]) {
    // A grenade reported with non-finite numbers is ignored.
    if (!std::isfinite(fuse))
        return;
    for (int a = 0; a < 3; a++) {
        if (!std::isfinite(pos[a]) || !std::isfinite(velocity[a]))
            return;
    }
    Grenade g = {};
    g.fuse = fuse < GRENADE_FUSE_MAX ? fuse : GRENADE_FUSE_MAX;
    g.created = clock_now();
    for (int a = 0; a < 3; a++) {
        g.pos[a] = pos[a];
        g.velocity[a] = velocity[a];
    }
    locked_list_add_bounded(&grenades, g, GRENADES_MAX);
}

static void explode(const Grenade* g) {
    const float* p = g->pos;
    bool water = p[1] < 1;
    sound_create(false, water ? &sound_waterexplode : &sound_explode, -1, p[0], p[1], p[2]);
    uint32_t color = GRENADE_SMOKE;
    if (water) {
        // The water is the map's bottom layer; positions past an edge read the opposite one.
        int32_t x = map_cell(p[0]) & 511, y = map_cell(p[2]) & 511;
        std::shared_lock<std::shared_mutex> lock(map_lock);
        color = packed(map_get_color(&map_world, x, y, 63));
    }
    const float at[3] = {p[0], p[1] + 1.5f, p[2]};
    for (int i = 0; i < 64; i++) {
        float v[3];
        particle_random_direction(v);
        v[0] *= 20;
        v[1] *= 30;
        v[2] *= 20;
        particle_add(color, at, v, 0.1f + particle_random() * 0.4f);
    }
}

// Map space cell (z down) as a grenade meets it: above the map is air, below it solid, and
// the bottom layer is water that answers for the layer above.
static bool solid_cell(const int32_t c[3]) {
    if (c[2] < 0)
        return false;
    if (c[2] > 63)
        return true;
    return !free_cell(wrap_once(c[0]), wrap_once(c[1]), c[2] == 63 ? 62 : c[2]);
}

// The cells the segment from m to n enters, in order, one face at a time (crossings at the
// same point go z first, then x, then y). Returns the first solid one's crossing axis in
// *axis, or -1 with no crossing (the grenade's own cell is solid), and false when every cell
// is free.
static bool sweep(const float m[3], const float n[3], int* axis) {
    int32_t cell[3], last[3], step[3];
    float next[3], delta[3];
    int64_t crossings = 0;
    for (int a = 0; a < 3; a++) {
        cell[a] = map_cell(m[a]);
        last[a] = map_cell(n[a]);
        float d = n[a] - m[a];
        step[a] = last[a] > cell[a] ? 1 : last[a] < cell[a] ? -1 : 0;
        crossings += std::abs((int64_t)last[a] - cell[a]);
        if (step[a] == 0) {
            next[a] = INFINITY;
            delta[a] = INFINITY;
        } else {
            float boundary = (float)cell[a] + (step[a] > 0 ? 1.0f : 0.0f);
            next[a] = (boundary - m[a]) / d;
            delta[a] = 1.0f / fabsf(d);
        }
    }
    *axis = -1;
    if (crossings == 0)
        return solid_cell(cell);
    static constexpr int ORDER[3] = {2, 0, 1};
    for (int64_t i = 0; i < crossings; i++) {
        int a = -1;
        for (int k : ORDER) {
            if (cell[k] == last[k])
                continue;
            if (a < 0 || next[k] < next[a])
                a = k;
        }
        cell[a] += step[a];
        next[a] += delta[a];
        if (solid_cell(cell)) {
            *axis = a;
            return true;
        }
    }
    return false;
}

// One step of flight in map space (z down, gravity +z): move on, or bounce off the first
// solid cell on the way and stay where it is. Every cell crossed is tested, so a fast
// grenade cannot pass through a floor or a wall between two steps.
static void fly(Grenade* g) {
    float m[3] = {g->pos[0], g->pos[2], 63 - g->pos[1]};
    float v[3] = {g->velocity[0], g->velocity[2], -g->velocity[1]};
    v[2] += GRENADE_STEP;
    float n[3];
    for (int a = 0; a < 3; a++)
        n[a] = m[a] + v[a] * 32 * GRENADE_STEP;

    int axis;
    if (!sweep(m, n, &axis)) {
        for (int a = 0; a < 3; a++)
            m[a] = n[a];
    } else {
        bool audible = fabsf(v[0]) > 0.1f || fabsf(v[1]) > 0.1f || fabsf(v[2]) > 0.1f;
        // Off the face it crossed into the solid cell.
        if (axis >= 0)
            v[axis] = -v[axis];
        for (float& component : v)
            component *= 0.36f;
        if (audible)
            sound_create(false, &sound_grenadebounce, -1, m[0], 63 - m[2], m[1]);
    }
    g->pos[0] = m[0];
    g->pos[1] = 63 - m[2];
    g->pos[2] = m[1];
    g->velocity[0] = v[0];
    g->velocity[1] = -v[2];
    g->velocity[2] = v[1];
}

void grenade_update() {
    float now = clock_now();
    std::lock_guard<std::mutex> guard(grenades.mutex);
    locked_list_keep(&grenades, [&](Grenade* g) {
        if (now - g->created > g->fuse) {
            explode(g);
            return false;
        }
        fly(g);
        return true;
    });
}
