// The server list, news and version readers on tables of bodies, good and bad, the default
// order, and the whole fetch against a real HTTP server on 127.0.0.1, back-off included.
#include "net/serverlist.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <lodepng.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "network_helpers.h"
#include "web_helpers.h"

namespace {

// Encodes test images with the standard alphabet: three bytes become four characters, and a short
// last group is padded with '='. "hi" is 0x68 0x69, so v is 0x686900, its sextets are 26, 6 and
// 36, and the result is "aGk=".
std::string base64(const std::vector<uint8_t>& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Bytes past the end count as zero bits here; the two conditional '=' lines below decide
        // whether a sextet is real or padding.
        uint32_t v = (uint32_t)bytes[i] << 16;
        if (i + 1 < bytes.size())
            v |= (uint32_t)bytes[i + 1] << 8;
        if (i + 2 < bytes.size())
            v |= bytes[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

// Each byte of the picture is its own index times 7, modulo 256, so a test can work out what any
// decoded byte must be without keeping the source pixels.
std::vector<uint8_t> png(unsigned width, unsigned height) {
    std::vector<uint8_t> rgba(width * height * 4);
    for (size_t i = 0; i < rgba.size(); i++)
        rgba[i] = (uint8_t)(i * 7);
    unsigned char* out = nullptr;
    size_t size = 0;
    // lodepng allocates the output buffer itself, which is why it is copied into a vector and then
    // released with free.
    lodepng_encode32(&out, &size, rgba.data(), width, height);
    std::vector<uint8_t> bytes(out, out + size);
    free(out);
    return bytes;
}

// A valid PNG whose header claims another size (the checksum matches the claim).
std::vector<uint8_t> png_claiming(unsigned width, unsigned height) {
    // Starting from a real 1x1 picture keeps every other chunk well formed, so the claimed size is
    // the only unusual thing about the file.
    std::vector<uint8_t> bytes = png(1, 1);
    // A PNG opens with an 8-byte signature, and the IHDR chunk follows it: 4 bytes of length, 4 of
    // type, then the width at offset 8 and the height at offset 12.
    uint8_t* ihdr = bytes.data() + 8;
    for (int i = 0; i < 4; i++) {
        // PNG numbers are big-endian: i = 0 writes the top byte (shift 24) and i = 3 the lowest
        // (shift 0).
        ihdr[8 + i] = (uint8_t)(width >> (24 - 8 * i));
        ihdr[12 + i] = (uint8_t)(height >> (24 - 8 * i));
    }
    // Must come after the size is patched. With the old checksum a decoder could reject the file
    // as corrupt, and the size limit would go untested.
    lodepng_chunk_generate_crc(ihdr);
    return bytes;
}

ServerEntry row(const char* name, int current, int ping, const char* country = "DE") {
    ServerEntry e = {};
    snprintf(e.name, sizeof(e.name), "%s", name);
    e.current = current;
    e.max = 32;
    e.ping = ping;
    snprintf(e.country, sizeof(e.country), "%s", country);
    snprintf(e.identifier, sizeof(e.identifier), "vsk://%s", name);
    return e;
}

// Returns the rows even when parsing fails, so that the tests can check that a bad body leaves
// none behind. ok may be null when only the rows matter.
std::vector<ServerEntry> parse(const std::string& body, bool* ok = nullptr) {
    std::vector<ServerEntry> rows;
    bool parsed = serverlist_parse(body.data(), body.size(), &rows);
    if (ok)
        *ok = parsed;
    return rows;
}

// Line ends, trailing blanks and a leading byte-order mark are ignored, while a leading space, a
// cut version or a second line makes the text differ. The case with a NUL is built with an
// explicit length of 7, since a plain literal would end at the NUL and look current.
TEST(Version, TheOwnTextIsCurrentWhateverLineEndOrByteOrderMark) {
    const struct {
        std::string body;
        bool differs;
    } cases[] = {
        {"v0.1.5", false}, {"v0.1.5\n", false}, {"v0.1.5\r\n", false}, {"v0.1.5\r", false},
        {"\xEF\xBB\xBFv0.1.5", false}, {"\xEF\xBB\xBFv0.1.5\r\n", false}, {"v0.1.5 \n\n", false},
        {"v0.1.6", true}, {"v0.1.6\n", true}, {"", true}, {"\n", true}, {"v0.1.", true}, {" v0.1.5", true},
        {std::string("v0.1.5\0", 7), true}, {"v0.1.5\nv0.1.6", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(version_differs(c.body.data(), c.body.size()), c.differs) << "'" << c.body << "'";
}

// In each case a must go before b, and the names mostly run against the expected order, so a
// comparison that fell through to the name too early would fail.
TEST(ServerlistOrder, LanFirstThenPlayersThenPingThenName) {
    const struct {
        const char* what;
        ServerEntry a, b;
    } cases[] = {
        {"LAN before more players", row("z", 0, 300, "LAN"), row("a", 30, 10)},
        {"more players first", row("z", 12, 300), row("a", 11, 10)},
        {"equal players: lower ping", row("z", 5, 40), row("a", 5, 41)},
        {"not measured before measured", row("z", 5, -1), row("a", 5, 0)},
        {"equal players and ping: name", row("alpha", 5, 40), row("beta", 5, 40)},
        {"names byte-wise (upper case first)", row("Zulu", 5, 40), row("alpha", 5, 40)},
        {"two LAN rows by players", row("z", 3, 90, "LAN"), row("a", 2, 1, "LAN")},
    };
    // Both directions are checked: a comparison that answered true both ways would pass the first
    // line alone, yet break any sort that uses it.
    for (const auto& c : cases) {
        EXPECT_TRUE(serverlist_before(c.a, c.b)) << c.what;
        EXPECT_FALSE(serverlist_before(c.b, c.a)) << c.what;
    }
    // Equal rows must compare false, as the strict ordering required by std::sort demands.
    ServerEntry same = row("x", 1, 1);
    EXPECT_FALSE(serverlist_before(same, same));
}

// Reversing the ping column flips the measured rows only. Rows still being measured, and below
// them rows that gave no answer, stay at the bottom in both directions. Equal pings fall back to
// the default order even when reversed: with 40 against 40, the row with 5 players goes before the
// one with 4.
TEST(ServerlistOrder, ColumnsRunBothWaysAndUnpingedRowsStayBelow) {
    const int P = SERVERLIST_PING, N = SERVERLIST_NAME, U = PING_UNMEASURED, X = PING_NO_ANSWER;
    const struct {
        const char* what;
        int column;
        bool reversed;
        ServerEntry a, b; // a goes first
    } cases[] = {
        {"ping ascending", P, false, row("z", 1, 40), row("a", 9, 41)},
        {"ping descending", P, true, row("z", 1, 41), row("a", 9, 40)},
        {"measured before measuring, ascending", P, false, row("z", 0, 900), row("a", 9, U)},
        {"measured before measuring, descending", P, true, row("z", 0, 0), row("a", 9, U)},
        {"measured before no answer, descending", P, true, row("z", 0, 0), row("a", 9, X)},
        {"still measured before no answer", P, true, row("z", 0, U), row("a", 9, X)},
        {"equal pings: default order", P, true, row("b", 5, 40), row("a", 4, 40)},
        {"players: most first", SERVERLIST_PLAYERS, false, row("z", 9, 900), row("a", 1, 1)},
        {"players reversed: fewest first", SERVERLIST_PLAYERS, true, row("z", 1, 900), row("a", 9, 1)},
        {"name ascending", N, false, row("alpha", 0, 1), row("beta", 9, 1)},
        {"name descending", N, true, row("beta", 0, 1), row("alpha", 9, 1)},
        {"not LAN first in a chosen order", N, false, row("alpha", 0, 1), row("beta", 9, 1, "LAN")},
        {"default: no answer below measured", SERVERLIST_DEFAULT, false, row("z", 5, 900), row("a", 5, X)},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(serverlist_column_before(c.a, c.b, c.column, c.reversed)) << c.what;
        EXPECT_FALSE(serverlist_column_before(c.b, c.a, c.column, c.reversed)) << c.what;
    }
}

// Takes server_list_lock itself, so it must not be called by a thread that already holds it:
// std::mutex is not recursive.
std::vector<std::string> names_now() {
    std::lock_guard<std::mutex> guard(server_list_lock);
    std::vector<std::string> names;
    for (const ServerEntry& e : server_list.entries)
        names.push_back(e.name);
    return names;
}

// The chosen order is global and outlives a test, so the tests that change it call this when they
// finish. It resets the choice only and does not sort the rows already in the list.
void reset_order() {
    std::lock_guard<std::mutex> guard(server_list_lock);
    server_list.sort_column = SERVERLIST_DEFAULT;
    server_list.sort_reversed = false;
}

// Follows one list through a series of clicks and replies; each step starts from the order that
// the previous one left.
TEST(ServerlistOrder, AChosenOrderOutlivesPingsAndLanReplies) {
    using Names = std::vector<std::string>;
    reset_order();
    {
        std::lock_guard<std::mutex> guard(server_list_lock);
        server_list.entries = {row("b", 5, -1), row("c", 3, -1), row("a", 1, -1), row("e", 2, -1)};
    }
    // The first choice of a column sorts it in its normal direction, and choosing the same column
    // again reverses it.
    serverlist_sort(SERVERLIST_NAME);
    EXPECT_EQ(names_now(), (Names{"a", "b", "c", "e"}));
    serverlist_sort(SERVERLIST_NAME);
    EXPECT_EQ(names_now(), (Names{"e", "c", "b", "a"}));
    // Replies that would reorder the rows by default leave the chosen order be.
    serverlist_ping_result(nullptr, 0.125f, "vsk://a");
    // By default this row would go to the top, being on the LAN and having the most players. In
    // the reversed name order it has to land between "e" and "c".
    ServerEntry lan = row("d", 9, 300, "LAN");
    serverlist_ping_result(&lan, 0, nullptr);
    EXPECT_EQ(names_now(), (Names{"e", "d", "c", "b", "a"}));

    // The ping column: measured rows ascending or descending, the others below either way.
    serverlist_ping_result(nullptr, 0.25f, "vsk://c");
    serverlist_ping_result(nullptr, -1, "vsk://b"); // stopped answering
    // Another column starts in its normal direction, although the name column was reversed.
    // Measured rows come as 125 (a), 250 (c) and 300 (d), then "e", still unmeasured, then "b",
    // which gave no answer.
    serverlist_sort(SERVERLIST_PING);
    EXPECT_EQ(names_now(), (Names{"a", "c", "d", "e", "b"}));
    {
        std::lock_guard<std::mutex> guard(server_list_lock);
        // Replies are given in seconds and stored in milliseconds: 0.125 becomes 125.
        EXPECT_EQ(server_list.entries[0].ping, 125);
        EXPECT_EQ(server_list.entries[3].ping, PING_UNMEASURED);
        EXPECT_EQ(server_list.entries[4].ping, PING_NO_ANSWER);
    }
    // The second choice turns only the measured part round, to 300, 250, 125; "e" and "b" keep
    // their places.
    serverlist_sort(SERVERLIST_PING);
    EXPECT_EQ(names_now(), (Names{"d", "c", "a", "e", "b"}));
    // A late answer moves its row into place.
    serverlist_ping_result(nullptr, 0.5f, "vsk://e");
    // 0.5 s is 500 ms, the highest ping, so in descending order "e" rises from the unmeasured rows
    // to the top.
    EXPECT_EQ(names_now(), (Names{"e", "d", "c", "a", "b"}));
    reset_order();
}

// Covers text cut to its field, numbers turned into 32-bit integers, and members or whole elements
// of the wrong type. Eight elements go in and eight rows must come out, since an element that is
// valid JSON but not an object still takes a row.
TEST(ServerlistParse, FieldsAreReadAndCutToTheirSizes) {
    bool ok = false;
    std::vector<ServerEntry> rows = parse(
        R"([{"players_current": 5, "players_max": 32, "name": "A server name that is far too long to fit",
             "map": "a_map_name_longer_than_twenty", "game_mode": "territory", "identifier": "vsk://16777343:32887",
             "country": "DEUTSCH"},
            {"game_mode": "capturetheflag"},
            {"name": "Caf\u00e9 __________________________", "players_current": 2.9, "players_max": -1},
            {"name": 7, "players_current": "5", "map": null, "identifier": ["x"]},
            {"players_current": 1e300, "players_max": -1e300},
            42, "text", null])",
        &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(rows.size(), 8u);
    // The mode is whole up to its 10 characters.
    EXPECT_STREQ(rows[1].gamemode, "capturethe");
    // Removes the row just checked, so the indices below skip it: 1 is the "Café" row, 2 the one
    // with wrong types, 3 the one with huge numbers, and 4 to 6 are 42, "text" and null.
    rows.erase(rows.begin() + 1);
    EXPECT_EQ(rows[0].current, 5);
    EXPECT_EQ(rows[0].max, 32);
    // 31 characters are kept of a name, 20 of a map and 3 of a country.
    EXPECT_STREQ(rows[0].name, "A server name that is far too l");
    EXPECT_STREQ(rows[0].map, "a_map_name_longer_th");
    EXPECT_STREQ(rows[0].gamemode, "territory");
    EXPECT_STREQ(rows[0].identifier, "vsk://16777343:32887");
    EXPECT_STREQ(rows[0].country, "DEU");
    // A list carries no ping, so a fresh row starts as -1, not measured, instead of 0, which would
    // read as an excellent ping.
    EXPECT_EQ(rows[0].ping, -1);
    // "Café " and 26 underscores: 31 characters, the last one cut.
    EXPECT_EQ(std::string(rows[1].name), "Caf\xC3\xA9 " + std::string(26, '_'));
    // Fractions are dropped, not rounded: 2.9 players read as 2. Negative numbers are kept as they
    // are.
    EXPECT_EQ(rows[1].current, 2);
    EXPECT_EQ(rows[1].max, -1);
    // Members of the wrong type are left empty.
    EXPECT_STREQ(rows[2].name, "");
    EXPECT_EQ(rows[2].current, 0);
    EXPECT_STREQ(rows[2].identifier, "");
    // Numbers that a double can hold but an int32 cannot are clamped to the nearest limit, in
    // contrast to 1e400 in the next test, which is dropped.
    EXPECT_EQ(rows[3].current, INT32_MAX);
    EXPECT_EQ(rows[3].max, INT32_MIN);
    for (int i = 4; i < 7; i++) {
        EXPECT_STREQ(rows[(size_t)i].name, "") << i;
        EXPECT_EQ(rows[(size_t)i].ping, -1) << i;
    }

    // Limits count characters: 31 letters of two bytes fit, the 32nd does not.
    std::string letters;
    // These 31 letters take 62 bytes, so a limit counted in bytes would cut the name halfway.
    for (int i = 0; i < 31; i++)
        letters += "é";
    // The extra letter and the shaded block are each one character over the limit and must
    // disappear whole, leaving no broken UTF-8 at the end.
    rows = parse("[{\"name\": \"" + letters + "é\", \"map\": \"" + std::string(20, 'm') + "░\"}]");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::string(rows[0].name), letters);
    EXPECT_EQ(std::string(rows[0].map), std::string(20, 'm'));
}

// Seven rows go in and six come out: only the one holding NaN is lost. The others keep their place
// and their readable fields, whatever else is wrong in them.
TEST(ServerlistParse, OneBadRowCostsOnlyThatRowOrField) {
    // Old servers write code page 437: "Ågot's ╔═╗" in a name, "naïve" in a map.
    const std::string body = "[{\"name\": \"first\", \"players_current\": 3},"
                             " {\"name\": \"\x8Fgot's \xC9\xCD\xBB\", \"map\": \"na\x8Bve\", \"players_current\": 2},"
                             " {\"name\": \"huge\", \"players_current\": 1e400, \"players_max\": -2E+999},"
                             " {\"name\": \"tiny\", \"players_current\": 1e-400, \"players_max\": 16},"
                             " {\"name\": \"broken\", \"players_current\": NaN},"
                             " {\"name\": \"escaped \\ud800 \\u00e9 \\ud83d\\ude00\", \"map\": \"a\x01\tb\"},"
                             " {\"name\": \"last\"}]";
    LogCapture log;
    bool ok = false;
    std::vector<ServerEntry> rows = parse(body, &ok);
    ASSERT_TRUE(ok);
    std::vector<std::string> names;
    for (const ServerEntry& e : rows)
        names.push_back(e.name);
    const std::vector<std::string> kept = {"first", "Ågot's ╔═╗", "huge", "tiny", "escaped ? é 😀", "last"};
    EXPECT_EQ(names, kept);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_STREQ(rows[1].map, "naïve");
    EXPECT_EQ(rows[1].current, 2);
    EXPECT_EQ(rows[2].current, 0); // out of range: dropped, not the list
    EXPECT_EQ(rows[2].max, 0);
    // 1e-400 is too small for a double and reads as 0; the valid players_max beside it is kept.
    EXPECT_EQ(rows[3].current, 0);
    EXPECT_EQ(rows[3].max, 16);
    // The raw 0x01 and the tab are not allowed inside a JSON string. Each becomes a '?' instead of
    // costing the row.
    EXPECT_STREQ(rows[4].map, "a??b");
    EXPECT_NE(log.text().find("1 rows that are not JSON"), std::string::npos);

    // A LAN reply in code page 437 is read the same way.
    ServerEntry e;
    // The same two repairs for a single object: bytes of code page 437 turn into UTF-8, and the
    // number out of range is left at 0.
    std::string reply = "{\"name\": \"Caf\x82 \xB0\xB1\xB2\", \"map\": \"\x9Bs\", \"players_current\": 1e999}";
    ASSERT_TRUE(serverlist_parse_lan(reply.data(), reply.size(), &e));
    EXPECT_STREQ(e.name, "Café ░▒▓");
    EXPECT_STREQ(e.map, "¢s");
    EXPECT_EQ(e.current, 0);
}

// A body that is not one complete array gives no rows at all: in the cut and unclosed cases even
// the finished row "a" is not handed out. Damage inside a string or a single row, by contrast,
// leaves the list valid.
TEST(ServerlistParse, BadBodiesGiveNoRowsAndNeverCrash) {
    // Deep enough to exhaust the stack of a parser that recurses once per bracket without a limit.
    std::string deep(100000, '[');
    std::string invalid_utf8 = "[{\"name\": \"\xFF\xFE\"}]"; // code page 437: a no-break space and ■
    const struct {
        const char* what;
        std::string body;
        bool ok;
        size_t rows;
    } cases[] = {
        {"not JSON", "<html>hello</html>", false, 0},
        {"an object", R"({"servers": []})", false, 0},
        {"a number", "42", false, 0},
        {"cut short", R"([{"name": "a"}, {"na)", false, 0},
        {"empty body", "", false, 0},
        {"invalid UTF-8 in a string", invalid_utf8, true, 1},
        {"an array left open", R"([{"name": "a"}, {"name": "b"})", false, 0},
        {"garbage after the array", R"([{"name": "a"}] x)", false, 0},
        {"100,000 levels of nesting", deep, false, 0},
        {"NaN is not JSON: its row goes", R"([{"players_current": NaN}])", true, 0},
        {"empty array", "[]", true, 0},
        {"byte-order mark", "\xEF\xBB\xBF[{\"name\": \"a\"}]", true, 1},
    };
    for (const auto& c : cases) {
        bool ok = !c.ok;
        std::vector<ServerEntry> rows = parse(c.body, &ok);
        EXPECT_EQ(ok, c.ok) << c.what;
        EXPECT_EQ(rows.size(), c.rows) << c.what;
    }
}

// The limit keeps the first rows as sent, so with 4096 kept the last one is "s4095". The log must
// still give the full count of 100000.
TEST(ServerlistParse, HugeListsAreCut) {
    std::string body = "[";
    for (int i = 0; i < 100000; i++)
        body += std::string(i ? "," : "") + "{\"name\":\"s" + std::to_string(i) + "\",\"identifier\":\"vsk://1:" +
                std::to_string(i % 60000 + 1) + "\"}";
    body += "]";
    LogCapture log;
    std::vector<ServerEntry> rows = parse(body);
    EXPECT_EQ(rows.size(), (size_t)SERVERLIST_MAX);
    EXPECT_STREQ(rows.back().name, ("s" + std::to_string(SERVERLIST_MAX - 1)).c_str());
    EXPECT_NE(log.text().find("The server list has 100000 entries, keeping the first 4096"), std::string::npos);
}

// A LAN server answers with one bare object, not an array. Unknown members such as "extra" are
// ignored.
TEST(ServerlistParse, LanReplyIsAnObject) {
    ServerEntry e;
    std::string reply = R"({"name": "LAN game", "game_mode": "territory", "map": "island", "players_current": 3,
                            "players_max": 16, "extra": true})";
    ASSERT_TRUE(serverlist_parse_lan(reply.data(), reply.size(), &e));
    EXPECT_STREQ(e.name, "LAN game");
    EXPECT_STREQ(e.gamemode, "territory");
    EXPECT_STREQ(e.map, "island");
    EXPECT_EQ(e.current, 3);
    EXPECT_EQ(e.max, 16);
    // An empty object is still a valid reply. Because e holds the previous game, the checks below
    // also show that the old name and limit are cleared and not carried over.
    std::string empty = "{}";
    ASSERT_TRUE(serverlist_parse_lan(empty.data(), empty.size(), &e));
    EXPECT_STREQ(e.name, "");
    EXPECT_EQ(e.max, 0);
    // An array, plain text, an empty reply and a cut object are all refused.
    for (std::string bad : {"[]", "HI", "", "{\"name\":"})
        EXPECT_FALSE(serverlist_parse_lan(bad.data(), bad.size(), &e)) << bad;
}

// The decoder returns the number of bytes, or -1 for a character outside the alphabet, which
// includes blanks, line ends and the URL-safe '-' and '_'. Padding is optional: "aGk" holds 18
// bits, which give two whole bytes, and the 2 bits left over are dropped.
TEST(Base64, StandardAlphabetWithPaddingSkipped) {
    const struct {
        std::string text;
        long length;
        std::string bytes;
    } cases[] = {
        {"aGk=", 2, "hi"},
        {"aGk", 2, "hi"},
        {"aGVsbG8gd29ybGQ=", 11, "hello world"},
        {"+/8=", 2, "\xFB\xFF"},
        {"", 0, ""},
        {"====", 0, ""},
        {"aG k=", -1, ""},
        {"aGk-", -1, ""},
        {"aGk_", -1, ""},
        {"aGk\n", -1, ""},
    };
    for (const auto& c : cases) {
        uint8_t out[32];
        long n = serverlist_base64_decode(c.text.data(), c.text.size(), out, sizeof(out));
        EXPECT_EQ(n, c.length) << c.text;
        if (n > 0) {
            EXPECT_EQ(std::string((char*)out, (size_t)n), c.bytes) << c.text;
        }
    }
    // "aGVsbG8=" is "hello", five bytes for a buffer of two: the decoder must report failure, not
    // a shortened result.
    uint8_t small[2];
    EXPECT_EQ(serverlist_base64_decode("aGVsbG8=", 8, small, sizeof(small)), -1);
}

// A bad image costs the item only its picture; caption and position stay. Seven elements therefore
// give seven items, the bare number 17 included.
TEST(News, ItemsWithImagesAndEveryKindOfBadImage) {
    std::string good = base64(png(6, 3));
    std::string body = "[{\"caption\": \"Welcome\", \"url\": \"https://127.0.0.1/news\", \"tilesize\": 1.5, "
                       "\"color\": 16711935, \"image\": \"" + good + "\"},"
                       "{\"caption\": \"not base64\", \"image\": \"*** not base64 ***\"},"
                       "{\"caption\": \"not a PNG\", \"image\": \"" + base64({'h', 'e', 'l', 'l', 'o'}) + "\"},"
                       "{\"caption\": \"huge\", \"image\": \"" + base64(png_claiming(100000, 100000)) + "\"},"
                       "{\"caption\": \"" + std::string(80, 'c') + "\", \"tilesize\": 1e9, \"color\": \"red\"},"
                       "17,"
                       "{\"tilesize\": -3, \"image\": 5}]";
    LogCapture log;
    NewsItem items[NEWS_MAX];
    int n = news_parse(body.data(), body.size(), items, NEWS_MAX);
    ASSERT_EQ(n, 7);
    EXPECT_STREQ(items[0].caption, "Welcome");
    EXPECT_STREQ(items[0].url, "https://127.0.0.1/news");
    EXPECT_FLOAT_EQ(items[0].tile_size, 1.5f);
    // The colour is taken over as a plain integer; in item 4, where it is the text "red", it falls
    // back to 0.
    EXPECT_EQ(items[0].color, 16711935);
    ASSERT_NE(items[0].pixels, nullptr);
    EXPECT_EQ(items[0].width, 6);
    EXPECT_EQ(items[0].height, 3);
    // Byte 21 is the green value of the sixth pixel, the last of the first row. png() wrote 21 * 7
    // = 147 there, which shows that the pixels arrive as four-byte RGBA in the original order.
    EXPECT_EQ(items[0].pixels[4 * 5 + 1], (uint8_t)(21 * 7));
    // Items 1 to 3 fail at different stages: the base64, the PNG signature, and the size in the
    // header. The last would need 40 GB as RGBA, so it has to be refused before the pixels are
    // decoded.
    for (int i = 1; i <= 3; i++) {
        EXPECT_EQ(items[i].pixels, nullptr) << items[i].caption;
        EXPECT_EQ(items[i].width, 0) << items[i].caption;
    }
    // Captions stop at 64 characters. The tile size is held between 0 and 4: 1e9 becomes 4 and -3
    // becomes 0.
    EXPECT_EQ(strlen(items[4].caption), 64u);
    EXPECT_FLOAT_EQ(items[4].tile_size, 4.0f);
    EXPECT_EQ(items[4].color, 0);
    EXPECT_STREQ(items[5].caption, "");
    EXPECT_FLOAT_EQ(items[6].tile_size, 0.0f);
    std::string text = log.text();
    for (const char* warning : {"News item 1: the image is not base64", "News item 2: the image is not a PNG",
                                "News item 3: the image is 100000x100000 pixels, more than 1024 a side"})
        EXPECT_NE(text.find(warning), std::string::npos) << warning << "\n" << text;
    // The same array is filled again below, so the decoded pixels have to be released first.
    news_free(items, n);

    for (std::string bad : {"{}", "not json", ""})
        EXPECT_EQ(news_parse(bad.data(), bad.size(), items, NEWS_MAX), 0) << bad;
    // Forty captions are more than the array holds; the count returned must be the capacity, not
    // the number of elements in the body.
    std::string many = "[";
    for (int i = 0; i < 40; i++)
        many += std::string(i ? "," : "") + "{\"caption\": \"" + std::to_string(i) + "\"}";
    many += "]";
    EXPECT_EQ(news_parse(many.data(), many.size(), items, NEWS_MAX), NEWS_MAX);
    news_free(items, NEWS_MAX);
}

// Starts from its own two rows in the default order, and checks that each reply finds its row by
// identifier and that LAN replies cannot make the list grow without end.
TEST(ServerlistPing, ResultsSetPingsAndLanRowsStayBounded) {
    {
        std::lock_guard<std::mutex> guard(server_list_lock);
        server_list.entries = {row("b", 5, -1), row("a", 5, -1)};
        snprintf(server_list.entries[0].identifier, 32, "vsk://16777343:32887");
    }
    serverlist_ping_result(nullptr, 0.0421f, "vsk://16777343:32887");
    // A reply for an identifier that is not in the list, for instance one from before a refresh,
    // must neither add a row nor change one.
    serverlist_ping_result(nullptr, 0.5f, "vsk://nobody");
    {
        std::lock_guard<std::mutex> guard(server_list_lock);
        ASSERT_EQ(server_list.entries.size(), 2u);
        // Not measured sorts first; the measured one follows.
        EXPECT_STREQ(server_list.entries[0].name, "a");
        // 0.0421 s is 42.1 ms and is rounded up to 43.
        EXPECT_EQ(server_list.entries[1].ping, 43);
    }
    // The same LAN server twice is one row, refreshed; at most SERVERLIST_LAN_MAX rows in all.
    for (int round = 0; round < 2; round++) {
        for (int i = 0; i < 300; i++) {
            // The round number goes in as the player count. The second pass repeats the same
            // identifiers, so finding 1 in the first row below shows that the existing row was
            // refreshed and not just kept.
            ServerEntry lan = row(("lan" + std::to_string(i)).c_str(), round, 5, "LAN");
            serverlist_ping_result(&lan, 0, nullptr);
        }
    }
    // Held to the end of the test, so no call that takes the lock itself may be added after this
    // line.
    std::lock_guard<std::mutex> guard(server_list_lock);
    // The LAN limit comes on top of the two listed rows and does not push them out; they follow
    // the LAN rows in the default order.
    EXPECT_EQ(server_list.entries.size(), 2u + SERVERLIST_LAN_MAX);
    EXPECT_STREQ(server_list.entries[0].country, "LAN");
    EXPECT_EQ(server_list.entries[0].current, 1);
    EXPECT_STREQ(server_list.entries.back().country, "DE");
}

// The documents as the local server serves them, on a port chosen by the test.
class Services {
public:
    explicit Services(int port) {
        server.Get("/serverlist.json", [this](const httplib::Request&, httplib::Response& res) {
            // Runs on a thread of the HTTP server while the test reads the counter, hence the
            // atomic.
            list_requests++;
            res.set_content(R"([{"name": "Loopback", "identifier": "vsk://16777343:1", "players_current": 2,
                                 "players_max": 8, "map": "kestrava", "game_mode": "ctf", "country": "NL"},
                                {"name": "Other", "identifier": "nonsense", "players_current": 4}])",
                            "application/json");
        });
        server.Get("/kst/version/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("v0.1.6", "text/plain");
        });
        server.Get("/kst/news/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("[{\"caption\": \"One\", \"image\": \"" + base64(png(2, 2)) + "\"}, {\"caption\": \"Two\"}]",
                            "application/json");
        });
        // Binding happens here and not on the thread, so ok is known when the constructor returns,
        // and the port already takes connections even if the listening thread starts late.
        ok = server.bind_to_port("127.0.0.1", port);
        thread = std::thread([this] { server.listen_after_bind(); });
    }
    // stop() makes listen_after_bind return. Without the join the thread would outlive the server
    // it uses, and destroying a joinable std::thread ends the program.
    ~Services() {
        server.stop();
        thread.join();
    }
    httplib::Server server;
    std::atomic<int> list_requests{0};
    bool ok = false;
    std::thread thread;
};

// Polls like the browser's frames until done() or the time is up.
bool poll_until(const std::function<bool()>& done, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        // The fetch moves forward through these calls, so a test that merely slept would see no
        // change. done() is tested after each poll, on the same thread and without the lock, so it
        // may call rows_now().
        serverlist_poll();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

size_t rows_now() {
    std::lock_guard<std::mutex> guard(server_list_lock);
    return server_list.entries.size();
}

// One story in order: nobody listens, two attempts fail, a server then appears on the very same
// port, and the waiting retry finds it without another refresh.
TEST(ServerlistFetch, RefusedServerIsRetriedWithBackOffUntilItAppears) {
    // The port is kept because Services binds it further down; a fresh one would leave the retry
    // knocking at the wrong address.
    int port = refused_port();
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    snprintf(settings.serverlist_url, sizeof(settings.serverlist_url), "%s/serverlist.json", base.c_str());
    snprintf(settings.news_url, sizeof(settings.news_url), "%s/", base.c_str());
    LogCapture log;
    serverlist_refresh();
    EXPECT_TRUE(serverlist_fetching());
    // The second failure announces 2 s after the 1 s of the first, so reaching this text proves
    // both that a retry took place and that the wait grows.
    ASSERT_TRUE(poll_until([&] { return log.text().find("retrying in 2 s") != std::string::npos; }, 10)) << log.text();
    std::string text = log.text();
    size_t first = text.find("Server list request failed");
    EXPECT_NE(text.find("retrying in 1 s"), std::string::npos);
    // Two attempts in the first second and more, not one a frame.
    EXPECT_EQ(text.find("Server list request failed", text.find("retrying in 2 s") + 1), std::string::npos);
    EXPECT_LT(first, text.find("retrying in 2 s"));
    // Waiting for the next attempt does not count as fetching.
    EXPECT_FALSE(serverlist_fetching());
    EXPECT_EQ(rows_now(), 0u);

    // A LAN server found meanwhile stays through the list's arrival.
    ServerEntry lan = row("On the LAN", 1, 3, "LAN");
    serverlist_ping_result(&lan, 0, nullptr);

    Services services(port);
    ASSERT_TRUE(services.ok);
    // Three rows are the LAN one and the two from the list. News and version come by requests of
    // their own, so all three conditions are awaited together.
    ASSERT_TRUE(poll_until([] { return rows_now() == 3 && news_loaded && version_newest[0]; }, 10)) << log.text();
    // The failed attempts never reached this server, so exactly one request is expected.
    EXPECT_EQ(services.list_requests, 1);
    {
        std::lock_guard<std::mutex> guard(server_list_lock);
        const auto& e = server_list.entries;
        EXPECT_STREQ(e[0].name, "On the LAN");
        EXPECT_STREQ(e[1].name, "Other");
        EXPECT_STREQ(e[2].name, "Loopback");
        EXPECT_STREQ(e[2].country, "NL");
        // The total covers the LAN row too: 1 + 4 + 2.
        EXPECT_EQ(server_list.total_players, 7);
    }
    EXPECT_TRUE(version_outdated);
    EXPECT_STREQ(version_newest, "v0.1.6");
    ASSERT_EQ(news_count, 2);
    EXPECT_STREQ(news_items[0].caption, "One");
    EXPECT_EQ(news_items[0].width, 2);
    EXPECT_STREQ(news_items[1].caption, "Two");
    text = log.text();
    EXPECT_NE(text.find("newest game version: v0.1.6"), std::string::npos);
    EXPECT_NE(text.find("current game version: v0.1.5"), std::string::npos);

    // Another refresh reads list and version again, but not the news.
    serverlist_refresh();
    // A refresh empties the list at once, LAN rows included, which is why only the two served rows
    // are expected next.
    EXPECT_EQ(rows_now(), 0u);
    ASSERT_TRUE(poll_until([] { return rows_now() == 2 && !serverlist_fetching(); }, 10));
    EXPECT_EQ(services.list_requests, 2);
}

// Points the list at url and the news and version at a port that refuses.
void serve_list_from(const std::string& url) {
    snprintf(settings.serverlist_url, sizeof(settings.serverlist_url), "%s", url.c_str());
    snprintf(settings.news_url, sizeof(settings.news_url), "http://127.0.0.1:%i", refused_port());
}

TEST(ServerlistFetch, EveryWayTheListServerFailsHasItsOwnState) {
    // The limits are global. A deadline of 1.5 s keeps the trickling case short, and 4096 bytes
    // let a body of 8002 count as too long. The defaults are put back at the end, because the huge
    // list of the next test depends on them.
    web_limits.deadline_ms = 1500;
    web_limits.max_body = 4096;
    std::string two_rows = R"([{"name": "a", "identifier": "x"}, {"name": "b", "identifier": "y"}])";
    // What old servers write: a row in code page 437, one with a number out of range.
    std::string odd_rows = "[{\"name\": \"a\"}, {\"name\": \"\x8Fgot \xB0\xB1\xB2\"}, {\"players_current\": 1e400},"
                           " {\"name\": \"d\"}]";
    // The text is captured by value: the reply is sent later, when the temporary string passed in
    // by the table is already gone.
    auto answer = [](const std::string& text) -> RawServer::Respond {
        return [text](int s) { RawServer::send_all(s, text.data(), text.size()); };
    };
    // Two kinds of failure are kept apart: UNREACHABLE when no HTTP answer was completed, and
    // NOT_A_LIST when a server answered with something else. An empty array is neither, but a list
    // with no rows.
    const struct {
        const char* what;
        RawServer::Respond respond; // null: a port that refuses
        int state;
        const char* reason;
        size_t rows;
    } cases[] = {
        {"refused", nullptr, SERVERLIST_UNREACHABLE, "connection refused", 0},
        {"closes at once", [](int) {}, SERVERLIST_UNREACHABLE, "connection closed", 0},
        {"trickles past the deadline", trickle(100), SERVERLIST_UNREACHABLE, "timed out", 0},
        {"not HTTP", answer("SSH-2.0\r\n\r\n"), SERVERLIST_UNREACHABLE,
         "not an HTTP server", 0},
        {"HTTP 500", answer("HTTP/1.0 500 Oops\r\n\r\n[]"),
         SERVERLIST_NOT_A_LIST, "HTTP 500", 0},
        {"HTTP 404", answer("HTTP/1.0 404 Not Found\r\n\r\n"),
         SERVERLIST_NOT_A_LIST, "HTTP 404", 0},
        {"a web page", answer("HTTP/1.0 200 OK\r\n\r\n<html>"),
         SERVERLIST_NOT_A_LIST, "not JSON", 0},
        {"an empty body", answer("HTTP/1.0 200 OK\r\n\r\n"),
         SERVERLIST_NOT_A_LIST, "not JSON", 0},
        {"an object", answer("HTTP/1.0 200 OK\r\n\r\n{}"),
         SERVERLIST_NOT_A_LIST, "not a JSON array", 0},
        {"too long", answer("HTTP/1.0 200 OK\r\n\r\n[" + std::string(8000, ' ') + "]"), SERVERLIST_NOT_A_LIST,
         "longer than 4096 bytes", 0},
        {"no servers", answer("HTTP/1.0 200 OK\r\n\r\n[]"), SERVERLIST_LISTED,
         "", 0},
        {"two servers", answer("HTTP/1.0 200 OK\r\n\r\n" + two_rows), SERVERLIST_LISTED, "", 2},
        {"rows of old servers", answer("HTTP/1.0 200 OK\r\n\r\n" + odd_rows), SERVERLIST_LISTED, "", 4},
    };
    for (const auto& c : cases) {
        // Lives for one case only, so each case meets its own server on its own address.
        std::unique_ptr<RawServer> raw;
        if (c.respond)
            raw = std::make_unique<RawServer>(c.respond);
        serve_list_from(raw ? raw->url("/serverlist.json")
                            : "http://127.0.0.1:" + std::to_string(refused_port()) + "/serverlist.json");
        LogCapture log;
        serverlist_refresh();
        // The state changes within serverlist_refresh itself, before any poll; the wait below
        // relies on this, or it would stop on the result of the previous case.
        EXPECT_EQ(serverlist_status.state, SERVERLIST_FETCHING) << c.what;
        ASSERT_TRUE(poll_until([] { return serverlist_status.state != SERVERLIST_FETCHING; }, 20)) << c.what;
        EXPECT_EQ(serverlist_status.state, c.state) << c.what << "\n" << log.text();
        EXPECT_STREQ(serverlist_status.reason, c.reason) << c.what << "\n" << log.text();
        EXPECT_EQ(rows_now(), c.rows) << c.what;
        EXPECT_FALSE(serverlist_fetching()) << c.what;
        if (c.state == SERVERLIST_UNREACHABLE) {
            // Tried again a second after the failure, which came within the deadline.
            float after = serverlist_status.retry_at - serverlist_status.since;
            // The bound is just under a second to leave room for float rounding.
            EXPECT_GE(after, 0.99f) << c.what;
            EXPECT_LE(after, 1 + 20.0f) << c.what;
        }
    }
    // Leaves nothing running for the next test.
    serve_list_from("http://127.0.0.1:" + std::to_string(refused_port()) + "/serverlist.json");
    // Replaces the last case's request or retry with one to a port that refuses.
    serverlist_refresh();
    web_limits = WebLimits{};
}

TEST(ServerlistFetch, AHugeListIsReadOffTheFrameAndKeepsTheChosenOrder) {
    // 100,000 rows, about 15 MB: the frame that receives the last byte hands the body over;
    // the rows arrive in a later frame, sorted by the column the user chose.
    std::string body = "[";
    for (int i = 0; i < 100000; i++)
        body += std::string(i ? "," : "") + "{\"players_current\":" + std::to_string(i % 33) +
                ",\"players_max\":32,\"name\":\"Server " + std::to_string(i) + " xxxxxxxx\",\"map\":\"map" +
                std::to_string(i % 200) + "\",\"game_mode\":\"ctf\",\"identifier\":\"vsk://127.0.0.1:" +
                std::to_string(40000 + i % 20000) + "\",\"country\":\"DE\"}";
    body += "]";
    // Guards the test itself: the body must be big enough for reading it to take noticeable time,
    // yet under the default limit, or it would be refused as too long.
    ASSERT_GT(body.size(), 15000000u);
    ASSERT_LT(body.size(), (size_t)WebLimits{}.max_body);
    // Members are initialised in the order they are declared, so the port is bound before the
    // thread begins to listen, and the thread comes last because it uses http.
    struct Served {
        httplib::Server http;
        int port = http.bind_to_any_port("127.0.0.1");
        std::thread thread{[this] { http.listen_after_bind(); }};
        ~Served() {
            http.stop();
            thread.join();
        }
    } served;
    // The body is captured by reference to avoid another 15 MB copy. It is declared before served,
    // so it outlives the server thread.
    served.http.Get("/serverlist.json", [&body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/json");
    });
    ASSERT_GT(served.port, 0);
    serve_list_from("http://127.0.0.1:" + std::to_string(served.port) + "/serverlist.json");
    reset_order();
    // Chosen before the refresh, so the rows must be sorted by name on arrival and not by a later
    // click.
    serverlist_sort(SERVERLIST_NAME);
    serverlist_refresh();
    bool reading_seen = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Written out in place of poll_until because the state between the polls is what matters:
    // while reading is set, the list must still be empty and the fetch must count as running.
    while (rows_now() == 0 && std::chrono::steady_clock::now() < end) {
        serverlist_poll();
        if (serverlist_status.reading) {
            reading_seen = true;
            EXPECT_EQ(rows_now(), 0u) << "the rows were read in the frame that received them";
            EXPECT_TRUE(serverlist_fetching());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(reading_seen);
    ASSERT_EQ(rows_now(), (size_t)SERVERLIST_MAX);
    EXPECT_EQ(serverlist_status.state, SERVERLIST_LISTED);
    EXPECT_FALSE(serverlist_status.reading);
    std::vector<std::string> names = names_now();
    // Names compare byte by byte, so "Server 10" goes before "Server 2".
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    reset_order();
    serve_list_from("http://127.0.0.1:" + std::to_string(refused_port()) + "/serverlist.json");
    serverlist_refresh();
}

// A second refresh must drop the request under way and open a new connection, not wait for the old
// one to finish.
TEST(ServerlistFetch, RefreshDuringARequestStartsAgain) {
    RawServer slow(trickle(50));
    serve_list_from(slow.url("/serverlist.json"));
    serverlist_refresh();
    // Without this wait the first request might not have reached the server yet, and the count of
    // two below would prove nothing.
    ASSERT_TRUE(poll_until([&] { return slow.connections() == 1; }, 10));
    float first = serverlist_status.since;
    // Lets the clock move on, so that the two start times can differ.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    serverlist_refresh();
    ASSERT_TRUE(poll_until([&] { return slow.connections() == 2; }, 10));
    EXPECT_EQ(serverlist_status.state, SERVERLIST_FETCHING);
    EXPECT_GT(serverlist_status.since, first);
    // Turns the browser away from the slow server before that server is destroyed at the end of
    // the test.
    serve_list_from("http://127.0.0.1:" + std::to_string(refused_port()) + "/serverlist.json");
    serverlist_refresh();
}

} // namespace
