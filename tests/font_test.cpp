// Fonts without a display: the real faces of the game folder baked into memory, measured
// and laid out; a fake backend stands in for the texture upload where it matters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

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
            sum += entry->glyphs[*p - FONT_FIRST_CHAR].xadvance;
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

TEST_F(FontTest, HighBytesAndControlCharactersAreNeitherMeasuredNorDrawn) {
    struct Case {
        const char* text;
        const char* same_as;
    };
    const Case cases[] = {
        {"a\xe9" "b", "ab"},
        {"\xff\x80name\xc3\xa4", "name"},
        {"tab\there", "tabhere"},
        {"\x01\x02\x1e" "x", "x"},
    };
    FontEntry* entry = font_find(16);
    ASSERT_NE(entry, nullptr);
    std::vector<int16_t> positions(12 * 16), texcoords(12 * 16);
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(font_length(16, c.text), font_length(16, c.same_as)) << c.same_as;
        FontPen pen;
        font_pen_start(&pen, 0, 100, 16);
        const char* p = c.text;
        int n = font_layout(entry, &pen, &p, positions.data(), texcoords.data(), 16);
        EXPECT_EQ(n, (int)strlen(c.same_as)) << c.same_as;
        EXPECT_EQ(*p, 0);
    }
    // Character 31 is drawable: it is glyph 0.
    FontPen pen;
    font_pen_start(&pen, 0, 100, 16);
    const char* p = "\x1f";
    EXPECT_EQ(font_layout(entry, &pen, &p, positions.data(), texcoords.data(), 16), 1);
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
    const FontGlyph& a = entry->glyphs['A' - FONT_FIRST_CHAR];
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
    const Case cases[] = {{8, 128, 128}, {16, 128, 256}, {48, 512, 512}, {100, 1024, 1024}};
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
    // the others have empty boxes.
    limit = 64;
    FontEntry* entry = font_find(40);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->width, 64);
    EXPECT_EQ(entry->height, 64);
    const FontGlyph& last = entry->glyphs[FONT_GLYPH_COUNT - 1];
    EXPECT_EQ(last.x0, last.x1);
    EXPECT_EQ(last.xadvance, 0.0f);
    EXPECT_GE(font_length(40, "\xfe"), 0.0f);
}

} // namespace
