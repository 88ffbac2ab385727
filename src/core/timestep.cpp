/*
 * Splits a frame's duration into whole steps, keeping the remainder in the caller's Timestep, and
 * turns the vsync setting into either a swap interval or a sleep.
 */
#include "core/timestep.h"

#include <algorithm>

TimestepPlan timestep_advance(Timestep* t, double dt) {
    TimestepPlan plan = {0, 0, 0};

    t->fixed_accumulator += dt;
    while (t->fixed_accumulator >= TIMESTEP_FIXED) {
        t->fixed_accumulator -= TIMESTEP_FIXED;
        plan.fixed_steps++;
    }

    t->update_accumulator += dt;
    // A 0.04 s frame gives two 1/60 s steps and carries about 0.0067 s.
    double step = std::min(dt, TIMESTEP_FIXED);
    plan.update_length = step;
    // A zero step would never drain the accumulator.
    if (step > 0) {
        while (t->update_accumulator >= step) {
            t->update_accumulator -= step;
            plan.update_steps++;
        }
    }
    return plan;
}

double timestep_cap_sleep(int vsync, double elapsed) {
    if (vsync <= 1)
        return 0;
    double limit = 1.0 / vsync;
    return limit > elapsed ? limit - elapsed : 0;
}

int timestep_swap_interval(int vsync) {
    return vsync <= 1 ? vsync : 0;
}
