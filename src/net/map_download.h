// Map download: collects the zlib-compressed VXL stream that follows a map start, looks the
// announced map up in the cache/ folder, and replaces the map store's contents when the
// transfer ends. Main-thread state, written by the network handlers, read by the HUD.
#pragma once

#include <cstddef>
#include <cstdint>

// Caps against a hostile server: the largest 512 x 512 x 64 VXL stays well under 100 MiB
// (a colour and a span header per block of every column), and a zlib stream of it is no
// larger than the data plus a few bytes per stored block.
constexpr size_t MAP_DOWNLOAD_STREAM_MAX = 128u << 20;
constexpr size_t MAP_DOWNLOAD_VXL_MAX = 128u << 20;

struct MapDownload {
    uint8_t* buffer;        // compressed stream received so far, null when idle
    size_t capacity;
    int32_t size_received;  // bytes appended so far
    uint32_t expected_size; // as announced; an estimate, never waited for
    bool loading;           // the HUD shows the loading screen
    bool cached;            // the current map came from the cache
    bool failed;            // the stream was refused; the previous map stays
    // Figures of the last finished transfer.
    int decompress_passes;
    size_t decompressed_size;
    double decompress_seconds;
    double decode_seconds;
};

extern MapDownload map_download;

// Handlers of the map start and map chunk messages.
void map_download_start(const uint8_t* data, size_t length);
void map_download_chunk(const uint8_t* data, size_t length);
// Called by the state message's handler after it has applied the match state. Returns true
// when a new map is in place (decoded, or taken from the cache).
bool map_download_finish();

// "%02X%02X%02X%02X.vxl" of the CRC's little-endian bytes in the downloaded maps' folder
// ("cache/" in a game folder). size of at least 20 there, PATH_MAX for any folder.
void map_download_cache_name(uint32_t crc, char* out, size_t size);
