#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "world/block.h"
#include "world/chunk.h"
#include "world/map.h"

// The collapse thread started by block_init finds a cut tower on its own.
TEST(CollapseThread, DeliversDebrisFromQueuedChecks) {
    chunk_init();
    map_create(&map_world, 512, 512, 64, nullptr, 0);
    block_init();
    for (int h = 1; h <= 20; h++)
        block_set(40, h, 40, 0x00AA00);
    block_remove(40, 1, 40);
    block_check_support(40, 1, 40);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (channel_size(&debris_channel) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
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
