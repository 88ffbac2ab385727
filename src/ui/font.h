// TrueType text: the two faces are baked on demand into one alpha texture per face and
// pixel size, cached until the window is resized. Baking, measuring and glyph layout are
// pure; the texture upload and drawing sit in font_gl.cpp. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    FONT_FIXEDSYS = 0,
    FONT_TERMINAL = 1, // baked at 1.5 × the requested size, laid out at the requested one
};

constexpr int FONT_BUFFER_GLYPHS = 341; // glyphs of one draw call: 4096 16-bit values, 12 a glyph
constexpr float FONT_TEXCOORD_SCALE = 8192; // texture coordinates are stored × this as int16
constexpr int FONT_BOX = 0; // glyph index of the replacement box, drawn for what a face lacks

// One baked glyph: its box in the texture (texels) and its offsets and advance (pixels, y
// down from the baseline).
struct FontGlyph {
    uint16_t x0, y0, x1, y1;
    float xoff, yoff, xadvance;
};

// The characters a face draws: every code page 437 glyph, and whatever the face's files have
// of the Latin, Greek and Cyrillic blocks, general punctuation and the currency signs.
struct FontCharset;

struct FontEntry {
    FontGlyph* glyphs;  // glyph_count records: FONT_BOX, then one per character of the charset
    int glyph_count;
    const FontCharset* charset;
    uint32_t texture;   // OpenGL name; 0 without a backend
    int32_t width, height; // texels, powers of two
};

// The OpenGL side, installed by font_gl_install; with null fields (tests, tools) nothing is
// uploaded and the texture size limit is 4096.
struct FontBackend {
    int (*max_texture_size)();
    uint32_t (*upload)(const uint8_t* bitmap, int width, int height); // returns the texture name
    void (*release)(uint32_t texture);
};
extern FontBackend font_backend;

// Reads fonts/Fixedsys.ttf and fonts/Terminal.ttf (a missing one ends the program), allocates
// the glyph buffers and creates the cache. A file that is no TrueType font is logged and
// its face draws nothing.
void font_init();
void font_select(int face);
int font_selected();
// The current face at size, baked on a miss; null for an unknown or broken face or a size
// that is not positive.
FontEntry* font_find(float size);
// Text is UTF-8. A character the face lacks, and a byte that is no UTF-8, is the replacement
// box; control characters other than '\n' are skipped.
// The glyph index of a code point in an entry: FONT_BOX when the face lacks it.
int font_glyph_index(const FontEntry* entry, uint32_t code_point);
// The code points the current face draws, ascending (count in *count); null for no face.
const uint32_t* font_code_points(int* count);
// Width of text in pixels: its widest line plus 0.125 × size. font_length_n reads at most
// len bytes.
float font_length(float size, const char* text);
float font_length_n(float size, const char* text, size_t len);
// How many bytes of text (at most len, up to a newline) fit in width pixels, the trailing
// spacing of font_length not counted; always whole characters.
size_t font_fit(float size, const char* text, size_t len, float width);
// Deletes every baked texture and glyph table (on every window resize).
void font_reset();
size_t font_cache_count();

// Glyph layout in 2D HUD coordinates (pixels, origin bottom-left, y up). The pen starts
// 0.75 × size below the top-left corner (x, y); a newline moves it one size down.
struct FontPen {
    float x, y;   // the text's top-left corner
    float size;
    float px, py; // pen, py measured downwards from y
};
void font_pen_start(FontPen* pen, float x, float y, float size);
// Appends the two triangles of each drawable character from *text on, at most max_glyphs of
// them (12 values in each array), and moves *text past the bytes consumed. Returns the
// number of glyphs written.
int font_layout(const FontEntry* entry, FontPen* pen, const char** text, int16_t* positions,
                int16_t* texcoords, int max_glyphs);

// Glyph buffers of one draw call, FONT_BUFFER_GLYPHS × 12 values each.
extern int16_t* font_positions;
extern int16_t* font_texcoords;

// OpenGL side (font_gl.cpp): installs the backend and the window's resize hook; draws
// text with its top-left corner at (x, y) in the current colour. Blending is off afterwards.
void font_gl_install();
void font_render(float x, float y, float size, const char* text);
// Between font_batch_begin and font_batch_end (nested pairs count as one) texts are queued
// and drawn together at the end, in order, each in the colour current at its call: a run
// of texts costs a draw call per baked size instead of one (or two, shadowed) per text.
// Only texts and colour changes may come in between; anything else drawn meanwhile would
// land under them.
void font_batch_begin();
void font_batch_end();
struct FontBatch {
    FontBatch() { font_batch_begin(); }
    ~FontBatch() { font_batch_end(); }
    FontBatch(const FontBatch&) = delete;
    FontBatch& operator=(const FontBatch&) = delete;
};
// While set, every text is drawn over a dark copy one pixel down and right, which keeps it
// readable on bright sky and grass.
extern bool font_shadow;
// Test aid: while set, told of every text drawn, with its box (top-left corner, width
// without the trailing spacing, height of its lines), in the same coordinates.
extern void (*font_drawn)(float x, float y, float width, float height, const char* text);
