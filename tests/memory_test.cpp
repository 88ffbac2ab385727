// The allocator settings the programs start with: a map store freed and decoded again
// reuses the memory it had instead of faulting in fresh pages.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <vector>

#include "core/memory.h"
#include "world/map.h"
#include "world/mapgen.h"

#include "network_helpers.h"

namespace {

long minor_faults() {
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

} // namespace

TEST(Memory, AMapDecodedAfterTheLastOneFreedReusesItsPages) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator takes no glibc settings";
#endif
    VoxelMap generated = {};
    mapgen_generate(&generated, 512, 512, 64, 1);
    const std::vector<uint8_t> vxl = encode_map(&generated);
    map_free(&generated);

    // Minor page faults of decoding the map again after freeing the one decoded before.
    auto redecode_faults = [&] {
        VoxelMap m = {};
        EXPECT_TRUE(map_create(&m, 512, 512, 64, vxl.data(), (uint32_t)vxl.size()));
        map_free(&m);
        const long before = minor_faults();
        EXPECT_TRUE(map_create(&m, 512, 512, 64, vxl.data(), (uint32_t)vxl.size()));
        map_free(&m);
        return minor_faults() - before;
    };
    // glibc's own thresholds: freed memory goes back and the next store faults it in.
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    const long handed_back = redecode_faults();
    memory_keep_freed();
    const long kept = redecode_faults();
    EXPECT_GT(handed_back, 200) << kept;
    EXPECT_LT(kept, handed_back / 10) << handed_back;
}
