// Writes a generated 512 x 512 x 64 world as a VXL file.
// Usage: kestrava-mapgen [seed] [output.vxl]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "world/map.h"
#include "world/mapgen.h"

int main(int argc, char** argv) {
    // A leading dash is refused here, so a negative seed and an option such as --help both end in
    // the usage text and exit status 2.
    if (argc > 3 || (argc > 1 && argv[1][0] == '-')) {
        fprintf(stderr, "usage: %s [seed] [output.vxl]\n", argv[0]);
        return 2;
    }
    char* end = nullptr;
    // Base 0 lets strtoul take decimal, 0x hexadecimal and leading-zero octal, so 010 means seed
    // 8.
    unsigned long seed = argc > 1 ? strtoul(argv[1], &end, 0) : 1;
    // The whole argument must be consumed: 12x leaves end on the x, and an empty argument leaves
    // end at its start.
    if (argc > 1 && (*end != '\0' || end == argv[1])) {
        fprintf(stderr, "seed must be a number: %s\n", argv[1]);
        return 2;
    }
    const char* path = argc > 2 ? argv[2] : "generated.vxl";

    auto start = std::chrono::steady_clock::now();
    VoxelMap map = {};
    mapgen_generate(&map, 512, 512, 64, (uint32_t)seed);
    auto generated = std::chrono::steady_clock::now();
    uint32_t size = map_write_file(&map, path);
    auto written = std::chrono::steady_clock::now();
    // Released before the size test so that the failure return needs no second call.
    map_free(&map);
    if (size == 0) {
        fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    printf("%s: seed %lu, %u bytes (generated in %.1f ms, encoded in %.1f ms)\n", path, seed, size,
           ms(start, generated), ms(generated, written));
    return 0;
}
