/*
 * Checks how frame times become fixed and update steps, how the vsync setting selects a swap
 * interval or a sleep, and how many chunk workers a processor count gives. The accumulator in
 * Timestep carries unused time from one call to the next, so results depend on earlier frames.
 */
#include <gtest/gtest.h>

#include "world/chunk.h"
#include "core/timestep.h"

TEST(Timestep, LongFrameRunsSixFixedAndSixUpdateSteps) {
    Timestep t;
    // Frame times are differences of single-precision readings.
    TimestepPlan plan = timestep_advance(&t, (double)0.1f);
    EXPECT_EQ(plan.fixed_steps, 6);
    EXPECT_EQ(plan.update_steps, 6);
    // A long frame is cut into updates of the fixed length; a short one, as in the next test, is a
    // single update of its own length.
    EXPECT_DOUBLE_EQ(plan.update_length, TIMESTEP_FIXED);
    EXPECT_GE(t.fixed_accumulator, 0);
    EXPECT_LT(t.fixed_accumulator, TIMESTEP_FIXED);
    EXPECT_NEAR(t.fixed_accumulator, (double)0.1f - 6 * TIMESTEP_FIXED, 1e-12);
}

TEST(Timestep, ShortFramesRunAtMostOneStepAndCarryRemainders) {
    Timestep t;
    int fixed_total = 0;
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
    // Two seconds are not clamped: all 120 steps come from one call.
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
    // At 144 the frame lasts about 6.94 ms, so 1 ms elapsed leaves 5.94 ms to sleep; a frame
    // already over its time gives 0, not a negative sleep.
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

TEST(Chunk, WorkerCountRule) {
    // Half the processors, rounded down and kept within 1 to 16: 15 gives 7, 1 gives 1 and 64
    // gives 16.
    const int cases[][2] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 4}, {15, 7}, {31, 15}, {32, 16}, {64, 16}};
    for (const auto& c : cases)
        EXPECT_EQ(chunk_worker_count(c[0]), c[1]) << c[0] << " processors";
}
