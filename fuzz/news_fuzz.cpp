// The news body: a JSON array of tiles with captions, links and base64 PNG images.
#include <cmath>

#include "fuzz_support.h"
#include "net/serverlist.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_quiet_log();
    return 0;
}

// Parses one body into a fixed array, checks the tiles counted as filled, then releases them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBlock body(data, size);
    NewsItem items[NEWS_MAX];
    const int count = news_parse((const char*)body.bytes, body.size, items, NEWS_MAX);
    FUZZ_REQUIRE(count >= 0 && count <= NEWS_MAX);
    for (int i = 0; i < count; i++) {
        const NewsItem& n = items[i];
        FUZZ_REQUIRE(fuzz_terminated(n.caption, sizeof(n.caption)));
        FUZZ_REQUIRE(fuzz_terminated(n.url, sizeof(n.url)));
        FUZZ_REQUIRE(std::isfinite(n.tile_size) && n.tile_size >= 0 && n.tile_size <= 4);
        // Parsing leaves an image as pixels in memory; no texture may be set yet.
        FUZZ_REQUIRE(!n.texture);
        if (n.pixels) {
            FUZZ_REQUIRE(n.width > 0 && n.width <= NEWS_IMAGE_MAX && n.height > 0 && n.height <= NEWS_IMAGE_MAX);
            // Reads the last byte of four per pixel, index 23 for a 2 by 3 image, so a block too
            // short for its stated size is caught. Volatile keeps the otherwise unused read.
            volatile uint8_t last = n.pixels[(size_t)n.width * n.height * 4 - 1];
            (void)last;
        } else {
            FUZZ_REQUIRE(n.width == 0 && n.height == 0);
        }
    }
    // Comes after the loop, which still reads the pixels.
    news_free(items, count);
    return 0;
}
