// A whole short game on the loopback server with the real client, driven by keys through the
// X test extension on a display of the test's own: a fresh client picks team 1 and the rifle
// with the keys 1 and 1, spawns, walks, says a line in the chat that a second client (a
// protocol client in this process) shows, and leaves with Esc and Y for the browser screen,
// which drops the connection and shows what a freshly started client shows.
#include "client_helpers.h"

#include <cstring>
#include <functional>

#include "core/config.h"
#include "game/game_state.h"
#include "game/player.h"
#include "net/join.h"
#include "net/network.h"
#include "core/packets.h"
#include "network_helpers.h"
#include "play_helpers.h"
#include "server.h"
#include "game/chat.h"
#include "world/map.h"
#include "world/mapgen.h"

using namespace client_helpers;

namespace {

class PlayClient : public ::testing::Test {
protected:
    void SetUp() override {
        if (shell("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
            GTEST_SKIP() << "needs Xvfb and xdotool";
        ASSERT_TRUE(network_init());
        network_hooks = NetworkHooks{};
        player_init_all();
        game_state_init();
        chat_clear();
        strcpy(settings.name, "Observer");
        {
            std::unique_lock<std::shared_mutex> guard(map_lock);
            map_free(&map_world);
            map_create(&map_world, 512, 512, 64, nullptr, 0);
        }
        ServerOptions o;
        o.record_messages = 20000; // the tests read what the client sent
        for (int attempt = 0; attempt < 20 && !server_; attempt++) {
            o.port = 20000 + (int)((unsigned)getpid() * 4099u % 30000u) + attempt * 3;
            server_ = server_create(&o);
            port_ = o.port;
        }
        ASSERT_NE(server_, nullptr);
        server_start(server_);
    }

    void TearDown() override {
        network_disconnect();
        if (server_)
            server_destroy(server_);
    }

    bool chat_shows(const std::string& text) {
        for (const ChatLine& line : chat_lines[0])
            if (std::string(line.text).find(text) != std::string::npos)
                return true;
        return false;
    }

    GameFolder game_;
    XServer x_;
    ::Server* server_ = nullptr;
    int port_ = 0;
};

} // namespace

TEST_F(PlayClient, JoinsWalksChatsAndLeavesForTheBrowser) {
    ASSERT_FALSE(x_.display.empty());
    // What a freshly started client shows: the browser screen.
    GameFolder fresh;
    RunResult start = run_client(fresh.path, "", "DISPLAY=" + x_.display +
                                                     " KESTRAVA_FRAMES=3 KESTRAVA_SCREENSHOT=browser.png");
    ASSERT_EQ(start.exit_code, 0) << start.output;
    Image browser;
    ASSERT_TRUE(browser.load(fresh.path + "/browser.png"));

    // The second client, joined as a spectator, reads the chat.
    ASSERT_NO_FATAL_FAILURE(watch_as_spectator(port_));

    ClientProcess client(game_.path, {"-vsk://127.0.0.1:" + std::to_string(port_)}, {"DISPLAY=" + x_.display});
    uint8_t id = 0;
    ASSERT_NO_FATAL_FAILURE(real_client_joins_team_1(client, x_.display, server_, &id));
    const std::string xdo = "DISPLAY=" + x_.display + " xdotool ";
    ASSERT_TRUE(pump_until([&] { return players[id].connected && players[id].alive; }, 5));
    EXPECT_EQ(players[id].team, TEAM_1);
    EXPECT_EQ(players[id].weapon, WEAPON_RIFLE);

    // Spawned: walk forward for a second.
    pump_for(1.5);
    float before[3];
    memcpy(before, players[id].pos, sizeof(before));
    ASSERT_EQ(shell(xdo + "keydown w"), 0);
    pump_for(1.0);
    ASSERT_EQ(shell(xdo + "keyup w"), 0);
    ASSERT_TRUE(pump_until(
        [&] {
            float dx = players[id].pos[0] - before[0], dz = players[id].pos[2] - before[2];
            return dx * dx + dz * dz > 4.0f;
        },
        3))
        << "the second client saw no walk";

    // T opens the line on release (its own t stays out), the text goes out with Enter.
    ASSERT_EQ(shell(xdo + "key t"), 0);
    pump_for(0.2);
    ASSERT_EQ(shell(xdo + "type --delay 20 'hello there'"), 0);
    ASSERT_EQ(shell(xdo + "key Return"), 0);
    ASSERT_TRUE(pump_until([&] { return chat_shows(": hello there"); }, 5)) << chat_lines[0][0].text;
    EXPECT_TRUE(chat_shows("DEV_CLIENT")) << chat_lines[0][0].text;
    // Y without the exit prompt opens the team line.
    ASSERT_EQ(shell(xdo + "key y"), 0);
    pump_for(0.2);
    ASSERT_EQ(shell(xdo + "type --delay 20 'to my team'"), 0);
    ASSERT_EQ(shell(xdo + "key Return"), 0);
    std::vector<PacketChatMessage> said;
    ASSERT_TRUE(pump_until([&] {
        said.clear();
        for (const ServerMessage& m : server_messages(server_)) {
            PacketChatMessage chat;
            if (m.client == 1 && m.id == PACKET_CHAT_MESSAGE &&
                read_PacketChatMessage(m.payload.data(), m.payload.size(), &chat))
                said.push_back(chat);
        }
        return said.size() >= 2;
    }, 5));
    // The team line reaches the team alone, not the spectator.
    pump_for(0.5);
    EXPECT_FALSE(chat_shows(": to my team"));
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0].chat_type, 0);
    EXPECT_STREQ(said[0].text, "hello there");
    EXPECT_EQ(said[1].chat_type, 1);
    EXPECT_STREQ(said[1].text, "to my team");

    // Esc asks, Y answers: back on the browser screen, disconnected, still running.
    ASSERT_EQ(shell(xdo + "key Escape"), 0);
    pump_for(0.3);
    EXPECT_TRUE(server_client(server_, 1).connected) << "Esc alone only asks";
    ASSERT_EQ(shell(xdo + "key y"), 0);
    ASSERT_TRUE(pump_until([&] { return !server_client(server_, 1).connected; }, 8)) << client.output();
    pump_for(0.5);
    ASSERT_EQ(shell(xdo + "key F5"), 0);
    ASSERT_TRUE(pump_until([&] { return !files_in_order(game_.path + "/screenshots").empty(); }, 10))
        << client.output();
    pump_for(0.5);
    Image shot;
    ASSERT_TRUE(shot.load(files_in_order(game_.path + "/screenshots")[0].string()));
    ASSERT_EQ(shot.width, browser.width);
    ASSERT_EQ(shot.height, browser.height);
    // The background drifts with time: the browser is known by its active tab, the yellow
    // "Servers" label in the tab row, at the same place in both.
    auto servers_tab = [](const Image& image, long* centre) {
        long sum = 0, n = 0;
        for (unsigned y = 0; y < image.height / 18; y++)
            for (unsigned x = 0; x < image.width; x++) {
                const unsigned char* p = image.at(x, y);
                if (p[0] > 200 && p[1] > 200 && p[2] < 80) {
                    sum += x;
                    n++;
                }
            }
        *centre = n ? sum / n : -1;
        return n;
    };
    long fresh_centre, shot_centre;
    EXPECT_GT(servers_tab(browser, &fresh_centre), 20) << "the fresh client shows no browser";
    EXPECT_GT(servers_tab(shot, &shot_centre), 20) << "not the browser screen";
    EXPECT_NEAR(shot_centre, fresh_centre, 2);
    fs::copy_file(files_in_order(game_.path + "/screenshots")[0], fs::path(KESTRAVA_BINARY_DIR) / "play_client_browser.png",
                  fs::copy_options::overwrite_existing);
    EXPECT_EQ(server_client(server_, 1).malformed, 0);
}

// Letters typed on the keyboard reach the server as other clients of the game read them:
// "aé" in code page 437 ('a', 0x82), "ł Ж€x", which code page 437 cannot hold, as 0xFF and
// its UTF-8; never a control byte (before, é went as 0xE9 and ł as the low byte 0x42).
TEST_F(PlayClient, TypedLettersGoInCodePage437OrAsUtf8AfterFF) {
    ASSERT_FALSE(x_.display.empty());
    ASSERT_NO_FATAL_FAILURE(watch_as_spectator(port_)); // slot 0: the real client is slot 1
    ClientProcess client(game_.path, {"-vsk://127.0.0.1:" + std::to_string(port_)}, {"DISPLAY=" + x_.display});
    uint8_t id = 0;
    ASSERT_NO_FATAL_FAILURE(real_client_joins_team_1(client, x_.display, server_, &id));
    const std::string xdo = "LC_ALL=C.UTF-8 DISPLAY=" + x_.display + " xdotool ";
    for (const char* line : {"a\xc3\xa9", "\xc5\x82 \xd0\x96\xe2\x82\xacx"}) {
        ASSERT_EQ(shell(xdo + "key t"), 0);
        pump_for(0.2);
        ASSERT_EQ(shell(xdo + "type --delay 200 '" + line + "'"), 0);
        pump_for(0.2);
        ASSERT_EQ(shell(xdo + "key Return"), 0);
        pump_for(0.3);
    }
    std::vector<std::vector<uint8_t>> said;
    ASSERT_TRUE(pump_until([&] {
        said.clear();
        for (const ServerMessage& m : server_messages(server_))
            if (m.client == 1 && m.id == PACKET_CHAT_MESSAGE && m.payload.size() >= 3)
                said.emplace_back(m.payload.begin() + 2, m.payload.end());
        return said.size() >= 2;
    }, 5)) << client.output();
    ASSERT_EQ(said.size(), 2u);
    const std::string second = "\xff\xc5\x82 \xd0\x96\xe2\x82\xacx";
    EXPECT_EQ(said[0], (std::vector<uint8_t>{'a', 0x82, 0}));
    EXPECT_EQ(said[1], (std::vector<uint8_t>(second.begin(), second.end() + 1)));
    for (const std::vector<uint8_t>& text : said)
        for (size_t i = 0; i + 1 < text.size(); i++)
            EXPECT_GE(text[i], 0x20) << "a control byte at " << i;
    EXPECT_EQ(server_client(server_, 1).malformed, 0);
}
