#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <immintrin.h>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "world/chunk.h"
#include "core/config.h"
#include "core/memory.h"
#include "world/map.h"
#include "world/mapgen.h"

namespace {

enum Mode { MODE_SIMPLE, MODE_SIMPLE_AO, MODE_GREEDY };

// The generated world in the game's map store, as the workers see it.
void load_world() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The allocator settings of the client, which decodes maps too.
        memory_keep_freed();
        std::unique_lock<std::shared_mutex> lock(map_lock);
        mapgen_generate(&map_world, 512, 512, 64, 1);
    });
}

int pool_size() {
    return chunk_worker_count((int)std::thread::hardware_concurrency());
}

// Threads that run rounds of 1024 jobs together, taking jobs from a shared counter the way
// the workers drain a rebuild. Like the client's workers they are started once and wait
// between rounds, so a round times the jobs, not the starting of threads. Between rounds
// they spin a few milliseconds before sleeping: waking a sleeping thread costs 0.1-0.3 ms
// on a virtual machine, and rounds follow each other at once, so sleeping would time the
// wake-ups (twice a round: the helpers, then the caller) rather than the jobs.
class RoundThreads {
public:
    using Job = std::function<uint64_t(int)>;

    // spin: rounds follow each other at once. Rounds with other work between them (a map
    // decoded on one thread) sleep at once, as spinning would take that work's processors.
    explicit RoundThreads(int threads, bool spin = true) : spinning(spin) {
        for (int t = 1; t < threads; t++)
            helpers.emplace_back([this] { help(); });
    }
    ~RoundThreads() {
        quit = true;
        round.fetch_add(1);
        round.notify_all();
        for (std::thread& t : helpers)
            t.join();
    }
    // Jobs 0 .. 1023 on every thread, the caller's included; returns the sum of their values.
    // The helpers wait on the round counter itself, so a round's start wakes each of them
    // at once rather than one after the other through a mutex.
    uint64_t run(const Job& job) {
        next = 0;
        total = 0;
        round_job = &job;
        busy = (int)helpers.size();
        round.fetch_add(1);
        round.notify_all();
        work(job);
        spin_while([this] { return busy.load() > 0; });
        for (int left; (left = busy.load()) > 0;)
            busy.wait(left);
        return total;
    }
    // One round meshing every chunk in the mode of the settings; returns the quad count.
    uint64_t mesh_full_map() {
        const ChunkMeshMode mode = chunk_mesh_mode();
        return run([mode](int i) {
            int cx = i % CHUNK_GRID, cy = i / CHUNK_GRID;
            ChunkResult r = chunk_build(ChunkWork{cx, cy, &chunk_grid[cy][cx], mode, 0});
            const uint64_t quads = r.tesselator.quad_count;
            tesselator_free(&r.tesselator);
            free(r.minimap_tile);
            return quads;
        });
    }

private:
    template <typename Still> void spin_while(Still still) const {
        if (!spinning)
            return;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
        while (still() && std::chrono::steady_clock::now() < until)
            _mm_pause();
    }
    void help() {
        uint32_t seen = 0;
        for (;;) {
            spin_while([&] { return round.load() == seen; });
            round.wait(seen);
            seen = round.load();
            if (quit)
                return;
            work(*round_job);
            if (busy.fetch_sub(1) == 1)
                busy.notify_one();
        }
    }
    void work(const Job& job) {
        uint64_t mine = 0;
        for (int i; (i = next.fetch_add(1)) < CHUNK_GRID * CHUNK_GRID;)
            mine += job(i);
        total += mine;
    }

    const bool spinning;
    std::vector<std::thread> helpers;
    std::atomic<uint32_t> round{0};
    std::atomic<int> busy{0};
    std::atomic<bool> quit{false};
    const Job* round_job = nullptr; // written before the round counter moves
    std::atomic<int> next{0};
    std::atomic<uint64_t> total{0};
};

void BM_MeshFullMap(benchmark::State& state) {
    load_world();
    config_defaults(&settings);
    Mode mode = (Mode)state.range(0);
    settings.greedy_meshing = mode == MODE_GREEDY;
    settings.ambient_occlusion = mode == MODE_SIMPLE_AO;
    const int counts[3] = {pool_size(), 1, (int)std::thread::hardware_concurrency()};
    int threads = counts[state.range(1)];
    RoundThreads pool(threads);
    uint64_t quads = 0;
    for (auto _ : state) {
        quads = pool.mesh_full_map();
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

// What this machine gives a trivially parallel round of the same shape, on the same
// threads: 1024 jobs of about a chunk's meshing time that share nothing. "throughput"
// keeps eight independent multiplications in flight (high instructions per cycle, as
// meshing has), "latency" one chain of them, "memory" writes and frees a block of a mesh
// result's average size. The ratio of its 1- and 15-thread rounds is the ceiling for
// meshing's ratio.
enum Reference { REFERENCE_THROUGHPUT, REFERENCE_LATENCY, REFERENCE_MEMORY };

uint64_t reference_job(Reference kind, int i) {
    uint64_t a[8];
    for (int k = 0; k < 8; k++)
        a[k] = (uint64_t)i * 8 + (uint64_t)k;
    const auto step = [](uint64_t v) { return v * 6364136223846793005ull + 1442695040888963407ull; };
    switch (kind) {
    case REFERENCE_THROUGHPUT:
        for (int n = 0; n < 6000; n++)
            for (uint64_t& v : a)
                v = step(v);
        break;
    case REFERENCE_LATENCY:
        for (int n = 0; n < 20000; n++)
            a[0] = step(a[0]);
        break;
    case REFERENCE_MEMORY: {
        const size_t size = 315 * 40; // a result's quads: 24 bytes of corners, 16 of colours
        auto* block = static_cast<uint8_t*>(malloc(size));
        for (int pass = 0; pass < 150; pass++)
            memset(block, (int)(a[0] + pass), size);
        a[0] = block[i % size];
        free(block);
        break;
    }
    }
    return a[0] ^ a[7];
}

void BM_ParallelReference(benchmark::State& state) {
    const Reference kind = (Reference)state.range(0);
    const int threads = state.range(1) ? (int)std::thread::hardware_concurrency() : 1;
    RoundThreads pool(threads);
    const RoundThreads::Job job = [kind](int i) { return reference_job(kind, i); };
    for (auto _ : state)
        benchmark::DoNotOptimize(pool.run(job));
    state.counters["threads"] = threads;
    static const char* names[] = {"throughput", "latency", "memory"};
    state.SetLabel(names[kind]);
}
// Second argument: 0 = one thread, 1 = one per processor.
BENCHMARK(BM_ParallelReference)
    ->ArgNames({"kind", "threads"})
    ->ArgsProduct({{REFERENCE_THROUGHPUT, REFERENCE_LATENCY, REFERENCE_MEMORY}, {0, 1}})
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
    RoundThreads pool(threads, false);
    for (auto _ : state) {
        {
            std::unique_lock<std::shared_mutex> lock(map_lock);
            map_free(&map_world);
            map_create(&map_world, 512, 512, 64, vxl.data(), (uint32_t)vxl.size());
        }
        benchmark::DoNotOptimize(pool.mesh_full_map());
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
