#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "world/block.h"
#include "world/chunk.h"
#include "world/map.h"

namespace {

// One collapse thread for the whole process, as in the game.
void start_collapse_thread() {
    static std::once_flag once;
    std::call_once(once, [] {
        chunk_init();
        block_init();
    });
}

// A flat map put in place the way a map download does it: under the write lock.
template <typename Build>
void install_map(Build build) {
    std::unique_lock<std::shared_mutex> lock(map_lock);
    map_free(&map_world);
    map_create(&map_world, 512, 512, 64, nullptr, 0);
    build();
}

// Fills the box of game coordinates x0..x1, h0..h1, z0..z1; the caller holds the lock.
void fill(int x0, int x1, int h0, int h1, int z0, int z1, uint32_t color) {
    for (int h = h0; h <= h1; h++)
        for (int z = z0; z <= z1; z++)
            for (int x = x0; x <= x1; x++)
                map_set(&map_world, x, z, 63 - h, color);
}

int solid_blocks(int x0, int x1, int h0, int h1, int z0, int z1) {
    std::shared_lock<std::shared_mutex> lock(map_lock);
    int n = 0;
    for (int h = h0; h <= h1; h++)
        for (int z = z0; z <= z1; z++)
            for (int x = x0; x <= x1; x++)
                n += map_is_solid(&map_world, x, z, 63 - h);
    return n;
}

bool wait_for_debris() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (channel_size(&debris_channel) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return channel_size(&debris_channel) > 0;
}

std::vector<FallingDebris> take_debris() {
    std::vector<FallingDebris> out;
    size_t n = channel_size(&debris_channel);
    for (size_t i = 0; i < n; i++) {
        FallingDebris d;
        channel_take(&debris_channel, &d);
        out.push_back(d);
    }
    return out;
}

} // namespace

// The collapse thread started by block_init finds a cut tower on its own.
TEST(CollapseThread, DeliversDebrisFromQueuedChecks) {
    start_collapse_thread();
    install_map([] {});
    for (int h = 1; h <= 20; h++)
        block_set(40, h, 40, 0x00AA00);
    block_remove(40, 1, 40);
    block_check_support(40, 1, 40);

    ASSERT_TRUE(wait_for_debris());
    ASSERT_EQ(channel_size(&debris_channel), 1u);
    FallingDebris d;
    channel_take(&debris_channel, &d);
    EXPECT_EQ(d.block_count, 19u);
    {
        std::shared_lock<std::shared_mutex> lock(map_lock);
        for (int h = 2; h <= 20; h++)
            EXPECT_FALSE(map_is_solid(&map_world, 40, 40, 63 - h));
    }
    block_debris_free(&d);
}

// A new map arrives while the thread removes a structure of the old map and another waits
// in the queue. The new map has both structures in the same places, hanging free too; the
// server removed none of them, so neither may go.
TEST(CollapseThread, NewMapKeepsItsBlocksWhileOldWorkDrains) {
    start_collapse_thread();
    auto first = [] { fill(100, 102, 10, 12, 100, 102, 0x336699); };
    auto second = [] { fill(300, 302, 10, 12, 300, 302, 0x996633); };
    install_map([&] {
        first();
        second();
    });
    {
        // Holding the chunk marks stops the thread right after its first removal, with
        // the map lock released, so the new map goes in between two removals.
        std::unique_lock<std::mutex> marks(chunk_pending_mutex);
        block_check_support(100, 9, 100); // queues the bottom corner of the first
        block_check_support(300, 9, 300); // waits behind it
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (solid_blocks(100, 102, 10, 12, 100, 102) == 27 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(solid_blocks(100, 102, 10, 12, 100, 102), 26);
        install_map([&] {
            first();
            second();
            map_set(&map_world, 400, 400, 63 - 10, 0x00FF00); // hangs free: falls
        });
    }
    block_check_support(400, 9, 400);

    // The queue is first in, first out: once the last check has fallen, the old work is done.
    ASSERT_TRUE(wait_for_debris());
    std::vector<FallingDebris> debris = take_debris();
    EXPECT_EQ(debris.size(), 1u);
    ASSERT_FALSE(debris.empty());
    EXPECT_EQ(debris.back().block_count, 1u);
    EXPECT_FLOAT_EQ(debris.back().position[0], 400.5f);
    for (FallingDebris& d : debris)
        block_debris_free(&d);
    EXPECT_EQ(solid_blocks(100, 102, 10, 12, 100, 102), 27);
    EXPECT_EQ(solid_blocks(300, 302, 10, 12, 300, 302), 27);
    EXPECT_EQ(solid_blocks(400, 400, 10, 10, 400, 400), 0);
}
