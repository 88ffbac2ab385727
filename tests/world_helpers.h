// The map and world queue helpers of the networking tests, free of GoogleTest so that the fuzz
// targets use them too.
#pragma once

#include <cstdint>
#include <vector>

#include "world/block.h"
#include "world/chunk.h"
#include "world/map.h"

// The VXL encoding of a map, as a server streams it.
inline std::vector<uint8_t> encode_map(const VoxelMap* map) {
    std::vector<uint8_t> out, piece(65536);
    MapStream stream;
    map_stream_create(&stream, map, (uint32_t)piece.size());
    uint32_t n;
    while ((n = map_stream_read(&stream, piece.data())) > 0)
        out.insert(out.end(), piece.begin(), piece.begin() + n);
    map_stream_free(&stream);
    return out;
}

// Whatever the handlers queued for the collapse thread and the chunk workers, taken away so
// that the next test starts empty.
inline void drain_world_queues() {
    collapse_process_queued();
    while (channel_size(&debris_channel) > 0) {
        FallingDebris d;
        channel_take(&debris_channel, &d);
        block_debris_free(&d);
    }
    chunk_queue_flush();
    channel_clear(&chunk_work_channel);
}
