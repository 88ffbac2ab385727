// Bullet tracers: a short streak flying along each shot, ending with the impact sound where
// the shot hit. One locked list, appended to and advanced on the main thread, drawn by the
// world pass.
#pragma once

#include <cstdint>

#include "core/list.h"
#include "game/hit.h"

// Game space (y up); velocity in blocks per 1/32 s.
struct Tracer {
    HitResult hit;   // the shot's, tested once at creation
    float start[3];
    float pos[3];
    float velocity[3];
    uint8_t weapon;  // for its model
    float created;   // clock_now()
};

extern LockedList<Tracer> tracers;

void tracer_init();
// From the shooter's eye with velocity 8 x direction + the shooter's velocity; ignored when
// either holds a non-finite number.
void tracer_add(int weapon, const float eye[3], const float velocity[3]);
// Moves every tracer; removes those past their hit or older than 0.5 s. Step in seconds.
void tracer_update(float step);
