#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <lodepng.h>
#include <vector>

#include "core/log.h"
#include "render/texture.h"

namespace {

void rgb(uint32_t c, int* r, int* g, int* b) {
    *r = c & 0xFF;
    *g = (c >> 8) & 0xFF;
    *b = (c >> 16) & 0xFF;
}

} // namespace

TEST(Palette, KnownColours) {
    struct Case {
        int shade, hue, r, g, b;
    };
    const Case cases[] = {
        {0, 1, 31, 0, 0}, {3, 1, 223, 0, 0}, {7, 1, 255, 223, 223}, {4, 0, 143, 143, 143}, {0, 0, 15, 15, 15},
        {7, 6, 223, 223, 255}, {3, 4, 0, 223, 0},
    };
    for (const Case& c : cases) {
        int r, g, b;
        rgb(palette_color(c.shade, c.hue), &r, &g, &b);
        EXPECT_EQ(r, c.r) << c.shade << "," << c.hue;
        EXPECT_EQ(g, c.g) << c.shade << "," << c.hue;
        EXPECT_EQ(b, c.b) << c.shade << "," << c.hue;
    }
}

TEST(Palette, TextureCellsAreSixBySixWithTransparentGaps) {
    uint8_t* pixels = texture_palette_pixels();
    auto px = [&](int x, int y) { return pixels + (y * 64 + x) * 4; };
    uint32_t colour = palette_color(3, 2);
    EXPECT_EQ(px(24, 16)[0], colour & 0xFF);
    EXPECT_EQ(px(29, 21)[3], 255);
    EXPECT_EQ(px(30, 16)[3], 0); // the 2-pixel gap
    EXPECT_EQ(px(24, 22)[3], 0);
    free(pixels);
}

TEST(FogTexture, BlackCentreWhiteCorners) {
    uint8_t* pixels = texture_fog_pixels();
    auto px = [&](int row, int col) { return pixels + (row * 512 + col) * 4; };
    EXPECT_EQ(px(256, 256)[0], 0);
    EXPECT_EQ(px(256, 256)[3], 255);
    for (auto [r, c] : {std::pair{0, 0}, {0, 511}, {511, 0}, {511, 511}}) {
        EXPECT_EQ(px(r, c)[0], 255);
        EXPECT_EQ(px(r, c)[3], 255);
    }
    // Radius 128 is half way.
    EXPECT_EQ(px(256, 384)[0], 127);
    free(pixels);
}

TEST(TextureResize, WithoutNpotGrowsToPowersOfTwoAndLogs) {
    char path[] = "/tmp/kestrava_texlog_XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    FILE* sink = fopen(path, "w");
    log_set_console(sink);

    Texture t = {100, 30, 0, static_cast<uint8_t*>(malloc(100 * 30 * 4))};
    for (int i = 0; i < 100 * 30 * 4; i++)
        t.pixels[i] = (uint8_t)(i / 4 % 100 * 2);
    texture_resize_pow2_with(&t, 0, false, 16384);
    EXPECT_EQ(t.width, 128);
    EXPECT_EQ(t.height, 32);

    // With the extension an image within the limit is left alone, silently.
    Texture kept = {100, 30, 0, static_cast<uint8_t*>(calloc(100 * 30, 4))};
    texture_resize_pow2_with(&kept, 0, true, 16384);
    EXPECT_EQ(kept.width, 100);
    // And one beyond the limit is capped.
    Texture big = {300, 20, 0, static_cast<uint8_t*>(calloc(300 * 20, 4))};
    texture_resize_pow2_with(&big, 0, true, 256);
    EXPECT_EQ(big.width, 256);
    EXPECT_EQ(big.height, 20);

    log_set_console(nullptr);
    fclose(sink);
    FILE* in = fopen(path, "r");
    char text[2048] = {};
    fread(text, 1, sizeof(text) - 1, in);
    fclose(in);
    unlink(path);
    EXPECT_NE(strstr(text, "texture original: 100:30 now: 128:32 limit: 16384"), nullptr) << text;
    EXPECT_EQ(strstr(text, "now: 100:30"), nullptr);
    EXPECT_NE(strstr(text, "texture original: 300:20 now: 256:20 limit: 256"), nullptr) << text;
    free(t.pixels);
    free(kept.pixels);
    free(big.pixels);
}

TEST(TextureResize, BilinearSamplesAndEdgeReads) {
    // 2 × 1 image: black then white; resampled to 4 × 1 the samples are at 0, 0.5, 1, 1.5.
    uint8_t src[8] = {0, 0, 0, 255, 200, 200, 200, 255};
    uint8_t* out = texture_resample(src, 2, 1, 4, 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[4], 100);
    EXPECT_EQ(out[8], 200);
    // The last column's right neighbour is past the end and reads the last pixel.
    EXPECT_EQ(out[12], 200);
    free(out);
}

// A small PNG whose header claims another size (the rest of the file is a 1 x 1 image).
static std::vector<unsigned char> png_claiming(unsigned width, unsigned height) {
    const unsigned char pixel[4] = {1, 2, 3, 255};
    unsigned char* png = nullptr;
    size_t size = 0;
    EXPECT_EQ(lodepng_encode32(&png, &size, pixel, 1, 1), 0u);
    std::vector<unsigned char> out(png, png + size);
    free(png);
    // IHDR follows the 8-byte signature: length, type, then width and height big-endian.
    for (int i = 0; i < 4; i++) {
        out[16 + i] = (unsigned char)(width >> (24 - 8 * i));
        out[20 + i] = (unsigned char)(height >> (24 - 8 * i));
    }
    lodepng_chunk_generate_crc(out.data() + 8);
    return out;
}

TEST(DecodePng, HeadersBeyondTheLargestImageAreRefusedBeforeDecoding) {
    struct Case {
        unsigned width, height;
        unsigned error;
    };
    const Case cases[] = {
        {30000, 30000, TEXTURE_ERROR_TOO_LARGE},
        {TEXTURE_IMAGE_MAX + 1, 1, TEXTURE_ERROR_TOO_LARGE},
        {1, TEXTURE_IMAGE_MAX + 1, TEXTURE_ERROR_TOO_LARGE},
        {0x7FFFFFFF, 0x7FFFFFFF, TEXTURE_ERROR_TOO_LARGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        std::vector<unsigned char> png = png_claiming(c.width, c.height);
        EXPECT_LT(png.size(), 100u);
        unsigned char* pixels = (unsigned char*)1;
        unsigned w = 0, h = 0;
        EXPECT_EQ(texture_decode_png(png.data(), png.size(), &pixels, &w, &h), c.error);
        EXPECT_EQ(pixels, nullptr);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
    // Within the limit the header's size is decoded as LodePNG decodes it: the real 1 x 1
    // image, or a failure for a header that does not match the data, never pixels then.
    std::vector<unsigned char> png = png_claiming(1, 1);
    unsigned char* pixels = nullptr;
    unsigned w = 0, h = 0;
    ASSERT_EQ(texture_decode_png(png.data(), png.size(), &pixels, &w, &h), 0u);
    EXPECT_EQ(w, 1u);
    EXPECT_EQ(pixels[2], 3);
    free(pixels);
    png = png_claiming(TEXTURE_IMAGE_MAX, TEXTURE_IMAGE_MAX);
    EXPECT_NE(texture_decode_png(png.data(), png.size(), &pixels, &w, &h), 0u);
    EXPECT_EQ(pixels, nullptr);
    const unsigned char junk[] = {1, 2, 3};
    EXPECT_NE(texture_decode_png(junk, sizeof(junk), &pixels, &w, &h), 0u);
    EXPECT_EQ(pixels, nullptr);
}
