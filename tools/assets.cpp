// kestrava-assets: draws every PNG image the game loads into <output-dir>/png, synthesises
// every sound into <output-dir>/wav and writes its voxel models into <output-dir>/kv6, at
// build time.
// Icons the HUD tints (ammunition, grenade, block, markers, menu icons) are drawn in white
// and greys so the tint colour shows through.
#include "assets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

// An absolute path on the build machine. main stops with status 1 when this font can't be loaded,
// before any image is drawn, while the --icons mode returns before the font is needed.
static const char* ASSETS_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
static const float PI = 3.14159265358979f;

static const RasterColor WHITE = {1, 1, 1, 1};
static const RasterColor OUTLINE = {0.05f, 0.05f, 0.07f, 0.85f};

// Draws the shape's dark outline first, then the shape itself.
static void outlined(Canvas& c, const RasterShape& s, float width, const RasterPaint& p)
{
    // The grown copy has to go down first: the second fill covers its middle, so just a rim of the
    // given width stays visible around the shape.
    raster_fill(c, raster_grow(s, width), OUTLINE);
    raster_fill(c, s, p);
}

// Shading of an upright metal cylinder: brightest a little left of its axis.
static RasterPaint cylinder(float cx, float half, float lo, float hi)
{
    // The lambda captures by value because the paint is used after this call has returned and its
    // parameters are gone.
    return [=](float x, float) {
        // t is 0 at the bright line, a quarter of half left of the axis, and the divisor makes it
        // reach 1 at the right edge. The left edge gets -0.6, so its brightness is lo plus 0.8 of
        // the span, while the right edge falls to lo. With lo 0.5 and hi 0.88 that is about 0.80
        // on the left and 0.5 on the right.
        float t = (x - (cx - half * 0.25f)) / (half * 1.25f);
        // Samples right of the cylinder's edge give t above 1; the clamp keeps the square root's
        // argument from going negative there.
        float v = lo + (hi - lo) * std::sqrt(std::max(0.0f, 1 - t * t));
        return raster_grey(v);
    };
}

// The unnamed font parameter, here and in the functions below, is there so that they all fit the
// one function pointer type in AssetImage.
static void draw_white(Canvas& c, const RasterFont&)
{
    raster_fill(c, raster_rect(0, 0, c.w, c.h), WHITE);
}

static void draw_health(Canvas& c, const RasterFont&)
{
    // Two bars of 22 × 54 and 54 × 22 share the centre (32, 32). Their ends stop 5 pixels from the
    // border, which leaves room for the 3 pixel outline inside the 64 pixel image.
    RasterShape cross = raster_union(raster_round_rect(21, 5, 43, 59, 4), raster_round_rect(5, 21, 59, 43, 4));
    outlined(c, cross, 3, raster_linear(0, 5, WHITE, 0, 59, raster_grey(0.86f)));
    // A soft inner bevel gives the flat cross some body.
    raster_fill(c, raster_subtract(cross, raster_grow(cross, -3)), raster_grey(0.0f, 0.12f));
}

static void draw_block(Canvas& c, const RasterFont&)
{
    // A cube seen from a corner: six points of a hexagon around mid, where the three visible faces
    // meet. The faces share these points, so moving one keeps the faces joined.
    RasterPoint top = {32, 5}, ur = {56, 18}, lr = {56, 46}, bot = {32, 59}, ll = {8, 46}, ul = {8, 18},
                mid = {32, 31};
    RasterShape hex = raster_polygon({top, ur, lr, bot, ll, ul});
    // The three faces tile the hexagon completely, so of this darker, larger copy just the 2.5
    // pixel rim remains visible.
    raster_fill(c, raster_grow(hex, 2.5f), OUTLINE);
    raster_fill(c, raster_polygon({top, ur, mid, ul}), raster_grey(1.0f));
    raster_fill(c, raster_polygon({ul, mid, bot, ll}), raster_grey(0.74f));
    raster_fill(c, raster_polygon({mid, ur, lr, bot}), raster_grey(0.52f));
    // The edge lines come after the faces because they run along the seams, where a face painted
    // later would cover half of the line.
    RasterColor edge = raster_grey(0.1f, 0.45f);
    raster_fill(c, raster_segment(mid.x, mid.y, ul.x, ul.y, 1.4f), edge);
    raster_fill(c, raster_segment(mid.x, mid.y, ur.x, ur.y, 1.4f), edge);
    raster_fill(c, raster_segment(mid.x, mid.y, bot.x, bot.y, 1.4f), edge);
    // Highlight along the top face's front edges.
    raster_fill(c, raster_segment(ul.x + 2, ul.y + 1, mid.x, mid.y - 1.5f, 1.2f), raster_grey(1, 0.5f));
}

static void draw_grenade(Canvas& c, const RasterFont&)
{
    RasterShape body = raster_round_rect(13, 22, 47, 60, 15);
    RasterShape head = raster_round_rect(23, 13, 37, 24, 2);
    RasterShape lever = raster_polygon({{33, 10}, {39, 9}, {50, 21}, {50, 42}, {46, 42}, {46, 24}, {36, 14}});
    RasterShape ring = raster_ring(18, 13, 5.5f, 2.6f);
    // The union serves the outline alone. Outlining the parts one by one would draw dark lines
    // across the places where they touch.
    RasterShape all = raster_union(raster_union(body, head), raster_union(lever, ring));
    raster_fill(c, raster_grow(all, 2.5f), OUTLINE);
    // The gradient's centre (24, 32) lies up and left of the body's centre (30, 41), which makes
    // the light seem to come from the upper left.
    raster_fill(c, body, raster_radial(24, 32, 2, raster_grey(1.0f), 30, raster_grey(0.5f)));
    // The groove segments run past the body on purpose, from x 10 to 50 for a body from 13 to 47.
    // Intersecting them with this shrunken body trims them to its curve and leaves a plain margin
    // of 1.5 pixels.
    RasterShape inner = raster_grow(body, -1.5f);
    RasterColor groove = raster_grey(0.3f, 0.8f);
    for (float y : {33.0f, 42.0f, 51.0f})
        raster_fill(c, raster_intersect(raster_segment(10, y, 50, y, 1.8f), inner), groove);
    for (float x : {24.0f, 36.0f})
        raster_fill(c, raster_intersect(raster_segment(x, 20, x, 62, 1.8f), inner), groove);
    raster_fill(c, head, cylinder(30, 7, 0.55f, 0.9f));
    raster_fill(c, lever, raster_grey(0.8f));
    raster_fill(c, ring, raster_grey(0.9f));
    // A short link that bridges the ring, centred at x 18, and the head, which starts at x 23.
    raster_fill(c, raster_segment(22, 15, 25, 16, 2), raster_grey(0.9f));
}

// An upright cartridge: casing from y_neck to y_base, a pointed bullet from y_tip to y_neck.
static void draw_rifle_round(Canvas& c, float cx, float y_tip, float y_neck, float y_base, float half)
{
    // The bullet is narrower than the casing, so the casing needs a sloping shoulder: 6 pixels
    // below the neck it has its full width. The slope overlaps the straight part by half a pixel
    // so that no seam shows between them.
    float bh = half * 0.72f;
    float shoulder = y_neck + 6;
    RasterShape casing = raster_union(raster_round_rect(cx - half, shoulder, cx + half, y_base, 1.5f),
                                      raster_polygon({{cx - half, shoulder + 0.5f}, {cx - bh, y_neck},
                                                      {cx + bh, y_neck}, {cx + half, shoulder + 0.5f}}));
    RasterShape rim = raster_round_rect(cx - half - 1, y_base - 4, cx + half + 1, y_base + 1, 1);
    // Ogive nose: the lens where two large circles overlap, widest at the neck, tip at y_tip.
    float len = y_neck - y_tip;
    // Each circle's centre sits at neck height, R - bh to one side, and must pass through both the
    // neck's edge and the tip: (R - bh)² + len² = R², solved for R. For the semi round bh is 6.84
    // and len is 21, so R is about 35.7. half must be above zero, as bh is the divisor.
    float R = (len * len + bh * bh) / (2 * bh);
    float off = R - bh;
    // The lens of the two circles is symmetric about the neck line, so its lower half would reach
    // down into the casing. The rectangle cuts that off and leaves 1 pixel of overlap to close the
    // joint.
    RasterShape nose = raster_intersect(raster_intersect(raster_circle(cx - off, y_neck, R), raster_circle(cx + off, y_neck, R)),
                                        raster_rect(cx - bh, y_tip - 1, cx + bh, y_neck + 1));
    RasterShape all = raster_union(raster_union(casing, rim), nose);
    raster_fill(c, raster_grow(all, 2.5f), OUTLINE);
    raster_fill(c, casing, cylinder(cx, half, 0.5f, 0.88f));
    raster_fill(c, rim, cylinder(cx, half + 1, 0.45f, 0.8f));
    raster_fill(c, nose, cylinder(cx, bh, 0.62f, 1.0f));
    raster_fill(c, raster_segment(cx - half + 1, y_base - 6, cx + half - 1, y_base - 6, 1.4f), raster_grey(0.1f, 0.5f));
}

static void draw_semiammo(Canvas& c, const RasterFont&)
{
    // With the 2.5 pixel outline the tip reaches y 0.5 and the rim y 61.5, so the round just fits
    // the 64 pixel image.
    draw_rifle_round(c, 32, 3, 24, 58, 9.5f);
}

static void draw_smgammo(Canvas& c, const RasterFont&)
{
    const float xs[3] = {14, 50, 32}, ys[3] = {2, 2, -4}; // the middle round in front
    // A round is finished, outline included, before the next begins. The outlines overlap by a
    // pixel (the left one ends at x 23.5, the middle one starts at 22.5), so the array order
    // decides which round is in front.
    for (int i = 0; i < 3; i++) {
        float cx = xs[i], yo = ys[i];
        RasterShape casing = raster_round_rect(cx - 7, 33 + yo, cx + 7, 58 + yo, 1.5f);
        RasterShape nose = raster_union(raster_circle(cx, 26 + yo, 6), raster_rect(cx - 6, 26 + yo, cx + 6, 34 + yo));
        RasterShape all = raster_union(casing, nose);
        raster_fill(c, raster_grow(all, 2.5f), OUTLINE);
        raster_fill(c, casing, cylinder(cx, 7, 0.5f, 0.85f));
        raster_fill(c, nose, cylinder(cx, 6, 0.62f, 1.0f));
        raster_fill(c, raster_segment(cx - 6, 52 + yo, cx + 6, 52 + yo, 1.4f), raster_grey(0.1f, 0.5f));
    }
}

static void draw_shotgunammo(Canvas& c, const RasterFont&)
{
    const float xs[2] = {21, 43}, ys[2] = {2, -2};
    for (int i = 0; i < 2; i++) {
        float cx = xs[i], yo = ys[i];
        // The hull runs 4 pixels into the base, which is painted later and hides the hull's
        // rounded lower corners. The second shell's outline overlaps the first shell in the same
        // way, which puts the right one in front.
        RasterShape hull = raster_round_rect(cx - 10, 5 + yo, cx + 10, 46 + yo, 3);
        RasterShape base = raster_round_rect(cx - 10.5f, 42 + yo, cx + 10.5f, 58 + yo, 1.5f);
        RasterShape rim = raster_round_rect(cx - 11.5f, 54 + yo, cx + 11.5f, 59 + yo, 1);
        RasterShape all = raster_union(raster_union(hull, base), rim);
        raster_fill(c, raster_grow(all, 2.2f), OUTLINE);
        raster_fill(c, hull, cylinder(cx, 10, 0.6f, 0.98f));
        for (float dx : {-5.0f, 0.0f, 5.0f})
            raster_fill(c, raster_segment(cx + dx, 12 + yo, cx + dx, 41 + yo, 1.2f), raster_grey(0.2f, 0.22f));
        // Folded crimp at the top.
        for (float dx : {-6.0f, -2.0f, 2.0f, 6.0f})
            raster_fill(c, raster_segment(cx + dx * 0.4f, 6.5f + yo, cx + dx, 10 + yo, 1.2f), raster_grey(0.15f, 0.5f));
        raster_fill(c, base, cylinder(cx, 10.5f, 0.42f, 0.78f));
        raster_fill(c, rim, cylinder(cx, 11.5f, 0.38f, 0.7f));
    }
}

// Dark field with a clear round lens of radius r; the edge columns stay plain field because
// the HUD stretches them to fill the screen beside the image.
static void scope_base(Canvas& c, float r, float housing)
{
    // For the edge columns to stay plain, r + housing must be less than half the width. The
    // callers reach 244, 236 and 250 of 256.
    float cx = c.w / 2.0f, cy = c.h / 2.0f;
    raster_fill(c, raster_rect(0, 0, c.w, c.h), raster_rgb(0x09090b));
    // The field is opaque by now, so painting over it couldn't open a hole; the erase mode takes
    // the coverage away. The shading has to follow, or it would be erased with the field.
    raster_fill(c, raster_circle(cx, cy, r), WHITE, RASTER_ERASE);
    // Lens shading: the view darkens towards the housing.
    raster_fill(c, raster_circle(cx, cy, r), raster_radial(cx, cy, r * 0.82f, raster_grey(0, 0), r, raster_grey(0, 0.5f)));
    // The ring is centred half its width outside r, so its inner edge meets the lens without
    // narrowing it. The thin lighter ring is then laid over that inner edge as a lip.
    raster_fill(c, raster_ring(cx, cy, r + housing / 2, housing), raster_rgb(0x1c1d21));
    raster_fill(c, raster_ring(cx, cy, r + 1, 2), raster_rgb(0x3a3c42));
}

static void draw_scope_semi(Canvas& c, const RasterFont&)
{
    // The centre is fixed for the 512 × 512 size given in ASSET_IMAGES; a change of that size
    // needs new numbers here and in the other two scopes.
    float cx = 256, cy = 256, r = 236;
    scope_base(c, r, 8);
    RasterColor ink = {0, 0, 0, 0.92f};
    // The hairlines are 1.6 pixels thick and centred on the border between two pixels, so they
    // cover both neighbours equally.
    raster_fill(c, raster_rect(cx - r, cy - 0.8f, cx + r, cy + 0.8f), ink);
    raster_fill(c, raster_rect(cx - 0.8f, cy - r, cx + 0.8f, cy + r), ink);
    // Heavy posts taper in towards the fine cross.
    raster_fill(c, raster_polygon({{cx - r, cy - 5}, {cx - 72, cy - 1.8f}, {cx - 72, cy + 1.8f}, {cx - r, cy + 5}}), ink);
    raster_fill(c, raster_polygon({{cx + r, cy - 5}, {cx + 72, cy - 1.8f}, {cx + 72, cy + 1.8f}, {cx + r, cy + 5}}), ink);
    // There are three posts, left, right and bottom. Above the centre just the hairline remains,
    // which keeps the upper view open.
    raster_fill(c, raster_polygon({{cx - 5, cy + r}, {cx - 1.8f, cy + 72}, {cx + 1.8f, cy + 72}, {cx + 5, cy + r}}), ink);
    // The range dots are 18 pixels apart and end at 54, short of the posts, which begin 72 pixels
    // from the centre.
    for (float d : {18.0f, 36.0f, 54.0f}) {
        raster_fill(c, raster_circle(cx - d, cy, 2.4f), ink);
        raster_fill(c, raster_circle(cx + d, cy, 2.4f), ink);
        raster_fill(c, raster_circle(cx, cy - d, 2.4f), ink);
        raster_fill(c, raster_circle(cx, cy + d, 2.4f), ink);
    }
}

static void draw_scope_smg(Canvas& c, const RasterFont&)
{
    float cx = 256, cy = 256, r = 214;
    scope_base(c, r, 22);
    // A faint coated-glass tint tells the reflex sight apart from the rifle scope.
    raster_fill(c, raster_circle(cx, cy, r), RasterColor{0.2f, 0.45f, 0.4f, 0.06f});
    RasterColor red = {1.0f, 0.16f, 0.1f, 0.95f};
    // Both ends of the glow have the same colour and differ in alpha alone, so it fades out
    // without a change of hue.
    raster_fill(c, raster_circle(cx, cy, 14), raster_radial(cx, cy, 0, {1, 0.2f, 0.1f, 0.45f}, 14, {1, 0.2f, 0.1f, 0}));
    raster_fill(c, raster_ring(cx, cy, 34, 3), red);
    raster_fill(c, raster_circle(cx, cy, 3.5f), red);
    for (int i = 0; i < 4; i++) {
        // Quarter turns: the four ticks point right, down, left and up, and run from 46 to 64
        // pixels out, clear of the ring at 34.
        float a = i * PI / 2;
        float ca = std::cos(a), sa = std::sin(a);
        raster_fill(c, raster_segment(cx + ca * 46, cy + sa * 46, cx + ca * 64, cy + sa * 64, 3), red);
    }
}

static void draw_scope_shotgun(Canvas& c, const RasterFont&)
{
    float cx = 256, cy = 256, r = 240;
    scope_base(c, r, 10);
    RasterColor ink = {0, 0, 0, 0.9f};
    // The ring covers radii 57 to 67 and the three posts start at 88, so a gap of 21 pixels
    // separates them. As in the semi scope, no post comes from above.
    raster_fill(c, raster_ring(cx, cy, 62, 10), ink);
    raster_fill(c, raster_rect(cx - r, cy - 2.5f, cx - 88, cy + 2.5f), ink);
    raster_fill(c, raster_rect(cx + 88, cy - 2.5f, cx + r, cy + 2.5f), ink);
    raster_fill(c, raster_rect(cx - 2.5f, cy + 88, cx + 2.5f, cy + r), ink);
    // Bright bead in the middle of the ghost ring.
    raster_fill(c, raster_circle(cx, cy, 8), ink);
    raster_fill(c, raster_circle(cx, cy, 5.5f), raster_radial(cx - 1.5f, cy - 1.5f, 0, raster_rgb(0xffe070), 6, raster_rgb(0xff7a10)));
}

static void draw_target(Canvas& c, const RasterFont&)
{
    // Pixel-aligned so the 16 × 16 crosshair stays crisp when drawn unscaled.
    const float arms[5][4] = {{7, 1, 9, 6}, {7, 10, 9, 15}, {1, 7, 6, 9}, {10, 7, 15, 9}, {7, 7, 9, 9}};
    // The borders are 1 pixel wide, and so is the gap between an arm and the centre dot (an arm
    // ends at y 6, the dot starts at 7), so the dark passes fill the gaps too.
    for (const auto& a : arms)
        raster_fill(c, raster_rect(a[0] - 1, a[1] - 1, a[2] + 1, a[3] + 1), RasterColor{0, 0, 0, 0.7f});
    for (const auto& a : arms)
        raster_fill(c, raster_rect(a[0], a[1], a[2], a[3]), WHITE);
}

static void draw_indicator(Canvas& c, const RasterFont&)
{
    // The top of the image points at the damage source.
    float cx = 100, cy = 100;
    // Angles grow clockwise because y points down, so -PI / 2 is straight up. The arc runs 30
    // degrees to either side of it.
    float a0 = -PI / 2 - PI / 6, a1 = -PI / 2 + PI / 6;
    // Turns a colour into a paint whose alpha drops with the angle from straight up: t is 0 at the
    // middle and 1 at the arc's ends. At 15 degrees t is 0.5 and 75% of the alpha remains. The
    // returned lambda holds copies, so it stays valid after fade returns.
    auto fade = [=](RasterColor col) {
        return [=](float x, float y) {
            float t = std::fabs(std::atan2(y - cy, x - cx) + PI / 2) / (PI / 6);
            RasterColor o = col;
            o.a *= std::max(0.0f, 1 - t * t);
            return o;
        };
    };
    // A wide, faint band first and a narrower, stronger one on the same radius over it, which
    // together look like a glowing arc.
    raster_fill(c, raster_arc(cx, cy, 84, 26, a0, a1), fade({1, 0.1f, 0.05f, 0.3f}));
    raster_fill(c, raster_arc(cx, cy, 84, 12, a0, a1), fade({1, 0.16f, 0.1f, 0.9f}));
    raster_fill(c, raster_polygon({{100, 3}, {111, 16}, {89, 16}}), RasterColor{1, 0.2f, 0.12f, 0.9f});
}

static void draw_player(Canvas& c, const RasterFont&)
{
    // Points up: the HUD rotates it to the player's heading.
    RasterShape arrow = raster_polygon({{8, 1.5f}, {14.5f, 14.5f}, {8, 11}, {1.5f, 14.5f}});
    outlined(c, arrow, 1.1f, raster_solid(WHITE));
}

static void draw_medical(Canvas& c, const RasterFont&)
{
    RasterShape cross = raster_union(raster_round_rect(5.5f, 2, 10.5f, 14, 1), raster_round_rect(2, 5.5f, 14, 10.5f, 1));
    outlined(c, cross, 1.1f, raster_solid(WHITE));
}

static void draw_intel(Canvas& c, const RasterFont&)
{
    RasterShape body = raster_round_rect(3, 10, 29, 28, 3);
    // The outer and the inner shape both end at y 13, so the handle is open at the bottom. The
    // body starts at y 10 and is painted later, so it hides the ends of the handle's legs.
    RasterShape handle = raster_subtract(raster_round_rect(10.5f, 4, 21.5f, 13, 3), raster_round_rect(13.5f, 7, 18.5f, 13, 1));
    raster_fill(c, raster_grow(raster_union(body, handle), 2), OUTLINE);
    raster_fill(c, handle, raster_grey(0.8f));
    raster_fill(c, body, raster_linear(0, 10, WHITE, 0, 28, raster_grey(0.72f)));
    raster_fill(c, raster_rect(3, 16, 29, 18), raster_grey(0.45f));
    raster_fill(c, raster_rect(7.5f, 14, 11, 20), raster_grey(0.3f));
    raster_fill(c, raster_rect(21, 14, 24.5f, 20), raster_grey(0.3f));
}

static void draw_command(Canvas& c, const RasterFont&)
{
    RasterShape tent = raster_polygon({{2, 29}, {16, 9}, {30, 29}});
    RasterShape pole = raster_segment(16, 11, 16, 2, 2);
    RasterShape pennant = raster_polygon({{16.5f, 1.5f}, {28, 4.5f}, {16.5f, 8}});
    // One outline around the union, so no dark line crosses the tent where the pole enters it.
    raster_fill(c, raster_grow(raster_union(tent, raster_union(pole, pennant)), 1.6f), OUTLINE);
    raster_fill(c, tent, raster_linear(8, 0, WHITE, 26, 0, raster_grey(0.7f)));
    raster_fill(c, raster_polygon({{16, 15}, {11, 29}, {21, 29}}), raster_grey(0.25f));
    raster_fill(c, pole, raster_grey(0.85f));
    raster_fill(c, pennant, WHITE);
}

static void draw_tracer(Canvas& c, const RasterFont&)
{
    // Travels towards the top: a bright head and a fading tail.
    auto along = [](RasterColor col) {
        // t runs from 0 at y 3 to 1 at y 29 and is clamped outside that range. The tail keeps 15%
        // of its alpha at the end; halfway, at y 16, it has 57.5%.
        return [=](float, float y) {
            float t = std::clamp((y - 3) / 26, 0.0f, 1.0f);
            RasterColor o = col;
            o.a *= 1 - 0.85f * t;
            return o;
        };
    };
    // The broad orange halo goes under the thin, nearly white core; the other way round it would
    // tint the core.
    raster_fill(c, raster_segment(16, 4, 16, 28, 9), along({1, 0.62f, 0.18f, 0.4f}));
    raster_fill(c, raster_segment(16, 4, 16, 28, 3.5f), along({1, 0.97f, 0.78f, 1}));
}

// Declared ahead because ASSET_IMAGES takes its address, while the definition follows the table
// together with its helpers.
static void draw_splash(Canvas& c, const RasterFont& font);

static void draw_wait(Canvas& c, const RasterFont&)
{
    // Replaces the canvas with one that is transparent but white, so it must come before any
    // drawing. The image is sampled with linear filtering, which mixes in the colour of
    // transparent texels; a dark one would give the dots dark rims.
    c = raster_canvas(c.w, c.h, {1, 1, 1, 0});
    for (int i = 0; i < 12; i++) {
        // Dot 0 is at the top and the others follow clockwise in steps of 30 degrees. Alpha drops
        // by 0.075 per dot, from 1 to 0.175, so the last dot is still visible.
        float a = -PI / 2 + i * PI / 6;
        float alpha = 1.0f - i * 0.075f;
        raster_fill(c, raster_circle(32 + 22 * std::cos(a), 32 + 22 * std::sin(a), 4.6f), raster_grey(1, alpha));
    }
}

static void draw_join(Canvas& c, const RasterFont&)
{
    raster_fill(c, raster_segment(4, 16, 17, 16, 4), WHITE);
    raster_fill(c, raster_polygon({{13, 8}, {22, 16}, {13, 24}}), WHITE);
    RasterShape door = raster_subtract(raster_round_rect(15, 4, 29, 28, 3), raster_round_rect(18.5f, 7.5f, 25.5f, 24.5f, 1));
    // Arrow and door are both white. The rectangle opens the door's left wall around the arrow's
    // shaft, which would otherwise merge with it.
    raster_fill(c, raster_subtract(door, raster_rect(14, 11, 22, 21)), WHITE);
}

static void draw_reload(Canvas& c, const RasterFont&)
{
    float cx = 16, cy = 16, r = 10;
    // The arc starts about 29 degrees past the top and sweeps about 292 degrees, which leaves a
    // gap of some 68 degrees for the arrow head.
    float a0 = -PI / 2 + 0.5f, a1 = a0 + 1.62f * PI;
    raster_fill(c, raster_arc(cx, cy, r, 3.8f, a0, a1), WHITE);
    // Arrow head at the end of the arc, along its tangent (clockwise).
    float ex = cx + r * std::cos(a1), ey = cy + r * std::sin(a1);
    // (tx, ty) is the direction of growing angle at the arc's end, and (nx, ny) points outwards
    // from the centre. Both have length 1, so the factors below are pixels.
    float tx = -std::sin(a1), ty = std::cos(a1);
    float nx = std::cos(a1), ny = std::sin(a1);
    // The tip lies 7 pixels ahead along the tangent. The two back corners are 6.5 pixels to either
    // side and 1 pixel back, so the head overlaps the arc's end without a gap.
    raster_fill(c, raster_polygon({{ex + tx * 7, ey + ty * 7}, {ex + nx * 6.5f - tx, ey + ny * 6.5f - ty},
                                   {ex - nx * 6.5f - tx, ey - ny * 6.5f - ty}}), WHITE);
}

// The browser's favourite mark, tinted when drawn: filled for a favourite, an outline for
// a server that is not one.
static RasterShape star_shape()
{
    return raster_grow(raster_star(16, 17, 13.5f, 5.6f, 5, 0), 0.8f);
}

static void draw_star(Canvas& c, const RasterFont&)
{
    raster_fill(c, star_shape(), WHITE);
}

static void draw_star_empty(Canvas& c, const RasterFont&)
{
    // The rim is cut from the inside of the same star, so both icons have the same silhouette and
    // nothing shifts when one replaces the other.
    raster_fill(c, raster_subtract(star_shape(), raster_grow(star_shape(), -2.4f)), WHITE);
}

static void draw_bg(Canvas& c, const RasterFont&)
{
    // 16-texel blocks on a 128-texel tile, so the pattern repeats seamlessly.
    for (int j = 0; j < 8; j++) {
        for (int i = 0; i < 8; i++) {
            // The hash of the block's index stands in for a random number, so the tile comes out
            // the same on every run.
            uint32_t h = raster_hash(static_cast<uint32_t>(j * 8 + i) + 0x5eed);
            RasterColor base = raster_rgb(0x6b7280);
            // One value in seven gives a green block; of the rest, one in nine gives a brown one,
            // and the others stay grey.
            if (h % 7 == 0)
                base = raster_rgb(0x5d7a5a);
            else if (h % 9 == 1)
                base = raster_rgb(0x7a6a58);
            // Takes other bits of the hash than the low ones, for a brightness factor between 0.92
            // and 1.085.
            base = raster_scale(base, 0.92f + ((h >> 8) % 16) * 0.011f);
            float x = i * 16.0f, y = j * 16.0f;
            raster_fill(c, raster_rect(x, y, x + 16, y + 16), base);
            raster_fill(c, raster_rect(x, y, x + 16, y + 2), raster_scale(base, 1.18f));
            raster_fill(c, raster_rect(x, y + 2, x + 2, y + 16), raster_scale(base, 1.08f));
            raster_fill(c, raster_rect(x, y + 14, x + 16, y + 16), raster_scale(base, 0.72f));
            raster_fill(c, raster_rect(x + 14, y + 2, x + 16, y + 14), raster_scale(base, 0.82f));
            for (int k = 0; k < 3; k++) {
                uint32_t s = raster_hash(h + k * 977);
                // The remainder is 0 to 8, so a 2 pixel speck starts 3 to 11 pixels into the block
                // and ends by 13, short of the bevel at 14.
                float sx = x + 3 + s % 9, sy = y + 3 + (s >> 8) % 9;
                raster_fill(c, raster_rect(sx, sy, sx + 2, sy + 2), raster_scale(base, 0.86f));
            }
        }
    }
}

static void draw_input(Canvas& c, const RasterFont&)
{
    RasterShape box = raster_round_rect(0.5f, 0.5f, 63.5f, 31.5f, 5);
    // The gradient ends at y 12 and not at the bottom, which makes the field look sunken below its
    // top edge.
    raster_fill(c, box, raster_linear(0, 0, raster_rgb(0x0b0c10, 0.92f), 0, 12, raster_rgb(0x16181e, 0.85f)));
    raster_fill(c, raster_subtract(box, raster_grow(box, -1.5f)), raster_grey(0.55f));
}

// Shared by the empty and the ticked box, so that the frame stays in place when one is exchanged
// for the other.
static void draw_box_frame(Canvas& c)
{
    RasterShape box = raster_round_rect(3, 3, 29, 29, 4);
    raster_fill(c, box, raster_grey(1, 0.12f));
    raster_fill(c, raster_subtract(box, raster_grow(box, -3)), WHITE);
}

static void draw_box_empty(Canvas& c, const RasterFont&)
{
    draw_box_frame(c);
}

static void draw_box_check(Canvas& c, const RasterFont&)
{
    draw_box_frame(c);
    // Both strokes of the tick use the point (14, 21.5), which joins them at the elbow.
    raster_fill(c, raster_segment(9, 16.5f, 14, 21.5f, 4), WHITE);
    raster_fill(c, raster_segment(14, 21.5f, 23.5f, 10, 4), WHITE);
}

static void draw_collapsed(Canvas& c, const RasterFont&)
{
    raster_fill(c, raster_grow(raster_polygon({{12, 8}, {23, 16}, {12, 24}}), 1), WHITE);
}

static void draw_expanded(Canvas& c, const RasterFont&)
{
    raster_fill(c, raster_grow(raster_polygon({{8, 12}, {24, 12}, {16, 23}}), 1), WHITE);
}

static void draw_alert(Canvas& c, const RasterFont&)
{
    // Shrunk and grown again for rounded corners.
    RasterShape tri = raster_grow(raster_grow(raster_polygon({{32, 5}, {61, 57}, {3, 57}}), -5), 4);
    // The shape was shrunk by 5 and grown by 4, so it is 1 pixel smaller than its polygon, and
    // this outline reaches 1.5 pixels beyond the polygon's sides.
    raster_fill(c, raster_grow(tri, 2.5f), RasterColor{0.08f, 0.06f, 0.02f, 0.9f});
    raster_fill(c, tri, raster_linear(0, 6, raster_rgb(0xffd84a), 0, 58, raster_rgb(0xf0a818)));
    RasterColor ink = raster_rgb(0x1a1408);
    raster_fill(c, raster_segment(32, 24, 32, 39, 7), ink);
    raster_fill(c, raster_circle(32, 48, 4), ink);
}

static void draw_flags(Canvas& c, const RasterFont& font)
{
    assets_draw_flags(c, font);
}

// One row of the table that main draws from and write_sheet reads. A new image needs its draw
// function and a row; both loops pick it up from there.
struct AssetImage {
    // Must contain a slash, because write_sheet takes the name after the last one without a null
    // check. The directory must be one that main creates: png, png/ui or png/news.
    const char* path; // under the output directory
    // Size of the canvas main hands to draw. Many of the functions use fixed coordinates, so
    // changing a size here doesn't scale the picture.
    int w, h;
    void (*draw)(Canvas&, const RasterFont&);
    bool linear; // sampled with linear filtering: keep colour under transparent texels
};

static const AssetImage ASSET_IMAGES[] = {
    {"png/splash.png",        640, 480, draw_splash,        false},
    {"png/health.png",         64,  64, draw_health,        false},
    {"png/block.png",          64,  64, draw_block,         false},
    {"png/grenade.png",        64,  64, draw_grenade,       false},
    {"png/semiammo.png",       64,  64, draw_semiammo,      false},
    {"png/smgammo.png",        64,  64, draw_smgammo,       false},
    {"png/shotgunammo.png",    64,  64, draw_shotgunammo,   false},
    {"png/semi.png",          512, 512, draw_scope_semi,    false},
    {"png/smg.png",           512, 512, draw_scope_smg,     false},
    {"png/shotgun.png",       512, 512, draw_scope_shotgun, false},
    {"png/white.png",           8,   8, draw_white,         false},
    {"png/target.png",         16,  16, draw_target,        false},
    {"png/indicator.png",     200, 200, draw_indicator,     false},
    {"png/player.png",         16,  16, draw_player,        false},
    {"png/medical.png",        16,  16, draw_medical,       false},
    {"png/intel.png",          32,  32, draw_intel,         false},
    {"png/command.png",        32,  32, draw_command,       false},
    {"png/tracer.png",         32,  32, draw_tracer,        false},
    {"png/ui/wait.png",        64,  64, draw_wait,          true},
    {"png/ui/join.png",        32,  32, draw_join,          false},
    {"png/ui/reload.png",      32,  32, draw_reload,        false},
    {"png/ui/star.png",        32,  32, draw_star,          false},
    {"png/ui/star_empty.png",  32,  32, draw_star_empty,    false},
    {"png/ui/bg.png",         128, 128, draw_bg,            false},
    {"png/ui/input.png",       64,  32, draw_input,         false},
    {"png/ui/box_empty.png",   32,  32, draw_box_empty,     false},
    {"png/ui/box_check.png",   32,  32, draw_box_check,     false},
    {"png/ui/collapsed.png",   32,  32, draw_collapsed,     false},
    {"png/ui/expanded.png",    32,  32, draw_expanded,      false},
    {"png/ui/flags.png",     1024, 1024, draw_flags,        true},
    {"png/ui/alert.png",       64,  64, draw_alert,         true},
    {"png/news/join.png",     256, 128, assets_draw_news_join,    false},
    {"png/news/lan.png",      128, 128, assets_draw_news_lan,     false},
    {"png/news/version.png",  128, 128, assets_draw_news_version, false},
};

// Block column of the splash landscape: a height in blocks from a few fixed waves.
static float wave(float i, float a, float f, float p)
{
    // f is in radians per column, so a wave repeats after 2π / f columns: 0.19 gives about 33 of
    // the 40 columns across the splash.
    return a * std::sin(i * f + p);
}

// One block face with bevelled edges; contrast below 1 flattens distant blocks.
static void splash_block(Canvas& c, float x, float y, float s, RasterColor col, uint32_t seed,
                         float contrast = 1)
{
    // A tenth of the block, but at least 2 pixels: a 16 pixel block gets 2 and a 32 pixel block
    // 3.2.
    float b = std::max(2.0f, s / 10);
    // Captures col by reference on purpose: the next statement varies col, and the bevels must
    // follow the varied colour. Contrast scales the distance from 1, so 1.14 at contrast 0.45
    // becomes 1.063.
    auto shade = [&](float k) { return raster_scale(col, 1 + (k - 1) * contrast); };
    // The seed shifts the brightness by -6% to +6%, so neighbours of one material differ a little
    // but look the same on every run.
    col = raster_scale(col, 1 + ((raster_hash(seed) % 13) * 0.01f - 0.06f) * contrast);
    raster_fill(c, raster_rect(x, y, x + s, y + s), col);
    raster_fill(c, raster_rect(x, y, x + s, y + b), shade(1.14f));
    raster_fill(c, raster_rect(x, y + b, x + b, y + s), shade(1.06f));
    raster_fill(c, raster_rect(x, y + s - b, x + s, y + s), shade(0.76f));
    raster_fill(c, raster_rect(x + s - b, y + b, x + s, y + s - b), shade(0.86f));
    // The size limit also keeps the divisors below above zero; they would be 0 for a 12 pixel
    // block. At 32 pixels the divisor is 17, so a 4 pixel speck ends at most 25.2 pixels in,
    // before the bevel at 28.8.
    if (s >= 32) {
        for (int k = 0; k < 4; k++) {
            uint32_t h = raster_hash(seed * 31 + k);
            float sx = x + b + 2 + h % static_cast<uint32_t>(s - 2 * b - 8);
            float sy = y + b + 2 + (h >> 10) % static_cast<uint32_t>(s - 2 * b - 8);
            raster_fill(c, raster_rect(sx, sy, sx + 4, sy + 4), raster_scale(col, 0.88f));
        }
    }
}

static void splash_tree(Canvas& c, float x, float ground, uint32_t seed)
{
    // x is the left edge of a 32 pixel ground column, and the 8 pixel offset centres the 16 pixel
    // trunk on it. ground is the top of that column.
    RasterColor trunk = raster_rgb(0x6e4a2a), leaves = raster_rgb(0x2f7a34);
    for (int k = 1; k <= 3; k++)
        splash_block(c, x + 8, ground - 16 * k, 16, trunk, seed + k);
    // Pairs of column offset and height in blocks. The trunk fills heights 0 to 2, so the leaves
    // start at 3, directly on top of it.
    static const int cells[][2] = {{-2, 3}, {-1, 3}, {0, 3}, {1, 3}, {2, 3}, {-2, 4}, {-1, 4}, {0, 4},
                                   {1, 4}, {2, 4}, {-1, 5}, {0, 5}, {1, 5}, {0, 6}};
    for (const auto& cell : cells)
        splash_block(c, x + 8 + 16 * cell[0], ground - 16 * (cell[1] + 1), 16, leaves, seed * 7 + cell[0] * 13 + cell[1]);
}

static void splash_cloud(Canvas& c, float x, float y, float scale)
{
    // Rows of a blocky cloud on an 8-pixel grid: (column start, column end) per row.
    static const int rows[][2] = {{3, 6}, {1, 9}, {0, 12}, {2, 11}};
    float g = 8 * scale;
    for (int r = 0; r < 4; r++) {
        float y0 = y + r * g;
        raster_fill(c, raster_rect(x + rows[r][0] * g, y0, x + rows[r][1] * g, y0 + g), raster_grey(1, 0.92f));
    }
    // A bluish shadow along the lower edge of the last row. Its columns 2 to 11 repeat that row's
    // entry in the table and must change with it.
    raster_fill(c, raster_rect(x + 2 * g, y + 4 * g - 2 * scale, x + 11 * g, y + 4 * g), RasterColor{0.75f, 0.82f, 0.92f, 0.9f});
}

static void draw_splash(Canvas& c, const RasterFont& font)
{
    // Painted from back to front, so the order of the steps is the depth of the scene. Many
    // positions are fixed for the 640 × 480 size in ASSET_IMAGES.
    const int W = c.w, H = c.h;
    raster_fill(c, raster_rect(0, 0, W, H), raster_linear(0, 0, raster_rgb(0x3f86d8), 0, 330, raster_rgb(0xcfe6f6)));
    // A square sun suits the block world.
    raster_fill(c, raster_circle(524, 84, 110), raster_radial(524, 84, 20, RasterColor{1, 0.97f, 0.8f, 0.6f}, 110, RasterColor{1, 0.97f, 0.8f, 0}));
    raster_fill(c, raster_round_rect(496, 56, 552, 112, 2), raster_rgb(0xfff4c4));
    splash_cloud(c, 40, 40, 1.5f);
    splash_cloud(c, 300, 92, 1.0f);
    splash_cloud(c, 560, 160, 1.2f);
    splash_cloud(c, 180, 200, 0.8f);

    // Far mountains, hazy blue.
    for (int i = 0; i < W / 16; i++) {
        float h = 100 + wave(i, 62, 0.19f, 1.9f) + wave(i, 28, 0.53f, 0.4f) + wave(i, 12, 1.3f, 0);
        // Rounds up the screen to a multiple of 16 so that blocks of all columns line up in rows:
        // a height of 120 gives 210 and thus a top of 208.
        float top = std::floor((330 - h) / 16) * 16;
        for (float y = top; y < H; y += 16) {
            // Snow lies on the two upper blocks of a column, and just where the column rises above
            // y 220.
            bool snow = top < 220 && y < top + 32;
            RasterColor col = snow ? raster_rgb(0xe8eef6) : raster_rgb(0x7d93b6);
            splash_block(c, i * 16.0f, y, 16, col, 1000 + i * 64 + static_cast<uint32_t>(y), 0.45f);
        }
    }
    // The haze thickens towards the horizon at y 330. It goes on before the hills, so it pales the
    // mountains and leaves the nearer ground at full colour.
    raster_fill(c, raster_rect(0, 180, W, H), raster_linear(0, 180, raster_rgb(0xcfe6f6, 0), 0, 330, raster_rgb(0xcfe6f6, 0.5f)));
    // Nearer hills.
    for (int i = 0; i < W / 16; i++) {
        // Lower waves than the mountains: heights stay between 2 and 78, so the hills leave the
        // peaks in view.
        float h = 40 + wave(i, 24, 0.23f, 2.0f) + wave(i, 14, 0.61f, 0.3f);
        float top = std::floor((340 - h) / 16) * 16;
        for (float y = top; y < H; y += 16)
            splash_block(c, i * 16.0f, y, 16, y == top ? raster_rgb(0x4f9a54) : raster_rgb(0x3d7048),
                         5000 + i * 64 + static_cast<uint32_t>(y), 0.7f);
    }

    // Foreground columns of 32-pixel blocks with a pond in the dip.
    const float water_top = H - 2 * 32 - 10;
    // Twenty columns of 32 pixels fill the 640 pixel width. The heights are kept because the water
    // line and the trees below need them again.
    int heights[20];
    // The two waves add up to at most 2.5 blocks either way around a base of 3, and the lower
    // limit keeps at least one block in the deepest dip.
    for (int i = 0; i < 20; i++)
        heights[i] = std::max(1, 3 + static_cast<int>(std::lround(wave(i, 1.6f, 0.45f, 0.5f) + wave(i, 0.9f, 1.1f, 2.2f))));
    for (int i = 0; i < 20; i++) {
        float x = i * 32.0f;
        float top = H - heights[i] * 32.0f;
        // The water stands at y 406. A column of two blocks has its top at 416 and is flooded,
        // while one of three has it at 384 and stays dry.
        bool under = top > water_top;
        for (int k = 0; k < heights[i]; k++) {
            float y = top + k * 32;
            RasterColor col = k == 0 ? (under ? raster_rgb(0xd8c27a) : raster_rgb(0x5da33c))
                              : k < 3 ? (under ? raster_rgb(0xc0a866) : raster_rgb(0x86603a))
                                      : raster_rgb(0x7a7c84);
            splash_block(c, x, y, 32, col, 9000 + i * 16 + k);
            if (k == 0 && !under) {
                // Grass hangs over the dirt in a ragged fringe.
                raster_fill(c, raster_rect(x, y, x + 32, y + 7), raster_rgb(0x78c24a));
                // Four teeth of 8 pixels span the block. dl is measured from the block's top and
                // is 9 to 16, so a tooth hangs 2 to 9 pixels below the 7 pixel grass strip.
                for (int d = 0; d < 4; d++) {
                    uint32_t hh = raster_hash(i * 4 + d + 77);
                    float dx = x + d * 8, dl = 9 + hh % 8;
                    raster_fill(c, raster_rect(dx, y + 7, dx + 8, y + dl), raster_rgb(0x5da33c));
                }
            }
        }
        // Painted after the column's blocks because the water is translucent: it reaches 8 pixels
        // below the top of the sand, which shimmers through.
        if (under)
            raster_fill(c, raster_rect(x, water_top, x + 32, top + 8), RasterColor{0.22f, 0.48f, 0.82f, 0.78f});
    }
    for (int i = 0; i < 20; i++)
        if (H - heights[i] * 32.0f > water_top)
            raster_fill(c, raster_rect(i * 32.0f, water_top, i * 32.0f + 32, water_top + 3), RasterColor{0.8f, 0.92f, 1, 0.7f});
    // The crown is 80 pixels wide and spreads over the neighbouring columns, so the trees wait
    // until all columns are drawn. Columns 3 and 16 are four and five blocks high; the test below
    // keeps a tree out of the pond should the waves change.
    for (int i : {3, 16}) {
        float top = H - heights[i] * 32.0f;
        if (top <= water_top)
            splash_tree(c, i * 32.0f, top, 300 + i);
    }

    // The name, large, with a dark outline and a drop shadow.
    const char* name = "Kestrava";
    float size = 124;
    float tw = raster_text_width(font, name, size);
    // Text width grows in proportion to the size, so one division is enough to fit it: a width of
    // 620 would bring the size from 124 to 116.
    if (tw > 580) {
        size *= 580 / tw;
        tw = 580;
    }
    float baseline = 196;
    // The word is gathered as a mask so that the outline grows around the whole of it and the
    // shadow can reuse that outline.
    RasterMask text = raster_mask(W, H);
    raster_mask_text(text, font, name, (W - tw) / 2, baseline, size);
    RasterMask outline = raster_mask_grow(text, 5);
    // Shadow, outline and letters, in this order, as each layer partly covers the one before.
    raster_fill_mask(c, raster_mask_shift(outline, 5, 7), raster_solid({0, 0, 0.05f, 0.35f}));
    raster_fill_mask(c, outline, raster_solid(raster_rgb(0x141a30)));
    raster_fill_mask(c, text, raster_linear(0, baseline - size * 0.75f, raster_rgb(0xffffff), 0, baseline, raster_rgb(0xffd46a)));
}

// Contact sheet for looking the images over: every image scaled into a cell on a checkerboard.
static void write_sheet(const std::string& out_dir, const std::string& path, const RasterFont& font)
{
    const int cell = 160, label = 16, cols = 6;
    const int count = static_cast<int>(sizeof ASSET_IMAGES / sizeof ASSET_IMAGES[0]);
    // Division rounded up, so a last row that is not full still gets its space: 34 images in 6
    // columns make 6 rows.
    const int rows = (count + cols - 1) / cols;
    Canvas sheet = raster_canvas(cols * cell, rows * (cell + label), raster_rgb(0x202020));
    // The labels are collected in one mask and filled in a single pass after the loop.
    RasterMask names = raster_mask(sheet.w, sheet.h);
    for (int n = 0; n < count; n++) {
        const AssetImage& a = ASSET_IMAGES[n];
        Canvas img;
        // Reads back the files main has just saved, so the sheet shows what was really written. An
        // image that can't be loaded leaves its cell empty.
        if (!raster_load_png(img, out_dir + "/" + a.path))
            continue;
        int x = (n % cols) * cell, y = (n / cols) * (cell + label);
        // Nineteen squares of 8 pixels each way cover the 152 pixel picture area, with a margin of
        // 4 on each side.
        for (int j = 0; j < cell - 8; j += 8)
            for (int i = 0; i < cell - 8; i += 8)
                raster_fill(sheet, raster_rect(x + 4 + i, y + 4 + j, x + 12 + i, y + 12 + j),
                            raster_grey(((i + j) / 8) % 2 ? 0.55f : 0.4f));
        // The largest scale that fits both ways, so proportions are kept: 640 × 480 becomes 152 ×
        // 114. Enlargements are cut to a whole factor so that texels stay equally large: a 16
        // pixel image could grow 9.5 times and is drawn at 9.
        float k = std::min(152.0f / img.w, 152.0f / img.h);
        if (k > 1)
            k = std::floor(k);
        int w = static_cast<int>(img.w * k), h = static_cast<int>(img.h * k);
        raster_blit_scaled(sheet, img, x + 4 + (152 - w) / 2, y + 4 + (152 - h) / 2, w, h);
        const char* short_name = std::strrchr(a.path, '/') + 1;
        raster_mask_text(names, font, short_name, x + 4, y + cell + 10, 13);
    }
    raster_fill_mask(sheet, names, raster_solid(WHITE));
    raster_save_png(sheet, path);
}

// The sizes desktops look for in the hicolor theme.
static int write_icons(const std::string& dir)
{
    int failed = 0;
    for (int size : {48, 128, 256}) {
        std::string sub = dir + "/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
        // With an error code the call reports failure without throwing, and a directory that
        // exists already is no error. The result is checked together with the save below, so one
        // message covers both.
        std::error_code ec;
        std::filesystem::create_directories(sub, ec);
        // The icon is drawn anew at each size and not scaled down from one picture.
        Canvas c = raster_canvas(size, size);
        assets_draw_icon(c);
        if (ec || !raster_save_png(c, sub + "/kestrava.png")) {
            std::fprintf(stderr, "kestrava-assets: cannot write %s/kestrava.png\n", sub.c_str());
            // A failed size is counted and the loop goes on, so the other sizes are still written.
            failed++;
        }
    }
    return failed ? 1 : 0;
}

int main(int argc, char** argv)
{
    // The order of the tests matters: argv[1] may be compared only once argc is known to be at
    // least 2.
    if (argc < 2 || (std::strcmp(argv[1], "--icons") == 0 && argc < 3)) {
        std::fprintf(stderr, "usage: kestrava-assets <output-dir> [--sheet <file.png>]\n"
                             "       kestrava-assets --icons <dir>   (the desktop icon in <dir>/NxN/apps)\n");
        return 2;
    }
    if (std::strcmp(argv[1], "--icons") == 0)
        return write_icons(argv[2]);
    std::string out_dir = argv[1];
    RasterFont font;
    if (!raster_font_load(font, ASSETS_FONT)) {
        std::fprintf(stderr, "kestrava-assets: cannot load font %s\n", ASSETS_FONT);
        return 1;
    }
    std::error_code ec;
    // Creates the png directory on the way, as the parent of ui.
    std::filesystem::create_directories(out_dir + "/png/ui", ec);
    // A second call would reset ec and lose an error of the first, so it is made only after a
    // success.
    if (!ec)
        std::filesystem::create_directories(out_dir + "/png/news", ec);
    if (ec) {
        std::fprintf(stderr, "kestrava-assets: cannot create %s/png/ui: %s\n", out_dir.c_str(), ec.message().c_str());
        return 1;
    }
    int failed = 0;
    for (const AssetImage& a : ASSET_IMAGES) {
        Canvas c = raster_canvas(a.w, a.h);
        // The font goes to every draw function, whether it draws text or not.
        a.draw(c, font);
        // Passes on the row's linear flag, which tells the writer to keep the colour of
        // transparent texels.
        if (!raster_save_png(c, out_dir + "/" + a.path, a.linear))
            failed++;
    }
    failed += assets_write_sounds(out_dir);
    failed += assets_write_models(out_dir);
    // Comes last because the sheet is built from the saved PNG files. It has no influence on the
    // exit status.
    if (argc >= 4 && std::strcmp(argv[2], "--sheet") == 0)
        write_sheet(out_dir, argv[3], font);
    // The count is reduced to 0 or 1 because an exit status keeps just its low 8 bits on Linux,
    // where 256 failures would look like success.
    return failed ? 1 : 0;
}
