// Frame-step arithmetic of the main loop: fixed 1/60 s simulation steps and update steps
// of at most 1/60 s, with the remainders carried to the next frame.
#pragma once

constexpr double TIMESTEP_FIXED = 1.0 / 60.0;

struct Timestep {
    double fixed_accumulator = 0;
    double update_accumulator = 0;
};

struct TimestepPlan {
    int fixed_steps;    // each TIMESTEP_FIXED long
    int update_steps;   // each update_length long
    double update_length;
};

// Consumes dt from both accumulators and says how many steps of each kind to run.
TimestepPlan timestep_advance(Timestep* t, double dt);

// Seconds to sleep after a frame so the loop keeps at most vsync frames per second
// (vsync > 1 is a cap; 0 and 1 never sleep). elapsed is the time since the frame began.
double timestep_cap_sleep(int vsync, double elapsed);

// Swap interval for a vsync setting: 0 or 1 as given, 0 when the value is a frame cap.
int timestep_swap_interval(int vsync);
