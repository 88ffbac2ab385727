// Voxel map store: the solid bit of every block, the colours of the blocks that can be
// seen, and the VXL column codec. Knows nothing of the game, the network or OpenGL.
// The one game map, map_world, is owned by the main thread and guarded by map_lock.
#pragma once

#include <cstdint>
#include <shared_mutex>

// Map space: x and y horizontal, z vertical with z = 0 the top layer (z grows downwards).
// Keys hold z in bits 0-7, x in bits 8-19, y in bits 20-31, so sizes are limited to
// 4096 x 4096 x 256; the game always uses 512 x 512 x 64.
constexpr uint32_t MAP_DEFAULT_COLOR = 0x674028;
constexpr uint32_t MAP_COLOR_LIST_CAPACITY = 512;

struct ColorEntry {
    uint32_t key;   // z | x << 8 | y << 20
    uint32_t color; // 0xRRGGBB; top byte is the VXL shading byte or 0
};

// The colours of one 16 x 16 block of columns, sorted by key, no duplicates.
struct ColorList {
    ColorEntry* entries;
    uint32_t capacity;
    uint32_t count;
};

struct VoxelMap {
    uint32_t width;
    uint32_t height;
    uint32_t depth;
    ColorList* color_lists;  // ceil(width/16) x ceil(height/16), row-major
    uint32_t* solid_bits;    // bit z + depth * (x + y * width), LSB first; 1 = solid
    // Given anew by every map_create, never the same twice in a process: work that
    // outlives a lock (the collapse search) compares it to see the map was replaced.
    uint32_t generation;
};

// The columns a chunk's meshes read around its own 16 x 16: one to each side for faces
// and corner shading, nine towards -y for the sunlight diagonal.
constexpr uint32_t MAP_SNAPSHOT_BEFORE_X = 1, MAP_SNAPSHOT_BEFORE_Y = 9;
constexpr uint32_t MAP_SNAPSHOT_COLUMNS_X = 16 + 2, MAP_SNAPSHOT_COLUMNS_Y = 16 + 10;

// A chunk worker's private copy: the solid bits of the chunk's neighbourhood (a few KiB,
// where the whole map would be 2 MiB a job) and one colour list.
struct MapSnapshot {
    uint32_t width;
    uint32_t depth;
    uint64_t* solid_bits;  // per copied column `words` words, bit z of the column
    ColorEntry* entries;
    uint32_t count;
    uint32_t height;
    uint32_t x0, y0;       // map column of the first copied column
    uint32_t words;        // 64-bit words per column
};

// Incremental VXL encoder: hands out the encoding chunk_size bytes at a time.
struct MapStream {
    const VoxelMap* map;
    uint32_t* cursors;   // next entry index per colour list
    uint32_t chunk_size;
    uint8_t* buffer;
    uint32_t buffer_size;
    uint32_t fill;
    uint32_t position;   // next column as x << 8 | y << 20
};

// The game's map and its reader/writer lock: write side for create/free/set/remove, read
// side for every query, snapshot and file write. The store itself never locks. The lock
// is never destroyed, so workers that hold it or wait on it do not hold up the exit.
extern VoxelMap map_world;
extern std::shared_mutex& map_lock;

inline uint32_t map_key(uint32_t x, uint32_t y, uint32_t z) {
    return z | x << 8 | y << 20;
}

// Without data: a flat brown floor at z = depth - 1. With data: decodes VXL. Either way the
// map gets a new generation. Returns 1 on success, 0 for a missing map or data that ends
// inside a span (what was decoded stays, later columns stay solid without colours).
int map_create(VoxelMap* map, uint32_t width, uint32_t height, uint32_t depth,
               const uint8_t* data, uint32_t length);
// Makes map the same as model, rewriting only the pages of solid bits and the colour lists
// that differ: cheap after a few edits. A map of another size, or a missing one, becomes a
// copy. Either way it gets a new generation; a missing model leaves it missing.
void map_restore(VoxelMap* map, const VoxelMap* model);
void map_free(VoxelMap* map);
// A copy of the whole map (same generation) that a thread of its own can read while the
// original changes; freed with map_free.
void map_copy(const VoxelMap* from, VoxelMap* to);

// z < 0 is air, z >= depth solid, a missing map solid; x and y wrap around.
bool map_is_solid(const VoxelMap* map, int32_t x, int32_t y, int32_t z);
// The cell holding a coordinate; huge and non-finite values give cells far outside the map.
int32_t map_cell(float v);
// map_world at a game-space cell (x, y up, z; map z = 63 - y), under one read lock.
bool map_world_solid(int32_t x, int32_t y, int32_t z);
// The map this thread's world queries read (map_world_solid, map_query_solid and the
// movement and hit tests built on them). Null, the default, is map_world under map_lock; a
// game server's service thread names its own map, which only that thread changes, so its
// reads take no lock.
void map_query_use(const VoxelMap* map);
// Map space, on the map this thread queries.
bool map_query_solid(int32_t x, int32_t y, int32_t z);
// 0 for a missing map, coordinates outside the box (no wrap) or air; else the stored
// colour or MAP_DEFAULT_COLOR.
uint32_t map_get_color(const VoxelMap* map, int32_t x, int32_t y, int32_t z);
bool map_is_exposed(const VoxelMap* map, int32_t x, int32_t y, int32_t z);
// Both do nothing outside the box.
void map_set(VoxelMap* map, int32_t x, int32_t y, int32_t z, uint32_t color);
void map_remove(VoxelMap* map, int32_t x, int32_t y, int32_t z);

// Replaces every colour list with one entry per exposed solid block, coloured by fn.
// For generators that write the solid bits directly.
using MapColorFunction = uint32_t (*)(void* context, uint32_t x, uint32_t y, uint32_t z);
void map_fill_colors(VoxelMap* map, MapColorFunction fn, void* context);

// The stream reads the map while it is encoding: hold the read lock throughout.
void map_stream_create(MapStream* stream, const VoxelMap* map, uint32_t chunk_size);
// Copies up to chunk_size bytes into destination; 0 once everything has been handed out.
uint32_t map_stream_read(MapStream* stream, uint8_t* destination);
void map_stream_free(MapStream* stream);
// Bytes written, or 0 when the map or path is missing or the file cannot be written.
uint32_t map_write_file(const VoxelMap* map, const char* path);

// x and y are the chunk's first column (multiples of 16). The copied colours include the
// default colour for every exposed block of those columns that has no entry (as
// map_get_color reports it); the map keeps no such entry.
void map_snapshot(const VoxelMap* map, MapSnapshot* copy, int32_t x, int32_t y);
// 0 <= x < width, 0 <= y < height, 0 <= z < depth. A column outside the copied
// neighbourhood answers solid.
bool map_snapshot_is_solid(const MapSnapshot* copy, int32_t x, int32_t y, int32_t z);
// The solid bits z = 64 * word .. 64 * word + 63 of a column (bit i = block 64 * word + i),
// coordinates as for map_snapshot_is_solid; past the depth the bits are solid.
uint64_t map_snapshot_column(const MapSnapshot* copy, int32_t x, int32_t y, uint32_t word);
// Low 24 bits of the copied colour, or 0 when the block has no entry.
uint32_t map_snapshot_get_color(const MapSnapshot* copy, int32_t x, int32_t y, int32_t z);
void map_snapshot_free(MapSnapshot* copy);
