// The real client in a match with eight bots on the generated map, driven by keys through
// the X test extension: it joins, is put on its side's territory, which the other side's
// bots come for, sees them move (two screenshots a few seconds apart, kept in the build folder as
// bot_client_1.png and bot_client_2.png), is shot by them, dies and spawns again.
#include "client_helpers.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include "core/packets.h"
#include "game/player.h"
#include "server.h"
#include "server_helpers.h"
#include "world/map.h"

using namespace client_helpers;

namespace {

bool wait_until(const std::function<bool()>& done, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

} // namespace

TEST(BotClient, TheRealClientSeesBotsMoveIsShotAndRespawns) {
    if (shell("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "needs Xvfb and xdotool";
    GameFolder game;
    XServer x;
    ASSERT_FALSE(x.display.empty());
    ServerOptions o;
    o.seed = 1;
    o.bots = 8;
    o.max_clients = 10;
    o.respawn_seconds = 2;
    o.bot_skill = 1;
    o.gamemode = GAMEMODE_TC;
    o.territories = 2;
    // The test puts the player where the bots cross: the server takes that position.
    o.check_actions = false;
    ::Server* server = server_helpers::start_server(o);
    ASSERT_NE(server, nullptr);
    server_start(server);

    ClientProcess client(game.path, {"-vsk://127.0.0.1:" + std::to_string(o.port)}, {"DISPLAY=" + x.display});
    ASSERT_TRUE(client.wait_for("map data was", 30)) << client.output();
    const std::string xdo = "DISPLAY=" + x.display + " xdotool ";
    ASSERT_EQ(shell(xdo + "search --sync --name 'Kestrava v0.1.5' windowfocus --sync key 1"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(shell(xdo + "key 1"), 0);
    int slot = -1;
    ASSERT_TRUE(wait_until(
        [&] {
            for (int i = 0; i < 10; i++) {
                ServerPlayer p = server_player(server, i);
                if (p.joined && !p.bot && std::string(p.name) == "DEV_CLIENT")
                    slot = i;
            }
            return slot >= 0;
        },
        15))
        << client.output();
    int bots = 0;
    for (int i = 0; i < 10; i++)
        bots += server_player(server, i).bot;
    EXPECT_EQ(bots, 8);

    // On the first team's territory (at 128, 128 on the diagonal), on the ground, facing the
    // second team's side.
    std::vector<uint8_t> vxl = server_map_now(server);
    VoxelMap map{};
    ASSERT_EQ(map_create(&map, 512, 512, 64, vxl.data(), (uint32_t)vxl.size()), 1);
    auto top_of = [&](int x, int y) {
        int z = 0;
        while (z < 63 && !map_is_solid(&map, x, y, z))
            z++;
        return z;
    };
    // The driest column near it: out of the water (the bottom layer).
    float here[2] = {128.5f, 128.5f};
    for (int r = 0; r < 16 && top_of((int)here[0], (int)here[1]) == 63; r++)
        for (int d = -r; d <= r; d++)
            if (top_of(128 + d, 128 - r) < 63) {
                here[0] = 128.5f + (float)d;
                here[1] = 128.5f - (float)r;
            }
    const int top = top_of((int)here[0], (int)here[1]);
    map_free(&map);
    const PacketPositionData middle = {{here[0], here[1], top - 2.25f}};
    uint8_t bytes[16];
    server_send(server, slot, PACKET_POSITION_DATA, bytes, write_PacketPositionData(&middle, bytes, sizeof(bytes)));

    // Two looks at the bots coming, once one of the other side is in front, near.
    auto bot_in_front = [&] {
        for (int i = 0; i < 10; i++) {
            ServerPlayer p = server_player(server, i);
            const float dx = p.pos[0] - here[0], dy = p.pos[1] - here[1];
            if (p.bot && p.alive && p.team == TEAM_2 && dx > 6 && dx < 45 && fabsf(dy) < dx * 0.6f)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(wait_until(bot_in_front, 120));
    ASSERT_EQ(shell(xdo + "key F5"), 0);
    ASSERT_TRUE(wait_until([&] { return files_in_order(game.path + "/screenshots").size() == 1; }, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(shell(xdo + "key F5"), 0);
    ASSERT_TRUE(wait_until([&] { return files_in_order(game.path + "/screenshots").size() == 2; }, 10));
    int kept = 0;
    for (const fs::path& shot : files_in_order(game.path + "/screenshots"))
        fs::copy_file(shot, fs::path(KESTRAVA_BINARY_DIR) / ("bot_client_" + std::to_string(++kept) + ".png"),
                      fs::copy_options::overwrite_existing);

    // Shot by the bots: hurt, killed, and back in the match.
    ASSERT_TRUE(wait_until([&] { return server_player(server, slot).health < 100; }, 90)) << client.output();
    ASSERT_TRUE(wait_until([&] { return !server_player(server, slot).alive; }, 90));
    ASSERT_TRUE(wait_until([&] { return server_player(server, slot).alive; }, 10));
    EXPECT_EQ(server_client(server, slot).malformed, 0);
    EXPECT_EQ(client.output().find("ERROR"), std::string::npos) << client.output();
    server_destroy(server);
}
