/*
 * Times collapse_process in two cases: a large box cut off from its pillar, which falls, and the
 * same box still standing. Both work on the shared map_world, so each run starts from
 * setup_world's fresh map. settle then empties the channels, so no debris or chunk work carries
 * over.
 */
#include <benchmark/benchmark.h>

#include "world/block.h"
#include "world/chunk.h"
#include "world/map.h"

namespace {

// A 50 x 50 x 20 block (50,000 blocks) at heights 10..29 on a pillar down to the ground.
constexpr int BOX_X = 100, BOX_Z = 100, BOX_SIDE = 50, BOX_LOW = 10, BOX_HIGH = 29;
constexpr int PILLAR = 125;

void setup_world() {
    static bool initialised = false;
    if (!initialised) {
        chunk_init();
        block_channels_create();
        initialised = true;
    }
    // Repeated on each call to drop blocks of an earlier run. The ground is a single layer at y
    // 62, which is height 1.
    map_free(&map_world);
    map_create(&map_world, 512, 512, 64, nullptr, 0);
    for (int z = 0; z < 512; z++)
        for (int x = 0; x < 512; x++)
            map_set(&map_world, x, z, 62, 0x808080);
}

void build_structure() {
    for (int h = BOX_LOW; h <= BOX_HIGH; h++)
        for (int z = BOX_Z; z < BOX_Z + BOX_SIDE; z++)
            for (int x = BOX_X; x < BOX_X + BOX_SIDE; x++)
                map_set(&map_world, x, z, 63 - h, 0x4080C0);
    for (int h = 2; h < BOX_LOW; h++)
        map_set(&map_world, PILLAR, PILLAR, 63 - h, 0x606060);
}

void settle() {
    size_t n = channel_size(&debris_channel);
    for (size_t i = 0; i < n; i++) {
        FallingDebris d;
        channel_take(&debris_channel, &d);
        block_debris_free(&d);
    }
    // The flush comes first, so that the clear also drops the work it hands on.
    chunk_queue_flush();
    channel_clear(&chunk_work_channel);
}

void BM_CollapseDetached(benchmark::State& state) {
    setup_world();
    int blocks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        build_structure();
        // Cutting height 5 leaves pillar heights 6 to 9 attached to the box, so 50,004 blocks hang
        // free. The call starts at height 6, just above the gap.
        map_remove(&map_world, PILLAR, PILLAR, 63 - 5);
        state.ResumeTiming();
        int fell = collapse_process({PILLAR, 6, PILLAR, map_world.generation});
        state.PauseTiming();
        if (fell != 1)
            state.SkipWithError("structure did not fall");
        FallingDebris d;
        channel_take(&debris_channel, &d);
        blocks = d.block_count;
        block_debris_free(&d);
        settle();
        state.ResumeTiming();
    }
    state.counters["blocks"] = blocks;
}
BENCHMARK(BM_CollapseDetached)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CollapseSupported(benchmark::State& state) {
    setup_world();
    // Nothing falls here, so one build serves every iteration.
    build_structure();
    for (auto _ : state) {
        int fell = collapse_process({BOX_X, BOX_HIGH, BOX_Z, map_world.generation}); // the corner farthest up
        if (fell != 0)
            state.SkipWithError("supported structure fell");
    }
    settle();
}
BENCHMARK(BM_CollapseSupported)->Unit(benchmark::kMillisecond);

} // namespace
