// Small RGBA drawing kit for the asset tool: anti-aliased shapes built from signed
// distance functions, text through stb_truetype and PNG output through LodePNG.
// Every canvas, shape, mask and font owns its data; there is no global state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <stb_truetype.h>

// Straight (not premultiplied) alpha, every channel 0..1.
struct RasterColor {
    float r, g, b, a;
};

struct RasterPoint {
    float x, y;
};

// Pixel (x, y) covers [x, x + 1) x [y, y + 1); y grows downwards.
struct Canvas {
    int w = 0;
    int h = 0;
    std::vector<RasterColor> px;
};

// Signed distance in pixels (negative inside); the bounds limit the pixels visited.
struct RasterShape {
    std::function<float(float, float)> sdf;
    float x0, y0, x1, y1;
};

using RasterPaint = std::function<RasterColor(float, float)>;

enum RasterMode {
    RASTER_OVER,  // source over destination
    RASTER_ERASE, // removes destination alpha by coverage × paint alpha
};

// Coverage 0..1 per pixel, the same size as the canvas it is filled into.
struct RasterMask {
    int w = 0;
    int h = 0;
    std::vector<float> a;
};

struct RasterFont {
    std::vector<unsigned char> data;
    stbtt_fontinfo info{};
    bool ok = false;
};

RasterColor raster_rgb(uint32_t hex, float a = 1.0f);
RasterColor raster_grey(float v, float a = 1.0f);
RasterColor raster_mix(RasterColor a, RasterColor b, float t);
RasterColor raster_scale(RasterColor c, float k); // scales r, g, b

Canvas raster_canvas(int w, int h, RasterColor clear = {0, 0, 0, 0});

RasterShape raster_circle(float cx, float cy, float r);
RasterShape raster_ring(float cx, float cy, float r, float width);
// Arc of a ring between angles a0 < a1 (radians, atan2 of y-down offsets), round ends.
RasterShape raster_arc(float cx, float cy, float r, float width, float a0, float a1);
RasterShape raster_segment(float x0, float y0, float x1, float y1, float width);
RasterShape raster_rect(float x0, float y0, float x1, float y1);
RasterShape raster_round_rect(float x0, float y0, float x1, float y1, float radius);
RasterShape raster_polygon(const std::vector<RasterPoint>& pts);
RasterShape raster_star(float cx, float cy, float r_out, float r_in, int points, float rotation);

RasterShape raster_union(const RasterShape& a, const RasterShape& b);
RasterShape raster_intersect(const RasterShape& a, const RasterShape& b);
RasterShape raster_subtract(const RasterShape& a, const RasterShape& b);
RasterShape raster_grow(const RasterShape& a, float d);
RasterShape raster_translate(const RasterShape& a, float dx, float dy);
RasterShape raster_rotate(const RasterShape& a, float cx, float cy, float angle);

RasterPaint raster_solid(RasterColor c);
RasterPaint raster_linear(float x0, float y0, RasterColor c0, float x1, float y1, RasterColor c1);
RasterPaint raster_radial(float cx, float cy, float r0, RasterColor c0, float r1, RasterColor c1);

void raster_fill(Canvas& c, const RasterShape& s, const RasterPaint& p, RasterMode mode = RASTER_OVER);
void raster_fill(Canvas& c, const RasterShape& s, RasterColor col, RasterMode mode = RASTER_OVER);

bool raster_font_load(RasterFont& f, const std::string& path);
// Size is the pixel height from the font's ascent to its descent.
float raster_text_width(const RasterFont& f, const std::string& text, float size);
void raster_mask_text(RasterMask& m, const RasterFont& f, const std::string& text, float x,
                      float baseline, float size);
RasterMask raster_mask(int w, int h);
RasterMask raster_mask_grow(const RasterMask& m, float radius);
RasterMask raster_mask_shift(const RasterMask& m, int dx, int dy);
void raster_fill_mask(Canvas& c, const RasterMask& m, const RasterPaint& p,
                      RasterMode mode = RASTER_OVER);

// Draws src over dst with its top-left corner at (x, y).
void raster_blit(Canvas& dst, const Canvas& src, int x, int y);
// Draws src over dst scaled into the rectangle (x, y, w, h), averaging 4 × 4 samples a pixel.
void raster_blit_scaled(Canvas& dst, const Canvas& src, int x, int y, int w, int h);

uint32_t raster_hash(uint32_t x);

// Texels with alpha 0 are written as transparent black unless keep_clear_rgb is set, which
// keeps their colour for images sampled with linear filtering.
bool raster_save_png(const Canvas& c, const std::string& path, bool keep_clear_rgb = false);
bool raster_load_png(Canvas& c, const std::string& path);
