// The loopback server against clients that would exhaust it: records that stay bounded,
// oversized messages, peers that never join, many connections from one address, and a map
// edited before every connection (encoded without stalling the others).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "server_helpers.h"
#include "world/map.h"

using namespace server_helpers;

namespace {

using Clock = std::chrono::steady_clock;

class ServerLimitsTest : public ::testing::Test {
protected:
    void TearDown() override {
        clients_.clear();
        server_destroy(server_);
    }
    // A server on its own thread.
    void serve(ServerOptions& o) {
        server_ = start_server(o);
        ASSERT_NE(server_, nullptr);
        port_ = o.port;
        server_start(server_);
    }
    ProtoClient& client() {
        clients_.push_back(std::make_unique<ProtoClient>());
        return *clients_.back();
    }
    // Services the clients until done or the time is up.
    bool until(const std::function<bool()>& done, double seconds = 5.0) {
        auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            for (auto& c : clients_)
                c->service();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    Server* server_ = nullptr;
    int port_ = 0;
    std::vector<std::unique_ptr<ProtoClient>> clients_;
};

// A peer that never joins and sends nothing but malformed messages leaves no record behind
// unless a test asks for one, and then only the last few.
TEST_F(ServerLimitsTest, MessagesAreRecordedOnlyForTestsAndBounded) {
    for (int keep : {0, 10}) {
        SCOPED_TRACE(keep);
        ServerOptions o;
        o.record_messages = keep;
        serve(o);
        ProtoClient& c = client();
        ASSERT_TRUE(c.connect(port_, 2000));
        const uint8_t junk[40] = {1, 2, 3};
        for (int i = 0; i < 300; i++)
            c.send(PACKET_POSITION_DATA, junk, sizeof(junk));
        c.flush();
        ASSERT_TRUE(until([&] { return server_client(server_, 0).malformed == 300; }));
        EXPECT_EQ(server_count(server_, PACKET_POSITION_DATA), keep ? 300 : 0);
        std::vector<ServerMessage> kept = server_messages(server_);
        EXPECT_EQ(kept.size(), (size_t)keep);
        for (const ServerMessage& m : kept)
            EXPECT_EQ(m.payload.size(), sizeof(junk));
        clients_.clear();
        server_destroy(server_);
        server_ = nullptr;
    }
}

// ENet reassembles nothing larger than the largest legal message: a 100 KiB message never
// reaches the server, while messages of the documented sizes still do.
TEST_F(ServerLimitsTest, OversizedMessagesAreNotReassembled) {
    ServerOptions o;
    o.record_messages = 100;
    serve(o);
    ProtoClient& big = client();
    ASSERT_TRUE(big.connect(port_, 2000));
    std::vector<uint8_t> huge(100 * 1024, 0);
    big.send(PACKET_CHAT_MESSAGE, huge.data(), huge.size());
    big.flush();
    ProtoClient& honest = client();
    ASSERT_TRUE(honest.connect(port_, 2000));
    ASSERT_TRUE(until([&] { return honest.has_state; }));
    PacketChatMessage chat{};
    chat.player_id = honest.id;
    memset(chat.text, 'a', PACKET_TEXT_MAX - 1);
    honest.send(PACKET_CHAT_MESSAGE, chat, write_PacketChatMessage);
    ASSERT_TRUE(until([&] { return server_count(server_, PACKET_CHAT_MESSAGE) >= 1; }));
    until([] { return false; }, 0.5);
    EXPECT_EQ(server_count(server_, PACKET_CHAT_MESSAGE), 1);
    EXPECT_EQ(server_client(server_, 0).malformed, 0);
}

// A peer that does not join in time is disconnected with a reason the client shows; one
// that joins stays.
TEST_F(ServerLimitsTest, PeersThatDoNotJoinAreDisconnected) {
    ServerOptions o;
    EXPECT_EQ(o.join_seconds, 10);
    o.join_seconds = 1;
    serve(o);
    ProtoClient& idle = client();
    ProtoClient& player = client();
    ASSERT_TRUE(idle.connect(port_, 2000));
    ASSERT_TRUE(player.connect(port_, 2000));
    ASSERT_TRUE(until([&] { return player.has_state; }));
    player.join(TEAM_1, WEAPON_RIFLE, "Stays");
    ASSERT_TRUE(until([&] { return idle.disconnected; }, 5.0));
    EXPECT_EQ(idle.disconnect_reason, 10u);
    std::vector<Received> chat = idle.of(PACKET_CHAT_MESSAGE);
    ASSERT_FALSE(chat.empty());
    PacketChatMessage reason;
    ASSERT_TRUE(read_PacketChatMessage(chat.back().payload.data(), chat.back().payload.size(), &reason));
    EXPECT_EQ(reason.player_id, 255);
    EXPECT_EQ(reason.chat_type, 2);
    EXPECT_STREQ(reason.text, "Kicked: no join");
    until([] { return false; }, 0.5);
    EXPECT_TRUE(player.connected);
    EXPECT_FALSE(player.disconnected);
    EXPECT_TRUE(server_player(server_, 1).joined);
}

// One address holds at most four connections; the fifth is refused with "Connection limit"
// (reason 2), and a slot let go is taken again.
TEST_F(ServerLimitsTest, OneAddressHoldsAtMostFourConnections) {
    ServerOptions o;
    o.max_clients = 8;
    serve(o);
    for (int i = 0; i < 4; i++)
        ASSERT_TRUE(client().connect(port_, 2000));
    ASSERT_TRUE(until([&] {
        for (int i = 0; i < 4; i++)
            if (!server_client(server_, i).connected)
                return false;
        return true;
    }));
    ProtoClient& fifth = client();
    ASSERT_TRUE(fifth.connect(port_, 2000));
    ASSERT_TRUE(until([&] { return fifth.disconnected; }));
    EXPECT_EQ(fifth.disconnect_reason, 2u);
    until([] { return false; }, 0.3);
    for (int i = 0; i < 4; i++)
        EXPECT_FALSE(clients_[(size_t)i]->disconnected) << i;

    clients_[0]->disconnect();
    ASSERT_TRUE(until([&] { return !server_client(server_, 0).connected; }));
    ProtoClient& again = client();
    ASSERT_TRUE(again.connect(port_, 2000));
    ASSERT_TRUE(until([&] { return again.has_state; }));
    EXPECT_FALSE(again.disconnected);
}

// After an edit, the connection round does not wait for the map to be compressed: the new
// client gets the edited map a little later, and the edits made meanwhile (while the map was
// encoded, and for the newer revision until it said the map is not cached) once each, after
// its match state.
TEST_F(ServerLimitsTest, AnEditedMapIsEncodedWhileTheServerGoesOn) {
    for (uint32_t revision : {PROTOCOL_OLDER, PROTOCOL_NEWER}) {
        SCOPED_TRACE(revision);
        ServerOptions o;
        o.check_actions = false;
        server_ = start_server(o);
        ASSERT_NE(server_, nullptr);
        auto pump = [&](const std::function<bool()>& done, int rounds = 3000) {
            for (int i = 0; i < rounds; i++) {
                server_service(server_, 1);
                for (auto& c : clients_)
                    c->service();
                if (done())
                    return true;
            }
            return false;
        };
        ProtoClient& builder = client();
        ASSERT_TRUE(builder.connect(o.port));
        ASSERT_TRUE(pump([&] { return builder.has_state; }));
        builder.join(TEAM_1, WEAPON_RIFLE, "Builder");
        ASSERT_TRUE(pump([&] { return server_player(server_, 0).joined; }));
        // Blocks high in the air, where nothing stands.
        auto build = [&](int32_t x) {
            PacketBlockAction ba{};
            ba.player_id = builder.id;
            ba.action = 0;
            ba.x = x;
            ba.y = 100;
            ba.z = 2;
            builder.send(PACKET_BLOCK_ACTION, ba, write_PacketBlockAction);
            builder.flush();
            return pump([&] { return server_map_solid(server_, x, 100, 2); });
        };
        for (int32_t x = 100; x <= 102; x++)
            ASSERT_FALSE(server_map_solid(server_, x, 100, 2));
        ASSERT_TRUE(build(100));

        ProtoClient& late = client();
        ASSERT_TRUE(late.connect(o.port, 0, revision));
        ASSERT_TRUE(pump([&] { return server_connection_attempts(server_) == 2; }));
        // The round that took the connection is over; compressing the map takes far longer.
        for (int i = 0; i < 10; i++) {
            late.service();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(late.of(PACKET_MAP_START).empty());
        ASSERT_TRUE(build(101));
        ASSERT_TRUE(pump([&] { return !late.of(PACKET_MAP_START).empty(); }));
        if (revision == PROTOCOL_NEWER) {
            ASSERT_TRUE(build(102));
            const uint8_t not_cached[1] = {0};
            late.send(PACKET_MAP_CACHED, not_cached, sizeof(not_cached));
        }
        ASSERT_TRUE(pump([&] { return late.has_state; }));
        pump([] { return false; }, 100);

        size_t state_at = late.received.size();
        std::vector<int32_t> edits;
        for (size_t i = 0; i < late.received.size(); i++) {
            const Received& r = late.received[i];
            if (r.id == PACKET_STATE_DATA)
                state_at = i;
            PacketBlockAction ba;
            if (r.id == PACKET_BLOCK_ACTION && read_PacketBlockAction(r.payload.data(), r.payload.size(), &ba)) {
                EXPECT_GT(i, state_at);
                edits.push_back(ba.x);
            }
        }
        const std::vector<int32_t> owed = revision == PROTOCOL_NEWER ? std::vector<int32_t>{101, 102}
                                                                      : std::vector<int32_t>{101};
        EXPECT_EQ(edits, owed);
        VoxelMap map{};
        ASSERT_TRUE(decode_map(late, &map));
        EXPECT_TRUE(map_is_solid(&map, 100, 100, 2));
        EXPECT_FALSE(map_is_solid(&map, 101, 100, 2));
        EXPECT_FALSE(map_is_solid(&map, 102, 100, 2));
        map_free(&map);
        clients_.clear();
        server_destroy(server_);
        server_ = nullptr;
    }
}

// What tests read of the players is written under the lock the readers take.
TEST_F(ServerLimitsTest, PlayerRecordsAreReadWhileClientsConnect) {
    ServerOptions o;
    o.max_clients = 4;
    o.connections_per_address = 0;
    serve(o);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        int joined = 0;
        while (!stop.load())
            for (int i = 0; i < 4; i++)
                joined += server_player(server_, i).joined;
        (void)joined;
    });
    for (int i = 0; i < 4; i++) {
        ProtoClient& c = client();
        ASSERT_TRUE(c.connect(port_, 2000));
        ASSERT_TRUE(until([&] { return c.has_state; }));
        c.join(TEAM_1, WEAPON_RIFLE, "Reader");
    }
    EXPECT_TRUE(until([&] { return server_player(server_, 3).joined; }));
    stop = true;
    reader.join();
}

} // namespace
