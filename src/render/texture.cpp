/*
 * Prepares RGBA pixel buffers of four bytes a pixel on the CPU: it decodes PNG data, scales images
 * to fit a size limit and paints two fixed images, a colour palette and a radial gradient.
 * Resizing first picks the target size, then resamples into a new buffer and swaps that into the
 * texture. The buffers come from the C heap, and the functions that return one hand it to the
 * caller to free.
 */
#include "render/texture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <lodepng.h>

#include "core/log.h"

// Channel 0 goes in the lowest byte and the top byte stays 0. Channels present in the hue brighten
// first, then the absent ones rise and wash it towards white: for hue 1, shade 3 gives 223, 0, 0,
// while shade 7 gives 479 clamped to 255, and 223 for the other two.
uint32_t palette_color(int shade, int hue) {
    static const int base[8][3] = {
        {15, 15, 15}, {31, 0, 0}, {31, 15, 0}, {31, 31, 0}, {0, 31, 0}, {0, 31, 31}, {0, 0, 31}, {31, 0, 31},
    };
    uint32_t packed = 0;
    for (int c = 0; c < 3; c++) {
        int b = base[hue & 7][c];
        int value;
        if (b > 0)
            value = b + shade * (b + 1) * 2;
        else
            value = shade <= 3 ? 0 : shade * 64 - 225;
        packed |= (uint32_t)std::min(value, 255) << (8 * c);
    }
    return packed;
}

unsigned texture_decode_png(const unsigned char* data, size_t size, unsigned char** pixels, unsigned* width,
                            unsigned* height) {
    *pixels = nullptr;
    *width = *height = 0;
    LodePNGState state;
    lodepng_state_init(&state);
    unsigned error = lodepng_inspect(width, height, &state, data, size);
    lodepng_state_cleanup(&state);
    if (error)
        return error;
    // The size comes from the header alone, so an oversized image is refused before memory for its
    // pixels is allocated.
    if (*width > TEXTURE_IMAGE_MAX || *height > TEXTURE_IMAGE_MAX)
        return TEXTURE_ERROR_TOO_LARGE;
    error = lodepng_decode32(pixels, width, height, data, size);
    if (error) {
        free(*pixels);
        *pixels = nullptr;
    }
    return error;
}

static int next_pow2(int v) {
    int p = 1;
    // Stopping at 2^30 keeps the shift from overflowing an int; zero or negative sizes give 1.
    while (p < v && p < (1 << 30))
        p <<= 1;
    return p;
}

// The limit is applied after rounding and to each side separately, so proportions can change: 300
// x 100 with limit 256 becomes 512 x 128, then 256 x 128.
void texture_pow2_target(int width, int height, int limit, bool npot, int* new_width, int* new_height) {
    int w, h;
    if (npot) {
        w = width;
        h = height;
    } else {
        w = next_pow2(width);
        h = next_pow2(height);
    }
    *new_width = std::min(w, limit);
    *new_height = std::min(h, limit);
}

uint8_t* texture_resample(const uint8_t* pixels, int width, int height, int new_width, int new_height) {
    auto* out = static_cast<uint8_t*>(malloc((size_t)new_width * new_height * 4));
    if (!out)
        log_alloc_failure("texture_resize_pow2", __LINE__);
    size_t total = (size_t)width * height;
    // Indices past the end read the last pixel; the right neighbour of the last column is
    // the first pixel of the next row.
    auto at = [&](size_t i, int c) { return (float)pixels[std::min(i, total - 1) * 4 + c]; };
    for (int y = 0; y < new_height; y++) {
        float sy = (float)y / new_height * height;
        int iy = (int)sy;
        float fy = sy - iy;
        for (int x = 0; x < new_width; x++) {
            // Widening 3 pixels to 4 puts x = 2 at 1.5, an even blend of pixels 1 and 2.
            float sx = (float)x / new_width * width;
            int ix = (int)sx;
            float fx = sx - ix;
            size_t i = (size_t)iy * width + ix;
            for (int c = 0; c < 4; c++) {
                float v = (1 - fy) * (1 - fx) * at(i, c) + (1 - fy) * fx * at(i + 1, c) +
                          fy * fx * at(i + width + 1, c) + fy * (1 - fx) * at(i + width, c);
                out[((size_t)y * new_width + x) * 4 + c] = (uint8_t)v;
            }
        }
    }
    return out;
}

void texture_resize_pow2_with(Texture* texture, int min_limit, bool npot, int max_size) {
    if (!texture->pixels || texture->width <= 0 || texture->height <= 0)
        return;
    int limit = std::max(max_size, min_limit);
    int w, h;
    if (npot && texture->width <= limit && texture->height <= limit)
        return;
    texture_pow2_target(texture->width, texture->height, limit, npot, &w, &h);
    if (w == texture->width && h == texture->height)
        return;
    log_info("texture original: %i:%i now: %i:%i limit: %i", texture->width, texture->height, w, h, limit);
    uint8_t* resized = texture_resample(texture->pixels, texture->width, texture->height, w, h);
    // The old buffer is released only after resampling has read it; copies of the old pointer are
    // invalid from here.
    free(texture->pixels);
    texture->pixels = resized;
    texture->width = w;
    texture->height = h;
}

uint8_t* texture_palette_pixels() {
    // Zeroed memory leaves the two-pixel gaps between the 6 x 6 swatches transparent. Shade picks
    // the column and hue the row, in steps of 8.
    auto* pixels = static_cast<uint8_t*>(calloc(64 * 64, 4));
    if (!pixels)
        log_alloc_failure("texture_init", __LINE__);
    for (int h = 0; h < 8; h++) {
        for (int s = 0; s < 8; s++) {
            uint32_t colour = palette_color(s, h) | 0xFF000000u;
            for (int y = 0; y < 6; y++)
                for (int x = 0; x < 6; x++)
                    memcpy(pixels + ((8 * h + y) * 64 + 8 * s + x) * 4, &colour, 4);
        }
    }
    return pixels;
}

uint8_t* texture_fog_pixels() {
    auto* pixels = static_cast<uint8_t*>(malloc(512 * 512 * 4));
    if (!pixels)
        log_alloc_failure("texture_init", __LINE__);
    for (int i = -256; i < 256; i++) {
        for (int j = -256; j < 256; j++) {
            // Distance 128 from the centre gives 127, and 256 or more gives 255, so the corners
            // are white.
            float d = sqrtf((float)(i * i + j * j)) / 512.0f * 2.0f * 255.0f;
            uint8_t grey = d < 255 ? (uint8_t)d : 255;
            uint8_t* p = pixels + ((i + 256) * 512 + (j + 256)) * 4;
            p[0] = p[1] = p[2] = grey;
            p[3] = 255;
        }
    }
    return pixels;
}
