// PNG images (the game's pictures and the news tiles): decoded, then resampled as for a GPU
// without non-power-of-two textures.
#include "fuzz_support.h"
#include "render/texture.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBlock file(data, size);
    unsigned char* pixels = nullptr;
    unsigned width = 7, height = 7;
    const unsigned error = texture_decode_png(file.bytes, file.size, &pixels, &width, &height);
    if (error) {
        FUZZ_REQUIRE(pixels == nullptr);
        if (error == TEXTURE_ERROR_TOO_LARGE)
            FUZZ_REQUIRE(width > TEXTURE_IMAGE_MAX || height > TEXTURE_IMAGE_MAX);
        return 0;
    }
    FUZZ_REQUIRE(pixels && width > 0 && height > 0 && width <= TEXTURE_IMAGE_MAX && height <= TEXTURE_IMAGE_MAX);
    // Every pixel is there: the sanitizer stops a read past the block.
    volatile unsigned char last = pixels[(size_t)width * height * 4 - 1];
    (void)last;
    Texture t{(int32_t)width, (int32_t)height, 0, pixels};
    texture_resize_pow2_with(&t, 64, false, 256);
    FUZZ_REQUIRE(t.width > 0 && t.width <= 256 && (t.width & (t.width - 1)) == 0);
    FUZZ_REQUIRE(t.height > 0 && t.height <= 256 && (t.height & (t.height - 1)) == 0);
    volatile unsigned char resized = t.pixels[(size_t)t.width * t.height * 4 - 1];
    (void)resized;
    free(t.pixels);
    return 0;
}
