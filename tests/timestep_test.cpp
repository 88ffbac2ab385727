/*
 * Checks how a frame's length becomes simulation steps, how a vsync setting becomes a swap
 * interval and a sleep, and how recorded frame times are summarised, plus the rule for the number
 * of chunk workers. A Timestep carries unspent time from one timestep_advance call to the next, so
 * each test starts with a fresh one. Frame times follow a similar path: frame_times_add collects
 * seconds, frame_times_summary reduces them and frame_summary_text prints milliseconds.
 */
#include <gtest/gtest.h>

#include <vector>

#include "world/chunk.h"
#include "core/timestep.h"

TEST(Timestep, LongFrameRunsSixFixedAndSixUpdateSteps) {
    Timestep t;
    // Frame times are differences of single-precision readings.
    TimestepPlan plan = timestep_advance(&t, (double)0.1f);
    EXPECT_EQ(plan.fixed_steps, 6);
    EXPECT_EQ(plan.update_steps, 6);
    // A frame longer than the fixed step is cut into updates of that step's length; a shorter one
    // is a single update of its own length.
    EXPECT_DOUBLE_EQ(plan.update_length, TIMESTEP_FIXED);
    EXPECT_GE(t.fixed_accumulator, 0);
    EXPECT_LT(t.fixed_accumulator, TIMESTEP_FIXED);
    // Widened to double, 0.1f lies about 1.5e-9 above 0.1, so six steps of even a full 1/60 s fit
    // and leave a remainder that is not negative.
    EXPECT_NEAR(t.fixed_accumulator, (double)0.1f - 6 * TIMESTEP_FIXED, 1e-12);
}

TEST(Timestep, ShortFramesRunAtMostOneStepAndCarryRemainders) {
    Timestep t;
    int fixed_total = 0;
    // The running total passes one step at frame 4 (20 ms), two at frame 7 (35 ms) and three at
    // frame 10 (50 ms).
    for (int i = 0; i < 10; i++) {
        TimestepPlan plan = timestep_advance(&t, 0.005);
        EXPECT_LE(plan.fixed_steps, 1);
        EXPECT_LE(plan.update_steps, 1);
        EXPECT_DOUBLE_EQ(plan.update_length, 0.005);
        fixed_total += plan.fixed_steps;
    }
    // 50 ms of frames make three whole fixed steps, the rest carried over.
    EXPECT_EQ(fixed_total, 3);
    EXPECT_NEAR(t.fixed_accumulator, 0.05 - 3 * TIMESTEP_FIXED, 1e-12);
}

TEST(Timestep, ZeroFrameRunsNothing) {
    Timestep t;
    TimestepPlan plan = timestep_advance(&t, 0);
    EXPECT_EQ(plan.fixed_steps, 0);
    EXPECT_EQ(plan.update_steps, 0);
}

TEST(Timestep, StartupFrameRunsManyFixedSteps) {
    Timestep t;
    TimestepPlan plan = timestep_advance(&t, 2.0);
    EXPECT_EQ(plan.fixed_steps, 120);
    EXPECT_EQ(plan.update_steps, 120);
}

TEST(Timestep, VsyncSettingGivesSwapIntervalAndCap) {
    struct Case {
        int vsync;
        int interval;
        double elapsed;
        double sleep;
    };
    // 0 neither waits nor caps, 1 leaves the waiting to the swap, and 144 sleeps out the rest of
    // 1/144 s, about 5.94 ms after 1 ms of work. A frame already over its share gives 0, not a
    // negative sleep.
    const Case cases[] = {
        {0, 0, 0.001, 0},
        {1, 1, 0.001, 0},
        {144, 0, 0.001, 1.0 / 144 - 0.001},
        {144, 0, 0.5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vsync);
        EXPECT_EQ(timestep_swap_interval(c.vsync), c.interval);
        EXPECT_NEAR(timestep_cap_sleep(c.vsync, c.elapsed), c.sleep, 1e-12);
    }
}

TEST(FrameTimes, SummaryTakesPercentilesByNearestRank) {
    struct Case {
        const char* what;
        std::vector<double> ms; // in the order the frames came
        double mean, median, p99, worst;
    };
    std::vector<double> hundred, spike(199, 5.0);
    for (int i = 100; i >= 1; i--)
        hundred.push_back(i);
    spike.insert(spike.begin() + 120, 50.0);
    // Nearest rank picks a recorded value, without interpolating: of four frames the median is the
    // 2nd smallest, and the 99th percentile is rank 3.96 rounded up, the 4th. Of 200 frames it is
    // the 198th, still 5 ms.
    const Case cases[] = {
        {"no frames", {}, 0, 0, 0, 0},
        {"one frame", {7}, 7, 7, 7, 7},
        {"four frames, out of order", {4, 1, 3, 2}, 2.5, 2, 4, 4},
        {"1 to 100 ms, slowest first", hundred, 50.5, 50, 99, 100},
        // One hitch in 200 frames is the worst frame but not the 99th percentile.
        {"a hitch among 200 frames", spike, (199 * 5.0 + 50) / 200, 5, 5, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameTimes times;
        for (double ms : c.ms)
            frame_times_add(&times, ms / 1000);
        FrameSummary s = frame_times_summary(&times);
        EXPECT_EQ(s.frames, c.ms.size());
        EXPECT_NEAR(s.mean * 1000, c.mean, 1e-9);
        EXPECT_NEAR(s.median * 1000, c.median, 1e-9);
        EXPECT_NEAR(s.p99 * 1000, c.p99, 1e-9);
        EXPECT_NEAR(s.worst * 1000, c.worst, 1e-9);
    }
}

TEST(FrameTimes, TextNamesEveryFigureInMilliseconds) {
    FrameTimes times;
    for (double ms : {6.0, 6.5, 7.0, 52.25})
        frame_times_add(&times, ms / 1000);
    char text[160];
    frame_summary_text(frame_times_summary(&times), text, sizeof(text));
    // The mean is 71.75 / 4 = 17.9375, printed as 17.94.
    EXPECT_STREQ(text, "17.94 ms per frame, median 6.50 ms, 99th percentile 52.25 ms, worst 52.25 ms");
}

TEST(Chunk, WorkerCountRule) {
    // Half the processors, rounded down, but at least 1 and at most 16: 15 gives 7 and 64 gives
    // 16.
    const int cases[][2] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 4}, {15, 7}, {31, 15}, {32, 16}, {64, 16}};
    for (const auto& c : cases)
        EXPECT_EQ(chunk_worker_count(c[0]), c[1]) << c[0] << " processors";
}
