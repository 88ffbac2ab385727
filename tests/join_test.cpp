// Joining a match against the loopback server, in the exact layouts a strict server accepts
// and in the order it accepts them; then the server's scripted events reach the game.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "core/config.h"
#include "game/camera.h"
#include "game/game_state.h"
#include "game/player.h"
#include "net/join.h"
#include "ui/chat_input.h"
#include "ui/hud.h"
#include "net/map_download.h"
#include "net/network.h"
#include "core/packets.h"
#include "loopback_fixture.h"
#include "server.h"
#include "game/chat.h"
#include "world/block.h"
#include "world/chunk.h"
#include "world/map.h"

namespace {

class JoinTest : public LoopbackTest {
protected:
    void start(uint8_t gamemode = GAMEMODE_CTF) {
        ServerOptions o;
        o.seed = 3;
        o.record_messages = 20000; // the tests read what the client sent
        o.gamemode = gamemode;
        o.respawn_seconds = 1; // a team or weapon change respawns after it
        ASSERT_NO_FATAL_FAILURE(serve_and_connect(o));
        ASSERT_TRUE(pump_until([] { return selection_state == SELECTION_TEAM && !map_download.loading; }, 10));
    }

    // Filters by packet id alone and keeps the server's order, so index 0 is the first such packet
    // of the test.
    std::vector<ServerMessage> sent(uint8_t id) {
        std::vector<ServerMessage> out;
        for (const ServerMessage& m : server_messages(server_))
            if (m.id == id)
                out.push_back(m);
        return out;
    }

    // Reads the counts gathered so far for client 0, so it belongs at the end of a test, after all
    // its traffic.
    void expect_strict() {
        ServerClientInfo info = server_client(server_, 0);
        EXPECT_EQ(info.malformed, 0);
        EXPECT_EQ(info.out_of_order, 0);
    }
};

} // namespace

TEST_F(JoinTest, TeamThenWeaponJoinsOnceAndLaterChoicesChangeTeamAndWeapon) {
    start();
    // The id is valid only once start() has connected.
    const uint8_t me = local_player_id;
    join_menu_choice(1); // team 1: the weapon menu comes next, nothing is sent yet
    EXPECT_EQ(selection_state, SELECTION_WEAPON);
    join_menu_choice(3); // shotgun
    EXPECT_EQ(selection_state, SELECTION_NONE);
    EXPECT_TRUE(join_pending);
    // The menus opened again before the server answers send nothing more.
    selection_state = SELECTION_TEAM;
    join_menu_choice(2);
    join_menu_choice(1);
    // The login is complete only when the server has answered, which is also what clears
    // join_pending.
    ASSERT_TRUE(pump_until([] { return network_logged_in; }, 5));
    EXPECT_FALSE(join_pending);

    auto joins = sent(PACKET_EXISTING_PLAYER);
    ASSERT_EQ(joins.size(), 1u);
    // Menu choice 1 travels as team 0. The whole payload is compared: 11 fixed bytes, then the six
    // letters of the name and its terminator, 18 in all.
    const std::vector<uint8_t> expected = {me, 0, WEAPON_SHOTGUN, TOOL_GUN, 0, 0, 0, 0, 111, 111, 111,
                                           'T', 'e', 's', 't', 'e', 'r', 0};
    EXPECT_EQ(joins[0].payload, expected);
    const Player* p = &players[me];
    EXPECT_TRUE(p->connected && p->alive);
    EXPECT_EQ(p->team, TEAM_1);
    EXPECT_EQ(p->weapon, WEAPON_SHOTGUN);
    EXPECT_STREQ(p->name, "Tester");
    EXPECT_EQ(camera_mode, CAMERA_FIRST_PERSON);
    EXPECT_EQ(local_player.ammo_clip, 6);
    EXPECT_EQ(chat_lines[0][0].text, std::string("Tester joined the Blue team"));
    // Spawned on the ground of its side. The server keeps simulating the body after the spawn
    // message, so it may have settled by a little since: within the 0.1 blocks a position must
    // move to be sent.
    ServerPlayer sp = server_player(server_, 0);
    float game[3];
    // The server keeps positions in map coordinates, so they are converted before they are
    // compared with the client's.
    packets_position_to_game(sp.pos, game);
    EXPECT_NEAR(p->pos[0], game[0], 0.1f);
    EXPECT_NEAR(p->pos[1], game[1], 0.1f);

    // Joined: the team menu changes team, the weapon menu the weapon; each a death and a
    // respawn after the respawn time.
    selection_state = SELECTION_TEAM;
    // After the join a team choice closes the menu at once instead of leading on to the weapon
    // menu.
    join_menu_choice(2);
    EXPECT_EQ(selection_state, SELECTION_NONE);
    ASSERT_TRUE(pump_until([&] { return players[me].team == TEAM_2; }, 5));
    // Menu choice 2 travels as team 1, one less than the number pressed.
    EXPECT_EQ(sent(PACKET_CHANGE_TEAM)[0].payload, (std::vector<uint8_t>{me, 1}));
    EXPECT_EQ(chat_lines[1][0].text, std::string("Tester changed teams"));
    EXPECT_FLOAT_EQ(camera_yaw, 4.71225f);
    selection_state = SELECTION_WEAPON;
    join_menu_choice(2);
    ASSERT_TRUE(pump_until([&] { return players[me].weapon == WEAPON_SMG; }, 5));
    EXPECT_EQ(sent(PACKET_CHANGE_WEAPON)[0].payload, (std::vector<uint8_t>{me, WEAPON_SMG}));
    // The new weapon arrives with its own full clip, 30 in place of the shotgun's 6.
    EXPECT_EQ(local_player.ammo_clip, 30);
    EXPECT_TRUE(players[me].alive);
    // Neither change may send the join packet again.
    EXPECT_EQ(sent(PACKET_EXISTING_PLAYER).size(), 1u);
    expect_strict();
}

TEST_F(JoinTest, SpectatorJoinsAtOnce) {
    start();
    // Choice 3 skips the weapon menu and sends the join directly.
    join_menu_choice(3);
    EXPECT_EQ(selection_state, SELECTION_NONE);
    ASSERT_TRUE(pump_until([] { return network_logged_in; }, 5));
    auto joins = sent(PACKET_EXISTING_PLAYER);
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].payload[1], 255);
    // No weapon was chosen, yet the packet has a field for it, which carries the rifle.
    EXPECT_EQ(joins[0].payload[2], WEAPON_RIFLE);
    EXPECT_EQ(joins[0].payload.size(), 12u + strlen("Tester"));
    EXPECT_EQ(players[local_player_id].team, TEAM_SPECTATOR);
    EXPECT_EQ(camera_mode, CAMERA_SPECTATOR);
    expect_strict();
}

// What the server got in a text field of the client's messages: the bytes up to the NUL.
std::vector<uint8_t> wire_text(const ServerMessage& m, size_t offset) {
    std::vector<uint8_t> out;
    for (size_t i = offset; i < m.payload.size() && m.payload[i]; i++)
        out.push_back(m.payload[i]);
    return out;
}

std::vector<uint8_t> bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST_F(JoinTest, NameAndChatGoInCodePage437OrAsUtf8AfterFF) {
    struct Case {
        const char* name;
        std::vector<uint8_t> wire;
    };
    std::string cyrillic; // fifteen two-byte letters: the 19 wire bytes hold 0xFF and nine
    for (int i = 0; i < 15; i++)
        cyrillic += "\xd0\x96";
    const Case cases[] = {
        {"\xc3\x85got", {0x8F, 'g', 'o', 't'}},
        {cyrillic.c_str(), bytes("\xff" + cyrillic.substr(0, 18))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        snprintf(settings.name, sizeof(settings.name), "%s", c.name);
        start();
        join_menu_choice(3);
        ASSERT_TRUE(pump_until([] { return network_logged_in; }, 5));
        auto joins = sent(PACKET_EXISTING_PLAYER);
        ASSERT_EQ(joins.size(), 1u);
        EXPECT_EQ(wire_text(joins[0], 11), c.wire);

        std::string long_line;
        for (int i = 0; i < CHAT_INPUT_MAX; i++)
            long_line += "\xd0\x96";
        const std::pair<const char*, std::vector<uint8_t>> lines[] = {
            {"a\xc3\xa9", {'a', 0x82}},
            {"\xc5\x82 \xd0\x96\xe2\x82\xacx", bytes("\xff\xc5\x82 \xd0\x96\xe2\x82\xacx")},
            {"\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 \xc2\xa3", {0xC9, 0xCD, 0xBB, ' ', 0x9C}},
            // The wire holds 255 bytes: 0xFF and 127 whole letters.
            {long_line.c_str(), bytes("\xff" + long_line.substr(0, 254))},
        };
        for (const auto& [line, wire] : lines) {
            chat_input_open(1, line);
            chat_input_send();
        }
        std::vector<ServerMessage> said;
        ASSERT_TRUE(pump_until([&] { return (said = sent(PACKET_CHAT_MESSAGE)).size() >= 4; }, 5));
        for (size_t i = 0; i < 4; i++)
            EXPECT_EQ(wire_text(said[i], 2), lines[i].second) << i;
        expect_strict();
        network_disconnect();
        server_destroy(server_);
        server_ = nullptr;
        drain_world_queues();
        reset_client_world();
    }
}

// No server is started here. The menus still advance from team to weapon to closed, but no join
// becomes pending.
TEST_F(JoinTest, ChoicesWhileNotConnectedSendNothing) {
    selection_state = SELECTION_TEAM;
    join_menu_choice(1);
    join_menu_choice(2);
    EXPECT_EQ(selection_state, SELECTION_NONE);
    EXPECT_FALSE(join_pending);
    selection_state = SELECTION_TEAM;
    // 0 and 4 lie outside the menu's choices 1 to 3 and leave it open.
    join_menu_choice(0);
    join_menu_choice(4);
    EXPECT_EQ(selection_state, SELECTION_TEAM);
}

TEST_F(JoinTest, ScriptedEventsReachTheGame) {
    start(GAMEMODE_TC);
    EXPECT_EQ(game_state.gamemode, GAMEMODE_TC);
    EXPECT_EQ(game_state.gamemode_data.tc.territory_count, 4);
    join_menu_choice(2);
    join_menu_choice(1);
    ASSERT_TRUE(pump_until([] { return network_logged_in; }, 5));
    const uint8_t me = local_player_id;

    // Territory 1 lies at (192, 192): grid cell D4.
    server_send_event(server_, -1, PacketTerritoryCapture{1, 0, TEAM_2});
    // Both ends belong to the line: z 40 to 45 makes six blocks, which the loop below checks.
    server_send_event(server_, -1, PacketBlockLine{me, {300, 300, 40}, {300, 300, 45}});
    PacketChatMessage chat{};
    chat.player_id = me;
    strcpy(chat.text, "hello");
    server_send_event(server_, -1, chat);
    // The chat message was sent last, so once it shows, the capture and the block line before it
    // have been handled too. The second index counts back from the newest line, which puts the
    // capture at 1.
    ASSERT_TRUE(pump_until([] { return std::string(chat_lines[0][0].text) == "Tester (Green): hello"; }, 5));
    EXPECT_EQ(chat_lines[0][1].text, std::string("Green have captured D4"));
    EXPECT_EQ(game_state.gamemode_data.tc.territories[1].team, TEAM_2);
    {
        // The world map is shared between threads, so it is read under the shared lock.
        std::shared_lock<std::shared_mutex> guard(map_lock);
        for (int z = 40; z <= 45; z++)
            EXPECT_TRUE(map_is_solid(&map_world, 300, 300, z)) << z;
    }

    // The player is named as its own killer; kill type 4 selects both the fall message and the
    // falling death camera.
    server_send_event(server_, -1, PacketKillAction{me, me, 4, 3});
    ASSERT_TRUE(pump_until([&] { return !players[me].alive; }, 5));
    EXPECT_EQ(chat_lines[1][0].text, std::string("Tester fell too far"));
    EXPECT_EQ(camera_mode, CAMERA_DEATH_FALL);

    // A reason sent before the kick is what the player reads.
    chat.player_id = 255;
    chat.chat_type = 2;
    strcpy(chat.text, "Kicked for testing things");
    server_send_event(server_, -1, chat);
    // The reason has to arrive before the kick, or the disconnect would be logged without it.
    ASSERT_TRUE(pump_until([] { return disconnect_reason[0] != 0; }, 5));
    server_kick(server_, -1, 10);
    ASSERT_TRUE(pump_until([] { return !network_connected; }, 5));
    // Only the first 16 characters of the reason are compared, so the client may keep a shortened
    // copy.
    EXPECT_TRUE(log_.contains("server disconnected! reason: Kicked for testi"));
    expect_strict();
}
