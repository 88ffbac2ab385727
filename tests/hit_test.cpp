// The map ray and the block part of hit_test on a small map built here.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "game/hit.h"
#include "world/map.h"

namespace {

class Hit : public ::testing::Test {
protected:
    void SetUp() override {
        // Ground of two layers (game heights 0 and 1) and a wall at x = 20, heights 2..30.
        map_create(&map_world, 512, 512, 64, nullptr, 0);
        for (int y = 0; y < 512; y++)
            for (int x = 0; x < 512; x++)
                map_set(&map_world, x, y, 62, 0x808080);
        for (int z = 33; z <= 61; z++)
            for (int y = 0; y < 40; y++)
                map_set(&map_world, 20, y, z, 0x604020);
    }
    void TearDown() override { map_free(&map_world); }
};

} // namespace

TEST_F(Hit, MapRayFindsTheFirstSolidCellOrTheEmptyOneBeforeIt) {
    struct Case {
        int mode;
        float origin[3], direction[3];
        bool found;
        int cell[3], previous[3];
    };
    const Case cases[] = {
        // Straight down onto the ground.
        {MAP_RAY_SOLID, {10.5f, 20.5f, 10.5f}, {0, -1, 0}, true, {10, 1, 10}, {10, 2, 10}},
        {MAP_RAY_EMPTY, {10.5f, 20.5f, 10.5f}, {0, -1, 0}, true, {10, 2, 10}, {10, 2, 10}},
        // Along x into the wall.
        {MAP_RAY_SOLID, {10.5f, 10.5f, 10.5f}, {1, 0, 0}, true, {20, 10, 10}, {19, 10, 10}},
        // Starting inside the ground: mode 1 takes the origin's own cell; mode 0 walks up
        // through solid cells and out into the sky, finding nothing.
        {MAP_RAY_SOLID, {10.5f, 0.5f, 10.5f}, {0, 1, 0}, true, {10, 0, 10}, {10, 0, 10}},
        {MAP_RAY_EMPTY, {10.5f, 0.5f, 10.5f}, {0, 1, 0}, false, {}, {}},
        // Out over the map's edge, and up into the sky.
        {MAP_RAY_SOLID, {0.5f, 10.5f, 10.5f}, {-1, 0, 0}, false, {}, {}},
        {MAP_RAY_SOLID, {0.5f, 10.5f, 10.5f}, {0, 1, 0}, false, {}, {}},
        // Beyond 128 blocks nothing is found.
        {MAP_RAY_SOLID, {150.5f, 10.5f, 10.5f}, {-1, 0, 0}, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " from " << c.origin[0] << "," << c.origin[1]
                                          << " along " << c.direction[0] << "," << c.direction[1]);
        MapRayCell r;
        ASSERT_EQ(map_ray(c.mode, c.origin, c.direction, &r), c.found);
        if (!c.found)
            continue;
        for (int a = 0; a < 3; a++) {
            EXPECT_EQ(r.cell[a], c.cell[a]) << a;
            EXPECT_EQ(r.previous[a], c.previous[a]) << a;
        }
    }
}

TEST_F(Hit, DiagonalRayStepsOneFaceAtATime) {
    // Whatever the direction, the cell before the hit shares a face with it, so a block
    // built there touches the one aimed at.
    srand(7);
    int hits = 0;
    for (int i = 0; i < 200; i++) {
        float d[3] = {rand() / (float)RAND_MAX * 2 - 1, -rand() / (float)RAND_MAX, rand() / (float)RAND_MAX * 2 - 1};
        float length = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (float& c : d)
            c /= length;
        const float origin[3] = {15.3f, 9.7f, 12.4f};
        MapRayCell r;
        if (!map_ray(MAP_RAY_SOLID, origin, d, &r))
            continue;
        hits++;
        int steps = 0;
        for (int a = 0; a < 3; a++)
            steps += abs(r.cell[a] - r.previous[a]);
        EXPECT_EQ(steps, 1) << d[0] << " " << d[1] << " " << d[2];
        EXPECT_TRUE(map_is_solid(&map_world, r.cell[0], r.cell[2], 63 - r.cell[1]));
        EXPECT_FALSE(map_is_solid(&map_world, r.previous[0], r.previous[2], 63 - r.previous[1]));
    }
    EXPECT_GT(hits, 150);
}

TEST_F(Hit, HitTestMeasuresTheDistanceToTheBlockFaceWithinRange) {
    const float origin[3] = {10.5f, 10.5f, 10.5f}, along_x[3] = {1, 0, 0};
    HitResult r;
    hit_test(&r, -1, origin, along_x, 128);
    EXPECT_EQ(r.kind, HIT_BLOCK);
    EXPECT_FLOAT_EQ(r.distance, 9.5f);
    EXPECT_FLOAT_EQ(r.position[0], 20);
    EXPECT_FLOAT_EQ(r.position[1], 10);
    EXPECT_EQ(r.previous[0], 19);

    // The block's corner lies beyond a range of 5.
    hit_test(&r, -1, origin, along_x, 5);
    EXPECT_EQ(r.kind, HIT_NONE);
    EXPECT_EQ(r.distance, FLT_MAX);

    const float up[3] = {0, 1, 0};
    hit_test(&r, -1, origin, up, 128);
    EXPECT_EQ(r.kind, HIT_NONE);
}

TEST(RayBox, SlabTestCases) {
    const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
    struct Case {
        float origin[3], direction[3];
        bool hit;
        float distance;
    };
    const Case cases[] = {
        {{-2, 0.5f, 0.5f}, {1, 0, 0}, true, 2},
        {{-2, 0.5f, 0.5f}, {2, 0, 0}, true, 2}, // distance in blocks, not ray units
        {{0.5f, 0.5f, 0.5f}, {0, 1, 0}, true, 0},
        {{-2, 1.5f, 0.5f}, {1, 0, 0}, false, 0},
        {{2, 0.5f, 0.5f}, {1, 0, 0}, false, 0}, // behind the origin
        {{-1, -2, 0.5f}, {1, 1, 0}, false, 0},  // touching an edge only
    };
    for (const Case& c : cases) {
        float distance = -1;
        EXPECT_EQ(ray_box(lo, hi, c.origin, c.direction, &distance), c.hit) << c.origin[0] << " " << c.origin[1];
        if (c.hit) {
            EXPECT_NEAR(distance, c.distance, 1e-5f);
        }
    }
}
