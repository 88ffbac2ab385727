// Writes the binary seeds of fuzz/corpus/ (run by hand after a change of the wire layouts:
// build-fuzz/fuzz/fuzz_seeds fuzz/corpus): game messages of both directions in the harnesses'
// record layouts, small VXL maps and compressed map streams.
#include <libdeflate.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/packets.h"
#include "world/map.h"
#include "world_helpers.h"

namespace {

using Bytes = std::vector<uint8_t>;
// main sets this before any seeds are made, and save puts it before every path.
std::string root;

// Writes one seed as root/target/name, replacing what a file of that name held. fopen makes no
// directories, so the target's directory must already exist; a failure is printed and the
// remaining seeds are still written.
void save(const char* target, const char* name, const Bytes& b) {
    std::string path = root + "/" + target + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    // The order of the tests keeps fwrite from a null file; a short write is reported the same way
    // as a failed open.
    if (!f || fwrite(b.data(), 1, b.size(), f) != b.size())
        perror(path.c_str());
    if (f)
        fclose(f);
}

// A record of the harnesses: length (one byte, or 255 and two more), then the bytes.
void put(Bytes* out, const uint8_t* data, size_t n) {
    // 255 marks the long form, so a length of exactly 255 needs it too: 254 is the byte FE, 255
    // becomes FF FF 00.
    if (n < 255) {
        out->push_back((uint8_t)n);
    } else {
        out->push_back(255);
        // Low byte first: 1000 (0x3E8) gives FF E8 03. Two bytes hold no more than 65535, so
        // callers must keep each record within that.
        out->push_back((uint8_t)n);
        out->push_back((uint8_t)(n >> 8));
    }
    out->insert(out->end(), data, data + n);
}

// One overload for each packet type, so that the templates below find the right writer from the
// argument alone. The overloads have to stand before encoded, and a type without a line here
// cannot be passed to message or event.
#define WRITE(T) \
    size_t write_packet(const T& p, uint8_t* b) { return write_##T(&p, b, PACKET_PAYLOAD_MAX); }
WRITE(PacketPositionData)
WRITE(PacketOrientationData)
WRITE(PacketInputData)
WRITE(PacketWeaponInput)
WRITE(PacketHit)
WRITE(PacketGrenade)
WRITE(PacketSetTool)
WRITE(PacketSetColor)
WRITE(PacketExistingPlayer)
WRITE(PacketCreatePlayer)
WRITE(PacketBlockAction)
WRITE(PacketBlockLine)
WRITE(PacketStateData)
WRITE(PacketKillAction)
WRITE(PacketChatMessage)
WRITE(PacketPlayerLeft)
WRITE(PacketIntelPickup)
WRITE(PacketIntelCapture)
WRITE(PacketSetHp)
WRITE(PacketMoveObject)
WRITE(PacketProgressBar)
WRITE(PacketTerritoryCapture)
WRITE(PacketRestock)
WRITE(PacketFogColor)
WRITE(PacketWeaponReload)
WRITE(PacketChangeTeam)
WRITE(ChangeWeaponPacket)
WRITE(PacketPlayerProperties)
#undef WRITE

template <typename T>
Bytes encoded(const T& packet) {
    uint8_t b[PACKET_PAYLOAD_MAX];
    const size_t n = write_packet(packet, b);
    return Bytes(b, b + n);
}

// A client message: its id, then its payload.
template <typename T>
void message(Bytes* out, uint8_t id, const T& packet) {
    // The id goes inside the record: a payload of n bytes is stored with length n + 1.
    Bytes m = encoded(packet);
    m.insert(m.begin(), id);
    put(out, m.data(), m.size());
}

// What the server sends the client: id, then length and payload.
template <typename T>
void event(Bytes* out, uint8_t id, const T& packet) {
    // Here the id stands before the length and is not counted in it, unlike in message.
    out->push_back(id);
    Bytes m = encoded(packet);
    put(out, m.data(), m.size());
}

// Encodes a new map of the given size. With hills, every fifth x from 2 gets one pillar of five
// blocks that ends just above the bottom layer: 32 x 32 x 64 has pillars at x = 2, 7, 12, 17, 22
// and 27, with z from 58 to 62. The remainder by h keeps y inside maps wider than they are high,
// and adding x gives each pillar its own colour.
Bytes vxl_of(uint32_t w, uint32_t h, uint32_t d, bool hills) {
    VoxelMap m{};
    map_create(&m, w, h, d, nullptr, 0);
    if (hills)
        for (uint32_t x = 2; x < w; x += 5)
            for (uint32_t z = d - 6; z < d - 1; z++)
                map_set(&m, (int32_t)x, (int32_t)(x % h), (int32_t)z, 0x203040 + x);
    Bytes out = encode_map(&m);
    map_free(&m);
    return out;
}

// Compresses at libdeflate's highest level. The buffer first has the worst-case size, so the
// result fits, and is then cut to the length the compressor returns.
Bytes zlib(const Bytes& data) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(12);
    Bytes out(libdeflate_zlib_compress_bound(c, data.size()));
    out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// Builds three seeds for handlers_fuzz, each a setup byte followed by events. Assigning a new list
// to b drops the previous seed's bytes, so every file stands alone.
void client_seeds() {
    Bytes b = {0x83}; // the local player is slot 3, logged in
    PacketCreatePlayer cp{9, 1, 0, {100, 100, 30}, "created"};
    event(&b, PACKET_CREATE_PLAYER, cp);
    PacketExistingPlayer ep{4, 1, 2, 3, 12, 1, 2, 3, "existing"};
    event(&b, PACKET_EXISTING_PLAYER, ep);
    event(&b, PACKET_POSITION_DATA, PacketPositionData{{101, 102, 40}});
    event(&b, PACKET_ORIENTATION_DATA, PacketOrientationData{{0, 1, 0}});
    event(&b, PACKET_INPUT_DATA, PacketInputData{1, 0x11});
    event(&b, PACKET_WEAPON_INPUT, PacketWeaponInput{1, 1});
    event(&b, PACKET_SET_HP, PacketSetHp{50, 1, {1, 2, 3}});
    event(&b, PACKET_SET_TOOL, PacketSetTool{1, 3});
    event(&b, PACKET_SET_COLOR, PacketSetColor{1, 10, 20, 30});
    event(&b, PACKET_KILL_ACTION, PacketKillAction{1, 2, 0, 5});
    PacketChatMessage chat{};
    chat.player_id = 1;
    // 0xFF never occurs in valid UTF-8, while C3 A9 is one two-byte character in it, so the text
    // holds both kinds.
    snprintf(chat.text, sizeof(chat.text), "hello \xFF\xC3\xA9");
    event(&b, PACKET_CHAT_MESSAGE, chat);
    event(&b, PACKET_PLAYER_PROPERTIES, PacketPlayerProperties{0, 3, 100, 50, 3, 10, 50, 7});
    event(&b, PACKET_WEAPON_RELOAD, PacketWeaponReload{3, 5, 20});
    event(&b, PACKET_RESTOCK, PacketRestock{3});
    event(&b, PACKET_FOG_COLOR, PacketFogColor{0x80, 0x90, 0xA0});
    event(&b, PACKET_CHANGE_TEAM, PacketChangeTeam{1, 0});
    event(&b, PACKET_CHANGE_WEAPON, ChangeWeaponPacket{1, 2});
    event(&b, PACKET_PLAYER_LEFT, PacketPlayerLeft{6});
    save("handlers_fuzz", "players", b);

    b = {0x00};
    event(&b, PACKET_BLOCK_ACTION, PacketBlockAction{1, 0, 100, 100, 62});
    // Action 1 removes a block, as in the bots' digging; z = 63 is the last layer of a map 64
    // deep.
    event(&b, PACKET_BLOCK_ACTION, PacketBlockAction{1, 1, 100, 100, 63});
    event(&b, PACKET_BLOCK_LINE, PacketBlockLine{1, {100, 100, 62}, {110, 104, 55}});
    event(&b, PACKET_GRENADE, PacketGrenade{1, 0.5f, {100, 100, 60}, {0.5f, 0, -0.5f}});
    event(&b, PACKET_MOVE_OBJECT, PacketMoveObject{1, 1, {10, 20, 30}});
    event(&b, PACKET_INTEL_PICKUP, PacketIntelPickup{1});
    event(&b, PACKET_INTEL_CAPTURE, PacketIntelCapture{1, 1});
    event(&b, PACKET_PROGRESS_BAR, PacketProgressBar{1, 1, 2, 0.5f});
    event(&b, PACKET_TERRITORY_CAPTURE, PacketTerritoryCapture{1, 0, 1});
    save("handlers_fuzz", "world", b);

    b = {0x80};
    PacketStateData st{};
    st.player_id = 3;
    // Only the letters are copied; the zeros after them come from st{}.
    memcpy(st.team_1_name, "Blue", 4);
    memcpy(st.team_2_name, "Green", 5);
    st.gamemode = GAMEMODE_TC;
    st.has_mode_data = true;
    st.mode_data.tc.territory_count = 3;
    event(&b, PACKET_STATE_DATA, st);
    // Eight entries of six floats, 24 bytes each: 192 bytes in all, which still fits put's
    // one-byte length.
    Bytes wu(8 * 24, 0);
    for (int i = 0; i < 8; i++) {
        // Entries differ only in the first float, 100 to 107; entry 3 starts at byte 72 with 103.
        const float e[6] = {100.0f + i, 100, 40, 1, 0, 0};
        memcpy(&wu[(size_t)i * 24], e, 24);
    }
    // A world update has no write_packet overload, so its id and record are laid out by hand as
    // event would do it.
    b.push_back(PACKET_WORLD_UPDATE);
    put(&b, wu.data(), wu.size());
    save("handlers_fuzz", "state", b);
}

void server_seeds() {
    // Records: a peer (0-4) and its message, or 5-7 and a number of match steps.
    Bytes b;
    // Both lambdas hold b by reference, so they go on working for the second seed after b.clear().
    auto from = [&](uint8_t peer, auto id, const auto& packet) {
        b.push_back(peer);
        message(&b, (uint8_t)id, packet);
    };
    // The harness takes the count modulo 64 and adds one: steps(10) runs 11 steps, steps(63) runs
    // 64, the most one record can ask for, and 64 would run just one.
    auto steps = [&](uint8_t n) {
        b.push_back(5);
        b.push_back(n);
    };
    // Map space as on the wire; the harness's players stand where the server spawned them.
    from(0, PACKET_POSITION_DATA, PacketPositionData{{256, 256, 30}});
    from(0, PACKET_ORIENTATION_DATA, PacketOrientationData{{1, 0, 0}});
    from(1, PACKET_INPUT_DATA, PacketInputData{1, 0x1F});
    from(0, PACKET_SET_TOOL, PacketSetTool{0, 1});
    from(0, PACKET_BLOCK_ACTION, PacketBlockAction{0, 0, 256, 256, 60});
    steps(10);
    from(1, PACKET_WEAPON_INPUT, PacketWeaponInput{1, 1});
    from(1, PACKET_HIT, PacketHit{0, 1});
    from(0, PACKET_GRENADE, PacketGrenade{0, 2.5f, {256, 256, 30}, {0.5f, 0, 0}});
    steps(63);
    from(2, PACKET_CHAT_MESSAGE, PacketChatMessage{2, 0, "spectating"});
    from(3, PACKET_CHAT_MESSAGE, PacketChatMessage{3, 1, "not joined"});
    from(0, PACKET_CHANGE_TEAM, PacketChangeTeam{0, 1});
    from(1, PACKET_CHANGE_WEAPON, ChangeWeaponPacket{1, 2});
    from(0, PACKET_WEAPON_RELOAD, PacketWeaponReload{0, 0, 0});
    from(0, PACKET_SET_COLOR, PacketSetColor{0, 1, 2, 3});
    from(0, PACKET_BLOCK_LINE, PacketBlockLine{0, {256, 256, 60}, {258, 256, 60}});
    steps(30);
    save("server_fuzz", "play", b);

    b.clear();
    PacketExistingPlayer ep{3, 0, 1, 2, 0, 5, 5, 5, "late joiner"};
    // In the harness peer 3 has only answered the map offer, so this message comes without the
    // handshake and version that the joined peers send first.
    from(3, PACKET_EXISTING_PLAYER, ep);
    from(3, PACKET_POSITION_DATA, PacketPositionData{{250, 250, 20}});
    from(4, PACKET_CHAT_MESSAGE, PacketChatMessage{4, 0, "older revision"});
    from(2, PACKET_CHANGE_TEAM, PacketChangeTeam{2, 0});
    steps(40);
    from(2, PACKET_CHAT_MESSAGE, PacketChatMessage{2, 2, "/kill"});
    save("server_fuzz", "join", b);
}

void map_seeds() {
    const Bytes small = vxl_of(32, 32, 64, true);
    Bytes b = {0};
    b.insert(b.end(), small.begin(), small.end());
    save("vxl_fuzz", "hills32", b);
    const Bytes odd = vxl_of(16, 48, 40, true);
    // The harness picks its dimensions by this byte modulo 3; 2 selects 16 x 48 x 40, which must
    // match the map encoded above.
    b = {2};
    b.insert(b.end(), odd.begin(), odd.end());
    save("vxl_fuzz", "depth40", b);

    // Map starts: the older form (size only), the newer with the cached map's CRC.
    const Bytes flat = zlib(vxl_of(512, 512, 64, false));
    // Four bytes of map start, then a zero before the stream's records. Read low byte first, the
    // size is 0x200000, or 2097152.
    b = {4, 0x00, 0x00, 0x20, 0x00, 0};
    // Pieces of at most 1000 bytes, each with its own length: 2500 bytes would give 1000, 1000 and
    // 500. The minimum keeps the last piece inside the data.
    for (size_t at = 0; at < flat.size(); at += 1000)
        put(&b, flat.data() + at, std::min<size_t>(1000, flat.size() - at));
    save("map_stream_fuzz", "flat", b);
    PacketMapStart ms{};
    ms.map_size = 1234;
    ms.newer = true;
    ms.crc32 = 0x0D0C0B0A;
    snprintf(ms.map_name, sizeof(ms.map_name), "cached");
    uint8_t start[64];
    const size_t n = write_PacketMapStart(&ms, start, sizeof(start));
    // The length fits one byte because the writer is given only the 64 bytes of start.
    b = {(uint8_t)n};
    b.insert(b.end(), start, start + n);
    b.push_back(0);
    save("map_stream_fuzz", "cached", b);
    b = {4, 0, 1, 0, 0, 3}; // the harness compresses what follows
    const Bytes part = vxl_of(64, 64, 64, true);
    // At most the first 3000 bytes of the encoded map, appended without record lengths; the
    // minimum guards against a shorter encoding.
    b.insert(b.end(), part.begin(), part.begin() + std::min<size_t>(part.size(), 3000));
    save("map_stream_fuzz", "raw", b);
}

} // namespace

int main(int argc, char** argv) {
    // The default is relative to the working directory, so without an argument the program has to
    // be run from the directory that holds fuzz.
    root = argc > 1 ? argv[1] : "fuzz/corpus";
    client_seeds();
    server_seeds();
    map_seeds();
    return 0;
}
