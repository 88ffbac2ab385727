/*
 * Turns measured frame times into step counts, sleep times and statistics. It keeps no globals:
 * the caller owns the Timestep whose remainders carry over between calls, and the FrameTimes that
 * grows until it is summarised.
 */
#include "core/timestep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

TimestepPlan timestep_advance(Timestep* t, double dt) {
    TimestepPlan plan = {0, 0, 0};

    t->fixed_accumulator += dt;
    while (t->fixed_accumulator >= TIMESTEP_FIXED) {
        t->fixed_accumulator -= TIMESTEP_FIXED;
        plan.fixed_steps++;
    }

    t->update_accumulator += dt;
    // A frame of 0.04 s gives two update steps of 1/60 s and carries about 0.0067 s over; a frame
    // of 0.01 s gives an update step of 0.01 s, while the fixed steps wait until 1/60 s has
    // gathered.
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
    // With vsync 50 the limit is 0.02 s: a frame that took 0.015 s sleeps 0.005 s, one that took
    // 0.03 s not at all.
    return limit > elapsed ? limit - elapsed : 0;
}

int timestep_swap_interval(int vsync) {
    // Under a frame cap the wait comes from timestep_cap_sleep, so the swap itself must not wait
    // as well.
    return vsync <= 1 ? vsync : 0;
}

void frame_times_add(FrameTimes* t, double seconds) {
    t->seconds.push_back(seconds);
}

namespace {

// The value of 1-based rank ceil(fraction * n) of the sorted times.
double nearest_rank(const std::vector<double>& sorted, double fraction) {
    size_t rank = (size_t)std::ceil(fraction * (double)sorted.size());
    // The list must not be empty, or the clamp would have its bounds reversed; frame_times_summary
    // returns early for that. With 10 times, 0.99 gives rank 10, the slowest.
    rank = std::clamp<size_t>(rank, 1, sorted.size());
    return sorted[rank - 1];
}

} // namespace

FrameSummary frame_times_summary(const FrameTimes* t) {
    FrameSummary s = {};
    if (t->seconds.empty())
        return s;
    std::vector<double> sorted = t->seconds;
    std::sort(sorted.begin(), sorted.end());
    double total = 0;
    for (double v : sorted)
        total += v;
    s.frames = sorted.size();
    s.mean = total / (double)sorted.size();
    s.median = nearest_rank(sorted, 0.5);
    s.p99 = nearest_rank(sorted, 0.99);
    s.worst = sorted.back();
    return s;
}

int frame_summary_text(const FrameSummary& s, char* out, size_t size) {
    return snprintf(out, size, "%.2f ms per frame, median %.2f ms, 99th percentile %.2f ms, worst %.2f ms",
                    s.mean * 1000, s.median * 1000, s.p99 * 1000, s.worst * 1000);
}
