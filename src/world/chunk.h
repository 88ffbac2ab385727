// Chunks: the 32 x 32 grid of 16 x 16 column meshes, the set of chunks marked for
// rebuilding and the worker threads that mesh them. chunk_grid belongs to the main
// thread; chunk_pending is shared by the main and collapse threads under its mutex.
#pragma once

#include <cstdint>
#include <atomic>
#include <mutex>

#include "core/channel.h"
#include "core/hashtable.h"
#include "world/tesselator.h"

struct MapSnapshot;

constexpr int CHUNK_SIZE = 16;
constexpr int CHUNK_GRID = 32; // chunks along each side of the 512 x 512 map

// The direction a chunk quad faces, in render space (X = map x, Y = height, Z = map y).
enum ChunkFaceDirection {
    CHUNK_FACE_NEG_X,
    CHUNK_FACE_POS_X,
    CHUNK_FACE_NEG_Y,
    CHUNK_FACE_POS_Y,
    CHUNK_FACE_NEG_Z,
    CHUNK_FACE_POS_Z,
};

// The order the groups lie in a mesh: directions a camera tends to see together are
// neighbours, so their ranges join into one draw more often.
constexpr ChunkFaceDirection CHUNK_FACE_ORDER[6] = {CHUNK_FACE_NEG_X, CHUNK_FACE_NEG_Z, CHUNK_FACE_POS_Y,
                                                    CHUNK_FACE_POS_X, CHUNK_FACE_POS_Z, CHUNK_FACE_NEG_Y};

// A chunk mesh's quads grouped by the direction they face, each group with the range of
// the planes its quads lie in, so that a group facing away from the camera is not drawn.
struct ChunkFaceGroups {
    uint32_t first[6]; // by direction: first quad and quad count
    uint32_t count[6];
    int16_t plane_min[6];
    int16_t plane_max[6];
};

struct Chunk {
    MeshBuffer mesh;    // exists once created is set; re-uploaded by every newer result
    ChunkFaceGroups groups; // of the uploaded mesh
    int32_t top_height; // 1 + height of the highest solid cell; 1 when empty
    uint8_t updated;
    uint8_t created;
    int32_t chunk_x;
    int32_t chunk_y;
    uint32_t rebuild; // of the uploaded mesh
};

// How a job is meshed. Fixed on the main thread when the job is queued: workers never
// read the settings, which the main thread may rewrite while they mesh.
struct ChunkMeshMode {
    uint8_t greedy;
    uint8_t ambient_occlusion;
};

// A null chunk tells the worker that takes it to end.
struct ChunkWork {
    int32_t chunk_x;
    int32_t chunk_y;
    Chunk* chunk;
    ChunkMeshMode mode;
    uint32_t rebuild; // chunk_rebuild_count when queued: the map the mesh shows
};

// A finished mesh on its way back to the main thread; it owns the tesselator's arrays
// and the minimap tile.
struct ChunkResult {
    Chunk* chunk;
    int32_t top_height;
    Tesselator tesselator; // its quads in the order of groups
    ChunkFaceGroups groups;
    uint32_t rebuild;      // of its job
    uint8_t* minimap_tile; // 16 x 16 RGBA, row = y - 16 chunk_y, column = x - 16 chunk_x
};

extern Chunk chunk_grid[CHUNK_GRID][CHUNK_GRID]; // [chunk y][chunk x]
// Chunks marked since the last flush, keyed by chunk pointer: a set, so a chunk marked
// many times in one frame is queued once. The mode of its entries is set by the flush.
extern HashTable<Chunk*, ChunkWork> chunk_pending;
extern std::mutex chunk_pending_mutex;
// Never destroyed, so workers blocked on it do not hold up the process exit.
extern Channel<ChunkWork>& chunk_work_channel;
extern Channel<ChunkResult>& chunk_result_channel;
// Jobs a worker has taken and not yet handed back.
extern std::atomic<int> chunk_jobs_running;
// Main thread: rebuilds of everything so far, when the latest began (steady clock
// seconds) and how many chunks still wait for their first mesh of it.
extern uint32_t chunk_rebuild_count;
extern double chunk_rebuild_started;
extern int chunk_rebuild_waiting;

// Meshing workers for n logical processors: 1 up to 3, n / 2 from 4 to 31, 16 from 32.
int chunk_worker_count(int processors);

// Fills chunk_grid and creates chunk_pending and both channels. Call once at start-up
// before anything marks a chunk.
void chunk_init();

// Starts the meshing workers for this machine's processor count and logs how many; they
// run until the process ends. Returns the count.
int chunk_start_workers();

// The worker thread body: meshes every job taken from chunk_work_channel into
// chunk_result_channel until it takes a job without a chunk.
void chunk_worker();

// Meshes one job on the calling thread in the job's mode, as a worker does.
ChunkResult chunk_build(const ChunkWork& work);

// The meshing mode the settings ask for. Main thread only.
ChunkMeshMode chunk_mesh_mode();

// Discards the queued jobs and queues every chunk, in rings from the map's centre out, in
// the mode of the settings.
void chunk_rebuild_all();

// Main thread, once per frame before the world is drawn: uploads the newest result of
// every chunk that has one waiting, copies its minimap tile, frees all taken results.
void chunk_upload_results();

// Sunlight level 37..127 of map cell (x, y, z): 127 less the weights of the solid cells
// on the diagonal above it towards -y. solid(x, y, z) answers for any z >= 0.
template <typename Solid>
int chunk_sunlight(int x, int y, int z, Solid solid) {
    int level = 127;
    for (int k = 1; k <= 9 && z - k >= 0; k++) {
        if (solid(x, y - k, z - k))
            level -= 20 - 2 * k;
    }
    return level;
}

// Meshing of a snapshot into an int16 tesselator without normals; both return the
// chunk's top height. Simple meshing: one quad per visible face with the sun shade and,
// when asked, per-corner ambient occlusion. Greedy: equal colours merged, flat shaded.
int chunk_mesh_simple(const MapSnapshot* copy, Tesselator* t, bool ambient_occlusion);
int chunk_mesh_greedy(const MapSnapshot* copy, int chunk_x, int chunk_y, Tesselator* t);
// Meshing in a job's mode into six tesselators, one per ChunkFaceDirection, each holding
// its quads in the order meshing makes them (as chunk_group_faces would sort them).
int chunk_mesh_grouped(const MapSnapshot* copy, int chunk_x, int chunk_y, ChunkMeshMode mode, Tesselator groups[6]);
// One tesselator of exactly the groups' size holding them in CHUNK_FACE_ORDER, and its
// description.
void chunk_join_groups(const Tesselator groups[6], Tesselator* out, ChunkFaceGroups* described);
// The chunk's 16 x 16 minimap pixels: the top colour of each column, white grid lines on
// every 64th row and column.
void chunk_minimap_tile(const MapSnapshot* copy, int chunk_x, int chunk_y, uint8_t tile[1024]);

// Reorders an int16 tesselator's axis-aligned quads (normals too, when it has them) by the
// direction they face (in CHUNK_FACE_ORDER) and describes the groups. Models use it too.
void chunk_group_faces(Tesselator* t, ChunkFaceGroups* groups);

// The vertex ranges (first vertex, vertex count) of the groups in the facing mask, groups
// that lie next to each other joined; returns how many (at most 6).
int chunk_group_ranges(const ChunkFaceGroups* groups, uint32_t facing, int32_t first[6], int32_t count[6]);

// Bit d set when some quad of group d can face a camera at (x, y, z), in the mesh's own
// coordinates: one that lies in the plane of a face sees it edge-on, which draws nothing.
uint32_t chunk_groups_facing(const ChunkFaceGroups* groups, float x, float y, float z);

// Whether any point of chunk slot (i, j) (X 16 i .. 16 i + 16, Z 16 j .. 16 j + 16; slots
// beyond the map's edges too) lies within `distance` of (x, z) horizontally.
bool chunk_slot_within(int i, int j, float x, float z, float distance);

// Marks the chunks whose meshes depend on the cell at render coordinates (x = map x,
// h = height, y = map y). Takes chunk_pending_mutex: call it after releasing map_lock.
// Cells outside the map mark nothing.
void chunk_block_update(int32_t x, int32_t h, int32_t y);

// Main thread, once per frame: moves every pending chunk into chunk_work_channel, in the
// mode of the settings; the chunks diagonally across a changed corner cell only when that
// mode has ambient occlusion.
void chunk_queue_flush();
