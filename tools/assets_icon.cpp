// The desktop icon: a block of the game's ground (grass, dirt, stone) seen from above at an
// angle, with a gun sight over its corner. Drawn on a 256-unit grid scaled to the canvas,
// so every size is drawn sharp rather than shrunk.
#include "assets.h"

namespace {

const RasterColor OUTLINE = {0.05f, 0.05f, 0.07f, 0.9f};

RasterPoint at(RasterPoint o, RasterPoint u, RasterPoint v, float a, float b, float k)
{
    return {(o.x + u.x * a + v.x * b) * k, (o.y + u.y * a + v.y * b) * k};
}

// A face of the cube in 3 × 3 cells, o its corner and u, v its edges (256-unit grid); colour
// picks each cell's colour by row (0 at the face's top) and column.
template <typename Colour>
void face(Canvas& c, float k, RasterPoint o, RasterPoint u, RasterPoint v, Colour colour, float shade)
{
    for (int row = 0; row < 3; row++) {
        for (int col = 0; col < 3; col++) {
            float a0 = col / 3.0f, a1 = (col + 1) / 3.0f, b0 = row / 3.0f, b1 = (row + 1) / 3.0f;
            RasterShape cell = raster_polygon({at(o, u, v, a0, b0, k), at(o, u, v, a1, b0, k), at(o, u, v, a1, b1, k),
                                               at(o, u, v, a0, b1, k)});
            RasterColor base = raster_scale(colour(row, col), shade);
            // Seams slightly inside each cell, so the cells read as blocks at 48 pixels too.
            raster_fill(c, raster_grow(cell, 0.3f), raster_scale(base, 0.8f));
            raster_fill(c, raster_grow(cell, -2.2f * k), base);
        }
    }
}

} // namespace

void assets_draw_icon(Canvas& c)
{
    const float k = c.w / 256.0f;
    const RasterPoint top = {128, 22}, right = {230, 76}, mid = {128, 130}, left = {26, 76}, bottom = {128, 238},
                      right_low = {230, 184}, left_low = {26, 184};
    auto scaled = [k](RasterPoint p) { return RasterPoint{p.x * k, p.y * k}; };
    RasterShape outline = raster_polygon({scaled(top), scaled(right), scaled(right_low), scaled(bottom),
                                          scaled(left_low), scaled(left)});
    raster_fill(c, raster_grow(outline, 5 * k), OUTLINE);

    auto sub = [](RasterPoint a, RasterPoint b) { return RasterPoint{a.x - b.x, a.y - b.y}; };
    auto ground = [](int row, int col) {
        uint32_t tint = raster_hash((uint32_t)(row * 7 + col * 13 + 5)) % 9;
        float vary = 0.94f + tint * 0.015f;
        return raster_scale(raster_rgb(row == 0 ? 0x5da33c : row == 1 ? 0x86603a : 0x7a7c84), vary);
    };
    auto grass = [](int row, int col) {
        uint32_t tint = raster_hash((uint32_t)(row * 3 + col * 11 + 1)) % 9;
        return raster_scale(raster_rgb(0x6cb844), 0.94f + tint * 0.015f);
    };
    face(c, k, top, sub(right, top), sub(left, top), grass, 1.08f);
    face(c, k, left, sub(mid, left), sub(left_low, left), ground, 0.9f);
    face(c, k, mid, sub(right, mid), sub(bottom, mid), ground, 0.66f);

    // The sight: a ring with four ticks, outlined so it shows on every face.
    const float cx = 186 * k, cy = 184 * k, r = 40 * k, w = 9 * k;
    RasterShape sight = raster_ring(cx, cy, r, w);
    for (int i = 0; i < 4; i++) {
        float dx = i == 0 ? 1 : i == 1 ? -1 : 0, dy = i == 2 ? 1 : i == 3 ? -1 : 0;
        sight = raster_union(sight, raster_segment(cx + dx * (r - 20 * k), cy + dy * (r - 20 * k),
                                                   cx + dx * (r + 16 * k), cy + dy * (r + 16 * k), w));
    }
    raster_fill(c, raster_grow(sight, 4 * k), OUTLINE);
    raster_fill(c, sight, raster_rgb(0xf2f2f2));
    raster_fill(c, raster_circle(cx, cy, 6 * k), raster_rgb(0xe03a2a));
}
