// Particles: block debris, blood, explosion fragments and ejected shell casings. One locked
// list, appended to and advanced on the main thread, drawn by the world pass.
#pragma once

#include <cstdint>

#include "core/list.h"

constexpr uint8_t PARTICLE_PLAIN = 255; // kinds 0, 1, 2 are the casings of the three guns

// Game space (y up); velocity in blocks per second.
struct Particle {
    float pos[3];
    float velocity[3];
    float orientation[3]; // casings only
    uint8_t kind;
    float size;           // edge of the drawn cube at birth
    float created;        // clock_now()
    uint32_t color;       // red in the low byte
};

// The most particles alive at once; beyond it the oldest make room, so that a flood of
// explosions or bursts keeps a frame's cost bounded. The list stays in the order of birth.
constexpr uint32_t PARTICLES_MAX = 8192;

extern LockedList<Particle> particles;

void particle_init();
// Uniform in 0..1 in steps of 1/32767.
float particle_random();
// A random unit vector, as every spawner uses.
void particle_random_direction(float out[3]);
// One plain particle.
void particle_add(uint32_t color, const float pos[3], const float velocity[3], float size);
// 8 particles flying off in random directions at speed, sized 0.1 to max_size.
void particle_spawn(uint32_t color, const float pos[3], float speed, float max_size);
// 4 small ones (speed 2.5, sizes 0.1 to 0.25).
void particle_spawn_small(uint32_t color, const float pos[3]);
// Weapon 0, 1 or 2 (others have no casing); size 0.1, yellow.
void casing_add(int weapon, const float pos[3], const float velocity[3], const float orientation[3]);
// Ageing, gravity, per-axis bounces and drag for every particle and casing; step in seconds.
void particle_update(float step);
