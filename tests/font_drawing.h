// Text drawn on the CPU from the font's own baked bitmap, to compare a screenshot of the real
// client with: what the font draws, pixel for pixel, where the client put the text.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "client_helpers.h"
#include "ui/font.h"

namespace font_drawing {

// The baked bitmap of the last bake, caught on its way to the texture.
inline std::vector<uint8_t> atlas;
inline int atlas_width = 0;

// Coverage (0 to 1) of every pixel of a width × height window, rows from the top, by the
// text laid out by the font at (x, y) (pixels, y up) in the terminal face at size, read
// straight from the font's baked bitmap.
inline std::vector<float> coverage(const char* text, float x, float y, float size, int width, int height) {
    static bool fonts_read = false;
    if (!fonts_read) {
        char here[4096];
        EXPECT_NE(getcwd(here, sizeof(here)), nullptr);
        EXPECT_EQ(chdir(KESTRAVA_GAME_DIR), 0);
        font_init();
        EXPECT_EQ(chdir(here), 0);
        fonts_read = true;
    }
    font_backend = {[] { return 16384; },
                    [](const uint8_t* bitmap, int w, int h) {
                        atlas.assign(bitmap, bitmap + (size_t)w * (size_t)h);
                        atlas_width = w;
                        return 1u;
                    },
                    nullptr};
    font_reset();
    font_select(FONT_TERMINAL);
    const FontEntry* entry = font_find(size);
    font_select(FONT_FIXEDSYS);
    std::vector<float> cover((size_t)width * (size_t)height, 0.0f);
    if (!entry)
        return cover;
    std::vector<int16_t> pos(12 * FONT_BUFFER_GLYPHS), tex(12 * FONT_BUFFER_GLYPHS);
    FontPen pen;
    font_pen_start(&pen, x, y, size);
    const char* p = text;
    int n = font_layout(entry, &pen, &p, pos.data(), tex.data(), FONT_BUFFER_GLYPHS);
    const float to_texel_x = entry->width / FONT_TEXCOORD_SCALE, to_texel_y = entry->height / FONT_TEXCOORD_SCALE;
    for (int g = 0; g < n; g++) {
        const int16_t* v = &pos[g * 12];
        const int16_t* t = &tex[g * 12];
        // Vertex 0 is the bottom-left corner with the texel row under the glyph's box,
        // vertex 2 the top-right one.
        const int x0 = v[0], y0 = v[1], x1 = v[4], y1 = v[5];
        const int s0 = (int)(t[0] * to_texel_x), t1 = (int)(t[1] * to_texel_y);
        for (int gy = y0; gy < y1; gy++)
            for (int gx = x0; gx < x1; gx++) {
                if (gx < 0 || gx >= width || gy < 0 || gy >= height)
                    continue;
                const uint8_t a = atlas[(size_t)(t1 - 1 - (gy - y0)) * (size_t)atlas_width + (size_t)(s0 + gx - x0)];
                float& c = cover[(size_t)(height - 1 - gy) * (size_t)width + (size_t)gx];
                c = std::max(c, a / 255.0f);
            }
    }
    return cover;
}

// Pixels of the image, in the rectangle around the text's ink and margin pixels more on
// each side, that differ from the text drawn in white with the HUD's shadow (black at 0.8,
// one pixel right and down) on a plain background of that colour.
inline int differing_pixels(const client_helpers::Image& image, const char* text, float x, float y, float size,
                            const unsigned char background[3], int margin = 3) {
    const int w = (int)image.width, h = (int)image.height;
    std::vector<float> ink = coverage(text, x, y, size, w, h);
    std::vector<float> shadow = coverage(text, x + 1, y - 1, size, w, h);
    int left = w, right = -1, top = h, bottom = -1;
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++)
            if (ink[(size_t)r * w + c] > 0 || shadow[(size_t)r * w + c] > 0) {
                left = std::min(left, c), right = std::max(right, c);
                top = std::min(top, r), bottom = std::max(bottom, r);
            }
    int differ = 0;
    for (int r = std::max(0, top - margin); r <= std::min(h - 1, bottom + margin); r++)
        for (int c = std::max(0, left - margin); c <= std::min(w - 1, right + margin); c++) {
            const float a = ink[(size_t)r * w + c], d = 0.8f * shadow[(size_t)r * w + c];
            const unsigned char* px = image.at(c, r);
            for (int k = 0; k < 3; k++) {
                const float expected = (background[k] * (1 - d)) * (1 - a) + 255 * a;
                if (fabsf(px[k] - expected) > 12) {
                    differ++;
                    break;
                }
            }
        }
    return differ;
}

// The font back as the client's own tests found it: no backend, nothing baked.
inline void release() {
    font_backend = {};
    font_reset();
}

} // namespace font_drawing
