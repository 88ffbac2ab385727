/*
 * Draws antialiased images in floating point by pairing distance functions with paints. Shape
 * builders capture their inputs by value in a closure and give it a bounding box; the combinators
 * wrap such closures and adjust the box. A fill samples the closure at pixel centres, turns
 * distance into coverage and hands it with the paint colour to one blend step, which mask fills
 * and blits share. Text goes into a coverage mask first, which can be grown or shifted before it
 * is filled. A font has to load successfully before it yields any text.
 */
#include "raster.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <lodepng.h>

static const float RASTER_PI = 3.14159265358979f;

static float clampf(float v, float lo, float hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

RasterColor raster_rgb(uint32_t hex, float a)
{
    // 0xFF8000 becomes r = 1, g = 128 / 255 = 0.502 and b = 0.
    return {((hex >> 16) & 0xFF) / 255.0f, ((hex >> 8) & 0xFF) / 255.0f, (hex & 0xFF) / 255.0f, a};
}

RasterColor raster_grey(float v, float a)
{
    return {v, v, v, a};
}

// Leaves t unclamped, so values outside 0..1 extrapolate; the gradient paints clamp it before
// calling.
RasterColor raster_mix(RasterColor a, RasterColor b, float t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

RasterColor raster_scale(RasterColor c, float k)
{
    // Brightening saturates: 0.8 scaled by 1.5 gives 1, not 1.2. Alpha passes through unchanged.
    return {clampf(c.r * k, 0, 1), clampf(c.g * k, 0, 1), clampf(c.b * k, 0, 1), c.a};
}

Canvas raster_canvas(int w, int h, RasterColor clear)
{
    Canvas c;
    c.w = w;
    c.h = h;
    c.px.assign(static_cast<size_t>(w) * h, clear);
    return c;
}

RasterShape raster_circle(float cx, float cy, float r)
{
    return {[=](float x, float y) { return std::hypot(x - cx, y - cy) - r; }, cx - r, cy - r, cx + r, cy + r};
}

RasterShape raster_ring(float cx, float cy, float r, float width)
{
    float o = r + width / 2;
    // The width straddles r: with r = 10 and width = 4 the ring covers radii 8 to 12, which is why
    // the box reaches out to 12.
    return {[=](float x, float y) { return std::fabs(std::hypot(x - cx, y - cy) - r) - width / 2; },
            cx - o, cy - o, cx + o, cy + o};
}

RasterShape raster_arc(float cx, float cy, float r, float width, float a0, float a1)
{
    float ex0 = cx + r * std::cos(a0), ey0 = cy + r * std::sin(a0);
    float ex1 = cx + r * std::cos(a1), ey1 = cy + r * std::sin(a1);
    // The box encloses the full ring whatever the sweep, which is loose for short arcs but leaves
    // room for both end caps.
    float o = r + width / 2;
    return {[=](float x, float y) {
                float t = std::atan2(y - cy, x - cx);
                // atan2 returns -pi..pi, so the angle is moved into the turn that starts at a0 and
                // one comparison with a1 then decides. For a0 = 3 and a1 = 4, a raw -2.5 becomes
                // 3.78 and lies on the arc.
                while (t < a0)
                    t += 2 * RASTER_PI;
                while (t >= a0 + 2 * RASTER_PI)
                    t -= 2 * RASTER_PI;
                if (t <= a1)
                    return std::fabs(std::hypot(x - cx, y - cy) - r) - width / 2;
                // Beyond the sweep the nearest part of the centre line is one of its two ends, and
                // distance to a point gives the round cap.
                return std::min(std::hypot(x - ex0, y - ey0), std::hypot(x - ex1, y - ey1)) - width / 2;
            },
            cx - o, cy - o, cx + o, cy + o};
}

RasterShape raster_segment(float x0, float y0, float x1, float y1, float width)
{
    float hw = width / 2;
    return {[=](float x, float y) {
                float ex = x1 - x0, ey = y1 - y0;
                float wx = x - x0, wy = y - y0;
                float len2 = ex * ex + ey * ey;
                // Clamping the projection keeps the nearest point between the ends. A zero-length
                // segment uses t = 0 and draws a dot instead of dividing by zero.
                float t = len2 > 0 ? clampf((wx * ex + wy * ey) / len2, 0, 1) : 0;
                return std::hypot(wx - ex * t, wy - ey * t) - hw;
            },
            std::min(x0, x1) - hw, std::min(y0, y1) - hw, std::max(x0, x1) + hw, std::max(y0, y1) + hw};
}

RasterShape raster_round_rect(float x0, float y0, float x1, float y1, float radius)
{
    float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    // Half extents of the inner box left after taking the radius off each side; a radius up to
    // half the shorter side keeps them from going negative.
    float bx = (x1 - x0) / 2 - radius, by = (y1 - y0) / 2 - radius;
    return {[=](float x, float y) {
                float qx = std::fabs(x - cx) - bx, qy = std::fabs(y - cy) - by;
                float out = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
                // Outside the inner box the first term is the distance and the second is 0; inside
                // it the roles swap. For a 10 x 10 rectangle with radius 2, the centre has qx = qy
                // = -3, so the result is 0 - 3 - 2 = -5.
                return out + std::min(std::max(qx, qy), 0.0f) - radius;
            },
            x0, y0, x1, y1};
}

RasterShape raster_rect(float x0, float y0, float x1, float y1)
{
    return raster_round_rect(x0, y0, x1, y1, 0);
}

// Needs at least one point, since the distance search starts from pts[0]. The outline closes
// itself, because the first edge tested joins the last point to the first.
RasterShape raster_polygon(const std::vector<RasterPoint>& pts)
{
    RasterShape s;
    s.x0 = s.y0 = 1e9f;
    s.x1 = s.y1 = -1e9f;
    for (const RasterPoint& p : pts) {
        s.x0 = std::min(s.x0, p.x);
        s.y0 = std::min(s.y0, p.y);
        s.x1 = std::max(s.x1, p.x);
        s.y1 = std::max(s.y1, p.y);
    }
    s.sdf = [pts](float x, float y) {
        size_t n = pts.size();
        float d = (x - pts[0].x) * (x - pts[0].x) + (y - pts[0].y) * (y - pts[0].y);
        float sign = 1;
        for (size_t i = 0, j = n - 1; i < n; j = i, i++) {
            float ex = pts[j].x - pts[i].x, ey = pts[j].y - pts[i].y;
            float wx = x - pts[i].x, wy = y - pts[i].y;
            float len2 = ex * ex + ey * ey;
            float t = len2 > 0 ? clampf((wx * ex + wy * ey) / len2, 0, 1) : 0;
            float bx = wx - ex * t, by = wy - ey * t;
            // Squared distances are compared so that a single square root at the end is enough.
            d = std::min(d, bx * bx + by * by);
            // Flips the sign for each edge that a horizontal ray from the point crosses; an odd
            // count leaves it negative, meaning inside. Pairing >= with < counts a vertex shared
            // by two edges once. Where an outline crosses itself, doubly enclosed areas count as
            // outside.
            bool c1 = y >= pts[i].y, c2 = y < pts[j].y, c3 = ex * wy > ey * wx;
            if ((c1 && c2 && c3) || (!c1 && !c2 && !c3))
                sign = -sign;
        }
        return sign * std::sqrt(d);
    };
    return s;
}

RasterShape raster_star(float cx, float cy, float r_out, float r_in, int points, float rotation)
{
    std::vector<RasterPoint> pts;
    for (int i = 0; i < points * 2; i++) {
        // Subtracting a quarter turn points the first tip upwards, as y grows downwards. Five
        // points give ten vertices 36 degrees apart, with even indices on the outer radius.
        float a = rotation - RASTER_PI / 2 + i * RASTER_PI / points;
        float r = (i % 2) ? r_in : r_out;
        pts.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return raster_polygon(pts);
}

RasterShape raster_union(const RasterShape& a, const RasterShape& b)
{
    auto fa = a.sdf, fb = b.sdf;
    return {[=](float x, float y) { return std::min(fa(x, y), fb(x, y)); }, std::min(a.x0, b.x0),
            std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// Taking the maximum can understate the distance beyond a corner, so growing the result may keep
// that corner sharp instead of rounding it. Boxes far apart come out inverted, and the fill loops
// then visit nothing.
RasterShape raster_intersect(const RasterShape& a, const RasterShape& b)
{
    auto fa = a.sdf, fb = b.sdf;
    return {[=](float x, float y) { return std::max(fa(x, y), fb(x, y)); }, std::max(a.x0, b.x0),
            std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

RasterShape raster_subtract(const RasterShape& a, const RasterShape& b)
{
    auto fa = a.sdf, fb = b.sdf;
    // Negating b swaps its inside and outside, leaving the part of a that b does not cover. That
    // part cannot extend past a, so a's box still holds.
    return {[=](float x, float y) { return std::max(fa(x, y), -fb(x, y)); }, a.x0, a.y0, a.x1, a.y1};
}

RasterShape raster_grow(const RasterShape& a, float d)
{
    auto fa = a.sdf;
    // Lowering every distance by d moves the edge outwards by d pixels; a negative d shrinks the
    // shape and its box.
    return {[=](float x, float y) { return fa(x, y) - d; }, a.x0 - d, a.y0 - d, a.x1 + d, a.y1 + d};
}

RasterShape raster_translate(const RasterShape& a, float dx, float dy)
{
    auto fa = a.sdf;
    // The sample point moves back by the offset while the box moves forward, which together shift
    // the shape by (dx, dy).
    return {[=](float x, float y) { return fa(x - dx, y - dy); }, a.x0 + dx, a.y0 + dy, a.x1 + dx,
            a.y1 + dy};
}

RasterShape raster_rotate(const RasterShape& a, float cx, float cy, float angle)
{
    auto fa = a.sdf;
    float c = std::cos(angle), s = std::sin(angle);
    RasterShape r;
    r.sdf = [=](float x, float y) {
        float dx = x - cx, dy = y - cy;
        // Turns the sample point by -angle to look it up in the unrotated shape. The corners below
        // turn by +angle, which is clockwise on screen because y grows downwards.
        return fa(cx + dx * c + dy * s, cy - dx * s + dy * c);
    };
    r.x0 = r.y0 = 1e9f;
    r.x1 = r.y1 = -1e9f;
    const float xs[2] = {a.x0, a.x1}, ys[2] = {a.y0, a.y1};
    // The new box spans the four rotated corners, so it encloses the shape but can be larger than
    // needed.
    for (float px : xs) {
        for (float py : ys) {
            float dx = px - cx, dy = py - cy;
            float qx = cx + dx * c - dy * s, qy = cy + dx * s + dy * c;
            r.x0 = std::min(r.x0, qx);
            r.y0 = std::min(r.y0, qy);
            r.x1 = std::max(r.x1, qx);
            r.y1 = std::max(r.y1, qy);
        }
    }
    return r;
}

RasterPaint raster_solid(RasterColor c)
{
    return [c](float, float) { return c; };
}

RasterPaint raster_linear(float x0, float y0, RasterColor c0, float x1, float y1, RasterColor c1)
{
    float dx = x1 - x0, dy = y1 - y0;
    float len2 = dx * dx + dy * dy;
    return [=](float x, float y) {
        // Projects the point onto the line from start to end; past either end the colour stays at
        // that end's value. Coinciding points give c0 everywhere.
        float t = len2 > 0 ? clampf(((x - x0) * dx + (y - y0) * dy) / len2, 0, 1) : 0;
        return raster_mix(c0, c1, t);
    };
}

RasterPaint raster_radial(float cx, float cy, float r0, RasterColor c0, float r1, RasterColor c1)
{
    return [=](float x, float y) {
        // Unless r1 exceeds r0 the paint is c0 throughout, which also avoids dividing by zero.
        float t = r1 > r0 ? clampf((std::hypot(x - cx, y - cy) - r0) / (r1 - r0), 0, 1) : 0;
        return raster_mix(c0, c1, t);
    };
}

static void blend(RasterColor& d, RasterColor s, float cov, RasterMode mode)
{
    float sa = clampf(s.a * cov, 0, 1);
    if (sa <= 0)
        return;
    // Only alpha drops; the colour stays in the pixel and can still reach a PNG saved with
    // keep_clear_rgb.
    if (mode == RASTER_ERASE) {
        d.a *= 1 - sa;
        return;
    }
    float oa = sa + d.a * (1 - sa);
    if (oa <= 0)
        return;
    // The old colour counts only by what the source leaves visible, and dividing by oa returns to
    // straight alpha. With both alphas at 0.5, oa = 0.75 and k = 0.25, so the source supplies two
    // thirds of the colour.
    float k = d.a * (1 - sa);
    d.r = (s.r * sa + d.r * k) / oa;
    d.g = (s.g * sa + d.g * k) / oa;
    d.b = (s.b * sa + d.b * k) / oa;
    d.a = oa;
}

void raster_fill(Canvas& c, const RasterShape& s, const RasterPaint& p, RasterMode mode)
{
    // The extra pixel on each side keeps the soft edge that reaches half a pixel past the shape,
    // and the limits keep the indices inside the canvas.
    int x0 = std::max(0, static_cast<int>(std::floor(s.x0)) - 1);
    int y0 = std::max(0, static_cast<int>(std::floor(s.y0)) - 1);
    int x1 = std::min(c.w - 1, static_cast<int>(std::ceil(s.x1)) + 1);
    int y1 = std::min(c.h - 1, static_cast<int>(std::ceil(s.y1)) + 1);
    for (int y = y0; y <= y1; y++) {
        for (int x = x0; x <= x1; x++) {
            float fx = x + 0.5f, fy = y + 0.5f;
            // Makes a ramp one pixel wide: distance -0.5 gives full coverage, 0 gives half and 0.5
            // gives none. This relies on distances being in pixels.
            float cov = clampf(0.5f - s.sdf(fx, fy), 0, 1);
            if (cov > 0)
                blend(c.px[static_cast<size_t>(y) * c.w + x], p(fx, fy), cov, mode);
        }
    }
}

void raster_fill(Canvas& c, const RasterShape& s, RasterColor col, RasterMode mode)
{
    raster_fill(c, s, raster_solid(col), mode);
}

bool raster_font_load(RasterFont& f, const std::string& path)
{
    f.ok = false;
    FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp)
        return false;
    unsigned char buf[65536];
    size_t n;
    f.data.clear();
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0)
        f.data.insert(f.data.end(), buf, buf + n);
    std::fclose(fp);
    int offset = stbtt_GetFontOffsetForIndex(f.data.data(), 0);
    // stb_truetype keeps a pointer to these bytes rather than a copy, so f.data must stay alive
    // and unmodified while info is in use.
    f.ok = offset >= 0 && stbtt_InitFont(&f.info, f.data.data(), offset) != 0;
    return f.ok;
}

float raster_text_width(const RasterFont& f, const std::string& text, float size)
{
    if (!f.ok)
        return 0;
    float scale = stbtt_ScaleForPixelHeight(&f.info, size);
    float w = 0;
    for (size_t i = 0; i < text.size(); i++) {
        int adv, lsb;
        // Each byte is looked up as one code point, and the cast keeps bytes above 127 from
        // turning negative. Advance and kerning must follow the same steps as raster_mask_text, or
        // measured and drawn text would no longer line up.
        stbtt_GetCodepointHMetrics(&f.info, static_cast<unsigned char>(text[i]), &adv, &lsb);
        w += adv * scale;
        if (i + 1 < text.size())
            w += scale * stbtt_GetCodepointKernAdvance(&f.info, static_cast<unsigned char>(text[i]),
                                                       static_cast<unsigned char>(text[i + 1]));
    }
    return w;
}

RasterMask raster_mask(int w, int h)
{
    RasterMask m;
    m.w = w;
    m.h = h;
    m.a.assign(static_cast<size_t>(w) * h, 0.0f);
    return m;
}

void raster_mask_text(RasterMask& m, const RasterFont& f, const std::string& text, float x,
                      float baseline, float size)
{
    if (!f.ok)
        return;
    float scale = stbtt_ScaleForPixelHeight(&f.info, size);
    // The baseline snaps to a whole pixel row, while x keeps its fraction: x = 10.25 draws at
    // column 10 with the glyph rasterised 0.25 pixels to the right.
    int by = static_cast<int>(std::lround(baseline));
    std::vector<unsigned char> glyph;
    for (size_t i = 0; i < text.size(); i++) {
        int cp = static_cast<unsigned char>(text[i]);
        int adv, lsb;
        stbtt_GetCodepointHMetrics(&f.info, cp, &adv, &lsb);
        int ix = static_cast<int>(std::floor(x));
        float shift = x - ix;
        int gx0, gy0, gx1, gy1;
        stbtt_GetCodepointBitmapBoxSubpixel(&f.info, cp, scale, scale, shift, 0, &gx0, &gy0, &gx1, &gy1);
        int gw = gx1 - gx0, gh = gy1 - gy0;
        // Glyphs without an outline, such as a space, have an empty box; they draw nothing but
        // still advance x below.
        if (gw > 0 && gh > 0) {
            glyph.assign(static_cast<size_t>(gw) * gh, 0);
            stbtt_MakeCodepointBitmapSubpixel(&f.info, glyph.data(), gw, gh, gw, scale, scale, shift, 0, cp);
            for (int yy = 0; yy < gh; yy++) {
                int py = by + gy0 + yy;
                if (py < 0 || py >= m.h)
                    continue;
                for (int xx = 0; xx < gw; xx++) {
                    int px = ix + gx0 + xx;
                    if (px < 0 || px >= m.w)
                        continue;
                    float& d = m.a[static_cast<size_t>(py) * m.w + px];
                    // Keeping the larger value stops overlapping glyphs from adding up past full
                    // coverage.
                    d = std::max(d, glyph[static_cast<size_t>(yy) * gw + xx] / 255.0f);
                }
            }
        }
        x += adv * scale;
        if (i + 1 < text.size())
            x += scale * stbtt_GetCodepointKernAdvance(&f.info, cp, static_cast<unsigned char>(text[i + 1]));
    }
}

RasterMask raster_mask_grow(const RasterMask& m, float radius)
{
    RasterMask out = raster_mask(m.w, m.h);
    int r = static_cast<int>(std::ceil(radius));
    struct Tap {
        int dx, dy;
        float w;
    };
    std::vector<Tap> taps;
    for (int dy = -r; dy <= r; dy++)
        for (int dx = -r; dx <= r; dx++) {
            // Weights form a disc with a soft rim: for radius 2, an offset of (2, 0) weighs 0.5
            // and (2, 1) weighs 0.26.
            float w = clampf(radius + 0.5f - std::hypot(static_cast<float>(dx), static_cast<float>(dy)), 0, 1);
            if (w > 0)
                taps.push_back({dx, dy, w});
        }
    for (int y = 0; y < m.h; y++) {
        for (int x = 0; x < m.w; x++) {
            float v = m.a[static_cast<size_t>(y) * m.w + x];
            if (v <= 0)
                continue;
            // Scatter: cheaper than gathering because most of a mask is empty.
            for (const Tap& t : taps) {
                int px = x + t.dx, py = y + t.dy;
                if (px < 0 || py < 0 || px >= m.w || py >= m.h)
                    continue;
                float& d = out.a[static_cast<size_t>(py) * m.w + px];
                // The strongest contribution wins, so a solid area spreads outwards without
                // exceeding its own coverage.
                d = std::max(d, v * t.w);
            }
        }
    }
    return out;
}

RasterMask raster_mask_shift(const RasterMask& m, int dx, int dy)
{
    RasterMask out = raster_mask(m.w, m.h);
    for (int y = 0; y < m.h; y++) {
        // Reads backwards from the destination: what moves past an edge is lost, and uncovered
        // pixels keep the 0 from raster_mask.
        int sy = y - dy;
        if (sy < 0 || sy >= m.h)
            continue;
        for (int x = 0; x < m.w; x++) {
            int sx = x - dx;
            if (sx >= 0 && sx < m.w)
                out.a[static_cast<size_t>(y) * m.w + x] = m.a[static_cast<size_t>(sy) * m.w + sx];
        }
    }
    return out;
}

void raster_fill_mask(Canvas& c, const RasterMask& m, const RasterPaint& p, RasterMode mode)
{
    // Only the common top-left area is painted if the sizes differ.
    int w = std::min(c.w, m.w), h = std::min(c.h, m.h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            float cov = m.a[static_cast<size_t>(y) * m.w + x];
            if (cov > 0)
                blend(c.px[static_cast<size_t>(y) * c.w + x], p(x + 0.5f, y + 0.5f), cov, mode);
        }
}

void raster_blit(Canvas& dst, const Canvas& src, int x, int y)
{
    for (int sy = 0; sy < src.h; sy++) {
        int dy = y + sy;
        if (dy < 0 || dy >= dst.h)
            continue;
        for (int sx = 0; sx < src.w; sx++) {
            int dx = x + sx;
            if (dx >= 0 && dx < dst.w)
                blend(dst.px[static_cast<size_t>(dy) * dst.w + dx], src.px[static_cast<size_t>(sy) * src.w + sx],
                      1, RASTER_OVER);
        }
    }
}

void raster_blit_scaled(Canvas& dst, const Canvas& src, int x, int y, int w, int h)
{
    if (w <= 0 || h <= 0 || src.w <= 0 || src.h <= 0)
        return;
    for (int dy = 0; dy < h; dy++) {
        if (y + dy < 0 || y + dy >= dst.h)
            continue;
        for (int dx = 0; dx < w; dx++) {
            if (x + dx < 0 || x + dx >= dst.w)
                continue;
            // Premultiplied average of a 4 × 4 grid of nearest samples.
            float r = 0, g = 0, b = 0, a = 0;
            for (int j = 0; j < 4; j++)
                for (int i = 0; i < 4; i++) {
                    // Halving 8 columns to 4 puts the first pixel's samples at 0.25, 0.75, 1.25
                    // and 1.75, so source columns 0 and 1 count twice each. The minimum guards the
                    // last column against rounding up.
                    int sx = std::min(src.w - 1, static_cast<int>((dx + (i + 0.5f) / 4) * src.w / w));
                    int sy = std::min(src.h - 1, static_cast<int>((dy + (j + 0.5f) / 4) * src.h / h));
                    const RasterColor& s = src.px[static_cast<size_t>(sy) * src.w + sx];
                    r += s.r * s.a;
                    g += s.g * s.a;
                    b += s.b * s.a;
                    a += s.a;
                }
            RasterColor s = {0, 0, 0, a / 16};
            // Dividing by the summed alpha undoes the premultiplication, so the colour of clear
            // texels cannot bleed into edges. Alpha itself averages over all 16 samples.
            if (a > 0)
                s = {r / a, g / a, b / a, a / 16};
            blend(dst.px[static_cast<size_t>(y + dy) * dst.w + x + dx], s, 1, RASTER_OVER);
        }
    }
}

// Every step can be undone, as the multipliers are odd, so different inputs give different
// results; 0 maps to 0.
uint32_t raster_hash(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

static unsigned char to_byte(float v)
{
    return static_cast<unsigned char>(std::lround(clampf(v, 0, 1) * 255.0f));
}

bool raster_save_png(const Canvas& c, const std::string& path, bool keep_clear_rgb)
{
    std::vector<unsigned char> bytes(static_cast<size_t>(c.w) * c.h * 4);
    for (size_t i = 0; i < c.px.size(); i++) {
        const RasterColor& p = c.px[i];
        // Transparency is judged after rounding, so an alpha below about 0.002 counts as clear.
        unsigned char a = to_byte(p.a);
        // Zeroed transparent texels keep the files small.
        bool keep = a || keep_clear_rgb;
        bytes[i * 4 + 0] = keep ? to_byte(p.r) : 0;
        bytes[i * 4 + 1] = keep ? to_byte(p.g) : 0;
        bytes[i * 4 + 2] = keep ? to_byte(p.b) : 0;
        bytes[i * 4 + 3] = a;
    }
    unsigned err = lodepng::encode(path, bytes, static_cast<unsigned>(c.w), static_cast<unsigned>(c.h));
    if (err) {
        std::fprintf(stderr, "kestrava-assets: cannot write %s: %s\n", path.c_str(), lodepng_error_text(err));
        return false;
    }
    return true;
}

bool raster_load_png(Canvas& c, const std::string& path)
{
    std::vector<unsigned char> bytes;
    unsigned w = 0, h = 0;
    // A failed decode returns before c is assigned, leaving the caller's canvas as it was.
    if (lodepng::decode(bytes, w, h, path) != 0)
        return false;
    c = raster_canvas(static_cast<int>(w), static_cast<int>(h));
    for (size_t i = 0; i < c.px.size(); i++)
        c.px[i] = {bytes[i * 4] / 255.0f, bytes[i * 4 + 1] / 255.0f, bytes[i * 4 + 2] / 255.0f,
                   bytes[i * 4 + 3] / 255.0f};
    return true;
}
