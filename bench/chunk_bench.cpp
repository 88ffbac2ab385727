#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "world/chunk.h"
#include "core/config.h"
#include "world/map.h"
#include "world/mapgen.h"

namespace {

enum Mode { MODE_SIMPLE, MODE_SIMPLE_AO, MODE_GREEDY };

// The generated world in the game's map store, as the workers see it.
void load_world() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::unique_lock<std::shared_mutex> lock(map_lock);
        mapgen_generate(&map_world, 512, 512, 64, 1);
    });
}

int pool_size() {
    return chunk_worker_count((int)std::thread::hardware_concurrency());
}

// Threads that mesh all 1024 chunks together, taking chunks from a shared counter the way
// the workers drain a rebuild. Like the client's workers they are started once and wait
// between rounds, so a round times the meshing, not the starting of threads.
class MeshThreads {
public:
    explicit MeshThreads(int threads) {
        for (int t = 1; t < threads; t++)
            helpers.emplace_back([this] { help(); });
    }
    ~MeshThreads() {
        {
            std::lock_guard<std::mutex> guard(mutex);
            quit = true;
            round++;
        }
        start.notify_all();
        for (std::thread& t : helpers)
            t.join();
    }
    // One round on every thread, the caller's included; returns the total quad count.
    uint64_t mesh_full_map(ChunkMeshMode mode) {
        next = 0;
        quads = 0;
        {
            std::lock_guard<std::mutex> guard(mutex);
            round_mode = mode;
            busy = (int)helpers.size();
            round++;
        }
        start.notify_all();
        work(mode);
        std::unique_lock<std::mutex> guard(mutex);
        done.wait(guard, [this] { return busy == 0; });
        return quads;
    }

private:
    void help() {
        uint64_t seen = 0;
        for (;;) {
            ChunkMeshMode mode;
            {
                std::unique_lock<std::mutex> guard(mutex);
                start.wait(guard, [&] { return round != seen; });
                seen = round;
                if (quit)
                    return;
                mode = round_mode;
            }
            work(mode);
            std::lock_guard<std::mutex> guard(mutex);
            if (--busy == 0)
                done.notify_one();
        }
    }
    void work(ChunkMeshMode mode) {
        uint64_t mine = 0;
        for (int i; (i = next.fetch_add(1)) < CHUNK_GRID * CHUNK_GRID;) {
            int cx = i % CHUNK_GRID, cy = i / CHUNK_GRID;
            ChunkResult r = chunk_build(ChunkWork{cx, cy, &chunk_grid[cy][cx], mode, 0});
            mine += r.tesselator.quad_count;
            tesselator_free(&r.tesselator);
            free(r.minimap_tile);
        }
        quads += mine;
    }

    std::vector<std::thread> helpers;
    std::mutex mutex;
    std::condition_variable start, done;
    uint64_t round = 0;
    bool quit = false;
    int busy = 0;
    ChunkMeshMode round_mode = {};
    std::atomic<int> next{0};
    std::atomic<uint64_t> quads{0};
};

void BM_MeshFullMap(benchmark::State& state) {
    load_world();
    config_defaults(&settings);
    Mode mode = (Mode)state.range(0);
    settings.greedy_meshing = mode == MODE_GREEDY;
    settings.ambient_occlusion = mode == MODE_SIMPLE_AO;
    const int counts[3] = {pool_size(), 1, (int)std::thread::hardware_concurrency()};
    int threads = counts[state.range(1)];
    MeshThreads pool(threads);
    const ChunkMeshMode mesh_mode = chunk_mesh_mode();
    uint64_t quads = 0;
    for (auto _ : state) {
        quads = pool.mesh_full_map(mesh_mode);
        benchmark::DoNotOptimize(quads);
    }
    state.counters["quads"] = (double)quads;
    state.counters["threads"] = threads;
    static const char* names[] = {"simple", "simple+ao", "greedy"};
    state.SetLabel(names[mode]);
    config_defaults(&settings);
}
// Second argument: 0 = the worker pool for this machine, 1 = one worker, 2 = one thread
// per processor.
BENCHMARK(BM_MeshFullMap)
    ->ArgNames({"mode", "threads"})
    ->ArgsProduct({{MODE_SIMPLE, MODE_SIMPLE_AO, MODE_GREEDY}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// From a whole VXL map to every chunk meshed, as after a map's last byte: the decode
// under the write lock, then all 1024 chunks on one thread per processor (the GPU upload
// is the client's, timed in its log).
void BM_MapToMeshes(benchmark::State& state) {
    static std::vector<uint8_t> vxl = [] {
        load_world();
        std::vector<uint8_t> out;
        std::shared_lock<std::shared_mutex> lock(map_lock);
        MapStream stream;
        map_stream_create(&stream, &map_world, 1024);
        uint8_t block[1024];
        for (uint32_t n; (n = map_stream_read(&stream, block)) > 0;)
            out.insert(out.end(), block, block + n);
        map_stream_free(&stream);
        return out;
    }();
    config_defaults(&settings);
    settings.greedy_meshing = state.range(0) == MODE_GREEDY;
    settings.ambient_occlusion = state.range(0) == MODE_SIMPLE_AO;
    const int threads = (int)std::thread::hardware_concurrency();
    MeshThreads pool(threads);
    for (auto _ : state) {
        {
            std::unique_lock<std::shared_mutex> lock(map_lock);
            map_free(&map_world);
            map_create(&map_world, 512, 512, 64, vxl.data(), (uint32_t)vxl.size());
        }
        benchmark::DoNotOptimize(pool.mesh_full_map(chunk_mesh_mode()));
    }
    state.counters["threads"] = threads;
    static const char* names[] = {"simple", "simple+ao", "greedy"};
    state.SetLabel(names[state.range(0)]);
    config_defaults(&settings);
}
BENCHMARK(BM_MapToMeshes)
    ->ArgNames({"mode"})
    ->Arg(MODE_SIMPLE)->Arg(MODE_SIMPLE_AO)->Arg(MODE_GREEDY)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The part of every job that is not meshing: the 2 MiB solid-bit copy of 1024 snapshots.
void BM_SnapshotFullMap(benchmark::State& state) {
    load_world();
    for (auto _ : state) {
        for (int cy = 0; cy < CHUNK_GRID; cy++) {
            for (int cx = 0; cx < CHUNK_GRID; cx++) {
                MapSnapshot copy;
                {
                    std::shared_lock<std::shared_mutex> lock(map_lock);
                    map_snapshot(&map_world, &copy, cx * CHUNK_SIZE, cy * CHUNK_SIZE);
                }
                benchmark::DoNotOptimize(copy.solid_bits);
                map_snapshot_free(&copy);
            }
        }
    }
}
BENCHMARK(BM_SnapshotFullMap)->Unit(benchmark::kMillisecond);

} // namespace
