// VXL map files (a saved map, a cached download): decoded into the map store, then encoded
// again; the second decoding must give the same blocks.
#include <vector>

#include "fuzz_support.h"
#include "world/map.h"
#include "world_helpers.h"

namespace {

// Smaller than the game's 512 x 512 (the decoder is the same for every width, and a full map
// takes a tenth of a second each way), one whose columns are not one 64-bit word.
constexpr uint32_t SIZES[][3] = {{64, 64, 64}, {32, 32, 64}, {16, 48, 40}};

void check_lists(const VoxelMap& m) {
    const uint32_t across = (m.width + 15) / 16, down = (m.height + 15) / 16;
    for (uint32_t i = 0; i < across * down; i++) {
        const ColorList& list = m.color_lists[i];
        FUZZ_REQUIRE(list.count <= list.capacity);
        for (uint32_t k = 0; k < list.count; k++) {
            const uint32_t key = list.entries[k].key;
            const uint32_t z = key & 0xFF, x = key >> 8 & 0xFFF, y = key >> 20;
            FUZZ_REQUIRE(x < m.width && y < m.height && z < m.depth);
            FUZZ_REQUIRE(x / 16 + y / 16 * across == i);
            FUZZ_REQUIRE(k == 0 || list.entries[k - 1].key < key);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const uint32_t* dims = SIZES[data[0] % 3];
    FuzzBlock file(data + 1, size - 1);
    VoxelMap map{};
    // An empty file still gives a map (every column solid), as a missing one must not.
    const uint8_t none = 0;
    map_create(&map, dims[0], dims[1], dims[2], file.bytes ? file.bytes : &none, (uint32_t)file.size);
    check_lists(map);
    const std::vector<uint8_t> again = encode_map(&map);
    VoxelMap copy{};
    FUZZ_REQUIRE(map_create(&copy, dims[0], dims[1], dims[2], again.data(), (uint32_t)again.size()) == 1);
    check_lists(copy);
    const size_t words = (size_t)dims[0] * dims[1] * dims[2] / 32;
    FUZZ_REQUIRE(memcmp(map.solid_bits, copy.solid_bits, words * 4) == 0);
    map_free(&copy);
    map_free(&map);
    return 0;
}
