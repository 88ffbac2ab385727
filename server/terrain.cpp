#include "server_local.h"

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>

#include "core/file.h"
#include "core/log.h"
#include "world/block.h"
#include "world/mapgen.h"

int terrain_column_top(const VoxelMap* map, int x, int y) {
    for (int z = 0; z < 64; z++)
        if (map_is_solid(map, x, y, z))
            return z;
    return 63;
}

void terrain_place(const VoxelMap* map, int x, int y, float out[3]) {
    out[0] = (float)x + 0.5f;
    out[1] = (float)y + 0.5f;
    out[2] = (float)terrain_column_top(map, x, y);
}

bool terrain_build(Server* s) {
    const ServerOptions& o = s->options;
    if (o.vxl_path) {
        size_t size = 0;
        char* data = file_try_load(o.vxl_path, &size);
        if (!data) {
            log_error("Could not read the map file %s", o.vxl_path);
            return false;
        }
        map_create(&s->map, 512, 512, 64, (const uint8_t*)data, (uint32_t)size);
        s->vxl.assign((uint8_t*)data, (uint8_t*)data + size);
        free(data);
    } else {
        mapgen_generate(&s->map, 512, 512, 64, o.seed);
        MapStream stream;
        map_stream_create(&stream, &s->map, 65536);
        std::vector<uint8_t> piece(65536);
        uint32_t n;
        while ((n = map_stream_read(&stream, piece.data())) > 0)
            s->vxl.insert(s->vxl.end(), piece.begin(), piece.begin() + n);
        map_stream_free(&stream);
    }
    s->crc = libdeflate_crc32(0, s->vxl.data(), s->vxl.size());
    libdeflate_compressor* c = libdeflate_alloc_compressor(9);
    if (!c)
        log_alloc_failed();
    s->stream.resize(libdeflate_zlib_compress_bound(c, s->vxl.size()));
    size_t n = libdeflate_zlib_compress(c, s->vxl.data(), s->vxl.size(), s->stream.data(),
                                        s->stream.size());
    libdeflate_free_compressor(c);
    s->stream.resize(n);
    return n > 0;
}

bool terrain_in_map(int32_t x, int32_t y, int32_t z) {
    return x >= 0 && x < 512 && y >= 0 && y < 512 && z >= 0 && z < 64;
}

// A client's block edit on the server's map by the rules the clients apply to the echo;
// false when it changes nothing there (not echoed then). The bottom layer stays, and a dig
// takes the block with the ones above and below it.
bool terrain_block_action(Server* s, const Client* c, const PacketBlockAction& ba) {
    const int32_t x = ba.x, y = ba.y, z = ba.z;
    if (!terrain_in_map(x, y, z))
        return false;
    std::lock_guard<std::mutex> guard(s->mutex);
    VoxelMap* map = &s->map;
    switch (ba.action) {
    case 0:
        if (map_is_solid(map, x, y, z))
            return false;
        map_set(map, x, y, z, (uint32_t)c->color[0] << 16 | (uint32_t)c->color[1] << 8 | c->color[2]);
        return true;
    case 1:
        if (z >= 63 || !map_is_solid(map, x, y, z))
            return false;
        map_remove(map, x, y, z);
        return true;
    case 2:
        if (z >= 62 || !map_is_solid(map, x, y, z))
            return false;
        if (z < 61)
            map_remove(map, x, y, z + 1);
        map_remove(map, x, y, z);
        if (z >= 1)
            map_remove(map, x, y, z - 1);
        return true;
    default:
        return false; // blasts are the server's own
    }
}

void terrain_block_line(Server* s, const Client* c, const PacketBlockLine& bl) {
    BlockPos cells[BLOCK_LINE_MAX];
    int n = block_line(BlockPos{bl.start[0], bl.start[1], bl.start[2]}, BlockPos{bl.end[0], bl.end[1], bl.end[2]},
                       cells);
    const uint32_t color = (uint32_t)c->color[0] << 16 | (uint32_t)c->color[1] << 8 | c->color[2];
    std::lock_guard<std::mutex> guard(s->mutex);
    for (int i = 0; i < n; i++)
        if (terrain_in_map(cells[i].x, cells[i].y, cells[i].z) &&
            !map_is_solid(&s->map, cells[i].x, cells[i].y, cells[i].z))
            map_set(&s->map, cells[i].x, cells[i].y, cells[i].z, color);
}
