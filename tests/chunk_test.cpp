/*
 * Checks which chunks are queued for meshing when a single map cell changes, and how many workers
 * a processor count leads to. A test marks cells with chunk_block_update, then calls drain, which
 * flushes the pending set and empties the work channel into a set of chunk coordinates to compare.
 * The pending set, the channel and the settings are global, so each fixture test starts with a
 * drain and the tests that change the ambient occlusion setting put it back to 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "world/chunk.h"
#include "core/config.h"

namespace {

using ChunkSet = std::set<std::pair<int, int>>;

class ChunkMarking : public ::testing::Test {
protected:
    static void SetUpTestSuite() { chunk_init(); }
    void SetUp() override { drain(); }

    // Flushes the pending set and collects what reached the work channel.
    static ChunkSet drain() {
        chunk_queue_flush();
        ChunkSet out;
        // The size is read once, after the flush, so the loop takes exactly the entries that were
        // waiting.
        size_t n = channel_size(&chunk_work_channel);
        for (size_t i = 0; i < n; i++) {
            ChunkWork work;
            channel_take(&chunk_work_channel, &work);
            EXPECT_EQ(work.chunk, &chunk_grid[work.chunk_y][work.chunk_x]);
            EXPECT_EQ(work.chunk->chunk_x, work.chunk_x);
            EXPECT_EQ(work.chunk->chunk_y, work.chunk_y);
            EXPECT_TRUE(out.insert({work.chunk_x, work.chunk_y}).second) << "queued twice";
        }
        return out;
    }
};

} // namespace

TEST(ChunkWorkers, CountFollowsProcessors) {
    // The three values fit half the processors with a ceiling of 16: 64 would otherwise give 32.
    EXPECT_EQ(chunk_worker_count(2), 1);
    EXPECT_EQ(chunk_worker_count(8), 4);
    EXPECT_EQ(chunk_worker_count(64), 16);
}

TEST_F(ChunkMarking, MarksTheChunksThatSeeTheCell) {
    struct Case {
        int x, y, ao;
        ChunkSet expected;
    };
    // Chunks are 16 cells wide in a 32 x 32 grid. Cell 15,31 is the last column of chunk 0 and the
    // last row of chunk 1, so it touches 1,1 and 0,2, and with ao also 1,2. Neighbours wrap at the
    // map edge (0 to 31), but the chunk diagonally across the map corner is not expected. Cells
    // outside 0..511 mark nothing.
    const Case cases[] = {
        {5, 5, 1, {{0, 0}}},
        {0, 40, 0, {{0, 2}, {31, 2}}},
        {16, 16, 1, {{1, 1}, {0, 1}, {1, 0}, {0, 0}}},
        {16, 16, 0, {{1, 1}, {0, 1}, {1, 0}}},
        {15, 31, 1, {{0, 1}, {1, 1}, {0, 2}, {1, 2}}},
        {100, 15, 0, {{6, 0}, {6, 1}}},
        {0, 0, 1, {{0, 0}, {31, 0}, {0, 31}}},
        {511, 511, 1, {{31, 31}, {0, 31}, {31, 0}}},
        {511, 200, 0, {{31, 12}, {0, 12}}},
        {496, 496, 1, {{31, 31}, {30, 31}, {31, 30}, {30, 30}}},
        {512, 10, 1, {}},
        {-1, 10, 1, {}},
    };
    for (const Case& c : cases) {
        settings.ambient_occlusion = c.ao;
        chunk_block_update(c.x, 33, c.y);
        EXPECT_EQ(drain(), c.expected) << "cell " << c.x << "," << c.y << " ao " << c.ao;
    }
    settings.ambient_occlusion = 0;
}

// Marks may come from the collapse thread, which must not read the settings: whether the
// chunk across a corner needs meshing is decided by the mode of the flush.
TEST_F(ChunkMarking, CornerChunkFollowsTheModeOfTheFlush) {
    for (int ao : {0, 1}) {
        // Marking under the opposite mode makes a decision taken at marking time show up as a
        // wrong set.
        settings.ambient_occlusion = !ao;
        chunk_block_update(16, 33, 16);
        settings.ambient_occlusion = ao;
        ChunkSet expected = {{1, 1}, {0, 1}, {1, 0}};
        if (ao)
            expected.insert({0, 0});
        EXPECT_EQ(drain(), expected) << "ao at the flush " << ao;
    }
    settings.ambient_occlusion = 0;
}

TEST_F(ChunkMarking, ManyMarksInOneFrameQueueEachChunkOnce) {
    for (int h = 0; h < 64; h++) {
        for (int x = 32; x < 48; x++)
            chunk_block_update(x, h, 40);
    }
    // Columns 32..47 span all of chunk 2, so both x neighbours are marked; row 40 lies inside it
    // and adds none. The second drain proves that the flush emptied the pending set.
    EXPECT_EQ(drain(), (ChunkSet{{2, 2}, {3, 2}, {1, 2}}));
    EXPECT_EQ(drain(), ChunkSet{});
}
