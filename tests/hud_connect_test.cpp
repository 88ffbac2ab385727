// The browser's side of joining without a display: the "Connecting" dialog with its Cancel
// button while a join to a silent port on 127.0.0.1 goes on, the dialog of a failed join,
// and entering the game once the loopback server has taken the client.
#include "menu_helpers.h"
#include "network_helpers.h"

#include "core/clock.h"
#include "game/chat.h"
#include "net/favourites.h"
#include "server_helpers.h"
#include "ui/hud_serverlist.h"

using namespace menu_helpers;

namespace {

float fake_now = 100;
int plays = 0;
std::vector<std::string> titles;

class ConnectDialogTest : public MenuScreenTest {
protected:
    void SetUp() override {
        MenuScreenTest::SetUp();
        ASSERT_TRUE(network_init());
        network_hooks = NetworkHooks{};
        network_hooks.center_message = center_message_show;
        clock_source = [] { return fake_now; };
        build = [](UiContext* ui, int w, int h) { hud_serverlist_build(ui, w, h, fake_now); };
        menu_hooks.play = [] { plays++; };
        menu_hooks.set_title = [](const char* title) { titles.push_back(title); };
        plays = 0;
        titles.clear();
        center_message = CenterMessage{};
    }
    void TearDown() override {
        network_disconnect();
        network_hooks = NetworkHooks{};
        clock_source = nullptr;
        MenuScreenTest::TearDown();
    }

    // Frames of the browser with the frame loop's poll, until the join ends.
    void frames_until_joined(double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (network_connect_pending() && std::chrono::steady_clock::now() < end) {
            frame();
            network_update();
            serverlist_connect_poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

TEST_F(ConnectDialogTest, ConnectingShowsWhereToAndCancelEndsIt) {
    SilentSocket silent;
    ASSERT_GT(silent.port, 0);
    ASSERT_TRUE(serverlist_join(("127.0.0.1:" + std::to_string(silent.port)).c_str(), "Silent place"));
    settle();
    EXPECT_TRUE(shows("Connecting"));
    EXPECT_TRUE(shows("Connecting to " + silent.address()));
    EXPECT_EQ(titles.back(), "Kestrava v0.1.5 - Silent place");
    click_on("Cancel");
    EXPECT_FALSE(network_connect_pending());
    EXPECT_EQ(titles.back(), "Kestrava v0.1.5");
    settle();
    EXPECT_FALSE(shows("Connecting"));
    EXPECT_FALSE(shows("Could not connect"));
    EXPECT_EQ(plays, 0);
}

TEST_F(ConnectDialogTest, AFailedJoinHasADialogOfItsOwnForTenSeconds) {
    SilentSocket silent;
    ASSERT_GT(silent.port, 0);
    ASSERT_TRUE(serverlist_join(silent.address().c_str(), nullptr));
    frames_until_joined(20);
    ASSERT_FALSE(network_connect_pending());
    EXPECT_STREQ(center_message.text, ("Could not connect to " + silent.address() + ": no answer").c_str());
    EXPECT_EQ(center_message.duration, 10);
    settle();
    EXPECT_TRUE(shows("Could not connect"));
    EXPECT_FALSE(shows("Disconnected from server"));
    EXPECT_FALSE(shows("Reason:"));
    EXPECT_FALSE(shows("Connecting"));
    EXPECT_EQ(plays, 0);
    fake_now += 10.5f;
    settle();
    EXPECT_FALSE(shows("Could not connect"));
    fake_now -= 10.5f;

    // A game dropped later says why under its own title.
    center_message_show("Server full", 10, 0xFF);
    settle();
    EXPECT_TRUE(shows("Disconnected from server"));
    EXPECT_TRUE(shows("Reason:"));
    EXPECT_FALSE(shows("Could not connect"));
}

TEST_F(ConnectDialogTest, AJoinThatConnectsEntersTheGame) {
    ServerOptions o;
    Server* server = server_helpers::start_server(o);
    ASSERT_NE(server, nullptr);
    server_start(server);
    // An old reason goes when the join begins.
    center_message_show("Kicked", 10, 0xFF);
    favourites_store_forget(); // read again from this test's folder
    ASSERT_TRUE(serverlist_join(("vsk://127.0.0.1:" + std::to_string(o.port)).c_str(), "Loopback"));
    EXPECT_EQ(center_message.duration, 0);
    frames_until_joined(20);
    EXPECT_EQ(plays, 1);
    EXPECT_TRUE(network_connected);
    EXPECT_EQ(titles.back(), "Kestrava v0.1.5 - Loopback");
    // The join is the first of the recent servers, saved at once.
    SavedServers saved;
    ASSERT_TRUE(favourites_load(favourites_path().c_str(), &saved));
    ASSERT_EQ(saved.recent.size(), 1u);
    EXPECT_EQ(saved.recent[0].address, "vsk://127.0.0.1:" + std::to_string(o.port));
    EXPECT_STREQ(saved.recent[0].name, "Loopback");
    favourites_store_forget();
    network_disconnect();
    server_destroy(server);
}

} // namespace
