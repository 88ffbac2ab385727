/*
 * Checks the byte layout of the network packets by running the write_ and read_ functions against
 * each other and against hand-written bytes. Fixed layouts go through check_round_trip, which
 * encodes a record, reads it back and encodes it again. Since a writer and reader that share the
 * same mistake would still agree, other tests pin single bytes at absolute offsets. The rest
 * covers layouts whose meaning hangs on the payload length or on a count, and the conversion
 * between map and game axes. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/packets.h"
#include "game/player.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs a writer with the full payload size as room and returns just the bytes it reported. A
// writer that refuses returns 0, which comes out here as an empty vector, so callers check the
// size before indexing into the result.
template <typename T>
Bytes encode(const T& record, size_t (*writer)(const T*, uint8_t*, size_t)) {
    uint8_t buffer[PACKET_PAYLOAD_MAX];
    size_t n = writer(&record, buffer, sizeof(buffer));
    return Bytes(buffer, buffer + n);
}

// Writing, reading back and writing again gives the same bytes; every shorter prefix of a
// fixed layout is refused; a writer given too little room writes nothing.
template <typename T>
void check_round_trip(const T& record, size_t (*writer)(const T*, uint8_t*, size_t),
                      bool (*reader)(const uint8_t*, size_t, T*), size_t expected_length,
                      bool prefixes_fail = true) {
    Bytes wire = encode(record, writer);
    // A failed ASSERT leaves only this helper, not the test that called it, so the calling test
    // still goes on to its next packet.
    ASSERT_EQ(wire.size(), expected_length);
    T back;
    // The fill makes a field the reader forgets visible: it would stay 0xCC and change the second
    // encoding, where a zeroed record could hide the omission.
    memset(&back, 0xCC, sizeof(back));
    ASSERT_TRUE(reader(wire.data(), wire.size(), &back));
    EXPECT_EQ(encode(back, writer), wire);
    if (prefixes_fail) {
        for (size_t n = 0; n < wire.size(); n++) {
            // The heap copy lets AddressSanitizer catch a read past the prefix.
            Bytes prefix(wire.begin(), wire.begin() + n);
            // The empty prefix is passed as a null pointer with length 0, so a reader has to test
            // the length before it touches the data.
            uint8_t* data = n ? new uint8_t[n] : nullptr;
            if (n)
                memcpy(data, prefix.data(), n);
            EXPECT_FALSE(reader(data, n, &back)) << "prefix of " << n << " bytes";
            delete[] data;
        }
    }
    // The array itself is full size and only the stated room is one byte short, so a writer that
    // ignores the limit fails the check without overrunning the array. For one-byte packets the
    // stated room is 0.
    uint8_t small[PACKET_PAYLOAD_MAX];
    EXPECT_EQ(writer(&record, small, expected_length - 1), 0u);
}

} // namespace

// The last argument is the wire length worked out by hand: one byte per small field and four per
// float or 32-bit integer. PacketGrenade, for example, is 1 + 4 + 12 + 12 = 29. Negative and large
// values are mixed in so that sign and upper bytes have to survive the trip.
TEST(PacketsTest, FixedLayoutsRoundTrip) {
    check_round_trip(PacketPositionData{{1.5f, -2.0f, 63.0f}}, write_PacketPositionData,
                     read_PacketPositionData, 12);
    check_round_trip(PacketOrientationData{{0.0f, 1.0f, -0.25f}}, write_PacketOrientationData,
                     read_PacketOrientationData, 12);
    check_round_trip(PacketInputData{7, 0xA5}, write_PacketInputData, read_PacketInputData, 2);
    check_round_trip(PacketWeaponInput{7, 3}, write_PacketWeaponInput, read_PacketWeaponInput, 2);
    check_round_trip(PacketSetHp{42, 1, {1, 2, 3}}, write_PacketSetHp, read_PacketSetHp, 14);
    check_round_trip(PacketHit{9, 4}, write_PacketHit, read_PacketHit, 2);
    check_round_trip(PacketGrenade{3, 2.5f, {1, 2, 3}, {4, 5, 6}}, write_PacketGrenade,
                     read_PacketGrenade, 29);
    check_round_trip(PacketSetTool{1, TOOL_BLOCK}, write_PacketSetTool, read_PacketSetTool, 2);
    check_round_trip(PacketSetColor{1, 10, 20, 30}, write_PacketSetColor, read_PacketSetColor, 4);
    check_round_trip(PacketMoveObject{2, 1, {256, 128, 30}}, write_PacketMoveObject,
                     read_PacketMoveObject, 14);
    check_round_trip(PacketBlockAction{5, 3, 511, -1, 63}, write_PacketBlockAction,
                     read_PacketBlockAction, 14);
    check_round_trip(PacketBlockLine{5, {1, 2, 3}, {-4, 5, 60}}, write_PacketBlockLine,
                     read_PacketBlockLine, 25);
    check_round_trip(PacketKillAction{1, 2, 6, 5}, write_PacketKillAction, read_PacketKillAction, 4);
    check_round_trip(PacketPlayerLeft{200}, write_PacketPlayerLeft, read_PacketPlayerLeft, 1);
    check_round_trip(PacketTerritoryCapture{3, 1, 2}, write_PacketTerritoryCapture,
                     read_PacketTerritoryCapture, 3);
    check_round_trip(PacketProgressBar{3, 1, -2, 0.75f}, write_PacketProgressBar,
                     read_PacketProgressBar, 7);
    check_round_trip(PacketIntelCapture{4, 1}, write_PacketIntelCapture, read_PacketIntelCapture, 2);
    check_round_trip(PacketIntelPickup{4}, write_PacketIntelPickup, read_PacketIntelPickup, 1);
    check_round_trip(PacketIntelDrop{4, {10, 20, 30}}, write_PacketIntelDrop, read_PacketIntelDrop, 13);
    check_round_trip(PacketRestock{4}, write_PacketRestock, read_PacketRestock, 1);
    // Three values are given but four bytes are expected, so the wire form has one byte more than
    // the colour itself.
    check_round_trip(PacketFogColor{1, 2, 3}, write_PacketFogColor, read_PacketFogColor, 4);
    check_round_trip(PacketWeaponReload{4, 10, 50}, write_PacketWeaponReload,
                     read_PacketWeaponReload, 3);
    check_round_trip(PacketChangeTeam{4, -1}, write_PacketChangeTeam, read_PacketChangeTeam, 2);
    check_round_trip(ChangeWeaponPacket{4, 2}, write_ChangeWeaponPacket, read_ChangeWeaponPacket, 2);
    check_round_trip(PacketMapCached{1}, write_PacketMapCached, read_PacketMapCached, 1);
    // Seven single bytes and a four-byte signed score make 11. The leading 0 is required, as the
    // reader refuses another value there.
    check_round_trip(PacketPlayerProperties{0, 4, 100, 50, 3, 10, 50, -7},
                     write_PacketPlayerProperties, read_PacketPlayerProperties, 11);
}

// Pins absolute positions, which a round trip can't do: if writer and reader swapped the same two
// fields, the bytes would still match.
TEST(PacketsTest, FieldOffsets) {
    Bytes b = encode(PacketSetHp{42, 1, {1.0f, 2.0f, 3.0f}}, write_PacketSetHp);
    EXPECT_EQ(b[0], 42);
    EXPECT_EQ(b[1], 1);
    float y;
    // Two single bytes come first, then the floats, so the second float starts at 2 + 4 = 6. It is
    // copied out because that offset need not be aligned for a float.
    memcpy(&y, &b[6], 4);
    EXPECT_EQ(y, 2.0f);

    // Little-endian integers.
    b = encode(PacketBlockAction{5, 1, 0x01020304, 0, -1}, write_PacketBlockAction);
    // The first coordinate fills bytes 2 to 5 with its lowest byte first. The third fills bytes 10
    // to 13, and -1 makes each of them 0xFF.
    EXPECT_EQ(b[2], 0x04);
    EXPECT_EQ(b[5], 0x01);
    EXPECT_EQ(b[10], 0xFF);
    EXPECT_EQ(b[13], 0xFF);

    // Colours go blue, green, red.
    b = encode(PacketSetColor{1, 0xB0, 0x60, 0x20}, write_PacketSetColor);
    EXPECT_EQ(b, (Bytes{1, 0xB0, 0x60, 0x20}));
}

TEST(PacketsTest, NamedPlayersRoundTripAndCutNames) {
    PacketExistingPlayer ep{};
    ep.player_id = 12;
    ep.team = -1;
    ep.weapon = WEAPON_SHOTGUN;
    ep.tool = TOOL_GUN;
    ep.score = 0x01020304;
    ep.blue = 1;
    ep.green = 2;
    ep.red = 3;
    strcpy(ep.name, "Deuce");
    Bytes b = encode(ep, write_PacketExistingPlayer);
    // The fixed part is 11 bytes: four single bytes, the four-byte score at 4 and the colour at 8
    // to 10. The name follows with its NUL, so "Deuce" gives 11 + 6 = 17.
    ASSERT_EQ(b.size(), 12u + 5u);
    EXPECT_EQ(b[1], 0xFF);
    EXPECT_EQ(b[4], 0x04);
    EXPECT_EQ(b[8], 1);
    EXPECT_EQ(b[10], 3);
    EXPECT_EQ(b.back(), 0);
    PacketExistingPlayer back;
    ASSERT_TRUE(read_PacketExistingPlayer(b.data(), b.size(), &back));
    EXPECT_EQ(back.team, -1);
    EXPECT_EQ(back.score, 0x01020304);
    EXPECT_STREQ(back.name, "Deuce");
    // Shorter than the fixed part: refused.
    EXPECT_FALSE(read_PacketExistingPlayer(b.data(), 10, &back));
    // The name may run to the payload end without a NUL.
    ASSERT_TRUE(read_PacketExistingPlayer(b.data(), b.size() - 3, &back));
    // Three bytes less drops the NUL, the 'e' and the 'c', leaving 11 + 3 bytes. The reader has to
    // add the terminator itself.
    EXPECT_STREQ(back.name, "Deu");

    // A received name longer than the field is cut to 19 characters.
    Bytes created = {3, WEAPON_RIFLE, 0};
    float pos[3] = {10, 20, 50};
    // The floats go in as the host stores them, which matches the wire order on a little-endian
    // machine. With the three bytes before them they make up the 15-byte fixed part.
    created.insert(created.end(), (uint8_t*)pos, (uint8_t*)pos + 12);
    const char* long_name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    created.insert(created.end(), long_name, long_name + strlen(long_name) + 1);
    PacketCreatePlayer cp;
    ASSERT_TRUE(read_PacketCreatePlayer(created.data(), created.size(), &cp));
    EXPECT_STREQ(cp.name, "ABCDEFGHIJKLMNOPQRS");
    EXPECT_EQ(cp.pos[2], 50.0f);
    // The cut name is written with its own NUL, so the packet shrinks to 35 bytes and nothing of
    // the longer name is left over.
    EXPECT_EQ(encode(cp, write_PacketCreatePlayer).size(), 15u + 19u + 1u);
    EXPECT_FALSE(read_PacketCreatePlayer(created.data(), 14, &cp));
}

// Two bytes of header come before the text. The writer ends the text with a NUL, but the reader
// also accepts one that simply stops at the payload end, and it ignores what follows a NUL. A bare
// header is a valid empty message; one byte is not.
TEST(PacketsTest, ChatTextToNulOrPayloadEnd) {
    PacketChatMessage chat{};
    chat.player_id = 7;
    chat.chat_type = 1;
    strcpy(chat.text, "hi");
    EXPECT_EQ(encode(chat, write_PacketChatMessage), (Bytes{7, 1, 'h', 'i', 0}));

    const uint8_t unterminated[] = {255, 2, 'B', 'y', 'e'};
    PacketChatMessage back;
    ASSERT_TRUE(read_PacketChatMessage(unterminated, sizeof(unterminated), &back));
    EXPECT_EQ(back.player_id, 255);
    EXPECT_STREQ(back.text, "Bye");
    const uint8_t stops_at_nul[] = {1, 0, 'a', 0, 'b'};
    ASSERT_TRUE(read_PacketChatMessage(stops_at_nul, sizeof(stops_at_nul), &back));
    EXPECT_STREQ(back.text, "a");
    const uint8_t empty[] = {1, 0};
    ASSERT_TRUE(read_PacketChatMessage(empty, sizeof(empty), &back));
    EXPECT_STREQ(back.text, "");
    EXPECT_FALSE(read_PacketChatMessage(empty, 1, &back));

    // A text longer than the record keeps its start.
    Bytes huge = {1, 0};
    huge.insert(huge.end(), 1000, 'x');
    ASSERT_TRUE(read_PacketChatMessage(huge.data(), huge.size(), &back));
    // The full PACKET_TEXT_MAX characters survive, so the record's text array needs one more byte
    // than that for the terminator.
    EXPECT_EQ(strlen(back.text), PACKET_TEXT_MAX);
}

// Nothing in the packet says which form it has; the reader decides from the length alone. Entries
// are 24 bytes (two vectors of three floats) or 25 with a player id in front. An empty payload, or
// a length that divides by neither, is refused.
TEST(PacketsTest, WorldUpdateLengthRule) {
    struct Case {
        size_t length;
        bool ok;
        int count;
        bool named;
    };
    const Case cases[] = {
        {768, true, 32, false}, // 32 x 24
        {600, true, 25, false}, // a multiple of both: the 24-byte form wins
        {250, true, 10, true},  // 10 x 25
        {601, false, 0, false}, {0, false, 0, false}, {23, false, 0, false},
        {24 * 300, true, 256, false}, // more entries than slots: the slots are filled
    };
    for (const Case& c : cases) {
        Bytes data(c.length);
        // The filler exposes a wrong choice of form. At 600 bytes the 25-byte form would give 24
        // entries, and the second id would be 25 * 7 = 175 instead of 1.
        for (size_t i = 0; i < c.length; i++)
            data[i] = (uint8_t)(i * 7);
        if (c.named)
            for (size_t i = 0; i < c.length / 25; i++)
                data[i * 25] = (uint8_t)(100 + i);
        static PacketWorldUpdate wu;
        bool ok = read_PacketWorldUpdate(data.data(), data.size(), &wu);
        ASSERT_EQ(ok, c.ok) << c.length;
        if (!ok)
            continue;
        EXPECT_EQ(wu.count, c.count) << c.length;
        // Without ids on the wire, an entry's position in the list is its player id.
        for (int i = 0; i < wu.count; i++)
            ASSERT_EQ(wu.entries[i].player_id, c.named ? 100 + i : i);
    }
}

// The flag passed to the writer chooses whether ids are sent. Ten entries are unambiguous either
// way, as 250 is no multiple of 24 and 240 is none of 25. Twenty-four entries with ids would make
// 600 bytes and be read back as the form without them.
TEST(PacketsTest, WorldUpdateBothFormsRoundTrip) {
    static PacketWorldUpdate wu, back;
    wu.count = 10;
    for (int i = 0; i < 10; i++) {
        wu.entries[i].player_id = (uint8_t)(i * 3);
        for (int k = 0; k < 3; k++) {
            wu.entries[i].pos[k] = (float)(i + k);
            wu.entries[i].orientation[k] = (float)(i - k) * 0.5f;
        }
    }
    uint8_t buffer[PACKET_PAYLOAD_MAX];
    size_t n = write_PacketWorldUpdate(&wu, true, buffer, sizeof(buffer));
    ASSERT_EQ(n, 250u);
    ASSERT_TRUE(read_PacketWorldUpdate(buffer, n, &back));
    ASSERT_EQ(back.count, 10);
    EXPECT_EQ(back.entries[9].player_id, 27);
    // Entry 9 holds (9 - 2) * 0.5 = 3.5 here.
    EXPECT_EQ(back.entries[9].orientation[2], 3.5f);
    n = write_PacketWorldUpdate(&wu, false, buffer, sizeof(buffer));
    ASSERT_EQ(n, 240u);
    ASSERT_TRUE(read_PacketWorldUpdate(buffer, n, &back));
    // The id 27 was not sent, so the reader numbers the entry by its place, 9.
    EXPECT_EQ(back.entries[9].player_id, 9);
    EXPECT_EQ(back.entries[9].pos[1], 10.0f);
}

TEST(PacketsTest, StateDataBothModes) {
    PacketStateData s{};
    s.player_id = 5;
    s.fog_color[0] = 255;
    s.team_1_color[2] = 200;
    // Exactly ten characters fill the field with no NUL, so the team names are fixed-width bytes
    // and must not be treated as C strings.
    memcpy(s.team_1_name, "Blue Squad", 10);
    memcpy(s.team_2_name, "Green\0\0\0\0\0", 10);
    s.gamemode = GAMEMODE_CTF;
    s.has_mode_data = true;
    s.mode_data.ctf.capture_limit = 10;
    s.mode_data.ctf.intel_flags = CTF_INTEL_TEAM_2_CARRIED;
    s.mode_data.ctf.team_2_intel.carrier = 9;
    s.mode_data.ctf.team_1_base[0] = 100.0f;
    Bytes b = encode(s, write_PacketStateData);
    // The common part is 31 bytes and ends with the mode at byte 30. The CTF block adds 4 single
    // bytes and four 12-byte records: two intels, then two bases. That puts the second intel at 31
    // + 4 + 12 = 47 and the first base at 59.
    ASSERT_EQ(b.size(), 31u + 52u);
    EXPECT_EQ(b[1], 255);
    EXPECT_EQ(b[6], 200);
    EXPECT_EQ(b[10], 'B');
    EXPECT_EQ(b[20], 'G');
    EXPECT_EQ(b[33], 10);
    EXPECT_EQ(b[34], 2);
    EXPECT_EQ(b[47], 9);
    float base;
    memcpy(&base, &b[59], 4);
    EXPECT_EQ(base, 100.0f);
    check_round_trip(s, write_PacketStateData, read_PacketStateData, 83);

    PacketStateData t{};
    t.gamemode = GAMEMODE_TC;
    // has_mode_data stays false in this record, yet the territory block is expected in the output:
    // the writer goes by gamemode here.
    t.mode_data.tc.territory_count = 16;
    t.mode_data.tc.territories[15].team = 2;
    t.mode_data.tc.territories[15].pos[2] = 40.0f;
    b = encode(t, write_PacketStateData);
    ASSERT_EQ(b.size(), 31u + 209u);
    EXPECT_EQ(b[31], 16);
    // Each territory takes 13 bytes, three floats and then the team, so the team of the last one
    // is byte 239, the final byte of the packet.
    EXPECT_EQ(b[31 + 1 + 15 * 13 + 12], 2);
    check_round_trip(t, write_PacketStateData, read_PacketStateData, 240);

    // An unknown mode is read without mode data.
    b[30] = 7;
    b.resize(31);
    PacketStateData back;
    ASSERT_TRUE(read_PacketStateData(b.data(), b.size(), &back));
    EXPECT_FALSE(back.has_mode_data);
}

// The reader needs as many whole records as the count names, but at most GAME_TERRITORIES_MAX. A
// count of 200 is therefore satisfied by 16 records and still reported as 200. Records beyond the
// count are allowed and ignored.
TEST(PacketsTest, TerritoryStateHoldsTheRecordsItsCountNames) {
    // 31 bytes before the mode data, then the count and 13 bytes per territory.
    struct Case {
        uint8_t count;
        size_t records_sent;
        bool ok;
    };
    const Case cases[] = {
        {0, 0, true}, {3, 3, true}, {3, 2, false}, {3, 16, true},
        {16, 16, true}, {16, 15, false}, {200, 16, true}, {200, 15, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "count " << (int)c.count << ", " << c.records_sent << " records");
        PacketStateData t{};
        t.gamemode = GAMEMODE_TC;
        t.mode_data.tc.territory_count = c.count;
        for (int i = 0; i < GAME_TERRITORIES_MAX; i++) {
            t.mode_data.tc.territories[i].pos[0] = 64.0f * i;
            t.mode_data.tc.territories[i].team = (uint8_t)(i % 3);
        }
        Bytes b = encode(t, write_PacketStateData);
        // Sizes the packet to exactly the wanted number of records, whatever length the writer
        // produced.
        b.resize(31 + 1 + 13 * c.records_sent);
        PacketStateData back;
        memset(&back, 0xCC, sizeof(back));
        ASSERT_EQ(read_PacketStateData(b.data(), b.size(), &back), c.ok);
        if (!c.ok)
            continue;
        EXPECT_TRUE(back.has_mode_data);
        EXPECT_EQ(back.mode_data.tc.territory_count, c.count);
        for (int i = 0; i < GAME_TERRITORIES_MAX; i++) {
            // Slots that were not both sent and counted must read as zero, although the record was
            // filled with 0xCC beforehand. With count 3 and 16 records, slot 5 gives 0 and not
            // 320.
            bool sent = (size_t)i < c.records_sent && i < c.count;
            float x; // the record is packed: copied out, never bound by reference
            memcpy(&x, &back.mode_data.tc.territories[i].pos[0], sizeof(x));
            EXPECT_EQ(x, sent ? 64.0f * i : 0.0f) << i;
            EXPECT_EQ(back.mode_data.tc.territories[i].team, sent ? i % 3 : 0) << i;
        }
    }
}

// The length tells the two layouts apart: exactly 4 bytes is the older one with only the size, and
// 8 or more is the newer one with a checksum and a name. The newer form can't go through the
// prefix check of check_round_trip, because its first 4 bytes are a valid older packet.
TEST(PacketsTest, MapStartRevisions) {
    PacketMapStart older{};
    older.map_size = 1572864;
    check_round_trip(older, write_PacketMapStart, read_PacketMapStart, 4);

    PacketMapStart newer{};
    newer.map_size = 978322;
    newer.newer = true;
    newer.crc32 = 0x12345678;
    strcpy(newer.map_name, "hallway");
    Bytes b = encode(newer, write_PacketMapStart);
    ASSERT_EQ(b.size(), 8u + 8u);
    EXPECT_EQ(b[4], 0x78);
    PacketMapStart back;
    ASSERT_TRUE(read_PacketMapStart(b.data(), b.size(), &back));
    EXPECT_TRUE(back.newer);
    EXPECT_EQ(back.crc32, 0x12345678u);
    EXPECT_STREQ(back.map_name, "hallway");
    // Neither layout: too long for the older, too short for the newer.
    for (size_t n : {0, 3, 5, 7})
        EXPECT_FALSE(read_PacketMapStart(b.data(), n, &back)) << n;
    // Eight bytes hold the size and checksum with no room for a name, which is accepted as an
    // empty name.
    ASSERT_TRUE(read_PacketMapStart(b.data(), 8, &back));
    EXPECT_STREQ(back.map_name, "");
}

// A count byte is followed by two bytes per entry, so three entries need 1 + 3 * 2 = 7 bytes. The
// first array stops one byte short and is refused as a whole. A count of 0 is valid, but an empty
// payload is not.
TEST(PacketsTest, ExtInfoNeedsEveryPair) {
    const uint8_t short_info[] = {3, 0x00, 1, 0xC0, 1, 0xC1};
    PacketExtInfo ext;
    EXPECT_FALSE(read_PacketExtInfo(short_info, sizeof(short_info), &ext));
    const uint8_t full[] = {3, 0x00, 1, 0xC0, 1, 0xC1, 1};
    ASSERT_TRUE(read_PacketExtInfo(full, sizeof(full), &ext));
    EXPECT_EQ(ext.count, 3);
    EXPECT_EQ(ext.entries[2].id, 0xC1);
    const uint8_t none[] = {0};
    ASSERT_TRUE(read_PacketExtInfo(none, 1, &ext));
    EXPECT_EQ(ext.count, 0);
    EXPECT_FALSE(read_PacketExtInfo(none, 0, &ext));

    PacketExtInfo own;
    packets_ext_info_self(&own);
    uint8_t buffer[64];
    size_t n = write_PacketExtInfo(&own, buffer, sizeof(buffer));
    EXPECT_EQ(Bytes(buffer, buffer + n), (Bytes{4, 0x00, 1, 0xC0, 1, 0xC1, 1, 0xC2, 1}));
}

// Besides the length, the reader checks the first byte: the same 11 bytes are refused once it is 1
// instead of 0. The score is the last four bytes, lowest first.
TEST(PacketsTest, PlayerPropertiesRules) {
    uint8_t data[11] = {0, 4, 100, 50, 3, 10, 50, 1, 0, 0, 0};
    PacketPlayerProperties pp;
    ASSERT_TRUE(read_PacketPlayerProperties(data, 11, &pp));
    EXPECT_EQ(pp.score, 1);
    EXPECT_FALSE(read_PacketPlayerProperties(data, 10, &pp));
    data[0] = 1;
    EXPECT_FALSE(read_PacketPlayerProperties(data, 11, &pp));
}

TEST(PacketsTest, VersionAndHandshake) {
    PacketVersionSend v;
    packets_version_self(&v);
    Bytes b = encode(v, write_PacketVersionSend);
    ASSERT_EQ(b.size(), 4u + strlen("Kestrava (Windows) ") + 7u);
    EXPECT_EQ(b[0], 0x4B);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[2], 1);
    EXPECT_EQ(b[3], 5);
    EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 23), "Kestrava (Windows) ");
    // The text runs to the payload end with no NUL, so its length comes from the packet length.
    EXPECT_NE(b.back(), 0);
    // The prefix check is off because the text has no terminator, and a shortened packet can still
    // be a valid one with less text.
    check_round_trip(v, write_PacketVersionSend, read_PacketVersionSend, b.size(), false);

    // The zero in the middle matters: the reply must be copied by length, since a string copy
    // would stop after two bytes.
    const uint8_t challenge[] = {0xDE, 0xAD, 0x00, 0xEF};
    uint8_t out[8];
    ASSERT_EQ(write_PacketHandshakeReturn(challenge, 4, out, sizeof(out)), 4u);
    EXPECT_EQ(memcmp(out, challenge, 4), 0);
    EXPECT_EQ(write_PacketHandshakeReturn(challenge, 4, out, 3), 0u);
}

// Map z counts downward and game y upward: game y is 63 - map z and game z is map y, so (10, 20,
// 50) becomes (10, 13, 20). Directions swap the same axes and flip the sign, but without the 63.
// The values are exact in a float, which is why the way back can be compared byte for byte.
TEST(PacketsTest, CoordinateConversions) {
    float map[3] = {10, 20, 50}, game[3], again[3];
    packets_position_to_game(map, game);
    EXPECT_EQ(game[0], 10.0f);
    EXPECT_EQ(game[1], 13.0f);
    EXPECT_EQ(game[2], 20.0f);
    packets_position_to_map(game, again);
    EXPECT_EQ(memcmp(again, map, sizeof(map)), 0);

    float vec[3] = {0.5f, 0.25f, -1.0f};
    packets_vector_to_game(vec, game);
    EXPECT_EQ(game[0], 0.5f);
    EXPECT_EQ(game[1], 1.0f);
    EXPECT_EQ(game[2], 0.25f);
    packets_vector_to_map(game, again);
    EXPECT_EQ(memcmp(again, vec, sizeof(vec)), 0);
    // In place works too.
    packets_position_to_game(map, map);
    // Input and output share the array, so both swapped values must be read before either is
    // stored. Storing z first would give 63 - 20 = 43 here.
    EXPECT_EQ(map[1], 13.0f);
}
