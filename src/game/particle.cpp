#include "game/particle.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "core/clock.h"
#include "world/map.h"

LockedList<Particle> particles;

static constexpr float PARTICLE_GRAVITY = 32.0f; // blocks per second squared

// Game space point (y up) in the map, one read lock per query.
static bool solid_at(float x, float y, float z) {
    return map_world_solid(map_cell(x), map_cell(y), map_cell(z));
}

float particle_random() {
    // 15 bits whatever RAND_MAX is, so the spread is the same on every platform.
    return (float)(rand() & 0x7FFF) / 32767.0f;
}

void particle_random_direction(float out[3]) {
    for (int a = 0; a < 3; a++)
        out[a] = particle_random() * 2 - 1;
    // Never all zero: 15-bit values never land exactly on the middle.
    float length = sqrtf(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    for (int a = 0; a < 3; a++)
        out[a] /= length;
}

void particle_init() {
    locked_list_create(&particles, 256);
}

static void add(uint32_t color, const float pos[3], const float velocity[3], float size, uint8_t kind,
                const float orientation[3]) {
    Particle p = {};
    for (int a = 0; a < 3; a++) {
        p.pos[a] = pos[a];
        p.velocity[a] = velocity[a];
        p.orientation[a] = orientation ? orientation[a] : 0;
    }
    p.kind = kind;
    p.size = size;
    p.created = clock_now();
    p.color = color;
    locked_list_add_bounded(&particles, p, PARTICLES_MAX);
}

void particle_add(uint32_t color, const float pos[3], const float velocity[3], float size) {
    add(color, pos, velocity, size, PARTICLE_PLAIN, nullptr);
}

void particle_spawn(uint32_t color, const float pos[3], float speed, float max_size) {
    for (int i = 0; i < 8; i++) {
        float v[3];
        particle_random_direction(v);
        for (float& c : v)
            c *= speed;
        add(color, pos, v, 0.1f + particle_random() * (max_size - 0.1f), PARTICLE_PLAIN, nullptr);
    }
}

void particle_spawn_small(uint32_t color, const float pos[3]) {
    for (int i = 0; i < 4; i++) {
        float v[3];
        particle_random_direction(v);
        for (float& c : v)
            c *= 2.5f;
        add(color, pos, v, 0.1f + particle_random() * 0.15f, PARTICLE_PLAIN, nullptr);
    }
}

void casing_add(int weapon, const float pos[3], const float velocity[3], const float orientation[3]) {
    // Only the three guns have a casing to draw.
    if (weapon < 0 || weapon > 2)
        return;
    add(0xFFFF, pos, velocity, 0.1f, (uint8_t)weapon, orientation);
}

// Velocity factors of one step: in the air, and in contact with a block.
struct StepDrag {
    float air;
    float contact;
};

// One particle's step; false once it has shrunk away.
static bool step_particle(Particle* p, float t, float now, StepDrag drag) {
    float age = now - p->created;
    if (p->size * (1 - age * 0.5f) < 0.01f)
        return false;

    float* pos = p->pos;
    float* v = p->velocity;
    // A particle resting exactly at y = 0 falls only when one step's fall exceeds a block.
    float fall = PARTICLE_GRAVITY * t * t;
    float below = pos[1] - fall - p->size / 2;
    bool supported = solid_at(std::trunc(pos[0]), std::trunc(below), std::trunc(pos[2]));
    if (!supported && (pos[1] != 0 || fall > 1))
        v[1] -= PARTICLE_GRAVITY * t;

    float d[3] = {v[0] * t, v[1] * t, v[2] * t};
    bool hit = false;
    if (solid_at(pos[0] + d[0], pos[1], pos[2])) {
        v[0] *= -0.6f;
        d[0] = 0;
        hit = true;
    }
    if (solid_at(pos[0] + d[0], pos[1] + d[1], pos[2])) {
        v[1] *= -0.6f;
        d[1] = 0;
        hit = true;
        if (solid_at(pos[0] + d[0], pos[1], pos[2] + d[2])) {
            v[2] *= -0.6f;
            d[2] = 0;
        }
    } else if (solid_at(pos[0] + d[0], pos[1] + d[1], pos[2] + d[2])) {
        v[2] *= -0.6f;
        d[2] = 0;
        hit = true;
    }

    if (!hit) {
        for (int a = 0; a < 3; a++)
            v[a] *= drag.air;
    } else {
        // Contact damps hard and stops what is left of slow motion, so resting debris stays put.
        for (int a = 0; a < 3; a++) {
            v[a] *= drag.contact;
            if (fabsf(v[a]) < 0.1f)
                v[a] = 0;
        }
    }
    for (int a = 0; a < 3; a++)
        pos[a] += d[a];
    return true;
}

void particle_update(float step) {
    float now = clock_now();
    const StepDrag drag = {powf(0.4f, step), powf(0.1f, step)};
    std::lock_guard<std::mutex> guard(particles.mutex);
    locked_list_keep(&particles, [&](Particle* p) { return step_particle(p, step, now, drag); });
}
