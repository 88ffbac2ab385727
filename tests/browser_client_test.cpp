// The server browser in the real client, driven by the mouse and keys on a display of the
// test's own: the master list, version and news come from an HTTP server on 127.0.0.1 in this
// process, and the listed game server is the loopback server, also in this process.
#include "client_helpers.h"

#include <httplib.h>

#include <cstring>

#include "server.h"

using namespace client_helpers;

namespace {

std::string base64(const std::vector<unsigned char>& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t n = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                     (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += alphabet[n >> 18 & 63];
        out += alphabet[n >> 12 & 63];
        out += i + 1 < bytes.size() ? alphabet[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
    }
    return out;
}

// A plain red picture for the news tile.
std::string red_png() {
    std::vector<unsigned char> pixels(32 * 32 * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 255;
        pixels[i + 3] = 255;
    }
    std::vector<unsigned char> png;
    lodepng::encode(png, pixels, 32, 32);
    return base64(png);
}

bool grey(const unsigned char* p, int value) {
    return abs(p[0] - value) <= 2 && abs(p[1] - value) <= 2 && abs(p[2] - value) <= 2;
}

bool light(const unsigned char* p) {
    return p[0] > 180 && p[1] > 180 && p[2] > 180;
}

// A click in window coordinates (applying settings moves the window). A hover needs a frame
// before the press, the press one before the release.
void click(const std::string& xdo, int x, int y) {
    ASSERT_EQ(shell(xdo + "search --name 'Kestrava v0.1.5' mousemove --window %1 --sync " + std::to_string(x) + " " +
                    std::to_string(y) + " sleep 0.4 mousedown 1 sleep 0.3 mouseup 1 sleep 0.3"),
              0);
}

class BrowserClient : public ::testing::Test {
protected:
    void SetUp() override {
        if (shell("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
            GTEST_SKIP() << "needs Xvfb and xdotool";
        ServerOptions o;
        for (int attempt = 0; attempt < 20 && !server_; attempt++) {
            o.port = 20000 + (int)((unsigned)getpid() * 7919u % 30000u) + attempt * 3;
            server_ = server_create(&o);
        }
        ASSERT_NE(server_, nullptr);
        game_port_ = o.port;
        server_start(server_);

        std::string identifier = "vsk://127.0.0.1:" + std::to_string(game_port_);
        list_ = "[{\"players_current\": 3, \"players_max\": 32, \"name\": \"Loopback game\", \"map\": \"kestrava\","
                "\"game_mode\": \"ctf\", \"identifier\": \"" + identifier + "\", \"country\": \"DE\"},"
                "{\"players_current\": 1, \"players_max\": 8, \"name\": \"Other place\", \"map\": \"island\","
                "\"game_mode\": \"tc\", \"identifier\": \"vsk://127.0.0.1:1\", \"country\": \"ZZ\"}]";
        news_ = "[{\"caption\": \"Play\", \"url\": \"" + identifier + "\", \"tilesize\": 1, \"color\": 65535,"
                "\"image\": \"" + red_png() + "\"}]";
        http_.Get("/serverlist.json", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(list_, "application/json");
        });
        http_.Get("/kst/version/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("v0.1.6", "text/plain");
        });
        http_.Get("/kst/news/", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(news_, "application/json");
        });
        http_port_ = http_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(http_port_, 0);
        http_thread_ = std::thread([this] { http_.listen_after_bind(); });

        std::string base = "http://127.0.0.1:" + std::to_string(http_port_);
        game_.set("serverlist_url", base + "/serverlist.json");
        game_.set("news_url", base);
        game_.set("download_url", base + "/download");
    }

    void TearDown() override {
        http_.stop();
        if (http_thread_.joinable())
            http_thread_.join();
        if (server_)
            server_destroy(server_);
    }

    GameFolder game_;
    XServer x_;
    ::Server* server_ = nullptr;
    int game_port_ = 0;
    httplib::Server http_;
    int http_port_ = 0;
    std::thread http_thread_;
    std::string list_, news_;
};

// Places at 800 x 600 with one news row: the news tile, the address box, the rows of the
// table, and the update dialog's "Close".
constexpr int TILE_X = 160, TILE_Y = 90;
constexpr int BOX_X = 300, BOX_Y = 222;
constexpr int ROW_1_Y = 299, ROW_2_Y = 323;
constexpr int CLOSE_X = 485, CLOSE_Y = 338;
// The settings screen: the right end of the field of view's slider, "Apply changes".
constexpr int SLIDER_RIGHT = 649, FOV_Y = 115;
constexpr int APPLY_X = 570, APPLY_Y = 523;

TEST_F(BrowserClient, ListsFiltersJoinsAndShowsTheKickReason) {
    ASSERT_FALSE(x_.display.empty());
    ClientProcess client(game_.path, {}, {"DISPLAY=" + x_.display, "ALSOFT_DRIVERS=null"});
    const std::string xdo = "DISPLAY=" + x_.display + " xdotool ";
    // Focus only a mapped window: a loaded machine can list the window before the server maps it.
    ASSERT_TRUE(client.wait_for("newest game version: v0.1.6", 30)) << client.output();
    ASSERT_EQ(shell(xdo + "search --sync --onlyvisible --name 'Kestrava v0.1.5' windowfocus --sync windowmove --sync 0 0"),
              0);
    auto click = [&](int x, int y) { ::click(xdo, x, y); };
    auto shot = [&](const std::string& keep) { return ::shot(game_.path, xdo, keep); };
    std::this_thread::sleep_for(std::chrono::milliseconds(800)); // the list and news frames

    // The update dialog over the list, and the red news picture in its tile.
    Image first = shot("browser_update_dialog.png");
    ASSERT_EQ(first.width, 800u);
    // The dialog's body below its buttons is the window colour.
    auto window_grey = [](const unsigned char* p) { return grey(p, 50); };
    EXPECT_GT(count(first, 240, 360, 560, 395, window_grey), 8000) << "no update dialog";
    EXPECT_GT(count(first, 115, 40, 215, 140, [](const unsigned char* p) { return p[0] > 200 && p[1] < 60; }), 5000)
        << "no news picture";
    click(CLOSE_X, CLOSE_Y);
    Image closed = shot("browser_list.png");
    EXPECT_LT(count(closed, 240, 360, 560, 395, window_grey), 500) << "the update dialog stayed";
    // Both rows are listed, with light text.
    EXPECT_GT(count(closed, 200, ROW_1_Y - 8, 420, ROW_1_Y + 8, light), 50);
    EXPECT_GT(count(closed, 200, ROW_2_Y - 8, 420, ROW_2_Y + 8, light), 50);

    // A filter hides the row that does not match.
    click(BOX_X, BOX_Y);
    ASSERT_EQ(shell(xdo + "type --delay 40 Loop"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Image filtered = shot("browser_filtered.png");
    EXPECT_GT(count(filtered, 200, ROW_1_Y - 8, 420, ROW_1_Y + 8, light), 50);
    EXPECT_EQ(count(filtered, 200, ROW_2_Y - 8, 420, ROW_2_Y + 8, light), 0) << "the other row is still shown";

    // A click on the row joins the loopback server.
    click(300, ROW_1_Y);
    // The connection counts as made once the server has not refused it for a second; a
    // disconnect before that would count as a refusal of the protocol revision.
    ASSERT_TRUE(client.wait_for("Joined vsk://127.0.0.1:", 30)) << client.output();
    ASSERT_TRUE(server_client(server_, 0).connected);

    // Kicked with a reason: back at the browser, the reason shown for ten seconds.
    server_kick(server_, -1, 4);
    ASSERT_TRUE(client.wait_for("reason: Server full", 10)) << client.output();
    // The ten seconds run from the client's receipt, which its log line follows.
    auto kicked_at = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Image reason = shot("browser_disconnected.png");
    auto dialog_title = [](const unsigned char* p) { return grey(p, 25); };
    EXPECT_GT(count(reason, 255, 252, 545, 270, dialog_title), 2000) << "no disconnect dialog";
    std::this_thread::sleep_until(kicked_at + std::chrono::milliseconds(10500));
    Image later = shot("browser_after_reason.png");
    EXPECT_LT(count(later, 255, 252, 545, 270, dialog_title), 500) << "the dialog outlived its ten seconds";

    // The news tile names the loopback server: a click joins it again.
    int attempts = server_connection_attempts(server_);
    click(TILE_X, TILE_Y);
    for (int i = 0; i < 200 && server_connection_attempts(server_) == attempts; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GT(server_connection_attempts(server_), attempts) << client.output();
}

// Esc at the browser asks "Quit the game?"; Enter says yes and the game ends on its own.
TEST_F(BrowserClient, EscThenEnterQuitsTheGame) {
    ASSERT_FALSE(x_.display.empty());
    ClientProcess client(game_.path, {}, {"DISPLAY=" + x_.display, "ALSOFT_DRIVERS=null"});
    const std::string xdo = "DISPLAY=" + x_.display + " xdotool ";
    ASSERT_TRUE(client.wait_for("newest game version: v0.1.6", 30)) << client.output();
    ASSERT_EQ(shell(xdo + "search --sync --onlyvisible --name 'Kestrava v0.1.5' windowfocus --sync"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(shell(xdo + "key Escape"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_EQ(shell(xdo + "key Return"), 0);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 200 && !ended; i++) {
        ended = waitpid(client.pid, &status, WNOHANG) == client.pid;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(ended) << client.output();
    client.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << client.output();
    EXPECT_NE(client.output().find("Quit from the server browser"), std::string::npos) << client.output();
}

} // namespace

namespace {

// What a new player does: a fresh game folder and the local server with its HTTP endpoints;
// the browser lists the server with a measured ping, a click joins, Esc and Y leave, a wider
// field of view is applied in the settings, a click on the row joins again and the same view
// shows more of the world.
TEST(BrowserEndToEnd, FromAFreshFolderToPlayingAndBackWithNewSettings) {
    if (shell("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "needs Xvfb and xdotool";
    XServer x;
    ASSERT_FALSE(x.display.empty());
    client_helpers::Server server({"--http"});
    ASSERT_GT(server.pid, 0);
    GameFolder game;
    std::string base = "http://127.0.0.1:" + std::to_string(server.port - 1);
    game.set("serverlist_url", base + "/serverlist.json");
    game.set("news_url", base);
    ClientProcess client(game.path, {}, {"DISPLAY=" + x.display, "ALSOFT_DRIVERS=null"});
    const std::string xdo = "DISPLAY=" + x.display + " xdotool ";
    ASSERT_TRUE(client.wait_for("Renderer:", 30)) << client.output();
    // The first text drawn bakes the font: the screen is up and takes the mouse.
    ASSERT_TRUE(client.wait_for("font texsize", 30)) << client.output();
    ASSERT_EQ(shell(xdo + "search --sync --onlyvisible --name 'Kestrava v0.1.5' windowfocus --sync windowmove --sync 0 0"),
              0);
    auto click = [&](int x, int y) { ::click(xdo, x, y); };
    auto shot = [&](const std::string& keep) { return ::shot(game.path, xdo, keep); };
    auto green_ping = [](const Image& image) {
        return count(image, 630, ROW_1_Y - 8, 690, ROW_1_Y + 8,
                     [](const unsigned char* p) { return p[1] > 100 && p[0] < 60 && p[2] < 60; });
    };
    // The first row is the local server with its ping (green: below 110 ms), pinged
    // four times at most, two seconds apart.
    Image listed;
    for (int i = 0; i < 10; i++) {
        listed = shot("browser_local_server.png");
        if (green_ping(listed) > 10)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_GT(green_ping(listed), 10) << client.output();
    // An empty server's row is drawn dim.
    EXPECT_GT(count(listed, 200, ROW_1_Y - 8, 420, ROW_1_Y + 8, [](const unsigned char* p) { return grey(p, 115); }),
              30)
        << "no row";

    click(300, ROW_1_Y);
    ASSERT_TRUE(client.wait_for("Joined vsk://", 30)) << client.output();
    ASSERT_TRUE(client.wait_for("map data was", 30)) << client.output();
    // Spectating: each join starts the spectator's camera at the same place and facing.
    ASSERT_EQ(shell(xdo + "key 3"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Image narrow = shot("browser_game_fov70.png");
    ASSERT_EQ(shell(xdo + "key Escape"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_EQ(shell(xdo + "key y"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    Image back = shot("browser_after_leaving.png");
    EXPECT_GT(count(back, 110, 2, 190, 26, [](const unsigned char* p) { return p[0] > 200 && p[1] > 200 && p[2] < 80; }),
              20)
        << "not back at the browser";

    // Settings: the field of view to the right end of its slider, applied and saved.
    click(249, 14);
    click(SLIDER_RIGHT, FOV_Y);
    click(APPLY_X, APPLY_Y);
    bool saved = false;
    for (int i = 0; i < 100 && !saved; i++) {
        saved = read_file(game.path + "/config.ini").find("camera_fov                     = 99.") != std::string::npos;
        if (!saved)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(saved) << read_file(game.path + "/config.ini");

    // Back to the list and into the game again.
    click(142, 14);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // the list is fetched anew
    size_t joins = 0;
    for (size_t at = client.output().find("Joined vsk://"); at != std::string::npos;
         at = client.output().find("Joined vsk://", at + 1))
        joins++;
    // Not the pixel of the first click: the window system takes a move to the place the
    // cursor was put back to on leaving the game for that put-back itself.
    click(330, ROW_1_Y);
    bool rejoined = false;
    for (int i = 0; i < 200 && !rejoined; i++) {
        size_t n = 0;
        std::string out = client.output();
        for (size_t at = out.find("Joined vsk://"); at != std::string::npos; at = out.find("Joined vsk://", at + 1))
            n++;
        rejoined = n > joins;
        if (!rejoined)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(rejoined) << client.output();
    // The second map has arrived.
    for (int i = 0; i < 600; i++) {
        std::string out = client.output();
        size_t first = out.find("map data was");
        if (first != std::string::npos && out.find("map data was", first + 1) != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_EQ(shell(xdo + "key 3"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Image wide = shot("browser_game_fov100.png");
    // The blue team's flag in view (the minimap's corner left out): its size on screen scales
    // by tan(35 deg) / tan(49.8 deg), its area by about 0.35.
    auto blue = [](const unsigned char* p) { return p[2] > 120 && p[0] < 80 && p[1] < 80; };
    int before = count(narrow, 0, 160, 800, 600, blue), after = count(wide, 0, 160, 800, 600, blue);
    EXPECT_GT(before, 1000) << "no flag in view";
    EXPECT_LT(after, before * 6 / 10) << before << " " << after;
}

} // namespace
