// The real client's log file under a hostile server: a flood of malformed messages leaves
// a few whole lines and counts, not a line per message; and what servers write in code page
// 437, or as 0xFF and UTF-8, is logged and drawn as its letters.
#include "client_helpers.h"

#include <ctime>

#include "core/cp437.h"
#include "font_drawing.h"
#include "server.h"
#include "server_helpers.h"

namespace {

std::string days_log(const std::string& dir) {
    char name[32];
    time_t now = time(nullptr);
    strftime(name, sizeof(name), "logs/%m-%d-%Y.log", localtime(&now));
    return client_helpers::read_file(dir + "/" + name);
}

int count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

} // namespace

TEST(ClientLogTest, AFloodOfMalformedMessagesLeavesASmallLog) {
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    ServerOptions options;
    ::Server* server = nullptr;
    for (int attempt = 0; attempt < 20 && !server; attempt++) {
        options.port = 20000 + (getpid() * 11 + attempt * 97) % 30000;
        server = server_create(&options);
    }
    ASSERT_NE(server, nullptr);
    server_start(server);
    {
        client_helpers::GameFolder game;
        client_helpers::ClientProcess client(game.path, {"-vsk://127.0.0.1:" + std::to_string(options.port)}, {});
        ASSERT_TRUE(client.wait_for("map data was", 60)) << client.output();

        const int flood = 20000;
        const uint8_t malformed[] = {200, 1, 2, 3}; // no such message
        for (int i = 0; i < flood; i++)
            server_send_raw(server, 0, malformed, sizeof(malformed));
        // The map comes after the flood on the same ordered channel: its "map data was" line
        // means every malformed message was handled. The second map, a second later, comes
        // once the last second's count is due, so the log accounts for all of them.
        server_send_map(server, 0);
        for (int waited = 0; waited < 1200 && count(client.output(), "map data was") < 2; waited++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(count(client.output(), "map data was"), 2) << client.output().substr(0, 4000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        server_send_map(server, 0);
        for (int waited = 0; waited < 1200 && count(client.output(), "map data was") < 3; waited++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(count(client.output(), "map data was"), 3);
        client_helpers::stop_process(&client.pid);

        std::string log = days_log(game.path);
        EXPECT_LT(log.size(), 200u * 1024);
        // The first occurrences are whole lines; the rest are counted.
        EXPECT_NE(log.find(" ERROR network.cpp:"), std::string::npos);
        EXPECT_NE(log.find(": Invalid packet id 200, length: 3\n"), std::string::npos) << log.substr(0, 4000);
        long written = count(log, ": Invalid packet id 200, length: 3\n"), summarised = 0;
        std::regex summary(R"(ERROR network\.cpp:\d+: (\d+) more messages? from this line suppressed\n)");
        for (auto it = std::sregex_iterator(log.begin(), log.end(), summary); it != std::sregex_iterator(); ++it)
            summarised += std::stol((*it)[1]);
        EXPECT_GE(written, 5);
        EXPECT_EQ(written + summarised, flood) << log.substr(0, 4000);
    }
    server_destroy(server);
}

// The chat rows are then shot (F5, on an X server of the test's own) with the camera
// pinned looking up into the sky, and each is compared with the font's own drawing of it:
// the newest row's top is 0.15 × H up, the one before 15 pixels below, 11 from the left
// (with a pixel around each row's ink, not the next row's).
TEST(ClientLogTest, NamesAndChatInCodePage437AreLoggedAndDrawnAsTheirLetters) {
    if (client_helpers::shell("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "needs Xvfb and xdotool";
    client_helpers::XServer x;
    ASSERT_FALSE(x.display.empty());
    ServerOptions options;
    options.map_name = "Öl ░▒▓"; // goes out in code page 437, in the revision that names it
    options.accept_older = false;
    ::Server* server = server_helpers::start_server(options);
    ASSERT_NE(server, nullptr);
    server_start(server);
    {
        client_helpers::GameFolder game;
        game.set("xres", "800");
        game.set("yres", "600");
        game.set("chat_shadow", "0");
        client_helpers::ClientProcess client(game.path, {"-vsk://127.0.0.1:" + std::to_string(options.port)},
                                             {"DISPLAY=" + x.display, "KESTRAVA_CAMERA=256,60,256,0,0.05"});
        ASSERT_TRUE(client.wait_for("map data was", 60)) << client.output();
        // In the match, where the chat is shown: in the second team (the server keeps the
        // teams even, so the other player gets the first), with the first gun.
        const std::string xdo = "DISPLAY=" + x.display + " xdotool ";
        ASSERT_EQ(client_helpers::shell(xdo + "search --sync --name 'Kestrava v0.1.5' windowfocus --sync key 2"), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(client_helpers::shell(xdo + "key 1"), 0);
        for (int waited = 0; waited < 300 && !server_player(server, 0).joined; waited++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(server_player(server, 0).joined) << client.output();

        // Another player, named and chatting as servers of this game send it.
        server_helpers::ProtoClient other;
        ASSERT_TRUE(other.connect(options.port, 2000, PROTOCOL_NEWER));
        for (int waited = 0; waited < 400 && other.of(PACKET_MAP_START).empty(); waited++) {
            other.service();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_FALSE(other.of(PACKET_MAP_START).empty());
        PacketMapStart start;
        const std::vector<uint8_t> payload = other.of(PACKET_MAP_START)[0].payload;
        ASSERT_TRUE(read_PacketMapStart(payload.data(), payload.size(), &start));
        EXPECT_STREQ(start.map_name, "\x99l \xB0\xB1\xB2");
        const uint8_t not_cached[1] = {0};
        other.send(PACKET_MAP_CACHED, not_cached, sizeof(not_cached));
        for (int waited = 0; waited < 400 && !other.has_state; waited++) {
            other.service();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(other.has_state);
        other.join(TEAM_1, WEAPON_RIFLE, "\x8Fgot");
        for (int waited = 0; waited < 400 && !server_player(server, other.id).joined; waited++) {
            other.service();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(server_player(server, other.id).joined);
        for (const char* text : {"na\x8Bve \xEA \xB0\xB1\xB2 \x9D", "\xFF" "ł Ж€ ☃"}) {
            PacketChatMessage m{};
            m.player_id = other.id;
            m.chat_type = 0;
            snprintf(m.text, sizeof(m.text), "%s", text);
            other.send(PACKET_CHAT_MESSAGE, m, write_PacketChatMessage);
        }
        other.flush();
        const char* const lines[] = {"map name: Öl ░▒▓", "Ågot joined the Blue team", "Ågot (Blue): naïve Ω ░▒▓ ¥",
                                     "Ågot (Blue): ł Ж€ ☃"};
        for (const char* line : lines)
            EXPECT_TRUE(client.wait_for(line, 20)) << line << "\n" << client.output();

        client_helpers::Image image = client_helpers::shot(game.path, xdo, "client_log_letters.png");
        ASSERT_EQ(image.width, 800u);
        const unsigned char sky[3] = {128, 232, 255}; // the server's sky colour
        const float left = 11, newest = 0.15f * 600, size = 8;
        EXPECT_LE(font_drawing::differing_pixels(image, lines[3], left, newest, size, sky, 1), 4) << lines[3];
        EXPECT_LE(font_drawing::differing_pixels(image, lines[2], left, newest - 15, size, sky, 1), 4) << lines[2];
        // Not as each letter a '?', nor left out.
        EXPECT_GT(font_drawing::differing_pixels(image, "?got (Blue): na?ve ? ??? ?", left, newest - 15, size, sky, 1),
                  100);
        EXPECT_GT(font_drawing::differing_pixels(image, "got (Blue): nave  ", left, newest - 15, size, sky, 1), 100);
        font_drawing::release();
        client_helpers::stop_process(&client.pid);

        std::string log = days_log(game.path);
        for (const char* line : lines)
            EXPECT_NE(log.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << log;
        EXPECT_TRUE(utf8_valid(log.data(), log.size()));
    }
    server_destroy(server);
}
