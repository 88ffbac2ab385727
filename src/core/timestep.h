// Frame-step arithmetic of the main loop: fixed 1/60 s simulation steps and update steps
// of at most 1/60 s, with the remainders carried to the next frame.
#pragma once

#include <cstddef>
#include <vector>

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

// Frame times of a stretch of frames, for the frame-time test aids.
struct FrameTimes {
    std::vector<double> seconds;
};

// In seconds; percentiles by nearest rank (the median of 4 frames is the 2nd fastest, the
// 99th percentile of 100 frames the 99th). All zero for no frames.
struct FrameSummary {
    size_t frames;
    double mean, median, p99, worst;
};

void frame_times_add(FrameTimes* t, double seconds);
FrameSummary frame_times_summary(const FrameTimes* t);

// "6.45 ms per frame, median 6.30 ms, 99th percentile 9.12 ms, worst 52.28 ms"; returns
// what snprintf returns.
int frame_summary_text(const FrameSummary& s, char* out, size_t size);
