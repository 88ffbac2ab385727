#include "game/particle.h"

LockedList<Particle> particles;

void particle_init() {}
void particle_spawn(uint32_t color, const float pos[3], float speed, float max_size) {}
void particle_spawn_small(uint32_t color, const float pos[3]) {}
void casing_add(int weapon, const float pos[3], const float velocity[3], const float orientation[3]) {}
void particle_update(float step) {}
