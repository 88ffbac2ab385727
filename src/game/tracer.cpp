/*
 * Carries each shot's streak from creation to impact. tracer_add runs the hit test once and stores
 * the result; tracer_update then only moves the streak and compares the distance covered with the
 * stored one, holding the list's lock for the whole pass.
 */
#include "game/tracer.h"

#include <cfloat>
#include <cmath>
#include <mutex>

#include "audio/sound.h"
#include "core/clock.h"

LockedList<Tracer> tracers;

static constexpr float TRACER_LIFE = 0.5f; // seconds
static constexpr float TRACER_RANGE = 128;

void tracer_init() {
    locked_list_create(&tracers, 256);
}

void tracer_add(int weapon, const float eye[3], const float velocity[3]) {
    // A shooter at a non-finite place or facing leaves no tracer.
    for (int a = 0; a < 3; a++) {
        if (!std::isfinite(eye[a]) || !std::isfinite(velocity[a]))
            return;
    }
    Tracer t = {};
    for (int a = 0; a < 3; a++) {
        // Starts a quarter of the velocity ahead of the eye: 2 blocks for a still shooter at speed
        // 8. The hit test uses the same start, so its distance compares directly with the path
        // flown.
        t.start[a] = eye[a] + 0.25f * velocity[a];
        t.pos[a] = t.start[a];
        t.velocity[a] = velocity[a];
    }
    t.weapon = (uint8_t)weapon;
    t.created = clock_now();
    float length = sqrtf(velocity[0] * velocity[0] + velocity[1] * velocity[1] + velocity[2] * velocity[2]);
    // Finite components can still overflow when squared, so the length is checked again.
    if (length > 0 && std::isfinite(length)) {
        const float direction[3] = {velocity[0] / length, velocity[1] / length, velocity[2] / length};
        hit_test(&t.hit, -1, t.start, direction, TRACER_RANGE);
    } else {
        // A shot without a direction hits nothing.
        t.hit.kind = HIT_NONE;
        t.hit.distance = FLT_MAX;
    }
    locked_list_add(&tracers, t);
}

static void impact(const Tracer* t) {
    sound_create(false, &sound_impact, -1, t->pos[0], t->pos[1], t->pos[2]);
}

void tracer_update(float step) {
    float now = clock_now();
    std::lock_guard<std::mutex> guard(tracers.mutex);
    for (uint32_t i = 0; i < tracers.count;) {
        Tracer* t = &tracers.data[i];
        bool hit = t->hit.kind != HIT_NONE;
        float dx = t->pos[0] - t->start[0], dy = t->pos[1] - t->start[1], dz = t->pos[2] - t->start[2];
        if (hit && sqrtf(dx * dx + dy * dy + dz * dz) > t->hit.distance) {
            impact(t);
            // i stays put after a removal, so the tracer now in this slot is not skipped.
            locked_list_remove(&tracers, i);
            continue;
        }
        if (now - t->created > TRACER_LIFE) {
            if (hit)
                impact(t);
            locked_list_remove(&tracers, i);
            continue;
        }
        // At 8 per 1/32 s a tracer flies 256 blocks a second, covering TRACER_RANGE in
        // TRACER_LIFE.
        for (int a = 0; a < 3; a++)
            t->pos[a] += t->velocity[a] * 32 * step;
        i++;
    }
}
