// Thrown grenades: flight in fixed steps, bounces and the explosion's effects. One locked
// list on the main thread; the server decides the damage.
#pragma once

#include "core/list.h"

// Game space (y up); velocity in blocks per 1/32 s.
struct Grenade {
    float fuse;    // seconds
    float created; // clock_now()
    float pos[3];
    float velocity[3];
};

// The most grenades in flight (the oldest make room for a new one) and the longest fuse
// (a thrown grenade has 3 s), so that what a server reports costs a bounded time per step.
constexpr uint32_t GRENADES_MAX = 1024;
constexpr float GRENADE_FUSE_MAX = 10.0f;

extern LockedList<Grenade> grenades;

void grenade_init();
// Ignored when any number is not finite; the fuse is cut to GRENADE_FUSE_MAX.
void grenade_add(float fuse, const float pos[3], const float velocity[3]);
// One fixed step of 1/60 s for every grenade.
void grenade_update();
