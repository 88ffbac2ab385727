/*
 * Receives a map as a compressed stream, or finds it in the cache, and swaps it into map_world.
 * map_download_start resets the shared map_download record and tries the cache if the message is
 * of the newer kind, map_download_chunk appends to the growing buffer, and map_download_finish
 * decompresses and installs the result. A non-null buffer marks a transfer under way: without one,
 * chunks are dropped and finish reports no new map. A stream that is refused or does not
 * decompress leaves map_world as it was.
 */
#include "net/map_download.h"

#include <libdeflate.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

#include "core/cp437.h"
#include "core/file.h"
#include "core/log.h"
#include "core/paths.h"
#include "world/map.h"
#include "net/network.h"
#include "core/packets.h"
#include "game/player.h"

MapDownload map_download;

// 1 MiB: the first size of the receive buffer, and a quarter of the smallest output buffer.
constexpr size_t DOWNLOAD_STEP = 1u << 20;

static double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Nulling the pointer ends the transfer for the chunk and finish functions, and lets this be
// called twice in a row.
static void release_buffer() {
    free(map_download.buffer);
    map_download.buffer = nullptr;
    map_download.capacity = 0;
}

// Both callers free data as soon as this returns, so the map must not keep pointers into it. The
// clock starts before the lock, so decode_seconds includes any wait for readers.
static void install_map(const uint8_t* data, size_t size) {
    auto start = std::chrono::steady_clock::now();
    {
        // Held over both the free and the create, so that no reader holding map_lock meets the map
        // between the two. It is released before the rebuild hook runs.
        std::unique_lock<std::shared_mutex> guard(map_lock);
        map_free(&map_world);
        map_create(&map_world, 512, 512, 64, data, (uint32_t)size);
    }
    map_download.decode_seconds = seconds_since(start);
    if (network_hooks.chunk_rebuild_all)
        network_hooks.chunk_rebuild_all();
}

// The lowest byte comes first: CRC 0x12345678 gives 78563412.vxl.
void map_download_cache_name(uint32_t crc, char* out, size_t size) {
    snprintf(out, size, "%s%02X%02X%02X%02X.vxl", paths.cache.c_str(), crc & 0xFF, (crc >> 8) & 0xFF,
             (crc >> 16) & 0xFF, crc >> 24);
}

// True means the map is already installed; every kind of miss returns false and leaves the map
// alone.
static bool load_cached(uint32_t crc) {
    char path[PATH_MAX];
    map_download_cache_name(crc, path, sizeof(path));
    log_info("%s", path);
    // Anything at the cache name that is not a readable regular file of a map's size only
    // costs a download.
    struct stat st;
    if (stat(path, &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        log_warn("%s is not a file, downloading the map instead", path);
        return false;
    }
    // Checked before loading, so an oversized file is not read into memory.
    if ((uint64_t)st.st_size > MAP_DOWNLOAD_VXL_MAX) {
        log_error("cached map %s is larger than %u bytes, downloading it instead", path,
                  (unsigned)MAP_DOWNLOAD_VXL_MAX);
        return false;
    }
    size_t size = 0;
    char* file = file_try_load(path, &size);
    if (!file) {
        log_warn("%s cannot be read, downloading the map instead", path);
        return false;
    }
    map_download.decompress_seconds = 0; // a cached map is stored decompressed
    install_map((const uint8_t*)file, size);
    free(file);
    return true;
}

// A message that cannot be read returns before anything is touched, so a transfer under way goes
// on.
void map_download_start(const uint8_t* data, size_t length) {
    PacketMapStart start;
    if (!read_PacketMapStart(data, length, &start))
        return;
    // A transfer cut short by a new map start leaves nothing behind.
    release_buffer();
    map_download.buffer = (uint8_t*)checked_malloc(DOWNLOAD_STEP);
    map_download.capacity = DOWNLOAD_STEP;
    map_download.size_received = 0;
    // While this is false network_update sends nothing about the local player.
    network_logged_in = false;
    map_download.loading = true;
    map_download.cached = false;
    map_download.failed = false;
    map_download.expected_size = start.map_size;

    if (start.newer) {
        log_info("map name: %s", cp437_wire_to_utf8(start.map_name).c_str());
        log_info("map crc32: 0x%08X", start.crc32);
        if (load_cached(start.crc32))
            map_download.cached = true;
        // Without a connection a cached map is still installed; only the answer is left out.
        if (network_connected) {
            PacketMapCached reply = {(uint8_t)(map_download.cached ? 1 : 0)};
            uint8_t buffer[1];
            network_send(PACKET_MAP_CACHED, buffer, write_PacketMapCached(&reply, buffer, sizeof(buffer)));
        }
    }
    for (int i = 0; i < PLAYERS_MAX; i++)
        player_reset(&players[i]);
    if (network_hooks.map_started)
        network_hooks.map_started();
}

void map_download_chunk(const uint8_t* data, size_t length) {
    if (!map_download.buffer || map_download.failed || length == 0)
        return;
    // Checked against the limit before any copy or growth. After a refusal, failed stays set and
    // the remaining chunks are dropped until the next map start.
    size_t needed = (size_t)map_download.size_received + length;
    if (needed > MAP_DOWNLOAD_STREAM_MAX) {
        log_error("map stream is larger than %u bytes, keeping the previous map",
                  (unsigned)MAP_DOWNLOAD_STREAM_MAX);
        map_download.failed = true;
        release_buffer();
        return;
    }
    // With 1 MiB held and 2.5 MiB needed, the capacity goes to 2 and then 4 MiB. The clamp cannot
    // cut below needed, which has already passed the same limit.
    if (needed > map_download.capacity) {
        size_t capacity = map_download.capacity;
        // Doubling keeps the copying linear in the stream length.
        while (capacity < needed)
            capacity *= 2;
        if (capacity > MAP_DOWNLOAD_STREAM_MAX)
            capacity = MAP_DOWNLOAD_STREAM_MAX;
        void* grown = realloc(map_download.buffer, capacity);
        if (!grown)
            log_alloc_failure("read_PacketMapChunk", __LINE__);
        map_download.buffer = (uint8_t*)grown;
        map_download.capacity = capacity;
    }
    memcpy(map_download.buffer + map_download.size_received, data, length);
    // The cast cannot overflow: needed is at most 128 MiB.
    map_download.size_received = (int32_t)needed;
}

// The texts complete the sentence "map data ..., keeping the previous map".
static const char* deflate_error(libdeflate_result result) {
    switch (result) {
    case LIBDEFLATE_BAD_DATA:
        return "is corrupt or truncated";
    case LIBDEFLATE_SHORT_OUTPUT:
        return "ends early";
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        return "decompresses to more than the largest map";
    default:
        return "could not be decompressed";
    }
}

bool map_download_finish() {
    log_info("map data was %i bytes", map_download.size_received);
    if (map_download.cached || map_download.failed || !map_download.buffer) {
        // Only a transfer under way can have put a map in place: a second match state after a
        // cached start brings none.
        bool in_place = map_download.cached && map_download.buffer;
        // Only after in_place is worked out, since that depends on the pointer cleared here.
        release_buffer();
        return in_place;
    }
    auto start = std::chrono::steady_clock::now();
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    if (!decompressor)
        log_alloc_failure("read_PacketStateData", __LINE__);
    // A full-size VXL is at least 2 MiB (8 bytes per column) and maps compress 2:1 to 4:1,
    // so this is one pass for ordinary maps; doubling bounds the retries for the rest.
    size_t capacity = (size_t)map_download.size_received * 4;
    // A 300 KiB stream asks for 1.2 MiB and is raised to 4 MiB; a 40 MiB one asks for 160 MiB and
    // is cut to 128 MiB below.
    if (capacity < 4 * DOWNLOAD_STEP)
        capacity = 4 * DOWNLOAD_STEP;
    if (capacity > MAP_DOWNLOAD_VXL_MAX)
        capacity = MAP_DOWNLOAD_VXL_MAX;
    uint8_t* out = nullptr;
    size_t out_size = 0;
    int passes = 0;
    libdeflate_result result;
    while (true) {
        // Each pass decompresses from the beginning, so the output of a pass that ran out of room
        // is worthless. On the first pass out is null.
        free(out);
        out = (uint8_t*)malloc(capacity);
        if (!out)
            log_alloc_failure("read_PacketStateData", __LINE__);
        passes++;
        result = libdeflate_zlib_decompress(decompressor, map_download.buffer,
                                            (size_t)map_download.size_received, out, capacity,
                                            &out_size);
        // Running out of room at the largest capacity is final and is reported as an error below.
        if (result != LIBDEFLATE_INSUFFICIENT_SPACE || capacity >= MAP_DOWNLOAD_VXL_MAX)
            break;
        capacity *= 2;
        if (capacity > MAP_DOWNLOAD_VXL_MAX)
            capacity = MAP_DOWNLOAD_VXL_MAX;
    }
    libdeflate_free_decompressor(decompressor);
    // Freed ahead of the result check, so success and failure both end the transfer.
    release_buffer();
    map_download.decompress_passes = passes;
    map_download.decompress_seconds = seconds_since(start);
    if (result != LIBDEFLATE_SUCCESS) {
        log_error("map data %s, keeping the previous map", deflate_error(result));
        free(out);
        return false;
    }
    map_download.decompressed_size = out_size;
    install_map(out, out_size);
    free(out);
    return true;
}
