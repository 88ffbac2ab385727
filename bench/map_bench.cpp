#include <benchmark/benchmark.h>

#include <vector>

#include "world/chunk.h"
#include "world/map.h"
#include "world/mapgen.h"

namespace {

struct GeneratedWorld {
    VoxelMap map = {};
    std::vector<uint8_t> vxl;
    GeneratedWorld() {
        mapgen_generate(&map, 512, 512, 64, 1);
        MapStream stream;
        map_stream_create(&stream, &map, 1024);
        uint8_t block[1024];
        for (uint32_t n; (n = map_stream_read(&stream, block)) > 0;)
            vxl.insert(vxl.end(), block, block + n);
        map_stream_free(&stream);
    }
};

GeneratedWorld& world() {
    static GeneratedWorld w;
    return w;
}

void BM_MapGenerate(benchmark::State& state) {
    for (auto _ : state) {
        VoxelMap m = {};
        mapgen_generate(&m, 512, 512, 64, 1);
        benchmark::DoNotOptimize(m.solid_bits);
        map_free(&m);
    }
}
BENCHMARK(BM_MapGenerate)->Unit(benchmark::kMillisecond);

void BM_VxlDecode(benchmark::State& state) {
    const std::vector<uint8_t>& vxl = world().vxl;
    for (auto _ : state) {
        VoxelMap m = {};
        int ok = map_create(&m, 512, 512, 64, vxl.data(), vxl.size());
        benchmark::DoNotOptimize(ok);
        map_free(&m);
    }
    state.SetBytesProcessed(state.iterations() * vxl.size());
    state.counters["vxl_bytes"] = (double)vxl.size();
}
BENCHMARK(BM_VxlDecode)->Unit(benchmark::kMillisecond);

void BM_VxlEncode(benchmark::State& state) {
    const VoxelMap& m = world().map;
    uint8_t block[1024];
    size_t total = 0;
    for (auto _ : state) {
        MapStream stream;
        map_stream_create(&stream, &m, 1024);
        for (uint32_t n; (n = map_stream_read(&stream, block)) > 0;)
            total += n;
        map_stream_free(&stream);
    }
    state.SetBytesProcessed(total);
    state.counters["vxl_bytes"] = (double)world().vxl.size();
}
BENCHMARK(BM_VxlEncode)->Unit(benchmark::kMillisecond);

void BM_MapSnapshot(benchmark::State& state) {
    const VoxelMap& m = world().map;
    int i = 0;
    for (auto _ : state) {
        MapSnapshot copy;
        map_snapshot(&m, &copy, (i % 32) * 16, ((i / 32) % 32) * 16);
        benchmark::DoNotOptimize(copy.solid_bits);
        map_snapshot_free(&copy);
        i++;
    }
}
BENCHMARK(BM_MapSnapshot)->Unit(benchmark::kMicrosecond);

// One mark per iteration over cells spread across the map, flushed as a frame would be.
void BM_ChunkBlockUpdate(benchmark::State& state) {
    static bool initialised = false;
    if (!initialised) {
        chunk_init();
        initialised = true;
    }
    uint32_t i = 0;
    for (auto _ : state) {
        uint32_t cell = i * 2654435761u;
        chunk_block_update(cell % 512, 30, (cell >> 9) % 512);
        if (++i % 64 == 0) {
            chunk_queue_flush();
            channel_clear(&chunk_work_channel);
        }
    }
}
BENCHMARK(BM_ChunkBlockUpdate);

} // namespace
