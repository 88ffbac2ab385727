// The favourite and recent servers in the real client on a display of the test's own: stars
// clicked with the mouse outlive a restart, a join by a link on the command line is a recent
// server, and with the list server gone the favourites are still listed and pinged on their
// own. The list comes from an HTTP server in this process; the game server is the loopback
// server, and a port held by a socket that never answers stands for a server that is down.
#include "client_helpers.h"

#include <httplib.h>

#include <arpa/inet.h>

using namespace client_helpers;

namespace {

// Places at 800 x 600 without news: the rows of a table with no line above it, their stars
// and pings, the tabs of the lists and "Refresh".
constexpr int ROW_1_Y = 114, ROW_2_Y = 138;
constexpr int STAR_X0 = 110, STAR_X1 = 130;
constexpr int PING_X0 = 610, PING_X1 = 690;
constexpr int FAVOURITES_X = 212, RECENT_X = 318, LISTS_Y = 62;
constexpr int REFRESH_X = 585, REFRESH_Y = 38;

bool yellow(const unsigned char* p) {
    return p[0] > 200 && p[1] > 140 && p[2] < 110;
}
bool green(const unsigned char* p) {
    return p[1] > 100 && p[0] < 60 && p[2] < 60;
}
// The dim grey of a row whose server does not answer.
bool dim(const unsigned char* p) {
    return abs(p[0] - 115) < 20 && abs(p[1] - 115) < 20 && abs(p[2] - 115) < 20;
}

int stars(const Image& image, int y) {
    return count(image, STAR_X0, y - 9, STAR_X1, y + 9, yellow);
}

// The middle of every row with a lit star, top to bottom (a line above the table moves them).
std::vector<int> starred_rows(const Image& image) {
    std::vector<int> rows;
    int top = -1;
    for (int y = 70; y < (int)image.height; y++) {
        bool lit = count(image, STAR_X0, y, STAR_X1, y + 1, yellow) > 0;
        if (lit && top < 0)
            top = y;
        if (!lit && top >= 0) {
            rows.push_back((top + y) / 2);
            top = -1;
        }
    }
    return rows;
}

class Client {
public:
    Client(const std::string& game, const std::string& display)
        : process(game, {}, {"DISPLAY=" + display, "ALSOFT_DRIVERS=null"}), game_(game),
          xdo_("DISPLAY=" + display + " xdotool ") {}

    // Up, with the list read, at the top left of the display.
    void ready() {
        ASSERT_TRUE(process.wait_for("newest game version: v0.1.5", 30)) << process.output();
        ASSERT_EQ(shell(xdo_ + "search --sync --onlyvisible --name 'Kestrava v0.1.5' windowfocus --sync "
                               "windowmove --sync 0 0"),
                  0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }

    // A hover needs a frame before the press, the press one before the release.
    void click(int x, int y) {
        ASSERT_EQ(shell(xdo_ + "search --name 'Kestrava v0.1.5' mousemove --window %1 --sync " + std::to_string(x) +
                        " " + std::to_string(y) + " sleep 0.4 mousedown 1 sleep 0.3 mouseup 1 sleep 0.3"),
                  0);
    }

    Image shot(const std::string& keep) { return client_helpers::shot(game_, xdo_, keep); }

    // Screenshots until one passes the test, for up to the given seconds.
    template <typename Fn>
    Image shot_until(const std::string& keep, double seconds, Fn&& test) {
        Image image;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds((int)(seconds * 1000));
        do {
            image = shot(keep);
            if (image.width == 800 && test(image))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        } while (std::chrono::steady_clock::now() < end);
        return image;
    }

    ClientProcess process;

private:
    std::string game_, xdo_;
};

TEST(FavouritesClient, StarsOutliveARestartAndFavouritesArePingedWithoutTheList) {
    if (shell("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "needs Xvfb and xdotool";
    XServer x;
    ASSERT_FALSE(x.display.empty());
    Server server;
    ASSERT_GT(server.pid, 0);
    // A server that is down: the port is the test's, and nothing there ever answers.
    int silent = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(a);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&a), &length), 0);
    const std::string live = "vsk://127.0.0.1:" + std::to_string(server.port);
    const std::string down = "vsk://127.0.0.1:" + std::to_string(ntohs(a.sin_port));

    std::string list = "[{\"players_current\": 3, \"players_max\": 32, \"name\": \"Loopback game\", \"map\": \"kestrava\","
                       "\"game_mode\": \"ctf\", \"identifier\": \"" + live + "\", \"country\": \"DE\"},"
                       "{\"players_current\": 1, \"players_max\": 8, \"name\": \"Gone home\", \"map\": \"island\","
                       "\"game_mode\": \"tc\", \"identifier\": \"" + down + "\", \"country\": \"FR\"}]";
    httplib::Server http;
    http.Get("/serverlist.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(list, "application/json");
    });
    http.Get("/kst/version/", [](const httplib::Request&, httplib::Response& res) { res.set_content("v0.1.5", "text/plain"); });
    http.Get("/kst/news/", [](const httplib::Request&, httplib::Response& res) { res.set_content("[]", "application/json"); });
    int http_port = http.bind_to_any_port("127.0.0.1");
    ASSERT_GT(http_port, 0);
    std::thread http_thread([&] { http.listen_after_bind(); });
    struct Stop {
        httplib::Server& http;
        std::thread& thread;
        int socket;
        ~Stop() {
            http.stop();
            if (thread.joinable())
                thread.join();
            close(socket);
        }
    } stop{http, http_thread, silent};

    GameFolder game;
    std::string base = "http://127.0.0.1:" + std::to_string(http_port);
    game.set("serverlist_url", base + "/serverlist.json");
    game.set("news_url", base);
    const std::string saved = game.path + "/servers.ini";

    {
        Client client(game.path, x.display);
        ASSERT_NO_FATAL_FAILURE(client.ready());
        Image before = client.shot("favourites_unstarred.png");
        EXPECT_EQ(stars(before, ROW_1_Y) + stars(before, ROW_2_Y), 0) << "a star before any was clicked";
        client.click(120, ROW_1_Y);
        client.click(120, ROW_2_Y);
        Image starred = client.shot("favourites_starred.png");
        EXPECT_GT(stars(starred, ROW_1_Y), 30);
        EXPECT_GT(stars(starred, ROW_2_Y), 30);
        std::string text = read_file(saved);
        EXPECT_NE(text.find("address = " + live), std::string::npos) << text;
        EXPECT_NE(text.find("address = " + down), std::string::npos) << text;
    }

    // A link on the command line joins and becomes a recent server.
    RunResult linked = run_client(game.path, server.address(), "ALSOFT_DRIVERS=null KESTRAVA_FRAMES=30 DISPLAY=" + x.display);
    ASSERT_EQ(linked.exit_code, 0) << linked.output;
    std::string text = read_file(saved);
    EXPECT_NE(text.find("[recent]\naddress = " + live), std::string::npos) << text;

    Client client(game.path, x.display);
    ASSERT_NO_FATAL_FAILURE(client.ready());
    Image restarted = client.shot("favourites_restarted.png");
    EXPECT_GT(stars(restarted, ROW_1_Y), 30) << "the star did not outlive the restart";
    EXPECT_GT(stars(restarted, ROW_2_Y), 30) << "the star did not outlive the restart";

    client.click(RECENT_X, LISTS_Y);
    Image recent = client.shot("favourites_recent.png");
    EXPECT_GT(stars(recent, ROW_1_Y), 30) << "the recent server is not shown as a favourite";
    EXPECT_EQ(stars(recent, ROW_2_Y), 0) << "only one server was joined";

    // The list server goes away: after a refresh the list is gone, the favourites are not.
    http.stop();
    http_thread.join();
    client.click(REFRESH_X, REFRESH_Y);
    ASSERT_TRUE(client.process.wait_for("Server list request failed", 20)) << client.process.output();
    client.click(FAVOURITES_X, LISTS_Y);
    // The live one answers its ping; the silent one is given up after its four tries, 2 s apart.
    auto live_ping = [](const Image& image, int y) { return count(image, PING_X0, y - 8, PING_X1, y + 8, green); };
    auto no_answer = [](const Image& image, int y) { return count(image, PING_X0, y - 8, PING_X1, y + 8, dim); };
    Image pinged = client.shot_until("favourites_without_list.png", 20, [&](const Image& image) {
        std::vector<int> rows = starred_rows(image);
        return rows.size() == 2 && live_ping(image, rows[0]) > 10 && no_answer(image, rows[1]) > 60;
    });
    std::vector<int> rows = starred_rows(pinged);
    ASSERT_EQ(rows.size(), 2u) << "the favourites are not listed";
    EXPECT_GT(live_ping(pinged, rows[0]), 10) << "no ping of the live favourite";
    // "no answer", not the "?" of a ping still under way.
    EXPECT_GT(no_answer(pinged, rows[1]), 60) << "the silent favourite";
    EXPECT_NE(client.process.output().find("Ping timeout on " + down), std::string::npos) << client.process.output();
}

} // namespace
