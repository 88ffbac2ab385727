#include "world/chunk.h"

#include <chrono>
#include <shared_mutex>
#include <thread>

#include "core/config.h"
#include "core/log.h"
#include "world/map.h"

Chunk chunk_grid[CHUNK_GRID][CHUNK_GRID];
HashTable<Chunk*, ChunkWork> chunk_pending;
std::mutex chunk_pending_mutex;
Channel<ChunkWork>& chunk_work_channel = *new Channel<ChunkWork>;
Channel<ChunkResult>& chunk_result_channel = *new Channel<ChunkResult>;
std::atomic<int> chunk_jobs_running{0};
uint32_t chunk_rebuild_count = 0;
double chunk_rebuild_started = 0;
int chunk_rebuild_waiting = 0;
// Chunks diagonally across a changed corner cell: they need meshing only with ambient
// occlusion, which the flush decides. Guarded by chunk_pending_mutex.
static HashTable<Chunk*, ChunkWork> pending_corners;

int chunk_worker_count(int processors) {
    if (processors <= 3)
        return 1;
    if (processors <= 31)
        return processors / 2;
    return 16;
}

void chunk_init() {
    for (int cy = 0; cy < CHUNK_GRID; cy++) {
        for (int cx = 0; cx < CHUNK_GRID; cx++) {
            Chunk& c = chunk_grid[cy][cx];
            c.top_height = 1;
            c.updated = 0;
            c.created = 0;
            c.chunk_x = cx;
            c.chunk_y = cy;
        }
    }
    if (ht_create(&chunk_pending, 64) != 0 || ht_create(&pending_corners, 8) != 0 ||
        !channel_create(&chunk_work_channel, 1024) ||
        !channel_create(&chunk_result_channel, 1024))
        log_alloc_failed();
}

int chunk_start_workers() {
    int count = chunk_worker_count((int)std::thread::hardware_concurrency());
    log_info("%i cores enabled for chunk generation", count);
    for (int i = 0; i < count; i++)
        std::thread(chunk_worker).detach();
    return count;
}

// Each thread meshes into tesselators of its own that keep their storage from job to job:
// a result is then allocated once at its size, and no job grows arrays by copying.
namespace {
struct MeshScratch {
    Tesselator groups[6];
    MeshScratch() {
        for (Tesselator& t : groups)
            tesselator_create(&t, VERTEX_INT16, 0);
    }
    ~MeshScratch() {
        for (Tesselator& t : groups)
            tesselator_free(&t);
    }
};
} // namespace

ChunkResult chunk_build(const ChunkWork& work) {
    static thread_local MeshScratch scratch;
    ChunkResult result = {};
    result.chunk = work.chunk;
    result.rebuild = work.rebuild;
    result.minimap_tile = static_cast<uint8_t*>(malloc(1024));
    if (!result.minimap_tile)
        log_alloc_failed();

    MapSnapshot copy;
    {
        std::shared_lock<std::shared_mutex> lock(map_lock);
        map_snapshot(&map_world, &copy, work.chunk_x * CHUNK_SIZE, work.chunk_y * CHUNK_SIZE);
    }
    for (Tesselator& t : scratch.groups)
        tesselator_clear(&t);
    result.top_height = chunk_mesh_grouped(&copy, work.chunk_x, work.chunk_y, work.mode, scratch.groups);
    chunk_minimap_tile(&copy, work.chunk_x, work.chunk_y, result.minimap_tile);
    map_snapshot_free(&copy);
    chunk_join_groups(scratch.groups, &result.tesselator, &result.groups);
    return result;
}

void chunk_worker() {
    for (;;) {
        ChunkWork work;
        channel_take(&chunk_work_channel, &work);
        if (!work.chunk)
            return;
        chunk_jobs_running++;
        ChunkResult result = chunk_build(work);
        channel_put(&chunk_result_channel, result);
        chunk_jobs_running--;
    }
}

ChunkMeshMode chunk_mesh_mode() {
    return ChunkMeshMode{(uint8_t)(settings.greedy_meshing != 0), (uint8_t)(settings.ambient_occlusion != 0)};
}

void chunk_rebuild_all() {
    channel_clear(&chunk_work_channel);
    chunk_rebuild_count++;
    chunk_rebuild_started =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    chunk_rebuild_waiting = CHUNK_GRID * CHUNK_GRID;
    const ChunkMeshMode mode = chunk_mesh_mode();
    auto queue = [&](int cx, int cy) {
        channel_put(&chunk_work_channel, ChunkWork{cx, cy, &chunk_grid[cy][cx], mode, chunk_rebuild_count});
    };
    // Square rings growing from the centre, so the chunks nearest the middle come first;
    // the corners of each ring are queued twice.
    for (int k = 0; k < CHUNK_GRID / 2; k++) {
        int lo = CHUNK_GRID / 2 - 1 - k, hi = CHUNK_GRID / 2 + k;
        for (int i = 0; i <= 2 * k + 1; i++) {
            queue(lo + i, lo);
            queue(lo + i, hi);
            queue(lo, lo + i);
            queue(hi, lo + i);
        }
    }
}

// Caller holds chunk_pending_mutex.
static void mark_in(HashTable<Chunk*, ChunkWork>* set, int cx, int cy) {
    if (cx < 0 || cy < 0 || cx >= CHUNK_GRID || cy >= CHUNK_GRID)
        return;
    Chunk* chunk = &chunk_grid[cy][cx];
    if (ht_put(set, chunk, ChunkWork{cx, cy, chunk, {}, 0}) < 0)
        log_alloc_failed();
}

static void mark(int cx, int cy) {
    mark_in(&chunk_pending, cx, cy);
}

void chunk_block_update(int32_t x, int32_t h, int32_t y) {
    (void)h; // meshes depend on whole columns
    const int32_t last = CHUNK_GRID * CHUNK_SIZE - 1;
    if (x < 0 || y < 0 || x > last || y > last)
        return;
    int cx = x / CHUNK_SIZE, cy = y / CHUNK_SIZE;
    // Which neighbouring chunks share the cell's edge: -1, +1 or 0 along each axis.
    int side_x = 0, side_y = 0;
    if (x % CHUNK_SIZE == 0 && x > 0)
        side_x = -1;
    else if (x % CHUNK_SIZE == CHUNK_SIZE - 1 && x < last)
        side_x = 1;
    if (y % CHUNK_SIZE == 0 && y > 0)
        side_y = -1;
    else if (y % CHUNK_SIZE == CHUNK_SIZE - 1 && y < last)
        side_y = 1;

    std::lock_guard<std::mutex> guard(chunk_pending_mutex);
    mark(cx, cy);
    if (side_x)
        mark(cx + side_x, cy);
    if (side_y)
        mark(cx, cy + side_y);
    // Ambient occlusion reads the cells diagonally across a chunk corner. This may run on
    // the collapse thread, which must not read the settings: the flush decides.
    if (side_x && side_y)
        mark_in(&pending_corners, cx + side_x, cy + side_y);
    // The map wraps: the far edge's meshes see this cell as their neighbour.
    if (x == 0)
        mark(CHUNK_GRID - 1, cy);
    if (x == last)
        mark(0, cy);
    if (y == 0)
        mark(cx, CHUNK_GRID - 1);
    if (y == last)
        mark(cx, 0);
}

void chunk_queue_flush() {
    const ChunkMeshMode mode = chunk_mesh_mode();
    std::lock_guard<std::mutex> guard(chunk_pending_mutex);
    if (mode.ambient_occlusion) {
        ht_for_each(&pending_corners, [](Chunk* const& chunk, const ChunkWork& work) {
            if (ht_put(&chunk_pending, chunk, work) < 0)
                log_alloc_failed();
        });
    }
    ht_clear(&pending_corners);
    ht_for_each(&chunk_pending, [&](Chunk* const&, ChunkWork& work) {
        work.mode = mode;
        work.rebuild = chunk_rebuild_count;
        channel_put(&chunk_work_channel, work);
    });
    ht_clear(&chunk_pending);
}
