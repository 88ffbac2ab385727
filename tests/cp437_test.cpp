#include "core/cp437.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(Cp437Test, EveryByteRoundTripsThroughUtf8)
{
    for (int b = 1; b < 256; b++) {
        SCOPED_TRACE(b);
        std::string wire(1, (char)b);
        // A lone 0xFF would read as the UTF-8 marker: put a letter before it.
        if (b == 0xFF) wire = "a\xFF";
        std::string text = cp437_wire_to_utf8(wire);
        EXPECT_TRUE(utf8_valid(text.data(), text.size()));
        if (b < 0x20 || b == 0x7F) {
            EXPECT_EQ(text, "?");
            EXPECT_EQ(cp437_code_point((uint8_t)b), 0u);
            EXPECT_NE(cp437_glyph((uint8_t)b), 0u); // the font still has a picture for it
            continue;
        }
        EXPECT_EQ(cp437_utf8_to_wire(text, 16), wire);
        EXPECT_EQ(cp437_byte(cp437_code_point((uint8_t)b)), b);
    }
}

TEST(Cp437Test, KnownLettersAndTheUtf8Marker)
{
    struct Case {
        const char* wire;
        const char* text;
    } cases[] = {
        {"\x82", "é"},
        {"\x81", "ü"},
        {"\xE1", "ß"},
        {"\x9C", "£"},
        {"\xC9\xCD\xBB", "╔═╗"},
        {"\x8Fgot", "Ågot"},
        {"na\x8Bve \xEA \xB0\xB1\xB2 \x9D", "naïve Ω ░▒▓ ¥"},
        {"\xFF\xC5\x82 \xD0\x96\xE2\x82\xAC", "ł Ж€"},
        {"\xFF", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cp437_wire_to_utf8(c.wire), c.text);
        EXPECT_EQ(cp437_utf8_to_wire(c.text, 64), c.wire[0] == '\xFF' && !c.wire[1] ? "" : c.wire);
    }
}

TEST(Cp437Test, InvalidUtf8NeverPasses)
{
    const char* bad[] = {
        "\xC0\xAF",         // overlong '/'
        "\xE0\x80\xAF",     // overlong, three bytes
        "\xED\xA0\x80",     // a surrogate
        "\xF4\x90\x80\x80", // above U+10FFFF
        "\xE2\x82",         // cut short
        "\x80",             // a stray continuation byte
        "\xF8\x88\x80\x80\x80",
    };
    for (const char* s : bad) {
        SCOPED_TRACE(testing::PrintToString(std::string(s)));
        std::string text(s);
        EXPECT_FALSE(utf8_valid(text.data(), text.size()));
        // After the marker it is refused; as UTF-8 going out it becomes '?'.
        std::string got = cp437_wire_to_utf8("\xFF" + text);
        EXPECT_TRUE(utf8_valid(got.data(), got.size()));
        EXPECT_NE(got.find('?'), std::string::npos);
        std::string wire = cp437_utf8_to_wire(text, 16);
        EXPECT_EQ(wire.find_first_not_of('?'), std::string::npos) << wire;
        // Read as a text of unknown form it is code page 437.
        std::string guessed = text_to_utf8(text.data(), text.size());
        EXPECT_TRUE(utf8_valid(guessed.data(), guessed.size()));
    }
    // Control characters never go out, in either form.
    EXPECT_EQ(cp437_utf8_to_wire("a\rb\x1B", 16), "a?b?");
    EXPECT_EQ(cp437_utf8_to_wire("\xC2\x85 Ж", 16), "\xFF? Ж");
    EXPECT_EQ(cp437_wire_to_utf8("\xFF" "a\nb"), "a?b");
}

TEST(Cp437Test, CuttingKeepsWholeCharacters)
{
    // 19 two-byte letters that code page 437 has: 19 wire bytes, all kept.
    std::string name;
    for (int i = 0; i < 19; i++) name += "é";
    EXPECT_EQ(utf8_length(name.data(), name.size()), 19u);
    std::string wire = cp437_utf8_to_wire(name, 19);
    EXPECT_EQ(wire, std::string(19, '\x82'));
    EXPECT_EQ(cp437_wire_to_utf8(wire), name);

    // Letters it lacks go as UTF-8 and are cut on a boundary: 0xFF + 4 letters of 2 bytes.
    std::string cyrillic = "ЖЖЖЖЖ";
    wire = cp437_utf8_to_wire(cyrillic, 10);
    EXPECT_EQ(wire, "\xFF" "ЖЖЖЖ");
    EXPECT_EQ(cp437_wire_to_utf8(wire), "ЖЖЖЖ");

    char out[6];
    cp437_wire_to_utf8("\x82\x82\x82", 3, out, sizeof out); // 6 bytes of UTF-8, room for 5
    EXPECT_STREQ(out, "éé");
    EXPECT_EQ(utf8_cut("a€", 4, 3), 1u);
    EXPECT_EQ(utf8_offset("aé€b", 7, 3), 6u);

    // A text starting with a no-break space cannot start with its byte, 0xFF.
    EXPECT_EQ(cp437_utf8_to_wire("\xC2\xA0x", 8), "\xFF\xC2\xA0x");
    EXPECT_EQ(cp437_wire_to_utf8(std::string("x\xFF")), "x\xC2\xA0");
}

TEST(Cp437Test, JsonBodiesAreRepairedStringByString)
{
    struct Case {
        const char* body;
        const char* repaired;
    } cases[] = {
        {R"({"a": "é", "n": 1.5e3})", R"({"a": "é", "n": 1.5e3})"}, // valid: untouched
        {"[\"\x82t\x82\", \"é\"]", "[\"ét\xC3\xA9\", \"é\"]"},       // each string on its own
        {"[\"\\\"\x81\\\\\"]", "[\"\\\"ü\\\\\"]"},                   // escapes stay escapes
        {"[1e400, -1E+309, 1e-400, 12]", "[null, null, 1e-400, 12]"},
        {"[\"a\tb\x01\"]", "[\"a?b?\"]"},
        {R"(["\ud83d\ude00", "\udc00x", "\ud800\u0041"])", R"(["\ud83d\ude00", "?x", "?\u0041"])"},
        {"[\"open \x82", "[\"open \x82"}, // never closed: left for the reader to refuse
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(json_repair(c.body, strlen(c.body)), c.repaired);
    }
    std::string digits = "[" + std::string(400, '9') + "]";
    EXPECT_EQ(json_repair(digits.data(), digits.size()), "[null]");
}
