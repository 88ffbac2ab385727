// The client's recordings of a stay: the file names, the replay_keep rule, and a whole stay
// against the loopback server written and read back.
#include <gtest/gtest.h>

#include <libdeflate.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/config.h"
#include "core/packets.h"
#include "game/game_state.h"
#include "game/player.h"
#include "loopback_fixture.h"
#include "net/join.h"
#include "net/map_download.h"
#include "net/network.h"
#include "net/recorder.h"
#include "net/recording.h"
#include "net/replay.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/tracer.h"

namespace {

// Each expected name is the start time in UTC, an underscore, the cleaned title and ".krec". Path
// separators, reserved characters and control characters become underscores; spaces and dots are
// trimmed at both ends, so "../../etc/passwd" loses its leading dots and becomes "_.._etc_passwd".
// A title with nothing left becomes "server".
TEST(RecorderName, TitlesBecomeSafeFileNames) {
    const time_t started = 1799058667; // 2027-01-04T10:31:07Z
    struct Case {
        const char* title;
        const char* name;
    };
    const Case cases[] = {
        {"Local server", "2027-01-04_10-31-07_Local server.krec"},
        {"../../etc/passwd", "2027-01-04_10-31-07__.._etc_passwd.krec"},
        {"a/b\\c:d*e?f\"g<h>i|j", "2027-01-04_10-31-07_a_b_c_d_e_f_g_h_i_j.krec"},
        {"tab\there\nnewline", "2027-01-04_10-31-07_tab_here_newline.krec"},
        {"  .hidden. ", "2027-01-04_10-31-07_hidden.krec"},
        {"", "2027-01-04_10-31-07_server.krec"},
        {"...", "2027-01-04_10-31-07_server.krec"},
        {"Über € server", "2027-01-04_10-31-07_Über € server.krec"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(recorder_file_name(started, c.title), c.name) << c.title;
    // Long titles are cut, never inside a UTF-8 character.
    std::string long_title;
    // Each of these letters takes two bytes in UTF-8, so the title is 80 bytes long, over the 64
    // allowed.
    for (int i = 0; i < 40; i++)
        long_title += "é";
    std::string name = recorder_file_name(started, long_title);
    // The date, time and underscores before the title take 20 bytes and ".krec" takes 5, so a
    // length of size - 25 leaves just the title part.
    std::string middle = name.substr(20, name.size() - 25);
    EXPECT_LE(middle.size(), 64u);
    // With two bytes to a letter, an odd size would mean that a letter was cut in half.
    EXPECT_EQ(middle.size() % 2, 0u) << middle;
}

// The return value is the number of files deleted. Of the four .krec files the two with the latest
// times in their names stay: 10-31-08 is kept while 10-31-07, one second older, goes. Files with
// other endings neither count towards the limit nor get deleted.
TEST(RecorderPrune, KeepsTheNewestRecordingsAndNothingElseIsTouched) {
    TempFolder folder;
    std::filesystem::create_directory("replays");
    const char* names[] = {"2027-01-04_10-31-07_b.krec", "2026-12-31_23-59-59_a.krec", "2027-01-05_00-00-00_c.krec",
                           "2027-01-04_10-31-08_d.krec", "notes.txt", "2020-01-01_x.krec.part"};
    for (const char* n : names)
        std::ofstream(std::string("replays/") + n) << "x";
    EXPECT_EQ(recorder_prune("replays", 2), 2);
    for (const char* kept : {"2027-01-05_00-00-00_c.krec", "2027-01-04_10-31-08_d.krec", "notes.txt",
                             "2020-01-01_x.krec.part"})
        EXPECT_TRUE(std::filesystem::exists(std::string("replays/") + kept)) << kept;
    // Two recordings are left, which is within the limit, so a second run deletes nothing. A
    // folder that does not exist also gives 0 rather than an error.
    EXPECT_EQ(recorder_prune("replays", 2), 0);
    EXPECT_EQ(recorder_prune("missing", 2), 0);
}

class RecorderTest : public LoopbackTest {
protected:
    // This hides the static method of the base class, so the base version has to be called by
    // name. The particle, tracer and grenade set-up is then done once for the suite, before
    // playback runs messages through the game's handlers.
    static void SetUpTestSuite() {
        LoopbackTest::SetUpTestSuite();
        particle_init();
        tracer_init();
        grenade_init();
    }
    void SetUp() override {
        LoopbackTest::SetUp();
        settings.record_matches = 1;
        settings.replay_keep = 50;
    }
    // The settings are global to the process, so recording is switched off again for whatever
    // tests run next.
    void TearDown() override {
        LoopbackTest::TearDown();
        settings.record_matches = 0;
    }
    std::vector<std::string> recordings() {
        std::vector<std::string> out;
        // With an error code the iterator does not throw when the folder is missing; the list just
        // comes back empty. Its order is unspecified, so a caller that needs order must sort it.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(replay_folder(), ec))
            out.push_back(e.path().string());
        return out;
    }
};

TEST_F(RecorderTest, AStayIsRecordedFromItsFirstMessageToTheDisconnect) {
    ServerOptions o;
    o.seed = 3;
    // An ASSERT inside a helper returns from the helper alone; this wrapper makes its failure end
    // the test as well.
    ASSERT_NO_FATAL_FAILURE(serve_and_connect(o));
    ASSERT_TRUE(pump_until([] { return selection_state == SELECTION_TEAM && !map_download.loading; }, 10));
    ASSERT_TRUE(recorder_active());
    std::string path = recorder_path();
    // The first choice picks the team, the second the weapon.
    join_menu_choice(1);
    join_menu_choice(1);
    ASSERT_TRUE(pump_until([] { return network_logged_in; }, 5));
    // The local player turns: its view is recorded as it goes.
    for (int i = 0; i < 20; i++) {
        // Each round turns the view by 0.2 radians and pumps for 0.06 s, about 1.2 s in total. The
        // check below asks for at least 10 local records from these 20 rounds.
        players[local_player_id].orientation[0] = cosf(i * 0.2f);
        players[local_player_id].orientation[2] = sinf(i * 0.2f);
        pump_for(0.06);
    }
    // Taken while still connected, to be compared with the state that playback reaches.
    const std::string live = replay_state_text();
    network_disconnect();
    EXPECT_FALSE(recorder_active());
    ASSERT_EQ(recordings(), std::vector<std::string>{path});

    Recording r;
    std::string error;
    ASSERT_TRUE(recording_load(path.c_str(), &r, &error)) << error;
    EXPECT_EQ(r.end, RECORDING_COMPLETE) << r.message;
    EXPECT_EQ(r.header.address, "vsk://127.0.0.1:" + std::to_string(o.port));
    EXPECT_EQ(r.header.protocol, PROTOCOL_OLDER);
    // The checks below read the first and the last record, which an empty list does not have.
    ASSERT_FALSE(r.records.empty());
    // The map download is in it from its start, then the state; the end says why.
    EXPECT_EQ(r.data(r.records[0])[0] == PACKET_MAP_START || r.data(r.records[0])[0] == PACKET_HANDSHAKE_INIT ||
                  r.data(r.records[0])[0] == PACKET_VERSION_GET,
              true);
    int map_chunks = 0, states = 0, locals = 0;
    for (const RecordingRecord& rec : r.records) {
        if (rec.kind == RECORD_MESSAGE && r.data(rec)[0] == PACKET_MAP_CHUNK)
            map_chunks++;
        if (rec.kind == RECORD_MESSAGE && r.data(rec)[0] == PACKET_STATE_DATA)
            states++;
        RecordingLocal local;
        if (rec.kind == RECORD_LOCAL && recording_decode_local(r.data(rec), rec.length, &local)) {
            // A local record counts only if it decodes, and it must carry the id the server gave
            // this client.
            EXPECT_EQ(local.player_id, local_player_id);
            locals++;
        }
    }
    EXPECT_GT(map_chunks, 0);
    EXPECT_EQ(states, 1);
    EXPECT_GE(locals, 10);
    EXPECT_EQ(r.records.back().kind, RECORD_END);
    // The summary has to be made before the recording is moved into the replay below.
    RecordingSummary s = recording_summarise(r);
    EXPECT_EQ(s.players, std::vector<std::string>{"Tester"});

    // Played back through the same handlers, the stay ends in the state it ended in live
    // (the test ran no physics between messages, so the handlers made all of it).
    replay_begin(std::move(r));
    // Seeking to the full length runs the whole recording through the handlers.
    replay_seek(replay_length());
    EXPECT_EQ(replay_state_text(), live);
    EXPECT_NE(live.find(" 0 1 "), std::string::npos) << live; // the local player, alive on team 1
    replay_close();
}

TEST_F(RecorderTest, NothingIsRecordedWithTheSettingOffAndTheOldestGoBeyondTheKeep) {
    settings.record_matches = 0;
    ServerOptions o;
    o.seed = 3;
    ASSERT_NO_FATAL_FAILURE(serve_and_connect(o));
    ASSERT_TRUE(pump_until([] { return selection_state == SELECTION_TEAM && !map_download.loading; }, 10));
    EXPECT_FALSE(recorder_active());
    network_disconnect();
    EXPECT_TRUE(recordings().empty());

    settings.record_matches = 1;
    settings.replay_keep = 2;
    std::filesystem::create_directory(replay_folder());
    for (const char* old : {"2000-01-01_00-00-00_a.krec", "2000-01-02_00-00-00_b.krec"})
        std::ofstream(replay_folder() + "/" + old) << "x";
    // The same server is joined a second time, now with recording on and two old files in place.
    ASSERT_TRUE(network_connect(("vsk://127.0.0.1:" + std::to_string(o.port)).c_str()));
    ASSERT_TRUE(pump_until([] { return selection_state == SELECTION_TEAM && !map_download.loading; }, 10));
    ASSERT_TRUE(recorder_active());
    std::vector<std::string> files = recordings();
    // The names begin with the date, so sorting them puts the oldest first.
    std::sort(files.begin(), files.end());
    // The recording in progress counts towards the limit: with a keep of 2, the new file and the
    // one from 2000-01-02 remain and the one from 2000-01-01 is gone.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], replay_folder() + "/2000-01-02_00-00-00_b.krec");
    EXPECT_EQ(files[1], recorder_path());
}

TEST_F(RecorderTest, AFolderThatCannotBeWrittenStopsTheRecordingNotTheGame) {
    // A file where the folder should be: the recording cannot begin.
    std::ofstream(replay_folder()) << "x";
    ServerOptions o;
    o.seed = 3;
    ASSERT_NO_FATAL_FAILURE(serve_and_connect(o));
    ASSERT_TRUE(pump_until([] { return selection_state == SELECTION_TEAM && !map_download.loading; }, 10));
    EXPECT_FALSE(recorder_active());
    EXPECT_TRUE(log_.contains("Not recording this match"));
    join_menu_choice(1);
    join_menu_choice(1);
    // Joining still has to work although no recording was begun.
    EXPECT_TRUE(pump_until([] { return network_logged_in; }, 5));
}

TEST_F(RecorderTest, AMapFromTheCacheIsRecordedAsTheServerWouldHaveSentIt) {
    ServerOptions o;
    o.seed = 3;
    o.accept_older = false; // the newer revision names the map's CRC, which the cache holds
    // The server is created and started in separate steps because the cache file, named after the
    // map's CRC, must be written before the client connects.
    server_ = server_helpers::start_server(o);
    ASSERT_NE(server_, nullptr);
    char name[32];
    map_download_cache_name(server_map_crc(server_), name, sizeof(name));
    const std::vector<uint8_t>& vxl = server_map_vxl(server_);
    std::ofstream(name, std::ios::binary).write((const char*)vxl.data(), (std::streamsize)vxl.size());
    server_start(server_);
    ASSERT_TRUE(network_connect(("vsk://127.0.0.1:" + std::to_string(o.port)).c_str()));
    ASSERT_TRUE(pump_until([] { return selection_state == SELECTION_TEAM && !map_download.loading; }, 10));
    // Without a cache hit the server would send the chunks itself and the checks below would test
    // nothing of the cache.
    ASSERT_TRUE(map_download.cached);
    std::string path = recorder_path();
    network_disconnect();

    Recording r;
    std::string error;
    ASSERT_TRUE(recording_load(path.c_str(), &r, &error)) << error;
    EXPECT_EQ(r.header.protocol, PROTOCOL_NEWER);
    // After the map start and before the state: the cache file's bytes as a zlib stream.
    std::vector<uint8_t> stream;
    bool after_start = false, before_state = true;
    for (const RecordingRecord& rec : r.records) {
        const uint8_t* d = r.data(rec);
        if (rec.kind == RECORD_MESSAGE && d[0] == PACKET_MAP_START)
            after_start = true;
        if (rec.kind == RECORD_MESSAGE && d[0] == PACKET_STATE_DATA)
            before_state = false;
        if (rec.kind == RECORD_MESSAGE) {
            EXPECT_NE(d[0], PACKET_MAP_CHUNK); // the server sent none
        }
        if (rec.kind == RECORD_MAP) {
            EXPECT_TRUE(after_start && before_state);
            ASSERT_EQ(d[0], PACKET_MAP_CHUNK);
            // The first byte is the packet id; the rest of each record is the next piece of the
            // zlib stream.
            stream.insert(stream.end(), d + 1, d + rec.length);
        }
    }
    ASSERT_FALSE(stream.empty());
    // The spare byte lets output that is one byte too long show up in the comparison; anything
    // longer fails to decompress for lack of space.
    std::vector<uint8_t> back(vxl.size() + 1);
    size_t got = 0;
    libdeflate_decompressor* z = libdeflate_alloc_decompressor();
    EXPECT_EQ(libdeflate_zlib_decompress(z, stream.data(), stream.size(), back.data(), back.size(), &got),
              LIBDEFLATE_SUCCESS);
    libdeflate_free_decompressor(z);
    back.resize(got);
    EXPECT_TRUE(back == vxl);

    // Where the cache does not hold the map, playback builds it from those chunks.
    std::remove(name);
    replay_begin(std::move(r));
    replay_seek(replay_length());
    // The cache file has just been removed, so the map must have come from the recorded chunks, at
    // its full size.
    EXPECT_FALSE(map_download.cached);
    EXPECT_FALSE(map_download.failed);
    EXPECT_EQ(map_download.decompressed_size, vxl.size());
    replay_close();
}

} // namespace
