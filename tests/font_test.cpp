// Fonts without a display: the real faces of the game folder baked into memory, measured
// and laid out; a fake backend stands in for the texture upload where it matters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/cp437.h"
#include "core/log.h"
#include "ui/font.h"

namespace {

class FontTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(chdir(KESTRAVA_GAME_DIR), 0);
        font_init();
    }

    void SetUp() override {
        font_backend = {};
        font_reset();
        font_select(FONT_FIXEDSYS);
    }

    void TearDown() override {
        font_reset();
        font_backend = {};
        font_select(FONT_FIXEDSYS);
    }

    static float advance(float size, const char* text) {
        FontEntry* entry = font_find(size);
        float sum = 0;
        for (const char* p = text; *p; p++)
            sum += entry->glyphs[font_glyph_index(entry, (unsigned char)*p)].xadvance;
        return sum;
    }

    // Everything logged while fn runs.
    template <typename Fn>
    static std::string logged(Fn&& fn) {
        FILE* out = tmpfile();
        log_set_console(out);
        fn();
        log_set_console(nullptr);
        std::string text;
        rewind(out);
        char buffer[512];
        while (fgets(buffer, sizeof(buffer), out))
            text += buffer;
        fclose(out);
        return text;
    }
};

TEST_F(FontTest, LengthOfEmptyTextIsAnEighthOfTheSize) {
    for (int face : {FONT_FIXEDSYS, FONT_TERMINAL}) {
        font_select(face);
        for (float size : {8.0f, 16.0f, 29.0f})
            EXPECT_FLOAT_EQ(font_length(size, ""), 0.125f * size) << "face " << face << " size " << size;
    }
}

TEST_F(FontTest, TwoLinesTakeTheLongerOne) {
    float longer = advance(16, "abcd");
    EXPECT_GT(longer, advance(16, "ab"));
    EXPECT_FLOAT_EQ(font_length(16, "ab\nabcd"), longer + 2);
    EXPECT_FLOAT_EQ(font_length(16, "abcd\nab"), longer + 2);
    EXPECT_FLOAT_EQ(font_length(16, "abcd\n"), longer + 2);
    // A length-bounded measure stops where it is told.
    EXPECT_FLOAT_EQ(font_length_n(16, "abcd\nabcdefgh", 4), longer + 2);
}

// How many glyphs a text lays out, and which, one by one.
std::vector<int> laid_out(const FontEntry* entry, const char* text) {
    std::vector<int16_t> positions(12 * 64), texcoords(12 * 64);
    FontPen pen;
    font_pen_start(&pen, 0, 100, 16);
    const char* p = text;
    int n = font_layout(entry, &pen, &p, positions.data(), texcoords.data(), 64);
    EXPECT_EQ(*p, 0) << text;
    std::vector<int> boxes;
    for (int i = 0; i < n; i++) // a glyph by its top-left texture corner, vertex 5
        boxes.push_back(texcoords[i * 12 + 10] * 65536 + texcoords[i * 12 + 11]);
    return boxes;
}

TEST_F(FontTest, EveryCodePage437GlyphIsBakedInBothFaces) {
    for (int face : {FONT_FIXEDSYS, FONT_TERMINAL}) {
        font_select(face);
        FontEntry* entry = font_find(16);
        ASSERT_NE(entry, nullptr);
        const FontGlyph& box = entry->glyphs[FONT_BOX];
        for (int b = 1; b < 256; b++) {
            uint32_t c = cp437_glyph((uint8_t)b);
            int index = font_glyph_index(entry, c);
            ASSERT_NE(index, FONT_BOX) << "face " << face << " byte " << b << " U+" << std::hex << c;
            const FontGlyph& g = entry->glyphs[index];
            EXPECT_GT(g.xadvance, 0) << "face " << face << " byte " << b;
            // Everything but the blanks (0x20, 0xFF) has ink of its own, not the box's.
            if (b != 0x20 && b != 0xFF) {
                EXPECT_GT(g.x1, g.x0) << "face " << face << " byte " << b;
                EXPECT_GT(g.y1, g.y0) << "face " << face << " byte " << b;
                EXPECT_FALSE(g.x0 == box.x0 && g.y0 == box.y0) << "face " << face << " byte " << b;
            }
        }
        // The other blocks that the files have: Latin, Greek, Cyrillic, Latin Extended Additional.
        for (uint32_t c : {0x0142u, 0x017Eu, 0x01B5u, 0x03A9u, 0x03CEu, 0x0416u, 0x044Fu, 0x1EA0u, 0x20ACu})
            EXPECT_NE(font_glyph_index(entry, c), FONT_BOX) << "face " << face << " U+" << std::hex << c;
        int count = 0;
        const uint32_t* points = font_code_points(&count);
        EXPECT_EQ(count + 1, entry->glyph_count);
        EXPECT_GT(count, 900) << "face " << face;
        EXPECT_TRUE(std::is_sorted(points, points + count));
    }
}

TEST_F(FontTest, TextIsReadAsUtf8AndWhatTheFaceLacksIsABox) {
    FontEntry* entry = font_find(16);
    ASSERT_NE(entry, nullptr);
    const FontGlyph& box = entry->glyphs[FONT_BOX];
    ASSERT_GT(box.x1, box.x0);
    ASSERT_GT(box.y1, box.y0);
    ASSERT_GT(box.xadvance, 0);
    const float adv_a = entry->glyphs[font_glyph_index(entry, 'a')].xadvance;
    const float adv_e = entry->glyphs[font_glyph_index(entry, 0xE9)].xadvance;
    const float adv_box = box.xadvance;
    struct Case {
        const char* text;
        int glyphs;
        float advance; // without the trailing spacing
    };
    const Case cases[] = {
        {"a\xc3\xa9" "a", 3, 2 * adv_a + adv_e},   // é: one glyph of two bytes
        {"\xe4\xb8\xad", 1, adv_box},               // a CJK letter the faces lack
        {"a\xe9" "a", 3, 2 * adv_a + adv_box},      // a stray byte that is no UTF-8
        {"\xc3", 1, adv_box},                       // a sequence cut short
        {"\xe0\x80\xaf", 3, 3 * adv_box},           // an overlong form: three stray bytes
        {"tab\there", 7, 0},                        // controls are skipped
        {"\x01\x02\x1e" "x\x7f", 1, 0},
        {"\xc2\x85" "a", 1, adv_a},                 // a C1 control too
    };
    for (const Case& c : cases) {
        std::vector<int> glyphs = laid_out(entry, c.text);
        EXPECT_EQ((int)glyphs.size(), c.glyphs) << c.text;
        if (c.advance > 0) {
            EXPECT_FLOAT_EQ(font_length(16, c.text), c.advance + 2) << c.text;
        }
    }
    // Both halves of "é" and the box differ from each other: é is drawn as itself.
    std::vector<int> e = laid_out(entry, "\xc3\xa9\xe4\xb8\xad");
    ASSERT_EQ(e.size(), 2u);
    EXPECT_NE(e[0], e[1]);
    // Measuring and fitting never split a character.
    const char* line = "\xc3\xa9\xc3\xa9\xc3\xa9";
    EXPECT_FLOAT_EQ(font_length_n(16, line, 4), 2 * adv_e + 2);
    EXPECT_FLOAT_EQ(font_length_n(16, line, 3), adv_e + adv_box + 2); // a bound inside one: the box
    EXPECT_EQ(font_fit(16, line, 6, adv_e * 2 + 0.5f), 4u);
    EXPECT_EQ(font_fit(16, line, 6, adv_e * 0.5f), 0u);
}

TEST_F(FontTest, TerminalBakesLargerButKeepsThePenAtTheRequestedSize) {
    font_select(FONT_TERMINAL);
    FontEntry* entry = nullptr;
    std::string log = logged([&] { entry = font_find(16); });
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(log.find("font texsize: "), std::string::npos) << log;
    EXPECT_NE(log.find("[size 24.000000] type: 1"), std::string::npos) << log;

    // The first baseline lies 12 pixels below y, the next line 16 pixels lower.
    std::vector<int16_t> positions(12 * 4), texcoords(12 * 4);
    FontPen pen;
    font_pen_start(&pen, 10, 500, 16);
    const char* p = "A\nA";
    ASSERT_EQ(font_layout(entry, &pen, &p, positions.data(), texcoords.data(), 4), 2);
    const FontGlyph& a = entry->glyphs[font_glyph_index(entry, 'A')];
    // Vertex 5 of each glyph is its top-left corner: (qx0, y - qy0).
    EXPECT_EQ(positions[5 * 2 + 1], (int16_t)(500 - floorf(12 + a.yoff + 0.5f)));
    EXPECT_EQ(positions[12 + 5 * 2 + 1], (int16_t)(500 - floorf(28 + a.yoff + 0.5f)));
    EXPECT_EQ(positions[12 + 5 * 2], (int16_t)floorf(10 + a.xoff + 0.5f));
    EXPECT_EQ(pen.py, 28.0f);
    // Measured at the baked size's advances.
    EXPECT_FLOAT_EQ(font_length(16, "A"), a.xadvance + 2);
}

TEST_F(FontTest, EveryDistinctSizeIsItsOwnEntry) {
    EXPECT_EQ(font_cache_count(), 0u);
    FontEntry* a = font_find(16.0f);
    FontEntry* b = font_find(16.000001f);
    EXPECT_NE(a, b);
    EXPECT_EQ(font_cache_count(), 2u);
    EXPECT_EQ(font_find(16.0f), a);
    font_select(FONT_TERMINAL);
    font_find(16.0f);
    EXPECT_EQ(font_cache_count(), 3u);
    // The Terminal face at 16 and the Fixedsys face at 24 share a bake size, not an entry.
    font_select(FONT_FIXEDSYS);
    font_find(24.0f);
    EXPECT_EQ(font_cache_count(), 4u);
    font_reset();
    EXPECT_EQ(font_cache_count(), 0u);
}

TEST_F(FontTest, UnknownFacesAndUnusableSizesGiveNothing) {
    font_select(7);
    EXPECT_EQ(font_find(16), nullptr);
    EXPECT_EQ(font_length(16, "text"), 0.0f);
    font_select(-1);
    EXPECT_EQ(font_find(16), nullptr);
    font_select(FONT_FIXEDSYS);
    for (float size : {0.0f, -16.0f, NAN, INFINITY})
        EXPECT_EQ(font_find(size), nullptr) << size;
    EXPECT_EQ(font_cache_count(), 0u);
}

TEST_F(FontTest, LayoutNeverWritesMoreThanTheGlyphLimit) {
    FontEntry* entry = font_find(16);
    std::string text;
    for (int i = 0; i < 1000; i++)
        text += (i % 50 == 49) ? '\n' : (char)('!' + i % 90);
    int drawable = 0;
    for (char c : text)
        drawable += c != '\n';
    // Buffers of exactly one draw call: anything past them would be caught by the sanitizer.
    std::vector<int16_t> positions(12 * FONT_BUFFER_GLYPHS), texcoords(12 * FONT_BUFFER_GLYPHS);
    FontPen pen;
    font_pen_start(&pen, 0, 600, 16);
    const char* p = text.c_str();
    std::vector<int> batches;
    while (*p)
        batches.push_back(font_layout(entry, &pen, &p, positions.data(), texcoords.data(), FONT_BUFFER_GLYPHS));
    int total = 0;
    for (int n : batches) {
        EXPECT_LE(n, FONT_BUFFER_GLYPHS);
        total += n;
    }
    EXPECT_EQ(total, drawable);
    EXPECT_EQ(batches.front(), FONT_BUFFER_GLYPHS);

    // Far more lines than any screen holds: positions saturate instead of wrapping.
    std::string lines(5000, '\n');
    lines += "X";
    font_pen_start(&pen, 0, 0, 16);
    p = lines.c_str();
    ASSERT_EQ(font_layout(entry, &pen, &p, positions.data(), texcoords.data(), 1), 1);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(positions[i * 2 + 1], -32768);
    for (int i = 0; i < 12; i++) {
        EXPECT_GE(texcoords[i], 0);
        EXPECT_LE(texcoords[i], (int16_t)FONT_TEXCOORD_SCALE);
    }
}

TEST_F(FontTest, TextureGrowsUntilEveryGlyphFitsOrTheLimitIsReached) {
    static int uploads, releases, limit;
    uploads = releases = 0;
    limit = 16384;
    font_backend = {[] { return limit; },
                    [](const uint8_t*, int, int) { return (uint32_t)++uploads; },
                    [](uint32_t) { releases++; }};

    struct Case {
        float size;
        int width, height;
    };
    // Sizes run 64×64, 64×128, 128×128, 128×256, ...: width never exceeds height.
    const Case cases[] = {{8, 256, 256}, {16, 512, 512}, {48, 1024, 1024}, {100, 2048, 2048}};
    for (const Case& c : cases) {
        FontEntry* entry = nullptr;
        std::string log = logged([&] { entry = font_find(c.size); });
        ASSERT_NE(entry, nullptr);
        char line[96];
        snprintf(line, sizeof(line), "font texsize: %i:%ipx [size %f] type: 0", c.width, c.height, (double)c.size);
        EXPECT_NE(log.find(line), std::string::npos) << log;
        EXPECT_EQ(entry->width, c.width);
        EXPECT_EQ(entry->height, c.height);
        // A second use neither bakes nor logs.
        EXPECT_EQ(logged([&] { font_find(c.size); }), "");
    }
    EXPECT_EQ(uploads, 4);
    font_reset();
    EXPECT_EQ(releases, 4);

    // At the driver's limit a face that does not fit is kept with the glyphs that did;
    // the others are drawn as the replacement box, which always fits.
    limit = 64;
    FontEntry* entry = font_find(40);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->width, 64);
    EXPECT_EQ(entry->height, 64);
    const FontGlyph& box = entry->glyphs[FONT_BOX];
    EXPECT_GT(box.x1, box.x0);
    int boxed = 0;
    for (int i = 1; i < entry->glyph_count; i++) {
        const FontGlyph& g = entry->glyphs[i];
        boxed += g.x0 == box.x0 && g.y0 == box.y0 && g.xadvance == box.xadvance;
        EXPECT_LE(g.x1, 64);
        EXPECT_LE(g.y1, 64);
    }
    EXPECT_GT(boxed, entry->glyph_count / 2);
    EXPECT_GT(font_length(40, "\xe2\x95\x94"), 5.0f);
}

} // namespace
