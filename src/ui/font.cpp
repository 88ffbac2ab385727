#include "ui/font.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <stb/stb_truetype.h>

#include "core/file.h"
#include "core/hashtable.h"
#include "core/log.h"
#include "core/paths.h"

static_assert(sizeof(FontGlyph) == sizeof(stbtt_bakedchar), "glyphs are baked in place");
static_assert(offsetof(FontGlyph, xoff) == offsetof(stbtt_bakedchar, xoff), "glyphs are baked in place");
static_assert(offsetof(FontGlyph, xadvance) == offsetof(stbtt_bakedchar, xadvance), "glyphs are baked in place");

FontBackend font_backend = {};
int16_t* font_positions = nullptr;
int16_t* font_texcoords = nullptr;

namespace {

struct FontKey {
    int32_t face;
    float size; // the bake size, compared bit for bit
};
static_assert(sizeof(FontKey) == 8, "the key is hashed as 8 bytes");

struct FontFace {
    const char* path;
    const char* installed; // an installed game reads the font package's own file
    unsigned char* data;
    bool valid;
};

FontFace faces[] = {
    {"fonts/Fixedsys.ttf", KESTRAVA_FONT_FIXEDSYS, nullptr, false},
    {"fonts/Terminal.ttf", KESTRAVA_FONT_TERMINAL, nullptr, false},
};

HashTable<FontKey, FontEntry> cache;
int current_face = FONT_FIXEDSYS;

int16_t to_i16(float v) {
    if (!(v > -32768.0f))
        return -32768;
    if (v > 32767.0f)
        return 32767;
    return (int16_t)v;
}

bool drawable(signed char c) {
    return c >= FONT_FIRST_CHAR; // 31 to 127; 128 and up are negative
}

} // namespace

void font_init() {
    for (FontFace& face : faces) {
        const char* path = paths.layout == PATHS_INSTALLED ? face.installed : face.path;
        face.data = reinterpret_cast<unsigned char*>(file_load(path));
        int offset = stbtt_GetFontOffsetForIndex(face.data, 0);
        stbtt_fontinfo info;
        face.valid = offset >= 0 && stbtt_InitFont(&info, face.data, offset);
        if (!face.valid)
            log_error("'%s' is not a TrueType font", path);
    }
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

FontEntry* font_find(float size) {
    if (current_face == FONT_TERMINAL)
        size *= 1.5f;
    FontKey key = {current_face, size};
    if (FontEntry* found = ht_get(&cache, key))
        return found;
    if (current_face < 0 || current_face >= (int)(sizeof(faces) / sizeof(faces[0])))
        return nullptr;
    const FontFace& face = faces[current_face];
    // A size of 0 or less would bake nothing useful; a negative one means another scale.
    if (!face.valid || !(size > 0) || !std::isfinite(size))
        return nullptr;

    FontEntry entry = {};
    entry.glyphs = static_cast<FontGlyph*>(checked_calloc(FONT_GLYPH_COUNT, sizeof(FontGlyph)));
    int limit = font_backend.max_texture_size ? font_backend.max_texture_size() : 4096;
    if (limit < 64)
        limit = 64;

    int width = 64, height = 64;
    unsigned char* bitmap = nullptr;
    for (;;) {
        bitmap = static_cast<unsigned char*>(checked_realloc(bitmap, (size_t)width * (size_t)height));
        // Glyphs that do not fit keep empty boxes.
        memset(entry.glyphs, 0, FONT_GLYPH_COUNT * sizeof(FontGlyph));
        int fitted = stbtt_BakeFontBitmap(face.data, 0, size, bitmap, width, height, FONT_FIRST_CHAR,
                                          FONT_GLYPH_COUNT, reinterpret_cast<stbtt_bakedchar*>(entry.glyphs));
        if (fitted > 0 || (width >= limit && height >= limit))
            break;
        if ((width < height && width < limit) || height >= limit)
            width *= 2;
        else
            height *= 2;
    }
    log_info("font texsize: %i:%ipx [size %f] type: %i", width, height, (double)size, current_face);
    entry.width = width;
    entry.height = height;
    entry.texture = font_backend.upload ? font_backend.upload(bitmap, width, height) : 0;
    free(bitmap);

    if (ht_put(&cache, key, entry) < 0)
        log_alloc_failed();
    return ht_get(&cache, key);
}

float font_length_n(float size, const char* text, size_t len) {
    FontEntry* entry = font_find(size);
    if (!entry)
        return 0;
    float widest = 0, px = 0;
    for (size_t i = 0; i < len && text[i]; i++) {
        signed char c = (signed char)text[i];
        if (c == '\n') {
            widest = fmaxf(widest, px);
            px = 0;
        } else if (drawable(c)) {
            px += entry->glyphs[c - FONT_FIRST_CHAR].xadvance;
        }
    }
    return fmaxf(widest, px) + 0.125f * size;
}

size_t font_fit(float size, const char* text, size_t len, float width) {
    FontEntry* entry = font_find(size);
    if (!entry)
        return strnlen(text, len);
    float px = 0;
    size_t i = 0;
    for (; i < len && text[i] && text[i] != '\n'; i++) {
        signed char c = (signed char)text[i];
        if (drawable(c)) {
            px += entry->glyphs[c - FONT_FIRST_CHAR].xadvance;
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
    pen->py = 0.75f * size;
}

int font_layout(const FontEntry* entry, FontPen* pen, const char** text, int16_t* positions,
                int16_t* texcoords, int max_glyphs) {
    int n = 0;
    const char* p = *text;
    for (; *p && n < max_glyphs; p++) {
        signed char c = (signed char)*p;
        if (c == '\n') {
            pen->px = pen->x;
            pen->py += pen->size;
            continue;
        }
        if (!drawable(c))
            continue;
        stbtt_aligned_quad q;
        stbtt_GetBakedQuad(reinterpret_cast<const stbtt_bakedchar*>(entry->glyphs), entry->width, entry->height,
                           c - FONT_FIRST_CHAR, &pen->px, &pen->py, &q, 1);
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
