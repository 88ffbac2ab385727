/*
 * Edits blocks in the shared map and makes structures fall once they lose contact with the ground.
 * An edit changes the map under map_lock and then marks the affected chunks; block_check_support
 * and block_blast also queue solid neighbours on collapse_channel, stamped with the map's
 * generation. collapse_process takes such a position, searches its connected blocks for a path to
 * the ground and, finding none, removes them, builds a mesh and passes the record on through
 * debris_channel. Both channels must exist before anything is queued. The lock is taken afresh for
 * each query or edit, so the generation is compared again at every removal.
 */
#include "world/block.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "world/chunk.h"
#include "core/log.h"
#include "world/map.h"

Channel<CollapseItem>& collapse_channel = *new Channel<CollapseItem>;
Channel<FallingDebris>& debris_channel = *new Channel<FallingDebris>;

static constexpr int64_t WORLD_SIZE = 512;
static constexpr int64_t WORLD_HEIGHT = 64;

static bool in_world(int64_t x, int64_t h, int64_t z) {
    return x >= 0 && x < WORLD_SIZE && z >= 0 && z < WORLD_SIZE && h >= 0 && h < WORLD_HEIGHT;
}

// Map z of a game height; heights far outside the map land just above or below it, which
// the store answers as air or solid without overflowing.
static int32_t map_z(int64_t h) {
    // Height 63 becomes map z 0 and height 0 becomes 63. Height 64 gives -1 and height -1 gives
    // 64, the two values that the clamps below also return for anything further out.
    int64_t z = (WORLD_HEIGHT - 1) - h;
    if (z < -1)
        return -1;
    if (z > WORLD_HEIGHT)
        return (int32_t)WORLD_HEIGHT;
    return (int32_t)z;
}

static bool solid_at(int64_t x, int64_t h, int64_t z) {
    // Takes map_lock itself, so the caller must not hold it: std::shared_mutex may not be locked
    // twice by one thread.
    std::shared_lock<std::shared_mutex> lock(map_lock);
    return map_is_solid(&map_world, (int32_t)x, (int32_t)z, map_z(h));
}

// Map colour 0xRRGGBB to the packed form with red in the low byte.
static uint32_t swap_red_blue(uint32_t c) {
    // The swap is its own inverse, so the same function serves for writing colours to the map and
    // for reading them back.
    return (c & 0xFF000000) | (c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

static uint32_t packed_color_at(int64_t x, int64_t h, int64_t z) {
    uint32_t c;
    {
        std::shared_lock<std::shared_mutex> lock(map_lock);
        c = map_get_color(&map_world, (int32_t)x, (int32_t)z, map_z(h));
    }
    // The top byte is dropped here; shade puts its own alpha there when the mesh is built.
    return swap_red_blue(c) & 0xFFFFFF;
}

// Positions outside the world are never queued: the collapse would skip them anyway.
static void queue_if_solid(int64_t x, int64_t h, int64_t z) {
    if (!in_world(x, h, z))
        return;
    CollapseItem item = {(int32_t)x, (int32_t)h, (int32_t)z, 0};
    {
        std::shared_lock<std::shared_mutex> lock(map_lock);
        if (!map_is_solid(&map_world, item.x, item.z, map_z(h)))
            return;
        // Read under the same lock as the solidity test, so the position and its generation
        // describe the same map.
        item.generation = map_world.generation;
    }
    channel_put(&collapse_channel, item);
}

void block_channels_create() {
    if (!channel_create(&collapse_channel, 16) || !channel_create(&debris_channel, 16))
        log_alloc_failed();
}

void block_init() {
    // The channels come first because the thread starts waiting on collapse_channel at once.
    block_channels_create();
    std::thread(collapse_thread).detach();
}

void block_set(int32_t x, int32_t h, int32_t z, uint32_t color) {
    {
        std::unique_lock<std::shared_mutex> lock(map_lock);
        // The lock covers the map edit alone and is released before the chunk update.
        map_set(&map_world, x, z, map_z(h), swap_red_blue(color));
    }
    chunk_block_update(x, h, z);
}

void block_remove(int32_t x, int32_t h, int32_t z) {
    {
        std::unique_lock<std::shared_mutex> lock(map_lock);
        map_remove(&map_world, x, z, map_z(h));
    }
    chunk_block_update(x, h, z);
}

// Queues the solid neighbours of a cell; 64-bit so coordinates off the wire cannot overflow.
static void queue_neighbours(int64_t bx, int64_t bh, int64_t bz) {
    // The bounds tests look at the neighbour, not at the cell itself, so a cell just outside the
    // world still queues the one beside it: bx = -1 queues x = 0.
    if (bx + 1 < WORLD_SIZE)
        queue_if_solid(bx + 1, bh, bz);
    if (bx > 0)
        queue_if_solid(bx - 1, bh, bz);
    if (bz + 1 < WORLD_SIZE)
        queue_if_solid(bx, bh, bz + 1);
    if (bz > 0)
        queue_if_solid(bx, bh, bz - 1);
    // With bh = 2 the cell below is ground and collapse_process would reject it; with bh = 3 the
    // block at height 2 is queued.
    if (bh > BLOCK_GROUND_LAYERS) // a block resting on the ground is never queued
        queue_if_solid(bx, bh - 1, bz);
    if (bh + 1 < WORLD_HEIGHT)
        queue_if_solid(bx, bh + 1, bz);
}

void block_check_support(int32_t x, int32_t h, int32_t z) {
    queue_neighbours(x, h, z);
}

void block_blast(int32_t x, int32_t h, int32_t z) {
    for (int64_t bh = (int64_t)h - 1; bh <= (int64_t)h + 1; bh++) {
        // Ground cells are skipped together with their neighbours, so a blast centred on height 2
        // clears heights 2 and 3 only.
        if (bh < BLOCK_GROUND_LAYERS)
            continue;
        for (int64_t bz = (int64_t)z - 1; bz <= (int64_t)z + 1; bz++) {
            for (int64_t bx = (int64_t)x - 1; bx <= (int64_t)x + 1; bx++) {
                if (in_world(bx, bh, bz))
                    block_remove((int32_t)bx, (int32_t)bh, (int32_t)bz);
                // Cube members not yet removed get queued too; they are air by the time
                // the collapse looks at them.
                queue_neighbours(bx, bh, bz);
            }
        }
    }
}

// Fixed point, 1024 steps per block; 64-bit so that coordinates from the wire cannot
// overflow.
int block_line(BlockPos start, BlockPos end, BlockPos* output) {
    // Each pass steps one axis, the one whose error is smallest, so successive blocks share a
    // face. From (0,0,0) to (4,2,0) the errors start at 512 for x and 1024 for y, and the line
    // runs (0,0,0), (1,0,0), (1,1,0), (2,1,0), (3,1,0), (3,2,0), (4,2,0): 7 blocks.
    const int64_t delta[3] = {(int64_t)end.x - start.x, (int64_t)end.y - start.y, (int64_t)end.z - start.z};
    const int64_t magnitude[3] = {llabs(delta[0]), llabs(delta[1]), llabs(delta[2])};
    int major;
    // The longest axis sets the scale. x wins its ties, and y wins a tie with z.
    if (magnitude[0] >= magnitude[1] && magnitude[0] >= magnitude[2])
        major = 0;
    else if (magnitude[1] < magnitude[2])
        major = 2;
    else
        major = 1;
    const int64_t length = delta[major] * 1024;
    int64_t rate[3], error[3], step[3];
    for (int a = 0; a < 3; a++) {
        int64_t half;
        if (a == major) {
            rate[a] = 1024;
            half = 512;
        } else if (delta[a] != 0) {
            // Fixed-point distance along the major axis between two steps of this one: with deltas
            // 4 and 2 it is 4096 / 2 = 2048, one step for every two major steps.
            rate[a] = llabs(length / delta[a]);
            half = rate[a] >> 1;
        } else {
            // An axis without movement must not be divided by and must never be stepped. Its error
            // starts at 1048576, while the major axis reaches at most 512 + 63 * 1024 = 65024
            // within BLOCK_LINE_MAX blocks.
            rate[a] = 0x1FFFFF;
            half = 0xFFFFF;
        }
        // The two directions differ only for an odd rate: deltas of 4 and 3 give rate 1365, so the
        // error starts at 683 going up and 682 going down.
        error[a] = delta[a] < 0 ? half : rate[a] - half;
        step[a] = delta[a] < 0 ? -1 : 1;
    }
    int64_t p[3] = {start.x, start.y, start.z};
    int n = 0;
    for (;;) {
        if (output)
            output[n] = BlockPos{(int32_t)p[0], (int32_t)p[1], (int32_t)p[2]};
        n++;
        // Tested straight after the write, so output never receives more than BLOCK_LINE_MAX
        // entries even when the end lies further away.
        if (n == BLOCK_LINE_MAX)
            return n;
        if (p[0] == end.x && p[1] == end.y && p[2] == end.z)
            return n;
        // Ties go to z over the others and to y over x.
        int axis;
        int64_t limit;
        if (std::min(error[1], error[0]) >= error[2]) {
            axis = 2;
            limit = WORLD_HEIGHT;
        } else if (error[0] < error[1]) {
            axis = 0;
            limit = WORLD_SIZE;
        } else {
            axis = 1;
            limit = WORLD_SIZE;
        }
        p[axis] += step[axis];
        // Leaving the map ends the line early, and the outside position is not written. The start
        // position gets no such test.
        if (p[axis] < 0 || p[axis] >= limit)
            return n;
        error[axis] += rate[axis];
    }
}

static uint32_t block_key(int64_t x, int64_t h, int64_t z) {
    // Height takes bits 0 to 7, x bits 8 to 19 and z bits 20 to 31: x 5, h 10, z 3 gives 0x30050A.
    // Callers test in_world first, because a negative coordinate would spill into the other
    // fields.
    return (uint32_t)x << 8 | (uint32_t)z << 20 | (uint32_t)h;
}

static int32_t key_x(uint32_t key) { return (key >> 8) & 0xFFF; }
static int32_t key_h(uint32_t key) { return key & 0xFF; }
static int32_t key_z(uint32_t key) { return key >> 20; }

// Binary min-heap of block keys ordered by height (the key's low byte).
struct CollapseHeap {
    uint32_t* keys;
    uint32_t count;
    uint32_t capacity;
};

static void heap_push(CollapseHeap* heap, uint32_t key) {
    if (heap->count == heap->capacity) {
        heap->capacity *= 2;
        heap->keys = static_cast<uint32_t*>(checked_realloc(heap->keys, sizeof(uint32_t) * heap->capacity));
    }
    // Moves a hole up from the end, pulling down parents that are higher blocks, and writes the
    // key once at the end. Equal heights stop the climb.
    uint32_t i = heap->count++;
    while (i > 0) {
        uint32_t parent = (i - 1) / 2;
        if ((heap->keys[parent] & 0xFF) <= (key & 0xFF))
            break;
        heap->keys[i] = heap->keys[parent];
        i = parent;
    }
    heap->keys[i] = key;
}

static uint32_t heap_pop(CollapseHeap* heap) {
    // The heap must not be empty. The last key refills the root's hole by sinking past lower
    // children; when it was also the only key, nothing is written back.
    uint32_t top = heap->keys[0];
    uint32_t last = heap->keys[--heap->count];
    uint32_t i = 0;
    for (;;) {
        uint32_t child = 2 * i + 1;
        if (child >= heap->count)
            break;
        if (child + 1 < heap->count && (heap->keys[child + 1] & 0xFF) < (heap->keys[child] & 0xFF))
            child++;
        if ((heap->keys[child] & 0xFF) >= (last & 0xFF))
            break;
        heap->keys[i] = heap->keys[child];
        i = child;
    }
    if (heap->count > 0)
        heap->keys[i] = last;
    return top;
}

// Best-first search towards the ground, the lowest block first. Fills the set with the
// whole structure; false as soon as the ground is reached.
static bool structure_detached(HashTable<uint32_t, uint32_t>* set, CollapseItem start) {
    CollapseHeap heap = {static_cast<uint32_t*>(checked_malloc(sizeof(uint32_t) * 256)), 0, 256};
    uint32_t start_key = block_key(start.x, start.h, start.z);
    heap_push(&heap, start_key);
    // Colours are collected during the search because the map loses them once the blocks are
    // removed.
    ht_put(set, start_key, packed_color_at(start.x, start.h, start.z));
    bool detached = true;
    while (heap.count > 0) {
        uint32_t key = heap_pop(&heap);
        int64_t x = key_x(key), h = key_h(key), z = key_z(key);
        // Ground is recognised when a block is popped. A true result therefore means that no
        // ground block is in the set, and the removal that follows cannot touch the ground; after
        // false the set is only partly filled.
        if (h < BLOCK_GROUND_LAYERS) {
            detached = false;
            break;
        }
        const int64_t neighbours[6][3] = {
            {x + 1, h, z}, {x - 1, h, z}, {x, h + 1, z}, {x, h - 1, z}, {x, h, z + 1}, {x, h, z - 1},
        };
        for (const auto& n : neighbours) {
            if (!in_world(n[0], n[1], n[2]))
                continue;
            uint32_t n_key = block_key(n[0], n[1], n[2]);
            // A block enters the set as soon as it is pushed, so each is pushed once and the
            // search ends even in loops. The set is asked first, which spares known blocks the
            // lock.
            if (ht_get(set, n_key) || !solid_at(n[0], n[1], n[2]))
                continue;
            heap_push(&heap, n_key);
            if (ht_put(set, n_key, packed_color_at(n[0], n[1], n[2])) < 0)
                log_alloc_failed();
        }
    }
    free(heap.keys);
    return detached;
}

struct DebrisFace {
    int dx, dh, dz;
    CubeFace face;
    float factor;
};

// Each entry pairs the neighbour to test with the face turned towards it and that face's
// brightness, from 0.5 underneath to 1.0 on top.
static const DebrisFace DEBRIS_FACES[6] = {
    {0, -1, 0, FACE_NEG_Y, 0.5f},
    {0, 1, 0, FACE_POS_Y, 1.0f},
    {0, 0, -1, FACE_NEG_Z, 0.7f},
    {0, 0, 1, FACE_POS_Z, 0.6f},
    {-1, 0, 0, FACE_NEG_X, 0.9f},
    {1, 0, 0, FACE_POS_X, 0.8f},
};

static uint32_t shade(uint32_t color, float factor) {
    // Channels are truncated, so 201 at factor 0.5 becomes 100. The colour's own top byte is
    // ignored and alpha is fixed at 0xCC.
    uint32_t r = (uint32_t)((color & 0xFF) * factor);
    uint32_t g = (uint32_t)(((color >> 8) & 0xFF) * factor);
    uint32_t b = (uint32_t)(((color >> 16) & 0xFF) * factor);
    return r | g << 8 | b << 16 | 0xCCu << 24;
}

static void build_debris_mesh(FallingDebris* debris) {
    tesselator_create(&debris->mesh, VERTEX_FLOAT, 0);
    // The position must be set before this runs: vertices are stored relative to it, so that the
    // mesh lies around its pivot.
    const float* c = debris->position;
    HashTable<uint32_t, uint32_t>* set = &debris->blocks;
    ht_for_each(set, [&](uint32_t key, uint32_t color) {
        int64_t x = key_x(key), h = key_h(key), z = key_z(key);
        for (const DebrisFace& f : DEBRIS_FACES) {
            int64_t nx = x + f.dx, nh = h + f.dh, nz = z + f.dz;
            // Faces between two blocks of the structure are left out. The world test comes first
            // because an outside position has no valid key.
            if (in_world(nx, nh, nz) && ht_get(set, block_key(nx, nh, nz)))
                continue;
            tesselator_set_color(&debris->mesh, shade(color, f.factor));
            tesselator_cube_face(&debris->mesh, f.face, x - c[0], h - c[1], z - c[2], 1.0f);
        }
    });
}

// block_remove, unless the map is no longer the one of that generation.
static bool remove_from_generation(uint32_t generation, int32_t x, int32_t h, int32_t z) {
    {
        std::unique_lock<std::shared_mutex> lock(map_lock);
        // Comparison and removal share one exclusive lock, so no other map can take this one's
        // place between them.
        if (map_world.generation != generation)
            return false;
        map_remove(&map_world, x, z, map_z(h));
    }
    chunk_block_update(x, h, z);
    return true;
}

int collapse_process(CollapseItem item) {
    // Ground blocks count as supported, so they are turned away before any search.
    if (item.h < BLOCK_GROUND_LAYERS || !in_world(item.x, item.h, item.z))
        return 0;
    {
        std::shared_lock<std::shared_mutex> lock(map_lock);
        // A position of a replaced map means nothing in this one.
        if (map_world.generation != item.generation)
            return 0;
        // An earlier check may already have removed it.
        if (!map_is_solid(&map_world, item.x, item.z, map_z(item.h)))
            return 0;
    }
    // Zeroed as a whole, so velocity, rotation and the fields left to the debris simulation start
    // at zero.
    FallingDebris debris = {};
    if (ht_create(&debris.blocks, 256, ht_hash_int, ht_equal_int) != 0)
        log_alloc_failed();
    if (!structure_detached(&debris.blocks, item)) {
        ht_free(&debris.blocks);
        return 0;
    }
    // The lock is not held across the search: a map that arrived meanwhile must keep its
    // blocks, whatever the search found in it.
    bool replaced = false;
    int64_t sum[3] = {0, 0, 0};
    ht_for_each(&debris.blocks, [&](uint32_t key, uint32_t) {
        // The walk over the set is not cut short, so the flag turns the remaining calls into
        // no-ops after the first mismatch.
        if (replaced || !remove_from_generation(item.generation, key_x(key), key_h(key), key_z(key))) {
            replaced = true;
            return;
        }
        sum[0] += key_x(key);
        sum[1] += key_h(key);
        sum[2] += key_z(key);
    });
    if (replaced) {
        ht_free(&debris.blocks);
        return 0;
    }
    // At least 1, since the search always puts the starting block in the set; the division below
    // relies on it.
    uint32_t n = (uint32_t)debris.blocks.count;
    debris.block_count = n;
    // Keys name a block's lower corner, so half a block is added to reach the centre: blocks at x
    // 10 and 11 average 10.5 and give 11.0, the plane between them.
    for (int a = 0; a < 3; a++)
        debris.position[a] = (float)((double)sum[a] / n) + 0.5f;
    debris.directions = rand() & 3;
    build_debris_mesh(&debris);
    log_debug("a structure of %u blocks broke off", n);
    // The block set and mesh go along with the record and are not freed here; block_debris_free
    // releases them later.
    channel_put(&debris_channel, debris);
    return 1;
}

int collapse_process_queued() {
    // The count is taken once, so items queued meanwhile stay for a later call. Nothing else may
    // take from the channel during the loop, or channel_take could wait for an item that is
    // already gone.
    size_t queued = channel_size(&collapse_channel);
    int fallen = 0;
    for (size_t i = 0; i < queued; i++) {
        CollapseItem item;
        channel_take(&collapse_channel, &item);
        fallen += collapse_process(item);
    }
    return fallen;
}

void collapse_thread() {
    for (;;) {
        CollapseItem item;
        channel_take(&collapse_channel, &item);
        // The result is not needed here, as a fallen structure has already been put into
        // debris_channel.
        collapse_process(item);
    }
}

void block_debris_free(FallingDebris* debris) {
    ht_free(&debris->blocks);
    tesselator_free(&debris->mesh);
}
