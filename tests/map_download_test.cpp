/*
 * Drives the client's map download with streams built from a generated map and checks what ends up
 * in the shared map_world. A transfer goes through map_download_start, any number of
 * map_download_chunk calls and map_download_finish, which decompresses the collected bytes and
 * replaces the map only on success. A newer start also carries a CRC that names a cache file; if
 * that file is readable, the map is in place before any chunk. The download state, the world map
 * and the hooks are globals, so the fixture puts the map and hooks back before each test. The last
 * test lets the match state packet finish the transfer.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>

#include "game/game_state.h"
#include "net/map_download.h"
#include "net/network.h"
#include "network_helpers.h"
#include "core/packets.h"
#include "game/player.h"

namespace {

// A map unlike the flat start map: random floor colours and some pillars.
void make_test_map(VoxelMap* map, uint32_t seed) {
    map_create(map, 512, 512, 64, nullptr, 0);
    // The standard fixes the output of mt19937, so a seed gives the same map on every platform.
    std::mt19937 rng(seed);
    // The floor alone holds 512 * 512 * 3 = 786432 random colour bytes, which compression can't
    // shrink, so the stream stays large and takes many pieces.
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++)
            map_set(map, x, y, 63, rng() & 0xFFFFFF);
    // z grows downwards, so a pillar rises from 62, just above the floor at 63, towards smaller z.
    // With h = 3 it fills 62, 61 and 60; with h = 0 it adds nothing; the highest, h = 39, ends at
    // z = 24.
    for (int i = 0; i < 2000; i++) {
        int x = (int)(rng() % 512), y = (int)(rng() % 512), h = (int)(rng() % 40);
        for (int z = 62; z > 62 - h; z--)
            map_set(map, x, y, z, rng() & 0xFFFFFF);
    }
}

// The start packet without CRC and name: newer stays false from the zero initialisation. Only the
// bytes really written are returned, because the reader judges a start by its length.
std::vector<uint8_t> map_start_older(uint32_t size) {
    PacketMapStart ms{};
    ms.map_size = size;
    uint8_t b[8];
    size_t n = write_PacketMapStart(&ms, b, sizeof(b));
    return std::vector<uint8_t>(b, b + n);
}

// The start packet with CRC and map name. The CRC is whatever the test passes, as it serves to
// pick the cache file name, not to describe the map built here.
std::vector<uint8_t> map_start_newer(uint32_t size, uint32_t crc) {
    PacketMapStart ms{};
    ms.map_size = size;
    ms.newer = true;
    ms.crc32 = crc;
    strcpy(ms.map_name, "test map");
    uint8_t b[64];
    size_t n = write_PacketMapStart(&ms, b, sizeof(b));
    return std::vector<uint8_t>(b, b + n);
}

// Hands the stream over in order, the last piece shorter: 20000 bytes go as 8192, 8192 and 3616.
// An empty stream makes no call at all. The piece size must not be 0, or the loop would never
// advance.
void feed(const std::vector<uint8_t>& stream, size_t piece = 8192) {
    for (size_t at = 0; at < stream.size(); at += piece)
        map_download_chunk(stream.data() + at, std::min(piece, stream.size() - at));
}

// Kept outside the fixture because the hook is a plain function without an object to count in;
// SetUp sets it back to 0.
int rebuilds = 0;
void count_rebuild() {
    rebuilds++;
}

// Holds one encoded and compressed map for the whole suite and gives each test a flat map_world to
// start from. A test that wants a damaged stream copies stream_ first, since the tests after it
// use the same bytes.
class MapDownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        make_test_map(&expected_, 1);
        vxl_ = new std::vector<uint8_t>(encode_map(&expected_));
        stream_ = new std::vector<uint8_t>(zlib_compress(*vxl_));
    }
    static void TearDownTestSuite() {
        map_free(&expected_);
        delete vxl_;
        delete stream_;
    }
    // The hooks are cleared before the counter is put in, so no hook of an earlier test remains.
    // map_world is freed and rebuilt under the exclusive lock; flat_ is a second copy of the same
    // flat map, for comparing after a refused download.
    void SetUp() override {
        network_init();
        network_hooks = NetworkHooks{};
        network_hooks.chunk_rebuild_all = count_rebuild;
        rebuilds = 0;
        std::unique_lock<std::shared_mutex> guard(map_lock);
        map_free(&map_world);
        map_create(&map_world, 512, 512, 64, nullptr, 0);
        map_create(&flat_, 512, 512, 64, nullptr, 0);
    }
    void TearDown() override { map_free(&flat_); }

    // The previous (flat) map is still in the store.
    ::testing::AssertionResult previous_map_kept() { return maps_equal(&map_world, &flat_); }

    // GoogleTest constructs the fixture anew for each test, so error counts in log_ don't carry
    // over from one test to the next.
    TempFolder folder_;
    LogCapture log_;
    VoxelMap flat_{};
    static VoxelMap expected_;
    static std::vector<uint8_t>* vxl_;
    static std::vector<uint8_t>* stream_;
};

VoxelMap MapDownloadTest::expected_{};
std::vector<uint8_t>* MapDownloadTest::vxl_ = nullptr;
std::vector<uint8_t>* MapDownloadTest::stream_ = nullptr;

} // namespace

// The lowest byte comes first: 0x12345678 is split into 78, 56, 34, 12. Zero keeps all eight
// digits, so names have one fixed length.
TEST(MapDownloadNameTest, CacheNameUsesTheLittleEndianBytes) {
    char name[32];
    map_download_cache_name(0x12345678, name, sizeof(name));
    EXPECT_STREQ(name, "cache/78563412.vxl");
    map_download_cache_name(0xA0B0C0D0, name, sizeof(name));
    EXPECT_STREQ(name, "cache/D0C0B0A0.vxl");
    map_download_cache_name(0, name, sizeof(name));
    EXPECT_STREQ(name, "cache/00000000.vxl");
}

TEST_F(MapDownloadTest, FullMapLoadsInOnePass) {
    ASSERT_GT(vxl_->size(), 1u << 20);
    auto start = map_start_older(1572864);
    // Marks a player as connected to show that a map start clears the player list.
    players[5].connected = 1;
    map_download_start(start.data(), start.size());
    EXPECT_TRUE(map_download.loading);
    EXPECT_EQ(map_download.expected_size, 1572864u);
    EXPECT_EQ(players[5].connected, 0);
    feed(*stream_);
    EXPECT_EQ(map_download.size_received, (int32_t)stream_->size());
    ASSERT_TRUE(map_download_finish());
    EXPECT_TRUE(maps_equal(&map_world, &expected_));
    EXPECT_EQ(map_download.decompressed_size, vxl_->size());
    EXPECT_EQ(map_download.decompress_passes, 1);
    EXPECT_EQ(map_download.buffer, nullptr);
    // Exactly one rebuild for a loaded map, however many chunks brought it.
    EXPECT_EQ(rebuilds, 1);
    EXPECT_TRUE(log_.contains("map data was " + std::to_string(stream_->size()) + " bytes"));
    EXPECT_FALSE(log_.contains("cache/")); // the older start never looks at the cache
}

TEST_F(MapDownloadTest, HighlyCompressibleMapLoads) {
    // A flat map compresses about 200:1; the first guess still holds it.
    std::vector<uint8_t> flat_vxl = encode_map(&flat_);
    std::vector<uint8_t> stream = zlib_compress(flat_vxl, 12);
    auto start = map_start_older((uint32_t)stream.size());
    {
        // The world gets the other map first; with the flat one from SetUp, the final comparison
        // would pass even if nothing had been loaded.
        std::unique_lock<std::shared_mutex> guard(map_lock);
        map_free(&map_world);
        map_create(&map_world, 512, 512, 64, vxl_->data(), (uint32_t)vxl_->size());
    }
    map_download_start(start.data(), start.size());
    feed(stream);
    ASSERT_TRUE(map_download_finish());
    EXPECT_EQ(map_download.decompress_passes, 1);
    EXPECT_TRUE(maps_equal(&map_world, &flat_));
}

TEST_F(MapDownloadTest, BadStreamsKeepThePreviousMap) {
    struct Case {
        const char* what;
        std::vector<uint8_t> stream;
    };
    std::vector<uint8_t> broken_header = *stream_;
    // Inverting the first byte spoils the compression method in the zlib header, so decoding fails
    // at once.
    broken_header[0] ^= 0xFF;
    std::vector<uint8_t> truncated(stream_->begin(), stream_->begin() + stream_->size() / 2);
    std::vector<uint8_t> corrupt = *stream_;
    // Damage begins at byte 100 and recurs every 997 bytes, leaving the header intact so that the
    // failure comes from the compressed data.
    for (size_t i = 100; i < corrupt.size(); i += 997)
        corrupt[i] ^= 0x5A;
    std::vector<uint8_t> bad_checksum = *stream_;
    // The last byte belongs to the zlib checksum: the data itself still decompresses in full, and
    // only the final comparison can refuse it.
    bad_checksum.back() ^= 1;
    const Case cases[] = {
        {"broken header", broken_header}, {"truncated", truncated},     {"corrupt", corrupt},
        {"bad checksum", bad_checksum},   {"empty", {}},                {"five bytes", {0x78, 0x9C, 3, 0, 0}},
    };
    for (const Case& c : cases) {
        // The log grows over all the cases, so each one is measured from the count before it: one
        // error per failed download.
        int errors = log_.count_level("ERROR");
        auto start = map_start_older(1000);
        map_download_start(start.data(), start.size());
        feed(c.stream);
        EXPECT_FALSE(map_download_finish()) << c.what;
        EXPECT_TRUE(previous_map_kept()) << c.what;
        EXPECT_EQ(log_.count_level("ERROR"), errors + 1) << c.what;
        EXPECT_EQ(map_download.buffer, nullptr) << c.what;
    }
    EXPECT_EQ(rebuilds, 0);
}

TEST_F(MapDownloadTest, OversizedOutputIsRefused) {
    // Zeros compress about 1000:1, so a small stream can claim far more than any map.
    std::vector<uint8_t> zeros(MAP_DOWNLOAD_VXL_MAX + 4096);
    std::vector<uint8_t> bomb = zlib_compress(zeros, 1);
    // clear() alone keeps the capacity; the big buffer is given back before decoding allocates its
    // own.
    zeros.clear();
    zeros.shrink_to_fit();
    auto start = map_start_older((uint32_t)bomb.size());
    map_download_start(start.data(), start.size());
    feed(bomb, 65536);
    EXPECT_FALSE(map_download_finish());
    EXPECT_TRUE(previous_map_kept());
    EXPECT_TRUE(log_.contains("decompresses to more than the largest map"));
    EXPECT_EQ(map_download.decompress_passes, 6); // 4, 8, ... 128 MiB
}

TEST_F(MapDownloadTest, OversizedStreamIsRefused) {
    auto start = map_start_older(1000);
    map_download_start(start.data(), start.size());
    std::vector<uint8_t> piece(1u << 20, 0xAB);
    // The <= sends one piece beyond the limit: if the limit were 2 MiB, pieces would start at 0, 1
    // and 2 MiB, making 3 MiB in all.
    for (size_t sent = 0; sent <= MAP_DOWNLOAD_STREAM_MAX; sent += piece.size())
        map_download_chunk(piece.data(), piece.size());
    // The transfer fails and drops its buffer while chunks still arrive, without waiting for
    // finish.
    EXPECT_TRUE(map_download.failed);
    EXPECT_EQ(map_download.buffer, nullptr);
    EXPECT_EQ(log_.count_level("ERROR"), 1);
    // Later pieces are dropped without more noise.
    map_download_chunk(piece.data(), piece.size());
    EXPECT_EQ(log_.count_level("ERROR"), 1);
    EXPECT_FALSE(map_download_finish());
    EXPECT_TRUE(previous_map_kept());
}

TEST_F(MapDownloadTest, NewStartDropsTheUnfinishedTransfer) {
    // The announced 1000 bytes are far fewer than what follows, yet the map loads: the announced
    // size doesn't limit the transfer.
    auto start = map_start_older(1000);
    map_download_start(start.data(), start.size());
    // Left in front of the new stream, these bytes would stand where its header belongs and the
    // second download would fail.
    std::vector<uint8_t> junk(3 << 20, 0x11);
    map_download_chunk(junk.data(), junk.size());
    map_download_start(start.data(), start.size());
    EXPECT_EQ(map_download.size_received, 0);
    feed(*stream_);
    ASSERT_TRUE(map_download_finish());
    EXPECT_TRUE(maps_equal(&map_world, &expected_));
}

TEST_F(MapDownloadTest, CachedMapIsInPlaceBeforeAnyChunk) {
    uint32_t crc = 0x12345678;
    {
        std::shared_lock<std::shared_mutex> guard(map_lock);
        ASSERT_GT(map_write_file(&expected_, "cache/78563412.vxl"), 0u);
    }
    auto start = map_start_newer(1000, crc);
    map_download_start(start.data(), start.size());
    EXPECT_TRUE(map_download.cached);
    EXPECT_TRUE(maps_equal(&map_world, &expected_));
    // The rebuild happens at the start; finish then reports success but must not ask for a second
    // one.
    EXPECT_EQ(rebuilds, 1);
    EXPECT_TRUE(log_.contains("map name: test map"));
    EXPECT_TRUE(log_.contains("map crc32: 0x12345678"));
    EXPECT_TRUE(log_.contains("cache/78563412.vxl"));
    // Whatever still arrives is not decoded over it.
    map_download_chunk(stream_->data(), 100);
    EXPECT_TRUE(map_download_finish());
    EXPECT_EQ(rebuilds, 1);
    EXPECT_TRUE(maps_equal(&map_world, &expected_));
    // A later match state, after a map start too short to read, brings no new map.
    const uint8_t cut[2] = {0, 0};
    map_download_start(cut, sizeof(cut));
    EXPECT_FALSE(map_download_finish());
}

TEST_F(MapDownloadTest, NewerStartWithoutCacheFileDownloads) {
    auto start = map_start_newer(1000, 0xCAFEBABE);
    map_download_start(start.data(), start.size());
    EXPECT_FALSE(map_download.cached);
    EXPECT_TRUE(previous_map_kept());
    feed(*stream_);
    ASSERT_TRUE(map_download_finish());
    EXPECT_TRUE(maps_equal(&map_world, &expected_));
}

TEST_F(MapDownloadTest, AnythingButAReadableFileAtTheCacheNameIsAMiss) {
    const char* name = "cache/78563412.vxl";
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    // These are run one by one in the loop, each after the previous entry is removed. Opening a
    // FIFO without a writer can block and /dev/zero never ends, so a careless read would hang the
    // client instead of failing.
    const Case cases[] = {
        {"directory", [&] { mkdir(name, 0755); }},
        {"FIFO", [&] { mkfifo(name, 0644); }},
        {"link to a device", [&] { symlink("/dev/zero", name); }},
        {"link to a directory", [&] { symlink("/tmp", name); }},
        {"file larger than any map",
         [&] {
             int fd = open(name, O_CREAT | O_WRONLY, 0644);
             // Extends the file to one byte over the limit without writing any data.
             EXPECT_EQ(ftruncate(fd, (off_t)MAP_DOWNLOAD_VXL_MAX + 1), 0);
             close(fd);
         }},
        {"unreadable file",
         [&] {
             std::vector<uint8_t> v = encode_map(&expected_);
             FILE* f = fopen(name, "wb");
             fwrite(v.data(), 1, v.size(), f);
             fclose(f);
             chmod(name, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!strcmp(c.what, "unreadable file") && geteuid() == 0)
            continue; // root reads it all the same
        // Removes a link itself, not what it points to, so /tmp and /dev/zero are untouched.
        std::filesystem::remove_all(name);
        c.make();
        // The results of mkdir, mkfifo and symlink aren't checked, so this confirms the entry
        // exists. symlink_status looks at the link, not its target.
        ASSERT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(name)));
        {
            // The previous case ended with the downloaded map in the world, so the flat one has to
            // be restored for previous_map_kept.
            std::unique_lock<std::shared_mutex> guard(map_lock);
            map_free(&map_world);
            map_create(&map_world, 512, 512, 64, nullptr, 0);
        }
        auto start = map_start_newer(1000, 0x12345678);
        map_download_start(start.data(), start.size());
        EXPECT_FALSE(map_download.cached);
        EXPECT_TRUE(previous_map_kept());
        // The map then comes by download as usual.
        feed(*stream_);
        ASSERT_TRUE(map_download_finish());
        EXPECT_TRUE(maps_equal(&map_world, &expected_));
    }
    std::filesystem::remove_all(name);
}

TEST_F(MapDownloadTest, MalformedStartIsIgnored) {
    // map_download is global and may still be loading from an earlier test.
    map_download.loading = false;
    const uint8_t bytes[7] = {1, 2, 3, 4, 5, 6, 7};
    // 0 and 3 are too short for the 32-bit size; 5 to 7 hold more than that but less than a size
    // and a CRC, which take 8 bytes.
    for (size_t n : {0, 3, 5, 6, 7}) {
        map_download_start(bytes, n);
        EXPECT_FALSE(map_download.loading) << n;
    }
}

namespace {

// Builds a state packet body: 31 fixed bytes, then the data of the game mode, 83 bytes in all for
// a mode length of 52. Bytes not set stay zero.
std::vector<uint8_t> state_data(uint8_t mode, size_t mode_length) {
    std::vector<uint8_t> s(31 + mode_length, 0);
    s[0] = 9;                              // local id
    s[1] = 0x40, s[2] = 0x80, s[3] = 0xFF; // fog blue, green, red
    s[4] = 0xFF;                           // team 1 blue
    s[8] = 0xFF;                           // team 2 green
    // Fills all ten bytes of the name field without a terminating zero, so the reader has to add
    // its own; the shorter name after it is padded with zeros.
    memcpy(&s[10], "Blue Squad", 10);
    memcpy(&s[20], "Green", 5);
    s[30] = mode;
    // Without mode data the vector ends at index 30, and writing index 31 would be out of bounds.
    if (mode_length)
        s[31] = 3; // first byte of the mode data
    return s;
}

} // namespace

TEST_F(MapDownloadTest, StateDataAppliesTheMatchState) {
    game_state_init();
    auto start = map_start_older(1000);
    map_download_start(start.data(), start.size());
    feed(*stream_);
    // Set before the packet, because the handler fills the local player's clip by the weapon of
    // the player whose id it receives.
    players[9].weapon = WEAPON_SHOTGUN;
    std::vector<uint8_t> s = state_data(GAMEMODE_CTF, 52);
    // No map_download_finish is called here: the handler does it, as the cleared loading flag and
    // the new map show below.
    network_handlers[PACKET_STATE_DATA](s.data(), s.size());
    EXPECT_EQ(local_player_id, 9);
    // The packet has blue first and fog_color red first, so the third byte, 0xFF, becomes 1.0 here
    // and the first, 0x40, becomes 64 / 255 at index 2.
    EXPECT_FLOAT_EQ(fog_color[0], 1.0f);
    EXPECT_FLOAT_EQ(fog_color[1], 128 / 255.0f);
    EXPECT_FLOAT_EQ(fog_color[2], 64 / 255.0f);
    EXPECT_STREQ(game_state.team_1.name, "Blue Squad");
    EXPECT_STREQ(game_state.team_2.name, "Green");
    EXPECT_EQ(game_state_team_color(0), 0xFF0000u);
    EXPECT_EQ(game_state_team_color(1), 0x00FF00u);
    EXPECT_EQ(game_state.gamemode, GAMEMODE_CTF);
    EXPECT_EQ(game_state.gamemode_data.ctf.team_1_score, 3);
    EXPECT_EQ(local_player.ammo_clip, 6);
    EXPECT_EQ(players[9].color[0], 111);
    EXPECT_FALSE(map_download.loading);
    EXPECT_TRUE(maps_equal(&map_world, &expected_));

    // Territory mode data, then an unknown mode that keeps it.
    s = state_data(GAMEMODE_TC, 209);
    network_handlers[PACKET_STATE_DATA](s.data(), s.size());
    EXPECT_EQ(game_state.gamemode, GAMEMODE_TC);
    EXPECT_EQ(game_state.gamemode_data.tc.territory_count, 3);
    s = state_data(5, 0);
    s[0] = 4;
    network_handlers[PACKET_STATE_DATA](s.data(), s.size());
    EXPECT_TRUE(log_.contains("Unknown gamemode!"));
    EXPECT_EQ(game_state.gamemode, GAMEMODE_TC);
    EXPECT_EQ(game_state.gamemode_data.tc.territory_count, 3);
    EXPECT_EQ(local_player_id, 4);

    // Too short for its mode: ignored whole.
    s = state_data(GAMEMODE_CTF, 51);
    // An id other than the current 4, so that a packet applied in part would show.
    s[0] = 1;
    network_handlers[PACKET_STATE_DATA](s.data(), s.size());
    EXPECT_EQ(local_player_id, 4);
}
