#include "game/grenade.h"

#include <cmath>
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
    g.fuse = fuse;
    g.created = clock_now();
    for (int a = 0; a < 3; a++) {
        g.pos[a] = pos[a];
        g.velocity[a] = velocity[a];
    }
    locked_list_add(&grenades, g);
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

// One step of flight in map space (z down, gravity +z): move on, or bounce off the cell
// it would enter and stay where it is.
static void fly(Grenade* g) {
    float m[3] = {g->pos[0], g->pos[2], 63 - g->pos[1]};
    float v[3] = {g->velocity[0], g->velocity[2], -g->velocity[1]};
    v[2] += GRENADE_STEP;
    float n[3];
    for (int a = 0; a < 3; a++)
        n[a] = m[a] + v[a] * 32 * GRENADE_STEP;
    const int32_t c[3] = {wrap_once(map_cell(n[0])), wrap_once(map_cell(n[1])), map_cell(n[2])};

    bool solid = false;
    if (c[2] >= 0) {
        // The bottom layer is water: a grenade sinks into it and bounces off the floor below.
        solid = c[2] > 63 || !free_cell(c[0], c[1], c[2] == 63 ? 62 : c[2]);
    }
    if (!solid) {
        for (int a = 0; a < 3; a++)
            m[a] = n[a];
    } else {
        bool audible = fabsf(v[0]) > 0.1f || fabsf(v[1]) > 0.1f || fabsf(v[2]) > 0.1f;
        // Compared in the same wrapped terms as the new cell.
        const int32_t o[3] = {wrap_once(map_cell(m[0])), wrap_once(map_cell(m[1])), map_cell(m[2])};
        bool dx = c[0] != o[0], dy = c[1] != o[1], dz = c[2] != o[2];
        if (dz && ((!dx && !dy) || free_cell(c[0], c[1], o[2])))
            v[2] = -v[2];
        else if (dx && ((!dy && !dz) || free_cell(o[0], c[1], c[2])))
            v[0] = -v[0];
        else if (dy && ((!dx && !dz) || free_cell(c[0], o[1], c[2])))
            v[1] = -v[1];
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
    for (uint32_t i = 0; i < grenades.count;) {
        Grenade* g = &grenades.data[i];
        if (now - g->created > g->fuse) {
            explode(g);
            locked_list_remove(&grenades, i);
            continue;
        }
        fly(g);
        i++;
    }
}
