// The map download: a map start (looked up in the cache), map chunks, then the match state
// that ends the transfer with decompression and decoding. An input is the start's length and
// payload, a mode byte, then either chunks as sent (length, bytes) or, with mode bit 0, a VXL
// body that the harness compresses itself and cuts into chunks, so that the decoder behind the
// decompression is reached too.
#include <libdeflate.h>

#include <shared_mutex>
#include <vector>

#include "core/packets.h"
#include "fuzz_support.h"
#include "net/map_download.h"
#include "net/network.h"
#include "world/map.h"

namespace {

int rebuilds = 0;
libdeflate_compressor* compressor;

// The map in the cache under the name a start with CRC 0x0D0C0B0A asks for.
void write_cached_map() {
    VoxelMap m{};
    map_create(&m, 512, 512, 64, nullptr, 0);
    map_set(&m, 10, 10, 40, 0x112233);
    char path[32];
    map_download_cache_name(0x0D0C0B0A, path, sizeof(path));
    if (!map_write_file(&m, path))
        abort();
    map_free(&m);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_quiet_log();
    fuzz_enter_temp_folder();
    write_cached_map();
    network_hooks.chunk_rebuild_all = [] { rebuilds++; };
    map_create(&map_world, 512, 512, 64, nullptr, 0);
    compressor = libdeflate_alloc_compressor(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in{data, size};
    FuzzBlock start(in.take(in.byte()));
    const uint8_t mode = in.byte();
    const uint32_t generation = map_world.generation;
    const int rebuilds_before = rebuilds;
    map_download_start(start.bytes, start.size);
    // A start that was read and found its map in the cache (the flag alone may be left from
    // an earlier transfer).
    const bool from_cache = map_download.buffer && map_download.cached;
    if (mode & 1) {
        const std::string vxl = in.take(size);
        std::vector<uint8_t> stream(libdeflate_zlib_compress_bound(compressor, vxl.size()));
        stream.resize(libdeflate_zlib_compress(compressor, vxl.data(), vxl.size(), stream.data(), stream.size()));
        const size_t piece = 1 + (mode >> 1) * 97;
        for (size_t at = 0; at < stream.size(); at += piece) {
            FuzzBlock chunk(stream.data() + at, std::min(piece, stream.size() - at));
            map_download_chunk(chunk.bytes, chunk.size);
        }
    } else {
        while (!in.done()) {
            FuzzBlock chunk(in.take(in.length()));
            map_download_chunk(chunk.bytes, chunk.size);
        }
    }
    if (map_download.buffer)
        FUZZ_REQUIRE(map_download.size_received >= 0 && (size_t)map_download.size_received <= map_download.capacity);
    const bool replaced = map_download_finish();
    FUZZ_REQUIRE(map_download.buffer == nullptr);
    FUZZ_REQUIRE(map_world.width == 512 && map_world.height == 512 && map_world.depth == 64 && map_world.solid_bits);
    if (replaced) {
        FUZZ_REQUIRE(map_world.generation != generation);
        FUZZ_REQUIRE(rebuilds > rebuilds_before);
    } else {
        // The previous map stays.
        FUZZ_REQUIRE(!from_cache);
        FUZZ_REQUIRE(map_world.generation == generation);
    }
    return 0;
}
