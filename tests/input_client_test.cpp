// The real client's input as a player gives it, through the X test extension on a display of
// the test's own, against the loopback server: mouse motion with a fresh game folder's
// settings turns the view, and a click or a key tap that is pressed and released between two
// frames still acts once.
#include "client_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "core/packets.h"
#include "game/player.h"
#include "game/weapon.h"
#include "server.h"
#include "world/map.h"

using namespace client_helpers;

namespace {

// Flat ground, its top at map z 60: the player lands and stands still.
void write_flat_map(const std::string& path) {
    VoxelMap map{};
    map_create(&map, 512, 512, 64, nullptr, 0);
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++)
            for (int z = 60; z < 63; z++)
                map_set(&map, x, y, z, (x / 8 + y / 8) % 2 ? 0x3C8C3C : 0x5AA05A);
    ASSERT_GT(map_write_file(&map, path.c_str()), 0u);
    map_free(&map);
}

class InputClient : public ::testing::Test {
protected:
    void SetUp() override {
        if (shell("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
            GTEST_SKIP() << "needs Xvfb and xdotool";
        ASSERT_FALSE(x_.display.empty());
        map_path_ = game_.path + "/flat.vxl";
        write_flat_map(map_path_);
        ServerOptions o;
        o.vxl_path = map_path_.c_str();
        o.record_messages = 20000; // the tests read what the client sent
        for (int attempt = 0; attempt < 20 && !server_; attempt++) {
            o.port = 20000 + (int)((unsigned)getpid() * 7919u % 30000u) + attempt * 3;
            server_ = server_create(&o);
        }
        ASSERT_NE(server_, nullptr);
        port_ = o.port;
        server_start(server_);
        xdo_ = "DISPLAY=" + x_.display + " xdotool ";
    }

    void TearDown() override {
        client_.reset();
        if (server_)
            server_destroy(server_);
    }

    static bool wait_until(const std::function<bool()>& done, double seconds) {
        for (double waited = 0; waited < seconds; waited += 0.02) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }

    std::vector<ServerMessage> from_client(uint8_t id) {
        std::vector<ServerMessage> out;
        for (const ServerMessage& m : server_messages(server_))
            if (m.client == 0 && m.id == id)
                out.push_back(m);
        return out;
    }

    // Starts the client, picks the first team and the rifle with the keys 1 and 1, and waits
    // until the player has landed in first person.
    void join() {
        client_ = std::make_unique<ClientProcess>(game_.path, std::vector<std::string>{"-vsk://127.0.0.1:" +
                                                                                        std::to_string(port_)},
                                                  std::vector<std::string>{"DISPLAY=" + x_.display});
        ASSERT_TRUE(client_->wait_for("map data was", 60)) << client_->output();
        ASSERT_EQ(shell(xdo_ + "search --sync --name 'Kestrava v0.1.5' windowfocus --sync"), 0);
        // The key 1 picks the team, then the rifle. A press before the state message has
        // opened the menu only picks the spade, so 1 goes again until the server hears of
        // the join; 3 then makes sure the gun is held.
        for (int i = 0; i < 8 && !server_player(server_, 0).joined; i++) {
            ASSERT_EQ(shell(xdo_ + "key 1"), 0);
            wait_until([&] { return server_player(server_, 0).joined; }, 3);
        }
        ASSERT_TRUE(server_player(server_, 0).joined) << client_->output();
        ASSERT_EQ(shell(xdo_ + "key 3"), 0);
        // The tool raise after the spawn takes half a second of the client's clock and the
        // fall to the flat ground less than that; the client tells of neither.
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    }

    GameFolder game_;
    XServer x_;
    std::string map_path_, xdo_;
    ::Server* server_ = nullptr;
    int port_ = 0;
    std::unique_ptr<ClientProcess> client_;
};

float angle_between(const float a[3], const float b[3]) {
    float dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    float la = sqrtf(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]), lb = sqrtf(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    return acosf(std::clamp(dot / (la * lb), -1.0f, 1.0f));
}

} // namespace

TEST_F(InputClient, MouseMotionTurnsTheViewWithAFreshFoldersSettings) {
    join();
    if (HasFatalFailure())
        return;
    float before[3];
    memcpy(before, server_player(server_, 0).orientation, sizeof(before));
    ASSERT_EQ(shell(xdo_ + "mousemove_relative -- 100 0"), 0);
    const float five_degrees = 5 * 3.14159265f / 180;
    float turned = 0;
    wait_until(
        [&] {
            turned = angle_between(before, server_player(server_, 0).orientation);
            return turned >= five_degrees;
        },
        10);
    EXPECT_GE(turned, five_degrees) << "the server heard a turn of " << turned * 180 / 3.14159265f << " degrees";
}

TEST_F(InputClient, AnInstantClickFiresOneShotAndAnInstantSpaceTapJumps) {
    join();
    if (HasFatalFailure())
        return;

    // Pressed and released at once, both within one frame of the client.
    ASSERT_EQ(shell(xdo_ + "click 1"), 0);
    auto primary_presses = [&] {
        int presses = 0;
        uint8_t last = 0;
        for (const ServerMessage& m : from_client(PACKET_WEAPON_INPUT)) {
            uint8_t bits = m.payload.size() == 2 ? m.payload[1] : 0;
            presses += (bits & 1) && !(last & 1);
            last = bits;
        }
        return presses;
    };
    EXPECT_TRUE(wait_until([&] { return primary_presses() >= 1; }, 10)) << client_->output();
    // A reload tells the server what is left in the magazine: one round less.
    ASSERT_EQ(shell(xdo_ + "key r"), 0);
    ASSERT_TRUE(wait_until([&] { return !from_client(PACKET_WEAPON_RELOAD).empty(); }, 10)) << client_->output();
    const ServerMessage reload = from_client(PACKET_WEAPON_RELOAD)[0];
    ASSERT_EQ(reload.payload.size(), 3u);
    EXPECT_EQ(reload.payload[1], weapon_get(WEAPON_RIFLE)->magazine - 1);
    EXPECT_EQ(primary_presses(), 1);

    ASSERT_EQ(shell(xdo_ + "key space"), 0);
    EXPECT_TRUE(wait_until(
        [&] {
            for (const ServerMessage& m : from_client(PACKET_INPUT_DATA))
                if (m.payload.size() == 2 && (m.payload[1] & INPUT_JUMP))
                    return true;
            return false;
        },
        10))
        << client_->output();
}

// The menus and the leave prompt by the mouse, at 800 x 600. The point (600, 450) from the
// window's top-left lies in team 2's box (the overview puts it from 371 to 561 down, x 504
// to 696) and in the shotgun's (373 to 515, x 503 to 693): two clicks there join team 2
// with the shotgun. Then Esc opens the leave prompt: "Leave" spans x 250..390 and "Stay"
// 410..550 from 361 to 397 down; clicks elsewhere and the wheel do nothing meanwhile.
TEST_F(InputClient, ClicksPickTheTeamAndTheGunAndAnswerTheLeavePrompt) {
    client_ = std::make_unique<ClientProcess>(game_.path, std::vector<std::string>{"-vsk://127.0.0.1:" +
                                                                                    std::to_string(port_)},
                                              std::vector<std::string>{"DISPLAY=" + x_.display});
    ASSERT_TRUE(client_->wait_for("map data was", 60)) << client_->output();
    const std::string window = xdo_ + "search --sync --name 'Kestrava v0.1.5' ";
    ASSERT_EQ(shell(window + "windowfocus --sync"), 0);
    auto click = [&](int x, int y, int button = 1) {
        return shell(window + "mousemove --window %1 " + std::to_string(x) + " " + std::to_string(y) +
                     " click " + std::to_string(button));
    };
    // A click before the state message has opened the menu does nothing: click again.
    for (int i = 0; i < 8 && !server_player(server_, 0).joined; i++) {
        ASSERT_EQ(click(600, 450), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(click(600, 450), 0);
        wait_until([&] { return server_player(server_, 0).joined; }, 3);
    }
    ASSERT_TRUE(server_player(server_, 0).joined) << client_->output();
    EXPECT_EQ(server_player(server_, 0).team, TEAM_2);
    EXPECT_EQ(server_player(server_, 0).weapon, WEAPON_SHOTGUN);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000)); // the spawn and the gun's raise

    auto presses = [&] {
        int n = 0;
        for (const ServerMessage& m : from_client(PACKET_WEAPON_INPUT))
            n += m.payload.size() == 2 && (m.payload[1] & 1);
        return n;
    };
    const size_t tools = from_client(PACKET_SET_TOOL).size();
    ASSERT_EQ(shell(xdo_ + "key Escape"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(click(400, 150), 0);
    ASSERT_EQ(click(400, 150, 4), 0); // the wheel
    ASSERT_EQ(click(400, 150, 5), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(presses(), 0) << "no shot under the prompt";
    EXPECT_EQ(from_client(PACKET_SET_TOOL).size(), tools) << "no tool change under the prompt";

    // Stay closes it: Esc opens it again, and Leave leaves. Had Stay not closed it, Esc would
    // close it and the click on Leave would fire.
    ASSERT_EQ(click(480, 379), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(shell(xdo_ + "key Escape"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(click(320, 379), 0);
    EXPECT_TRUE(wait_until([&] { return !server_client(server_, 0).connected; }, 10)) << client_->output();
    EXPECT_EQ(presses(), 0);
}
