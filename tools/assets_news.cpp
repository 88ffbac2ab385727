// The pictures of the local server's news tiles: joining it, hosting a LAN game, and the
// version. Tiles are shown one tile height high, the first one two heights wide.
#include <cmath>

#include "assets.h"

namespace {

const RasterColor WHITE = {1, 1, 1, 1};

void text(Canvas& c, const RasterFont& font, const char* s, float size, float baseline, RasterColor color)
{
    RasterMask m = raster_mask(c.w, c.h);
    float x = (c.w - raster_text_width(font, s, size)) / 2;
    raster_mask_text(m, font, s, x, baseline, size);
    raster_fill_mask(c, raster_mask_shift(raster_mask_grow(m, 1.5f), 2, 2), raster_solid({0, 0, 0, 0.55f}));
    raster_fill_mask(c, m, raster_solid(color));
}

// A cube drawn as three shaded faces, (x, y) its top corner, s its edge on screen.
void cube(Canvas& c, float x, float y, float s, uint32_t rgb)
{
    RasterColor base = raster_rgb(rgb);
    RasterPoint top = {x, y}, r = {x + s, y + s * 0.5f}, l = {x - s, y + s * 0.5f}, m = {x, y + s},
                rb = {x + s, y + s * 1.5f}, lb = {x - s, y + s * 1.5f}, b = {x, y + s * 2};
    raster_fill(c, raster_polygon({top, r, m, l}), base);
    raster_fill(c, raster_polygon({l, m, b, lb}), raster_scale(base, 0.72f));
    raster_fill(c, raster_polygon({m, r, rb, b}), raster_scale(base, 0.5f));
}

} // namespace

void assets_draw_news_join(Canvas& c, const RasterFont& font)
{
    raster_fill(c, raster_rect(0, 0, c.w, c.h), raster_linear(0, 0, raster_rgb(0x2f6fc0), 0, c.h, raster_rgb(0xa9d3f0)));
    // Block hills along the bottom.
    for (int i = 0; i < c.w / 16; i++) {
        float h = 30 + 12 * std::sin(i * 0.6f) + 8 * std::sin(i * 1.7f + 1);
        float top = std::floor((c.h - h) / 8) * 8;
        raster_fill(c, raster_rect(i * 16, top, i * 16 + 16, c.h), raster_rgb(i % 2 ? 0x4f8a3a : 0x5a9842));
        raster_fill(c, raster_rect(i * 16, top, i * 16 + 16, top + 4), raster_rgb(0x79b85a));
    }
    // The two teams' intel on their hills.
    cube(c, 28, 52, 10, 0x3060e0);
    cube(c, c.w - 28.0f, 52, 10, 0x40b040);
    text(c, font, "PLAY NOW", 32, 44, WHITE);
}

void assets_draw_news_lan(Canvas& c, const RasterFont& font)
{
    raster_fill(c, raster_rect(0, 0, c.w, c.h), raster_linear(0, 0, raster_rgb(0x1d2433), 0, c.h, raster_rgb(0x33415c)));
    // Three computers on one cable.
    const float xs[] = {24, 64, 104};
    raster_fill(c, raster_segment(20, 96, 108, 96, 3), raster_rgb(0xf0c040));
    for (float x : xs) {
        raster_fill(c, raster_segment(x, 70, x, 96, 3), raster_rgb(0xf0c040));
        raster_fill(c, raster_round_rect(x - 16, 34, x + 16, 62, 3), raster_grey(0.85f));
        raster_fill(c, raster_rect(x - 13, 37, x + 13, 58), raster_rgb(0x3f86d8));
        raster_fill(c, raster_rect(x - 6, 62, x + 6, 70), raster_grey(0.6f));
    }
    text(c, font, "LAN", 30, 28, WHITE);
}

void assets_draw_news_version(Canvas& c, const RasterFont& font)
{
    raster_fill(c, raster_rect(0, 0, c.w, c.h), raster_radial(c.w / 2.0f, c.h / 2.0f, 10, raster_rgb(0x3a3f4a), 90, raster_rgb(0x15171c)));
    cube(c, c.w / 2.0f, 18, 26, 0xd89a3f);
    text(c, font, "v" KESTRAVA_VERSION, 28, 116, raster_rgb(0xfff4c4));
}
