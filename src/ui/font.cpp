#include "ui/font.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <stb/stb_truetype.h>
#include <vector>

#include "core/cp437.h"
#include "core/file.h"
#include "core/hashtable.h"
#include "core/log.h"
#include "core/paths.h"

// Glyphs are laid out by the library's baked-quad step.
static_assert(sizeof(FontGlyph) == sizeof(stbtt_bakedchar), "one glyph record is one baked char");
static_assert(offsetof(FontGlyph, xoff) == offsetof(stbtt_bakedchar, xoff), "one glyph record is one baked char");
static_assert(offsetof(FontGlyph, xadvance) == offsetof(stbtt_bakedchar, xadvance), "one glyph record is one baked char");

FontBackend font_backend = {};
int16_t* font_positions = nullptr;
int16_t* font_texcoords = nullptr;

// Code points below this find their glyph in a table; the rest by a search.
constexpr uint32_t DIRECT_CODE_POINTS = 0x0530;

struct FontCharset {
    std::vector<uint32_t> code_points; // ascending; glyph i + 1 draws code_points[i]
    std::vector<uint8_t> source;       // which file of the face has it: 0 its own, 1 the other
    std::vector<int> font_glyph;       // the glyph's index in that file
    uint16_t direct[DIRECT_CODE_POINTS]; // glyph index, FONT_BOX when missing
};

namespace {

struct FontKey {
    int32_t face;
    float size; // the bake size, compared bit for bit
};
static_assert(sizeof(FontGlyph) == sizeof(stbtt_bakedchar), "glyphs are laid out by the baker's quad step");
static_assert(sizeof(FontKey) == 8, "the key is hashed as 8 bytes");

struct FontFace {
    const char* path;
    const char* installed; // an installed game reads the font package's own file
    unsigned char* data;
    bool valid;
    stbtt_fontinfo info;
    int fallback; // the face whose file draws what this one's lacks
    FontCharset charset;
};

FontFace faces[] = {
    {"fonts/Fixedsys.ttf", KESTRAVA_FONT_FIXEDSYS, nullptr, false, {}, FONT_TERMINAL, {}},
    {"fonts/Terminal.ttf", KESTRAVA_FONT_TERMINAL, nullptr, false, {}, FONT_FIXEDSYS, {}},
};
constexpr int FACE_COUNT = (int)(sizeof(faces) / sizeof(faces[0]));

// What is baked besides code page 437, where a face's files have it.
struct CodeRange {
    uint32_t first, last;
};
const CodeRange BAKED_RANGES[] = {
    {0x0020, 0x007E}, // ASCII
    {0x00A0, 0x024F}, // Latin-1 Supplement, Latin Extended-A and -B
    {0x0370, 0x03FF}, // Greek and Coptic
    {0x0400, 0x052F}, // Cyrillic and its supplement
    {0x1E00, 0x1EFF}, // Latin Extended Additional
    {0x2000, 0x200A}, // spaces
    {0x2010, 0x205E}, // general punctuation: dashes, quotes, ellipsis
    {0x20A0, 0x20CF}, // currency signs
    {0x2122, 0x2122}, // trade mark
};

HashTable<FontKey, FontEntry> cache;
int current_face = FONT_FIXEDSYS;

int16_t to_i16(float v) {
    // Written as a negation so that NaN takes this branch too; casting NaN or a value out of range
    // is undefined. 40000 becomes 32767 and -2.7 becomes -2.
    if (!(v > -32768.0f))
        return -32768;
    if (v > 32767.0f)
        return 32767;
    return (int16_t)v;
}

void build_charset(int face_index) {
    FontFace& face = faces[face_index];
    const FontFace& other = faces[face.fallback];
    std::vector<uint32_t> wanted;
    for (const CodeRange& r : BAKED_RANGES)
        for (uint32_t c = r.first; c <= r.last; c++)
            wanted.push_back(c);
    for (int b = 1; b < 256; b++)
        wanted.push_back(cp437_glyph((uint8_t)b));
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());

    FontCharset& set = face.charset;
    set = {};
    for (uint32_t c : wanted) {
        int g = stbtt_FindGlyphIndex(&face.info, (int)c);
        uint8_t source = 0;
        if (g == 0 && other.valid) {
            g = stbtt_FindGlyphIndex(&other.info, (int)c);
            source = 1;
        }
        if (g == 0)
            continue;
        set.code_points.push_back(c);
        set.source.push_back(source);
        set.font_glyph.push_back(g);
    }
    for (uint32_t c = 0; c < DIRECT_CODE_POINTS; c++)
        set.direct[c] = FONT_BOX;
    for (size_t i = 0; i < set.code_points.size() && set.code_points[i] < DIRECT_CODE_POINTS; i++)
        set.direct[set.code_points[i]] = (uint16_t)(i + 1);
}

// The next character of text (at most len bytes, stopping at a NUL): its byte count, 0 at
// the end. A byte that starts no valid sequence is one character, drawn as the box.
size_t next_char(const char* text, size_t len, uint32_t* code_point) {
    if (len == 0 || !text[0])
        return 0;
    if ((unsigned char)text[0] < 0x80) {
        *code_point = (unsigned char)text[0];
        return 1;
    }
    size_t avail = strnlen(text, len < 4 ? len : 4);
    int n = utf8_decode(text, avail, code_point);
    if (n > 0)
        return (size_t)n;
    *code_point = 0xFFFD;
    return 1;
}

// Where a glyph goes in the texture, and what draws it.
struct Placed {
    int width, height;
    int x, y;
    bool fitted;
};

// Packs the glyphs into width × height, tallest first in rows, a texel apart; false when some
// did not fit (those have fitted false).
bool pack(std::vector<Placed>& glyphs, const std::vector<int>& order, int width, int height) {
    int x = 1, y = 1, bottom = 1;
    bool all = true;
    for (int i : order) {
        Placed& g = glyphs[(size_t)i];
        g.fitted = false;
        if (x + g.width + 1 > width) {
            x = 1;
            y = bottom;
        }
        if (y + g.height + 1 > height || g.width + 2 > width) {
            all = false;
            continue;
        }
        g.x = x;
        g.y = y;
        g.fitted = true;
        x += g.width + 1;
        bottom = std::max(bottom, y + g.height + 1);
    }
    return all;
}

// The box drawn for a missing character: an outline the size of a small letter's cell.
void draw_box(uint8_t* bitmap, int stride, const Placed& g, int stroke) {
    for (int y = 0; y < g.height; y++)
        for (int x = 0; x < g.width; x++) {
            bool edge = x < stroke || y < stroke || x >= g.width - stroke || y >= g.height - stroke;
            bitmap[(size_t)(g.y + y) * (size_t)stride + (size_t)(g.x + x)] = edge ? 255 : 0;
        }
}

// Bakes every glyph of a face's charset at size: the texture grows 64×64, 64×128, 128×128, ...
// until all fit or the limit is reached; what does not fit then is drawn as the box.
void bake(const FontFace& face, float size, int limit, FontEntry* entry) {
    const FontFace& other = faces[face.fallback];
    const FontCharset& set = face.charset;
    const int count = (int)set.code_points.size() + 1;
    float scale[2] = {stbtt_ScaleForPixelHeight(&face.info, size), 0};
    // The other file's letters are no wider than this face's, so columns of text stay even.
    int own_zero = 0, other_zero = 0, unused = 0;
    stbtt_GetCodepointHMetrics(&face.info, '0', &own_zero, &unused);
    const float cell = (float)own_zero * scale[0];
    if (other.valid) {
        scale[1] = stbtt_ScaleForPixelHeight(&other.info, size);
        stbtt_GetCodepointHMetrics(&other.info, '0', &other_zero, &unused);
        if (other_zero > 0 && (float)other_zero * scale[1] > cell && cell > 0)
            scale[1] = cell / (float)other_zero;
    }

    std::vector<Placed> placed((size_t)count);
    const int box_w = std::max(3, (int)lroundf(cell * 0.7f));
    const int box_h = std::max(4, (int)lroundf(size * 0.6f));
    placed[0] = {box_w, box_h, 0, 0, false};
    FontGlyph* glyphs = entry->glyphs;
    glyphs[0] = {0, 0, 0, 0, roundf((cell - (float)box_w) / 2), -(float)box_h, cell};
    for (int i = 1; i < count; i++) {
        const stbtt_fontinfo* info = set.source[(size_t)i - 1] ? &other.info : &face.info;
        float sc = scale[set.source[(size_t)i - 1]];
        int g = set.font_glyph[(size_t)i - 1];
        int advance = 0, lsb = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetGlyphHMetrics(info, g, &advance, &lsb);
        stbtt_GetGlyphBitmapBox(info, g, sc, sc, &x0, &y0, &x1, &y1);
        placed[(size_t)i] = {x1 - x0, y1 - y0, 0, 0, false};
        glyphs[i] = {0, 0, 0, 0, (float)x0, (float)y0, sc * (float)advance};
    }
    // The box first, so that it is there whatever else fits.
    std::vector<int> order((size_t)count);
    for (int i = 0; i < count; i++)
        order[(size_t)i] = i;
    std::stable_sort(order.begin() + 1, order.end(),
                     [&](int a, int b) { return placed[(size_t)a].height > placed[(size_t)b].height; });

    int width = 64, height = 64;
    while (!pack(placed, order, width, height) && !(width >= limit && height >= limit)) {
        if ((width < height && width < limit) || height >= limit)
            width *= 2;
        else
            height *= 2;
    }

    auto* bitmap = static_cast<uint8_t*>(checked_calloc((size_t)width * (size_t)height, 1));
    for (int i = 0; i < count; i++) {
        const Placed& p = placed[(size_t)i];
        FontGlyph& g = glyphs[i];
        if (!p.fitted) {
            g = glyphs[FONT_BOX];
            continue;
        }
        g.x0 = (uint16_t)p.x;
        g.y0 = (uint16_t)p.y;
        g.x1 = (uint16_t)(p.x + p.width);
        g.y1 = (uint16_t)(p.y + p.height);
        if (i == FONT_BOX) {
            draw_box(bitmap, width, p, std::max(1, (int)lroundf(size / 16)));
        } else if (p.width > 0 && p.height > 0) {
            uint8_t source = set.source[(size_t)i - 1];
            stbtt_MakeGlyphBitmap(source ? &other.info : &face.info, bitmap + p.x + (size_t)p.y * (size_t)width,
                                  p.width, p.height, width, scale[source], scale[source],
                                  set.font_glyph[(size_t)i - 1]);
        }
    }
    // A glyph left out at the limit is drawn as the box, which was placed first.
    for (int i = 1; i < count; i++)
        if (!placed[(size_t)i].fitted)
            glyphs[i] = glyphs[FONT_BOX];
    entry->width = width;
    entry->height = height;
    entry->texture = font_backend.upload ? font_backend.upload(bitmap, width, height) : 0;
    free(bitmap);
}

} // namespace

void font_init() {
    for (FontFace& face : faces) {
        const char* path = paths.layout == PATHS_INSTALLED ? face.installed : face.path;
        face.data = reinterpret_cast<unsigned char*>(file_load(path));
        int offset = stbtt_GetFontOffsetForIndex(face.data, 0);
        face.valid = offset >= 0 && stbtt_InitFont(&face.info, face.data, offset);
        if (!face.valid)
            log_error("'%s' is not a TrueType font", path);
    }
    for (int i = 0; i < FACE_COUNT; i++)
        if (faces[i].valid)
            build_charset(i);
    // 8192 bytes each; 341 glyphs use 4092 of the 4096 values.
    font_positions = static_cast<int16_t*>(checked_malloc(4096 * sizeof(int16_t)));
    font_texcoords = static_cast<int16_t*>(checked_malloc(4096 * sizeof(int16_t)));
    if (!cache.buckets && ht_create(&cache, 8) != 0)
        log_alloc_failed();
}

void font_select(int face) {
    current_face = face;
}

int font_selected() {
    return current_face;
}

const uint32_t* font_code_points(int* count) {
    *count = 0;
    if (current_face < 0 || current_face >= FACE_COUNT || !faces[current_face].valid)
        return nullptr;
    const std::vector<uint32_t>& points = faces[current_face].charset.code_points;
    *count = (int)points.size();
    return points.data();
}

int font_glyph_index(const FontEntry* entry, uint32_t code_point) {
    const FontCharset* set = entry->charset;
    if (code_point < DIRECT_CODE_POINTS)
        return set->direct[code_point];
    auto it = std::lower_bound(set->code_points.begin(), set->code_points.end(), code_point);
    if (it == set->code_points.end() || *it != code_point)
        return FONT_BOX;
    return (int)(it - set->code_points.begin()) + 1;
}

FontEntry* font_find(float size) {
    if (current_face == FONT_TERMINAL)
        size *= 1.5f;
    FontKey key = {current_face, size};
    if (FontEntry* found = ht_get(&cache, key))
        return found;
    if (current_face < 0 || current_face >= FACE_COUNT)
        return nullptr;
    const FontFace& face = faces[current_face];
    // A size of 0 or less would bake nothing useful; a negative one means another scale.
    if (!face.valid || !(size > 0) || !std::isfinite(size))
        return nullptr;

    FontEntry entry = {};
    entry.charset = &face.charset;
    entry.glyph_count = (int)face.charset.code_points.size() + 1;
    entry.glyphs = static_cast<FontGlyph*>(checked_calloc((size_t)entry.glyph_count, sizeof(FontGlyph)));
    int limit = font_backend.max_texture_size ? font_backend.max_texture_size() : 4096;
    if (limit < 64)
        limit = 64;
    bake(face, size, limit, &entry);
    log_info("font texsize: %i:%ipx [size %f] type: %i", entry.width, entry.height, (double)size, current_face);

    if (ht_put(&cache, key, entry) < 0)
        log_alloc_failed();
    return ht_get(&cache, key);
}

float font_length_n(float size, const char* text, size_t len) {
    FontEntry* entry = font_find(size);
    if (!entry)
        return 0;
    float widest = 0, px = 0;
    const uint16_t* direct = entry->charset->direct;
    uint32_t c = 0;
    for (size_t i = 0, n; i < len && text[i]; i += n) {
        unsigned char b = (unsigned char)text[i];
        if (b >= 0x20 && b < 0x7F) { // the usual case, kept short
            px += entry->glyphs[direct[b]].xadvance;
            n = 1;
            continue;
        }
        n = next_char(text + i, len - i, &c);
        if (c == '\n') {
            widest = fmaxf(widest, px);
            px = 0;
        } else if (!utf8_is_control(c)) {
            px += entry->glyphs[font_glyph_index(entry, c)].xadvance;
        }
    }
    return fmaxf(widest, px) + 0.125f * size;
}

size_t font_fit(float size, const char* text, size_t len, float width) {
    FontEntry* entry = font_find(size);
    if (!entry)
        return strnlen(text, len);
    float px = 0;
    size_t i = 0, n;
    uint32_t c = 0;
    for (; (n = next_char(text + i, len - i, &c)) > 0 && c != '\n'; i += n) {
        if (!utf8_is_control(c)) {
            px += entry->glyphs[font_glyph_index(entry, c)].xadvance;
            if (px > width)
                break;
        }
    }
    return i;
}

float font_length(float size, const char* text) {
    return font_length_n(size, text, (size_t)-1);
}

void font_reset() {
    ht_for_each(&cache, [](const FontKey&, FontEntry& entry) {
        if (font_backend.release && entry.texture)
            font_backend.release(entry.texture);
        free(entry.glyphs);
    });
    ht_clear(&cache);
}

size_t font_cache_count() {
    return cache.count;
}

void font_pen_start(FontPen* pen, float x, float y, float size) {
    pen->x = x;
    pen->y = y;
    pen->size = size;
    pen->px = x;
    // The baseline lies three quarters of the size below the top of the line, 12 for size 16.
    pen->py = 0.75f * size;
}

int font_layout(const FontEntry* entry, FontPen* pen, const char** text, int16_t* positions,
                int16_t* texcoords, int max_glyphs) {
    int n = 0;
    const char* p = *text;
    uint32_t c = 0;
    for (size_t step; n < max_glyphs && (step = next_char(p, 4, &c)) > 0; p += step) {
        if (c == '\n') {
            pen->px = pen->x;
            pen->py += pen->size;
            continue;
        }
        if (utf8_is_control(c))
            continue;
        stbtt_aligned_quad q;
        stbtt_GetBakedQuad(reinterpret_cast<const stbtt_bakedchar*>(entry->glyphs), entry->width, entry->height,
                           font_glyph_index(entry, c), &pen->px, &pen->py, &q, 1);
        float y = pen->y;
        const float pos[12] = {q.x0, y - q.y1, q.x1, y - q.y1, q.x1, y - q.y0,
                               q.x0, y - q.y1, q.x1, y - q.y0, q.x0, y - q.y0};
        const float tex[12] = {q.s0, q.t1, q.s1, q.t1, q.s1, q.t0, q.s0, q.t1, q.s1, q.t0, q.s0, q.t0};
        for (int i = 0; i < 12; i++) {
            positions[n * 12 + i] = to_i16(pos[i]);
            texcoords[n * 12 + i] = to_i16(tex[i] * FONT_TEXCOORD_SCALE);
        }
        n++;
    }
    *text = p;
    return n;
}
