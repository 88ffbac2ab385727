/*
 * Times generating, decoding, encoding and snapshotting a 512 x 512 x 64 map, and marking changed
 * chunks. Decoding, encoding and snapshots share one generated world and its VXL bytes, built on
 * first use and only read afterwards. A bare decoder into dense arrays runs on the same bytes, so
 * its time compares directly with map_create's.
 */
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/memory.h"
#include "world/chunk.h"
#include "world/map.h"
#include "world/mapgen.h"

namespace {

struct GeneratedWorld {
    VoxelMap map = {};
    std::vector<uint8_t> vxl;
    GeneratedWorld() {
        // The allocator settings of the client and the server, which decode maps too.
        memory_keep_freed();
        mapgen_generate(&map, 512, 512, 64, 1);
        MapStream stream;
        map_stream_create(&stream, &map, 1024);
        uint8_t block[1024];
        for (uint32_t n; (n = map_stream_read(&stream, block)) > 0;)
            vxl.insert(vxl.end(), block, block + n);
        map_stream_free(&stream);
    }
};

// Built by the first call, so callers fetch it before their loop to keep generation out of the
// timing.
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

// The floor the decoder is measured against: the same spans written into a dense array
// (one solid word and 64 colour slots per column), trusting the data, with no colour lists.
void dense_decode(const uint8_t* data, uint64_t* solid, uint32_t* colors) {
    size_t pos = 0;
    for (size_t c = 0; c < 512 * 512; c++) {
        uint64_t air = 0;
        uint32_t* column = colors + c * 64;
        for (;;) {
            const uint8_t* p = data + pos;
            uint32_t n = p[0], s = p[1], e = p[2], a = p[3], top = e + 1 - s;
            // Air runs from a up to, not including, s: a = 0 and s = 40 set bits 0 to 39. A shift
            // by 64 is undefined, hence the separate case.
            if (a < s)
                air |= (s >= 64 ? ~0ull : (1ull << s) - 1) & ~((1ull << a) - 1);
            memcpy(column + s, p + 4, 4 * top);
            if (n == 0) {
                pos += 4 * (top + 1);
                break;
            }
            // The colours left after the top run end just above the next span's air, whose start
            // is read from that span's header. With n = 4 and top = 2, one colour remains; if
            // p[19] is 50, it goes to slot 49.
            uint32_t next_air = p[4 * n + 3], bottom = n - 1 - top;
            memcpy(column + next_air - bottom, p + 4 + 4 * top, 4 * bottom);
            pos += 4 * n;
        }
        solid[c] = ~air;
    }
}

void BM_VxlDecodeDenseReference(benchmark::State& state) {
    const std::vector<uint8_t>& vxl = world().vxl;
    std::vector<uint64_t> solid(512 * 512);
    std::vector<uint32_t> colors(512 * 512 * 64);
    // An untimed first pass. Later passes rewrite the same slots with the same data, so the 64 MiB
    // of colours need no clearing.
    dense_decode(vxl.data(), solid.data(), colors.data());
    for (auto _ : state) {
        dense_decode(vxl.data(), solid.data(), colors.data());
        benchmark::DoNotOptimize(solid.data());
        benchmark::DoNotOptimize(colors.data());
    }
    state.SetBytesProcessed(state.iterations() * vxl.size());
    state.counters["vxl_bytes"] = (double)vxl.size();
}
BENCHMARK(BM_VxlDecodeDenseReference)->Unit(benchmark::kMillisecond);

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
    // total already sums the bytes of all iterations, so it is not multiplied again.
    state.SetBytesProcessed(total);
    state.counters["vxl_bytes"] = (double)world().vxl.size();
}
BENCHMARK(BM_VxlEncode)->Unit(benchmark::kMillisecond);

void BM_MapSnapshot(benchmark::State& state) {
    const VoxelMap& m = world().map;
    int i = 0;
    for (auto _ : state) {
        MapSnapshot copy;
        // Steps through the 1024 chunk origins, x first, then wraps: i = 33 gives (16, 16).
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
        // The product wraps at 32 bits; its low 9 bits give x and the next 9 give z, so i = 1
        // marks (433, 444). As the factor is odd, 262,144 marks in a row hit different columns.
        uint32_t cell = i * 2654435761u;
        chunk_block_update(cell % 512, 30, (cell >> 9) % 512);
        // The flush stays in the timing, so each mark carries a 64th of its cost.
        if (++i % 64 == 0) {
            chunk_queue_flush();
            channel_clear(&chunk_work_channel);
        }
    }
}
BENCHMARK(BM_ChunkBlockUpdate);

} // namespace
