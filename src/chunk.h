// Chunks: the 32 x 32 grid of 16 x 16 column meshes, the set of chunks marked for
// rebuilding and the worker threads that mesh them. chunk_grid belongs to the main
// thread; chunk_pending is shared by the main and collapse threads under its mutex.
#pragma once

#include <cstdint>
#include <mutex>

#include "channel.h"
#include "hashtable.h"

constexpr int CHUNK_SIZE = 16;
constexpr int CHUNK_GRID = 32; // chunks along each side of the 512 x 512 map

struct Chunk {
    int32_t top_height; // 1 + height of the highest solid cell; 1 when empty
    uint8_t updated;
    uint8_t created;
    int32_t chunk_x;
    int32_t chunk_y;
};

// A null chunk tells the worker that takes it to end.
struct ChunkWork {
    int32_t chunk_x;
    int32_t chunk_y;
    Chunk* chunk;
};

extern Chunk chunk_grid[CHUNK_GRID][CHUNK_GRID]; // [chunk y][chunk x]
// Chunks marked since the last flush, keyed by chunk pointer: a set, so a chunk marked
// many times in one frame is queued once.
extern HashTable<Chunk*, ChunkWork> chunk_pending;
extern std::mutex chunk_pending_mutex;
// Never destroyed, so workers blocked on it do not hold up the process exit.
extern Channel<ChunkWork>& chunk_work_channel;

// Meshing workers for n logical processors: 1 up to 3, n / 2 from 4 to 31, 16 from 32.
int chunk_worker_count(int processors);

// Fills chunk_grid and creates chunk_pending and chunk_work_channel. Call once at start-up
// before anything marks a chunk.
void chunk_init();

// Marks the chunks whose meshes depend on the cell at render coordinates (x = map x,
// h = height, y = map y). Takes chunk_pending_mutex: call it after releasing map_lock.
// Cells outside the map mark nothing.
void chunk_block_update(int32_t x, int32_t h, int32_t y);

// Main thread, once per frame: moves every pending chunk into chunk_work_channel.
void chunk_queue_flush();
