#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "game/physics.h"
#include "world/map.h"

namespace {

constexpr uint32_t GREY = 0x808080;

// A 512 x 512 x 64 map with only the bottom layer (map z 63) solid.
class PhysicsMap : public ::testing::Test {
protected:
    void SetUp() override { map_create(&map_world, 512, 512, 64, nullptr, 0); }
    void TearDown() override { map_free(&map_world); }
};

TEST_F(PhysicsMap, ClipTest) {
    map_set(&map_world, 100, 200, 30, GREY);
    map_set(&map_world, 5, 6, 0, GREY);
    struct Row {
        float x, y, z;
        bool solid;
        const char* why;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Row rows[] = {
        {100.5f, 200.5f, 30.5f, true, "inside a block"},
        {100.0f, 200.0f, 30.0f, true, "a block's corner belongs to it"},
        {100.99f, 200.99f, 30.99f, true, "far corner, truncated"},
        {101.0f, 200.5f, 30.5f, false, "next column"},
        {100.5f, 200.5f, 29.99f, false, "just above"},
        {-0.01f, 10.0f, 10.0f, true, "west of the map"},
        {512.0f, 10.0f, 10.0f, true, "east of the map"},
        {10.0f, -0.01f, 10.0f, true, "north of the map"},
        {10.0f, 512.0f, 10.0f, true, "south of the map"},
        {5.5f, 6.5f, -0.01f, false, "above the map over a top-layer block"},
        {5.5f, 6.5f, -40.0f, false, "far above the map"},
        {5.5f, 6.5f, 0.0f, true, "the top layer itself"},
        {10.5f, 10.5f, 63.5f, false, "the bottom layer answers for layer 62, which is air"},
        {10.5f, 10.5f, 62.5f, false, "layer 62 is air"},
        {10.5f, 10.5f, 64.0f, true, "below the map"},
        {10.5f, 10.5f, 1000.0f, true, "far below the map"},
        {nan, 10.0f, 10.0f, true, "NaN x"},
        {10.0f, nan, 10.0f, true, "NaN y"},
        {10.0f, 10.0f, nan, true, "NaN z"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(physics_clip(r.x, r.y, r.z), r.solid) << r.why;

    map_set(&map_world, 10, 10, 62, GREY);
    EXPECT_TRUE(physics_clip(10.5f, 10.5f, 63.5f)) << "the bottom layer answers for layer 62";
}

// Game space (x, y up, z): the block at game (bx, by, bz) is map (bx, bz, 63 - by).
TEST_F(PhysicsMap, BoxTestFindsBlocksInGameSpace) {
    map_set(&map_world, 20, 30, 63 - 10, GREY); // game block (20, 10, 30)
    struct Row {
        float min[3], max[3];
        bool touches;
        const char* why;
    };
    const Row rows[] = {
        {{20.2f, 10.2f, 30.2f}, {20.8f, 10.8f, 30.8f}, true, "inside"},
        {{19.0f, 9.0f, 29.0f}, {22.0f, 12.0f, 32.0f}, true, "around"},
        {{21.0f, 10.2f, 30.2f}, {21.5f, 10.8f, 30.8f}, true, "sharing the east face"},
        {{19.5f, 10.2f, 30.2f}, {20.0f, 10.8f, 30.8f}, true, "sharing the west face"},
        {{20.2f, 11.0f, 30.2f}, {20.8f, 11.5f, 30.8f}, true, "sharing the top face"},
        {{20.2f, 10.2f, 31.0f}, {20.8f, 10.8f, 31.5f}, true, "sharing the south face"},
        {{21.0f, 11.0f, 31.0f}, {21.5f, 11.5f, 31.5f}, true, "sharing a corner"},
        {{21.01f, 10.2f, 30.2f}, {21.5f, 10.8f, 30.8f}, false, "just east"},
        {{20.2f, 11.01f, 30.2f}, {20.8f, 11.5f, 30.8f}, false, "just above"},
        {{20.2f, 10.2f, 29.0f}, {20.8f, 10.8f, 29.99f}, false, "just north"},
        {{30.2f, 10.2f, 20.2f}, {30.8f, 10.8f, 20.8f}, false, "x and z swapped"},
        {{20.2f, 52.2f, 30.2f}, {20.8f, 52.8f, 30.8f}, false, "map height instead of game height"},
        {{100.2f, 0.5f, 100.2f}, {100.8f, 0.9f, 100.8f}, true, "the bottom layer is game y 0"},
        {{100.2f, 1.01f, 100.2f}, {100.8f, 2.0f, 100.8f}, false, "above the bottom layer"},
        {{-3.0f, 70.0f, -3.0f}, {-1.0f, 80.0f, -1.0f}, false, "wholly outside the map"},
        {{-1.0f, 20.0f, -1.0f}, {0.5f, 21.0f, 0.5f}, false, "partly outside, over air"},
        {{510.5f, -2.0f, 510.5f}, {600.0f, 0.5f, 600.0f}, true, "partly outside, into the floor"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(physics_box_test(r.min, r.max), r.touches) << r.why;
}

TEST_F(PhysicsMap, BoxTestWithNonFiniteCornersBlocks) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float lo[3] = {10, 20, 10}, hi[3] = {11, 21, 11};
    const float nan_lo[3] = {nan, 20, 10}, inf_hi[3] = {11, inf, 11};
    EXPECT_FALSE(physics_box_test(lo, hi));
    EXPECT_TRUE(physics_box_test(nan_lo, hi));
    EXPECT_TRUE(physics_box_test(lo, inf_hi));
}

} // namespace
