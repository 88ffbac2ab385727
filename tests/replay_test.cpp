// Playback through the client's own handlers, without a display or a socket: the clock and
// its speeds, seeks in both directions giving the same match, one meshing of the map per jump,
// and a damaged recording ending with a message.
#include <gtest/gtest.h>

#include "core/log.h"
#include "game/chat.h"
#include "game/game_state.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/tracer.h"
#include "game/player.h"
#include "net/map_download.h"
#include "net/network.h"
#include "net/replay.h"
#include "network_helpers.h"
#include "replay_helpers.h"
#include "world/block.h"
#include "world/chunk.h"

using namespace replay_helpers;

namespace {

int rebuilds = 0;

class ReplayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        start_playback_world();
        map_ = new std::vector<uint8_t>(map_stream(5));
    }
    static void TearDownTestSuite() {
        delete map_;
        map_ = nullptr;
    }
    void SetUp() override {
        network_offline = true;
        ASSERT_TRUE(network_init());
        network_hooks = NetworkHooks{};
        rebuilds = 0;
        network_hooks.chunk_rebuild_all = [] { rebuilds++; };
    }
    void TearDown() override {
        replay_close();
        drain_world_queues();
        network_offline = false;
    }
    // A match of the given minutes played from memory.
    void begin(const std::vector<TimedMessage>& messages, size_t cut = 0) {
        std::vector<uint8_t> image = recording_image(messages, 64 << 10);
        if (cut)
            image.resize(cut < image.size() ? image.size() - cut : 0);
        Recording r;
        std::string error;
        ASSERT_TRUE(recording_parse(image.data(), image.size(), &r, &error)) << error;
        replay_begin(std::move(r));
    }
    static std::vector<uint8_t>* map_;
    LogCapture log_;
};
std::vector<uint8_t>* ReplayTest::map_ = nullptr;

TEST_F(ReplayTest, TheClockRunsAtTheSpeedAndStopsWhenPaused) {
    ASSERT_NO_FATAL_FAILURE(begin(synthetic_match(0.5, 8, 1, *map_)));
    replay_service(100.0); // the first call only starts the clock
    EXPECT_EQ(replay_position(), 0);
    replay_service(101.0);
    EXPECT_NEAR(replay_position(), 1.0, 1e-9);
    EXPECT_FALSE(map_download.loading); // the map and the state came in the first 20 ms
    EXPECT_TRUE(players[3].connected);
    EXPECT_STREQ(players[3].name, "Player 3");
    replay_speed_step(1);
    replay_service(102.0);
    EXPECT_NEAR(replay_position(), 3.0, 1e-9);
    replay_toggle_pause();
    replay_service(110.0);
    EXPECT_NEAR(replay_position(), 3.0, 1e-9);
    replay_toggle_pause();
    for (int i = 0; i < 10; i++)
        replay_speed_step(1);
    EXPECT_EQ(replay_speed(), 8);
    for (int i = 0; i < 10; i++)
        replay_speed_step(-1);
    EXPECT_EQ(replay_speed(), 0.25);
    // The end holds: the clock never runs past the last record.
    replay_service(1000.0);
    EXPECT_NEAR(replay_position(), replay_length(), 1e-9);
    EXPECT_EQ(replay.next, replay.recording.records.size());
    EXPECT_TRUE(replay.stopped.empty());
}

TEST_F(ReplayTest, SeeksEitherWayGiveTheMatchOfPlayingThere) {
    std::vector<TimedMessage> match = synthetic_match(2, 16, 2, *map_);
    ASSERT_NO_FATAL_FAILURE(begin(match));
    // Played to 30 s in small steps, as frames would (of a length binary fractions hold, so
    // that the clock lands on 30 s exactly).
    replay_service(0);
    for (int i = 1; i <= 240; i++)
        replay_service(i * 0.125);
    ASSERT_NEAR(replay_position(), 30.0, 1e-6);
    EXPECT_GT(grenades.count, 0u); // thrown while playing (nothing here makes them burst)
    const std::string played = replay_state_text();
    replay_seek(100);
    const std::string at_100 = replay_state_text();
    EXPECT_NE(at_100, played);
    // The grenades the jump passed would be timed from now: none is left to burst.
    EXPECT_EQ(grenades.count, 0u);
    replay_seek(30);
    EXPECT_EQ(replay_state_text(), played);
    replay_seek(100);
    EXPECT_EQ(replay_state_text(), at_100);
    // Clamped into the recording.
    replay_seek(-5);
    EXPECT_EQ(replay_position(), 0);
    replay_seek(1e9);
    EXPECT_EQ(replay_position(), replay_length());
}

TEST_F(ReplayTest, AJumpMeshesTheMapOnceWhateverItPasses) {
    std::vector<TimedMessage> match = synthetic_match(1, 8, 3, *map_);
    // A second map at 30 s: a jump past both meshes once, at its end.
    std::vector<TimedMessage> again;
    for (const TimedMessage& m : match)
        if (m.ms <= 20)
            again.push_back({m.ms + 30000, m.kind, m.bytes});
    match.insert(match.end(), again.begin(), again.end());
    std::stable_sort(match.begin(), match.end(), [](const auto& a, const auto& b) { return a.ms < b.ms; });
    ASSERT_NO_FATAL_FAILURE(begin(match));
    replay_seek(50);
    EXPECT_EQ(rebuilds, 1);
    replay_seek(10); // backwards: from the start again
    EXPECT_EQ(rebuilds, 2);
    // Playing on meshes each new map as it comes, as live play does.
    replay_service(0);
    replay_service(25);
    EXPECT_EQ(rebuilds, 3);
}

TEST_F(ReplayTest, ARecordingCutShortPlaysToItsLastWholeBlockThenSaysSo) {
    std::vector<TimedMessage> match = synthetic_match(1, 8, 4, *map_);
    ASSERT_NO_FATAL_FAILURE(begin(match, 100));
    ASSERT_EQ(replay.recording.end, RECORDING_CUT);
    EXPECT_LT(replay_length(), 60.0);
    EXPECT_GT(replay_length(), 40.0);
    replay_seek(30);
    EXPECT_TRUE(replay.stopped.empty());
    replay_seek(1000);
    EXPECT_NE(replay.stopped.find("ends early"), std::string::npos) << replay.stopped;
    EXPECT_TRUE(log_.contains("The recording ends early"));
    EXPECT_NE(std::string(center_message.text).find("ends early"), std::string::npos);
}

TEST_F(ReplayTest, ASeekToTheLengthPlaysTheLastRecord) {
    // Lengths whose seconds do not give the milliseconds back exactly (1001 / 1000 * 1000 is
    // just under 1001), and one that does.
    for (uint32_t last : {1001u, 1019u, 4294902304u, 1500u}) {
        SCOPED_TRACE(last);
        std::vector<TimedMessage> match;
        PacketChatMessage chat{0, 2, "a line"};
        for (uint32_t ms : {0u, 500u, last})
            add(&match, ms, PACKET_CHAT_MESSAGE, chat, write_PacketChatMessage);
        ASSERT_NO_FATAL_FAILURE(begin(match));
        replay_seek(replay_length());
        EXPECT_EQ(replay.next, replay.recording.records.size());
        EXPECT_EQ(replay_position(), replay_length());
        replay_close();
    }
}

TEST_F(ReplayTest, MarksAreTheKillsAndCaptures) {
    std::vector<TimedMessage> match = synthetic_match(6.5, 8, 5, *map_); // kills every 4 s, captures every 3 min
    ASSERT_NO_FATAL_FAILURE(begin(match));
    std::vector<ReplayMark> marks = replay_marks(replay.recording);
    int kills = 0, intel = 0;
    for (const ReplayMark& m : marks) {
        kills += m.kind == REPLAY_MARK_KILL;
        intel += m.kind == REPLAY_MARK_INTEL;
        EXPECT_GE(m.seconds, 0);
        EXPECT_LE(m.seconds, replay_length());
    }
    EXPECT_EQ(kills, 97);
    EXPECT_EQ(intel, 2);
}

} // namespace
