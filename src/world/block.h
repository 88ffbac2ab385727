// Block editing: placing, removing and blasting blocks, the straight block line, and the
// collapse thread that removes structures which lost contact with the ground and hands
// them over as falling debris. The channels are shared between the main and collapse
// threads; the map is touched only under map_lock, one query or edit at a time.
#pragma once

#include <cstdint>

#include "core/channel.h"
#include "core/hashtable.h"
#include "world/tesselator.h"

// Game space here: x and z horizontal (0..511), h the height (0..63, 0 the bottom layer).
// Map block (x, z, 63 - h). The two bottom layers are the ground: never removed by a
// blast or a collapse, and whatever touches them is supported.
constexpr int32_t BLOCK_GROUND_LAYERS = 2;

struct CollapseItem {
    int32_t x;
    int32_t h;
    int32_t z;
    uint32_t generation; // map_world.generation when queued: positions of a replaced map are dropped
};

// A detached structure on its way to the debris simulation. Keys of blocks are
// x << 8 | z << 20 | h (absolute), values the colour with red in the low byte.
struct FallingDebris {
    HashTable<uint32_t, uint32_t> blocks;
    uint32_t block_count;
    float position[3];   // centre of the blocks, the pivot
    float velocity[3];
    float rotation[2];   // degrees about x and about y
    uint32_t directions; // two random direction bits for the rotations
    Tesselator mesh;     // float, no normals; outer faces around the centre
    // Filled by the debris simulation once it takes the record over.
    float offset[3];     // subtracted from block coordinates: the centre as handed over
    MeshBuffer buffer;   // the mesh on the GPU, made on the first draw
    uint8_t buffer_created;
};

// Map coordinates for block_line.
struct BlockPos {
    int32_t x;
    int32_t y;
    int32_t z;
};

constexpr int BLOCK_LINE_MAX = 64;

// Never destroyed: the collapse thread still waits on its channel when the process exits,
// and destroying a condition variable with a waiter blocks the exit.
extern Channel<CollapseItem>& collapse_channel;
extern Channel<FallingDebris>& debris_channel;

// Start-up: creates both channels and starts the collapse thread (never joined).
void block_init();
// Creates the channels only; for tests that run the collapse with collapse_process.
void block_channels_create();

// Colour with red in the low byte (0x00BBGGRR).
void block_set(int32_t x, int32_t h, int32_t z, uint32_t color);
// Removes one block and marks its chunks. Queues nothing for the collapse check, and shows
// nothing: the caller that reports a destroyed block spawns its particle burst (it reads
// the colour with map_get_color first).
void block_remove(int32_t x, int32_t h, int32_t z);
// Queues the solid neighbours of a block that has just been removed.
void block_check_support(int32_t x, int32_t h, int32_t z);
// Removes the 3 x 3 x 3 blocks around (x, h, z), sparing the ground, and queues their
// neighbours.
void block_blast(int32_t x, int32_t h, int32_t z);
// The blocks of the digital line from start to end in map coordinates, at most
// BLOCK_LINE_MAX; output (room for BLOCK_LINE_MAX) may be null to count only.
int block_line(BlockPos start, BlockPos end, BlockPos* output);

// Checks one queued position: when it belongs to a structure without a path to the
// ground, removes that structure and puts it into debris_channel. Returns 1 then, else 0.
// Does nothing for a position queued for an earlier map, and drops the structure when the
// map is replaced before it has been removed.
int collapse_process(CollapseItem item);
// Runs collapse_process on every item queued now, on the calling thread; returns the
// number of structures that fell.
int collapse_process_queued();
// The collapse thread's body: collapse_process on every item, forever.
void collapse_thread();

// Releases the block set and mesh of a debris record.
void block_debris_free(FallingDebris* debris);
