// The real client's server browser fed by the loopback server's HTTP: the version check, the
// list and the news pictures arrive and are drawn; with no server the list is retried.
#include "client_helpers.h"

#include <cstdlib>

using namespace client_helpers;

namespace {

// The sky of the "join" news picture: a clear mid blue no menu colour comes near.
int sky_pixels(const Image& image, unsigned y_end) {
    int n = 0;
    for (unsigned y = 0; y < y_end && y < image.height; y++)
        for (unsigned x = 0; x < image.width; x++) {
            const unsigned char* p = image.at(x, y);
            n += (p[0] < 130 && p[1] > 100 && p[1] < 215 && p[2] > 190) ? 1 : 0;
        }
    return n;
}

TEST(ServerlistClient, TheLocalServersListNewsAndVersionReachTheBrowser) {
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    Server server({"--http", "--title", "Browsed"});
    ASSERT_GT(server.pid, 0);
    GameFolder game;
    std::string base = "http://127.0.0.1:" + std::to_string(server.port - 1);
    game.set("serverlist_url", base + "/serverlist.json");
    game.set("news_url", base);
    std::string shot = game.path + "/browser.png";
    RunResult r = run_client(game.path, "",
                             "ALSOFT_DRIVERS=null KESTRAVA_FRAMES=120 KESTRAVA_SCREENSHOT='" + shot + "'");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("newest game version: v0.1.5"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("request failed"), std::string::npos) << r.output;
    Image image;
    ASSERT_TRUE(image.load(shot));
    EXPECT_GT(sky_pixels(image, image.height * 45 / 100), 2000);

    // Nobody serving: no news, and the list is asked for again after a second.
    GameFolder alone;
    shot = alone.path + "/browser.png";
    r = run_client(alone.path, "", "ALSOFT_DRIVERS=null KESTRAVA_FRAMES=200 KESTRAVA_SCREENSHOT='" + shot + "'");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("Server list request failed"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("retrying in 1 s"), std::string::npos) << r.output;
    Image plain;
    ASSERT_TRUE(plain.load(shot));
    EXPECT_LT(sky_pixels(plain, plain.height * 45 / 100), 100);
}

} // namespace
