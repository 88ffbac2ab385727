/*
 * Checks block lines, block edits and the collapse of structures cut off from the ground, on a
 * real 512 x 512 x 64 map. Edits go through block_set, block_remove and block_blast;
 * block_check_support then queues positions, and collapse_process_queued turns loose structures
 * into FallingDebris that the tests take from debris_channel. The map and the channels are globals
 * shared by the tests, so the fixture builds a new map for each one and empties the channels
 * afterwards. Whoever takes a piece of debris has to free it.
 */
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <tuple>
#include <vector>

#include "world/block.h"
#include "world/chunk.h"
#include "world/map.h"

namespace {

// Heights here count upwards as h, while the map's own z counts downwards. The ground is h 0 and
// 1, so structures are built from h 2 up.
class BlockWorld : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the channels outlive each test and anything left in them
    // would reach the next one.
    static void SetUpTestSuite() {
        chunk_init();
        block_channels_create();
    }
    void SetUp() override {
        map_create(&map_world, 512, 512, 64, nullptr, 0);
        // Second ground layer, h = 1.
        for (int z = 0; z < 512; z++)
            for (int x = 0; x < 512; x++)
                map_set(&map_world, x, z, 62, 0x808080);
    }
    void TearDown() override {
        // Comes first because it can still produce debris, which the loop below then frees. The
        // map goes last, as the queued work refers to it.
        collapse_process_queued();
        for (FallingDebris& d : take_debris())
            block_debris_free(&d);
        chunk_queue_flush();
        channel_clear(&chunk_work_channel);
        map_free(&map_world);
    }

    // Takes as many entries as were waiting at the start. The caller owns them and must call
    // block_debris_free on each.
    static std::vector<FallingDebris> take_debris() {
        std::vector<FallingDebris> out;
        size_t n = channel_size(&debris_channel);
        for (size_t i = 0; i < n; i++) {
            FallingDebris d;
            channel_take(&debris_channel, &d);
            out.push_back(d);
        }
        return out;
    }

    // Converts the height to the map's z: h 1 is z 62.
    static bool solid(int x, int h, int z) { return map_is_solid(&map_world, x, z, 63 - h); }

    // Both ends of each range are included. Colours have red in the low byte, as block_set takes
    // them.
    static void fill(int x0, int x1, int h0, int h1, int z0, int z1, uint32_t color) {
        for (int h = h0; h <= h1; h++)
            for (int z = z0; z <= z1; z++)
                for (int x = x0; x <= x1; x++)
                    block_set(x, h, z, color);
    }

    // Faces of the set not shared with another member of the set.
    static uint32_t outer_faces(FallingDebris& d) {
        uint32_t faces = 0;
        ht_for_each(&d.blocks, [&](uint32_t key, uint32_t) {
            // The key holds h in bits 0-7, x in bits 8-19 and z from bit 20 up; the neighbour keys
            // below are packed the same way.
            int x = (key >> 8) & 0xFFF, h = key & 0xFF, z = key >> 20;
            const int n[6][3] = {{x + 1, h, z}, {x - 1, h, z}, {x, h + 1, z},
                                 {x, h - 1, z}, {x, h, z + 1}, {x, h, z - 1}};
            for (const auto& p : n) {
                uint32_t k = (uint32_t)p[0] << 8 | (uint32_t)p[2] << 20 | (uint32_t)p[1];
                faces += ht_get(&d.blocks, k) == nullptr;
            }
        });
        return faces;
    }
};

} // namespace

// Needs no map, so it runs without the fixture. A line moves along one axis at a time: from (0, 0,
// 0) to (3, 1, 0) takes 3 + 1 steps and gives 5 blocks with the start.
TEST(BlockLine, DigitalLineCases) {
    struct Case {
        BlockPos start, end;
        std::vector<std::tuple<int, int, int>> blocks;
    };
    const Case cases[] = {
        {{0, 0, 0}, {3, 1, 0}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}}},
        {{7, 8, 9}, {7, 8, 9}, {{7, 8, 9}}},
        {{5, 5, 5}, {5, 5, 2}, {{5, 5, 5}, {5, 5, 4}, {5, 5, 3}, {5, 5, 2}}},
        {{2, 0, 10}, {0, 2, 10}, {{2, 0, 10}, {2, 1, 10}, {1, 1, 10}, {1, 2, 10}, {0, 2, 10}}},
        // Leaving the map stops at the edge.
        {{1, 10, 10}, {-3, 10, 10}, {{1, 10, 10}, {0, 10, 10}}},
        {{10, 10, 62}, {10, 10, 70}, {{10, 10, 62}, {10, 10, 63}}},
    };
    for (const Case& c : cases) {
        BlockPos out[BLOCK_LINE_MAX];
        int n = block_line(c.start, c.end, out);
        std::vector<std::tuple<int, int, int>> got;
        for (int i = 0; i < n; i++)
            got.emplace_back(out[i].x, out[i].y, out[i].z);
        EXPECT_EQ(got, c.blocks);
        // With a null output the blocks are only counted, and the count must be the same.
        EXPECT_EQ(block_line(c.start, c.end, nullptr), n);
    }
}

TEST(BlockLine, EveryStepChangesOneCoordinateAndLongLinesStopAt64) {
    BlockPos out[BLOCK_LINE_MAX];
    int n = block_line({10, 20, 5}, {300, 100, 60}, out);
    // The full line would take 290 + 80 + 55 = 425 steps, so the limit cuts it.
    EXPECT_EQ(n, 64);
    for (int i = 1; i < n; i++) {
        int changed = (out[i].x != out[i - 1].x) + (out[i].y != out[i - 1].y) + (out[i].z != out[i - 1].z);
        EXPECT_EQ(changed, 1);
    }
    // Wire coordinates at the integer limits neither overflow nor run on.
    EXPECT_LE(block_line({INT_MAX, INT_MIN, 0}, {INT_MIN, INT_MAX, 63}, nullptr), 64);
}

TEST_F(BlockWorld, SetExchangesRedAndBlue) {
    block_set(10, 5, 20, 0x00332211);
    // Red 0x11 moves from the low byte to bits 16-23. Height 5 is map z 58.
    EXPECT_EQ(map_get_color(&map_world, 10, 20, 58), 0x112233u);
}

TEST_F(BlockWorld, DetachedTowerFallsAsOneStructure) {
    fill(100, 102, 2, 15, 100, 102, 0x0000FF);  // shaft, red
    fill(99, 103, 16, 16, 99, 103, 0x00FF00);   // platform
    // Cut the shaft right above the ground.
    for (int z = 100; z <= 102; z++)
        for (int x = 100; x <= 102; x++)
            block_remove(x, 2, z);
    for (int z = 100; z <= 102; z++)
        for (int x = 100; x <= 102; x++)
            block_check_support(x, 2, z);
    EXPECT_EQ(collapse_process_queued(), 1);
    std::vector<FallingDebris> debris = take_debris();
    ASSERT_EQ(debris.size(), 1u);
    FallingDebris& d = debris[0];
    // The cut takes the lowest of the shaft's 14 layers, leaving 13 of 9 blocks, and the platform
    // adds 5 x 5: 142 in all.
    EXPECT_EQ(d.block_count, 9u * 13 + 25);
    for (int h = 2; h <= 16; h++)
        for (int z = 99; z <= 103; z++)
            for (int x = 99; x <= 103; x++)
                ASSERT_FALSE(solid(x, h, z)) << x << "," << h << "," << z;
    EXPECT_TRUE(solid(101, 1, 101));
    // The middle of the blocks' full extent: x runs from 99 to the far side of 103, so (99 + 104)
    // / 2 = 101.5.
    EXPECT_FLOAT_EQ(d.position[0], 101.5f);
    EXPECT_FLOAT_EQ(d.position[2], 101.5f);
    EXPECT_EQ(d.velocity[0], 0.0f);
    EXPECT_LT(d.directions, 4u);
    EXPECT_EQ(d.mesh.vertex_type, VERTEX_FLOAT);
    EXPECT_EQ(d.mesh.normals, nullptr);
    // Faces between two blocks of the structure are left out of the mesh.
    EXPECT_EQ(d.mesh.quad_count, outer_faces(d));
    uint32_t* shaft = ht_get(&d.blocks, 100u << 8 | 100u << 20 | 5u);
    ASSERT_NE(shaft, nullptr);
    // Debris keeps the colour in the order given to block_set, not the map's exchanged one.
    EXPECT_EQ(*shaft, 0x0000FFu);
    block_debris_free(&d);
}

TEST_F(BlockWorld, WallSupportedElsewhereStays) {
    // Ten columns of five blocks. Both holes leave the rest joined to columns that still reach the
    // ground, so nothing may fall.
    fill(50, 59, 2, 6, 50, 50, 0x404040);
    block_remove(55, 2, 50);
    block_check_support(55, 2, 50);
    block_remove(54, 3, 50);
    block_check_support(54, 3, 50);
    EXPECT_EQ(collapse_process_queued(), 0);
    EXPECT_TRUE(take_debris().empty());
    int blocks = 0;
    for (int h = 2; h <= 6; h++)
        for (int x = 50; x <= 59; x++)
            blocks += solid(x, h, 50);
    EXPECT_EQ(blocks, 50 - 2);
}

TEST_F(BlockWorld, StructureQueuedManyTimesIsRemovedOnce) {
    fill(200, 200, 2, 9, 200, 200, 0x111111);   // pillar
    fill(198, 202, 10, 12, 198, 202, 0x222222); // cube on top
    block_remove(200, 6, 200);
    for (int i = 0; i < 5; i++)
        block_check_support(200, 6, 200);
    // Neighbours of the cube queued as well.
    block_check_support(197, 11, 200);
    block_check_support(203, 11, 200);
    // The gap has a solid block above and below, so five checks make 10 entries; the two positions
    // beside the cube touch one block each.
    EXPECT_GE(channel_size(&collapse_channel), 12u);
    EXPECT_EQ(collapse_process_queued(), 1);
    std::vector<FallingDebris> debris = take_debris();
    ASSERT_EQ(debris.size(), 1u);
    // Pillar blocks at h 7, 8 and 9, plus the 5 x 5 x 3 cube.
    EXPECT_EQ(debris[0].block_count, 3u + 75);
    EXPECT_TRUE(solid(200, 5, 200)); // the stump below stands on the ground
    block_debris_free(&debris[0]);
}

TEST_F(BlockWorld, BlastAboveTheGroundSparesTheGround) {
    fill(299, 301, 2, 4, 299, 301, 0x333333);
    // The blast reaches one block each way, so h 1 to 3 here, but must leave h 1 standing because
    // it is ground.
    block_blast(300, 2, 300);
    for (int z = 299; z <= 301; z++) {
        for (int x = 299; x <= 301; x++) {
            EXPECT_TRUE(solid(x, 0, z));
            EXPECT_TRUE(solid(x, 1, z));
            EXPECT_FALSE(solid(x, 2, z));
            EXPECT_FALSE(solid(x, 3, z));
            EXPECT_TRUE(solid(x, 4, z));
        }
    }
    // The layer left above the crater hangs free.
    EXPECT_EQ(collapse_process_queued(), 1);
    std::vector<FallingDebris> debris = take_debris();
    ASSERT_EQ(debris.size(), 1u);
    EXPECT_EQ(debris[0].block_count, 9u);
    block_debris_free(&debris[0]);
}

TEST_F(BlockWorld, DebrisFacesAreShadedPerSide) {
    fill(300, 300, 2, 29, 300, 300, 0x101010);
    block_set(300, 30, 300, 0x003264C8); // red 200, green 100, blue 50
    // Cuts the column just below the top block, so the debris is that single block and all six
    // sides are visible.
    block_remove(300, 29, 300);
    block_check_support(300, 29, 300);
    collapse_process_queued();
    std::vector<FallingDebris> debris = take_debris();
    ASSERT_EQ(debris.size(), 1u);
    FallingDebris& d = debris[0];
    EXPECT_FLOAT_EQ(d.position[0], 300.5f);
    EXPECT_FLOAT_EQ(d.position[1], 30.5f);
    ASSERT_EQ(d.mesh.quad_count, 6u);
    struct Face {
        float factor;
        int axis;
        float plane;
    };
    // Below, above, z - 1, z + 1, x - 1, x + 1; the block spans -0.5 .. 0.5 around the centre.
    const Face faces[6] = {{0.5f, 1, -0.5f}, {1.0f, 1, 0.5f}, {0.7f, 2, -0.5f},
                           {0.6f, 2, 0.5f},  {0.9f, 0, -0.5f}, {0.8f, 0, 0.5f}};
    const float* v = static_cast<const float*>(d.mesh.vertices);
    for (int q = 0; q < 6; q++) {
        // A quad has 16 colour bytes, four per corner; the first corner is checked. The side
        // below, for example, has red 200 x 0.5 = 100.
        const uint8_t* c = d.mesh.colors + q * 16;
        EXPECT_EQ(c[0], (uint8_t)(200 * faces[q].factor)) << q;
        EXPECT_EQ(c[1], (uint8_t)(100 * faces[q].factor)) << q;
        EXPECT_EQ(c[2], (uint8_t)(50 * faces[q].factor)) << q;
        EXPECT_EQ(c[3], 0xCC);
        for (int corner = 0; corner < 4; corner++)
            EXPECT_FLOAT_EQ(v[q * 12 + corner * 3 + faces[q].axis], faces[q].plane) << q;
    }
    block_debris_free(&d);
}

TEST_F(BlockWorld, PositionsOutsideTheWorldOrOnTheGroundAreSkipped) {
    // The live map's generation, so these entries are ordinary apart from their positions.
    const uint32_t g = map_world.generation;
    EXPECT_EQ(collapse_process({600, 10, 10, g}), 0);
    EXPECT_EQ(collapse_process({-1, 10, 10, g}), 0);
    EXPECT_EQ(collapse_process({10, 1, 10, g}), 0);
    EXPECT_EQ(collapse_process({10, 64, 10, g}), 0);
    EXPECT_EQ(collapse_process({10, 20, 10, g}), 0); // air
    // One step beyond these values would overflow an int, so the calls must cope before looking at
    // neighbours.
    block_check_support(INT_MAX, INT_MIN, 5);
    block_check_support(INT_MIN, INT_MAX, INT_MAX);
    block_blast(INT_MAX, INT_MAX, INT_MIN);
    block_set(INT_MAX, INT_MIN, 0, 0xFF);
    block_remove(INT_MIN, INT_MAX, 0);
    EXPECT_EQ(collapse_process_queued(), 0);
    EXPECT_TRUE(solid(0, 1, 0));
}
