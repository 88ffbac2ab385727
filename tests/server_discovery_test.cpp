// The loopback server answers the server browser: "HELLO" and "HELLOLAN" on its game port,
// the list, version and news over HTTP, on 127.0.0.1 only unless it hosts a LAN game; and
// the client's own readers, pinger and discovery accept what it sends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>
#include <sys/wait.h>

#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_helpers.h"
#include "core/config.h"
#include "game/game_state.h"
#include "game/player.h"
#include "net/join.h"
#include "net/map_download.h"
#include "net/network.h"
#include "net/ping.h"
#include "net/serverlist.h"
#include "net/web.h"
#include "network_helpers.h"
#include "server.h"
#include "server_helpers.h"
#include "web_helpers.h"
#include "world/block.h"
#include "world/chunk.h"
#include "world/map.h"

namespace {

// Sends one datagram to host:port and returns the answer, or "(none)" after the wait.
std::string ask(const char* host, int port, const std::string& datagram, int wait_ms = 1000) {
    // Each call uses a new unconnected socket, so a late answer to an earlier question cannot be
    // taken for this one. The host must be a numeric IPv4 address, as inet_pton resolves no names.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, host, &a.sin_addr);
    a.sin_port = htons((uint16_t)port);
    sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    pollfd p = {s, POLLIN, 0};
    std::string answer = "(none)";
    // UDP does not report a missing answer, so the poll timeout is what ends the wait. An empty
    // datagram returns "", which stays distinct from "(none)".
    if (poll(&p, 1, wait_ms) > 0) {
        char data[2048];
        ssize_t n = recv(s, data, sizeof(data), 0);
        if (n >= 0)
            answer.assign(data, (size_t)n);
    }
    close(s);
    return answer;
}

// Tells whether something accepts TCP on the address. It closes the connection without sending a
// byte, so the listener sees a client that asks for nothing.
bool tcp_connects(const char* host, int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, host, &a.sin_addr);
    a.sin_port = htons((uint16_t)port);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    close(s);
    return ok;
}

// Fetches a URL and blocks until the request is finished. The result is the body, "(failed)" for a
// request that did not complete, or "(malformed)" if web_get gave no request; in that last case
// *state is left untouched.
std::string fetch(const std::string& url, int* state = nullptr) {
    WebRequest* r = web_get(url.c_str());
    if (!r)
        return "(malformed)";
    int st = web_wait(r);
    if (state)
        *state = st;
    // The body is copied with its explicit size, so zero bytes survive, and before web_release
    // gives up the request that holds it.
    std::string body = st == WEB_COMPLETED ? std::string(r->response_data, r->response_size) : "(failed)";
    web_release(r);
    return body;
}

class ServerDiscovery : public ::testing::Test {
protected:
    void start(bool lan = false, std::vector<std::string> listed = {}, int bots = 0) {
        ServerOptions o;
        o.lan = lan;
        o.bots = bots;
        o.server_name = "Test server";
        o.news_dir = KESTRAVA_GAME_DIR "/png/news";
        o.listed = listed;
        server_ = server_helpers::start_server(o, true);
        ASSERT_NE(server_, nullptr);
        port_ = o.port;
        http_ = o.http_port;
        server_start(server_);
    }
    void TearDown() override {
        network_disconnect();
        server_destroy(server_);
    }
    std::string url(const char* path, const char* host = "127.0.0.1") const {
        return std::string("http://") + host + ":" + std::to_string(http_) + path;
    }

    Server* server_ = nullptr;
    int port_ = 0;
    int http_ = 0;
    TempFolder folder_;
};

TEST_F(ServerDiscovery, HelloGetsHiAndHelloLanTheDescription) {
    start();
    EXPECT_EQ(ask("127.0.0.1", port_, "HELLO"), "HI");
    std::string reply = ask("127.0.0.1", port_, "HELLOLAN");
    ServerEntry e;
    ASSERT_TRUE(serverlist_parse_lan(reply.data(), reply.size(), &e)) << reply;
    EXPECT_STREQ(e.name, "Test server");
    EXPECT_STREQ(e.gamemode, "ctf");
    EXPECT_STREQ(e.map, "kestrava");
    EXPECT_EQ(e.current, 0);
    EXPECT_EQ(e.max, 8);
    EXPECT_LE(reply.size(), 512u);
    // Anything else is ENet's to read (and drop); the game port keeps working.
    for (const char* other : {"HELLO!", "HELL", "HI", "HELLOLANX"})
        EXPECT_EQ(ask("127.0.0.1", port_, other, 200), "(none)") << other;
    EXPECT_EQ(ask("127.0.0.1", port_, "HELLO"), "HI");
}

// Sends `count` datagrams from one socket (or each from a socket of its own) as fast as it can
// and counts the replies that come back within the wait after the last; `seconds` is the time
// from the first datagram to the count.
int flood(int port, const std::string& datagram, int count, bool one_source, double* seconds, int wait_ms = 500) {
    auto start = std::chrono::steady_clock::now();
    auto open = [] { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); };
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    std::vector<int> sockets;
    for (int i = 0; i < count; i++) {
        if (!one_source || sockets.empty())
            sockets.push_back(open());
        sendto(sockets.back(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int replies = 0;
    for (int s : sockets) {
        char data[2048];
        while (recv(s, data, sizeof(data), 0) > 0)
            replies++;
        close(s);
    }
    return replies;
}

TEST_F(ServerDiscovery, RepliesAreRationedPerSenderAndInAll) {
    // Replies are several times the size of the request: a flood in someone else's name must
    // not become a larger flood at them. A sender gets a burst of 5 and 2 a second, all senders
    // together 100 and 100 a second.
    start();
    struct Case {
        const char* datagram;
        int count;
        bool one_source;
        double burst, rate;
    } cases[] = {
        {"HELLOLAN", 300, true, 5, 2},
        {"HELLO", 300, true, 5, 2},
        {"HELLOLAN", 400, false, 100, 100},
    };
    for (const Case& c : cases) {
        double seconds = 0;
        int replies = flood(port_, c.datagram, c.count, c.one_source, &seconds);
        EXPECT_GE(replies, 3) << c.datagram << " " << c.count;
        EXPECT_LE(replies, (int)(c.burst + c.rate * seconds))
            << c.datagram << " " << c.count << (c.one_source ? " from one sender" : "") << " in " << seconds << " s";
        // The common allowance grows back within a second; another sender is answered.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        EXPECT_EQ(ask("127.0.0.1", port_, "HELLO"), "HI");
        std::string reply = ask("127.0.0.1", port_, "HELLOLAN");
        ServerEntry e;
        EXPECT_TRUE(serverlist_parse_lan(reply.data(), reply.size(), &e)) << reply;
    }
}

TEST_F(ServerDiscovery, ABrowserAskingOnceASecondIsAlwaysAnswered) {
    // The browser's sockets are long-lived: one sender asking again and again, as on every
    // refresh of the list, never hits the limit.
    start();
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port_);
    int answered = 0;
    for (int i = 0; i < 12; i++) {
        const char* datagram = i % 3 == 2 ? "HELLOLAN" : "HELLO";
        sendto(s, datagram, strlen(datagram), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        pollfd p = {s, POLLIN, 0};
        char data[2048];
        if (poll(&p, 1, 1000) > 0 && recv(s, data, sizeof(data), 0) > 0)
            answered++;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    close(s);
    EXPECT_EQ(answered, 12);
}

TEST_F(ServerDiscovery, TheDescriptionStaysSmallWhateverTheNames) {
    // Names are cut before escaping: control bytes and quotes grow six- and twofold in JSON,
    // and the reply must still fit what a browser reads of it.
    ServerOptions o;
    std::string name(200, '\x01');
    std::string map(200, '"');
    o.server_name = name.c_str();
    o.map_name = map.c_str();
    server_ = server_helpers::start_server(o);
    ASSERT_NE(server_, nullptr);
    port_ = o.port;
    server_start(server_);
    std::string reply = ask("127.0.0.1", port_, "HELLOLAN");
    EXPECT_LE(reply.size(), 512u);
    ServerEntry e;
    ASSERT_TRUE(serverlist_parse_lan(reply.data(), reply.size(), &e)) << reply;
    EXPECT_EQ(std::string(e.map), std::string(20, '"'));
    EXPECT_EQ(ask("127.0.0.1", port_, "HELLO"), "HI");
}

TEST_F(ServerDiscovery, ThePlayerCountIsReal) {
    // The client's own code joins here instead of a test double, so the globals it works with are
    // first brought to a known state. Selection starts at SELECTION_NONE, so the wait below cannot
    // be satisfied by a value left over from earlier.
    chunk_init();
    block_channels_create();
    ASSERT_TRUE(network_init());
    network_hooks = NetworkHooks{};
    player_init_all();
    game_state_init();
    selection_state = SELECTION_NONE;
    strcpy(settings.name, "Counted");
    {
        // The world is replaced under the exclusive lock, so code that takes map_lock never sees
        // it between the free and the create.
        std::unique_lock<std::shared_mutex> guard(map_lock);
        map_free(&map_world);
        map_create(&map_world, 512, 512, 64, nullptr, 0);
    }
    start();
    ASSERT_TRUE(network_connect(("vsk://127.0.0.1:" + std::to_string(port_)).c_str()));
    // Joining goes in stages: the team menu must be up and the map download finished before the
    // choice is made, and only after the login is the player expected in the count.
    ASSERT_TRUE(pump_until([] { return selection_state == SELECTION_TEAM && !map_download.loading; }, 10));
    join_menu_choice(3);
    ASSERT_TRUE(pump_until([] { return network_logged_in; }, 5));
    // The same count is checked on both routes, the UDP description and the HTTP list.
    std::string reply = ask("127.0.0.1", port_, "HELLOLAN");
    ServerEntry e;
    ASSERT_TRUE(serverlist_parse_lan(reply.data(), reply.size(), &e)) << reply;
    EXPECT_EQ(e.current, 1);
    std::vector<ServerEntry> rows;
    std::string list = fetch(url("/serverlist.json"));
    ASSERT_TRUE(serverlist_parse(list.data(), list.size(), &rows)) << list;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].current, 1);
    channel_clear(&chunk_work_channel);
}

TEST_F(ServerDiscovery, BotsCountAsPlayers) {
    start(false, {}, 2);
    // Zeroed first, so the check after the loop has a defined value even if no reply was ever
    // parsed.
    ServerEntry e = {};
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The bots need not be in the game as soon as the server starts, so the count is asked for
    // repeatedly, for about 10 seconds, until it reaches 2.
    while (std::chrono::steady_clock::now() < end) {
        std::string reply = ask("127.0.0.1", port_, "HELLOLAN");
        if (serverlist_parse_lan(reply.data(), reply.size(), &e) && e.current == 2)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(e.current, 2);
}

TEST_F(ServerDiscovery, TheThreeDocumentsAreWhatTheClientReads) {
    // Another server of this machine describes itself; a silent port and a host name (never
    // looked up) are listed by their addresses.
    ServerOptions o;
    o.server_name = "Second";
    o.map_name = "island";
    o.gamemode = 1;
    Server* second = server_helpers::start_server(o);
    ASSERT_NE(second, nullptr);
    server_start(second);
    std::string second_id = "vsk://127.0.0.1:" + std::to_string(o.port);
    std::string silent_id = "vsk://16777343:" + std::to_string(refused_port());
    start(false, {second_id, silent_id, "vsk://example.com:1"});
    std::string list = fetch(url("/serverlist.json"));
    server_destroy(second);
    std::vector<ServerEntry> rows;
    ASSERT_TRUE(serverlist_parse(list.data(), list.size(), &rows)) << list;
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_STREQ(rows[0].name, "Test server");
    EXPECT_EQ(std::string(rows[0].identifier), "vsk://16777343:" + std::to_string(port_));
    EXPECT_STREQ(rows[0].country, "LAN");
    EXPECT_EQ(rows[0].max, 8);
    EXPECT_EQ(rows[1].identifier, second_id);
    EXPECT_STREQ(rows[1].name, "Second");
    EXPECT_STREQ(rows[1].map, "island");
    EXPECT_STREQ(rows[1].gamemode, "tc");
    EXPECT_EQ(rows[1].current, 0);
    EXPECT_EQ(rows[1].max, 8);
    EXPECT_EQ(rows[2].identifier, silent_id);
    EXPECT_EQ(rows[2].name, silent_id);
    EXPECT_EQ(rows[2].current, -1);
    EXPECT_STREQ(rows[3].identifier, "vsk://example.com:1");
    EXPECT_EQ(rows[3].current, -1);

    std::string version = fetch(url("/kst/version/"));
    EXPECT_EQ(version, "v0.1.5");
    EXPECT_FALSE(version_differs(version.data(), version.size()));

    std::string news = fetch(url("/kst/news/"));
    NewsItem items[NEWS_MAX];
    int n = news_parse(news.data(), news.size(), items, NEWS_MAX);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(std::string(items[0].url), "vsk://127.0.0.1:" + std::to_string(port_));
    const int widths[] = {256, 128, 128};
    for (int i = 0; i < n; i++) {
        EXPECT_NE(items[i].caption[0], 0) << i;
        EXPECT_NE(items[i].pixels, nullptr) << i;
        EXPECT_EQ(items[i].width, widths[i]) << i;
        EXPECT_EQ(items[i].height, 128) << i;
    }
    EXPECT_FLOAT_EQ(items[0].tile_size, 2.0f);
    news_free(items, n);

    int state = 0;
    EXPECT_EQ(fetch(url("/nothing"), &state), "(failed)");
    EXPECT_EQ(state, WEB_FAILED);
    EXPECT_NE(fetch(url("/")).find("Kestrava v0.1.5"), std::string::npos);
}

TEST_F(ServerDiscovery, LoopbackOnlyUnlessHostingALanGame) {
    // 127.0.0.2 is this machine too, but not the address a loopback-only server listens on.
    start();
    EXPECT_TRUE(tcp_connects("127.0.0.1", http_));
    EXPECT_FALSE(tcp_connects("127.0.0.2", http_));
    EXPECT_EQ(ask("127.0.0.2", port_, "HELLO", 300), "(none)");
    server_destroy(server_);
    // Without this, start() would skip its creation loop and go on with the destroyed server.
    server_ = nullptr;

    start(true);
    EXPECT_TRUE(tcp_connects("127.0.0.2", http_));
    EXPECT_EQ(ask("127.0.0.2", port_, "HELLO"), "HI");
    std::string list = fetch(url("/serverlist.json", "127.0.0.2"));
    std::vector<ServerEntry> rows;
    ASSERT_TRUE(serverlist_parse(list.data(), list.size(), &rows)) << list;
    // Named by the address it was reached on, so another machine of the LAN can join it.
    EXPECT_EQ(std::string(rows[0].identifier), "vsk://33554559:" + std::to_string(port_));
}

// kestrava-server as a child process with HTTP on the port below its game port.
class ServerProcess {
public:
    // Starts the program and returns once its HTTP port accepts a connection. If the child exits
    // early or stays silent for 10 seconds, the next of 8 ports is tried; when all fail, pid is
    // left at -1, which the caller has to check.
    explicit ServerProcess(std::vector<std::string> extra) {
        for (int attempt = 0; attempt < 8 && pid < 0; attempt++) {
            port = 20000 + (int)(((unsigned)getpid() * 13u + (unsigned)attempt * 977u) % 30000u);
            std::vector<std::string> args = {KESTRAVA_BINARY_DIR "/server/kestrava-server", "--port",
                                             std::to_string(port), "--news-dir", KESTRAVA_GAME_DIR "/png/news"};
            args.insert(args.end(), extra.begin(), extra.end());
            pid = fork();
            if (pid == 0) {
                std::vector<char*> argv;
                // argv only points into the strings of args, which must stay unchanged until
                // execv; the null entry marks the end of the list.
                for (std::string& a : args)
                    argv.push_back(a.data());
                argv.push_back(nullptr);
                freopen("/dev/null", "w", stderr);
                execv(argv[0], argv.data());
                // Reached only if execv fails. _exit ends the child without running the exit
                // handlers and buffer flushes it inherited from the test process.
                _exit(127);
            }
            // Up once it answers; gone when the ports were taken.
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < end) {
                if (tcp_connects("127.0.0.1", port - 1))
                    return;
                int status;
                // WNOHANG makes this a mere look: it returns the pid only if the child has already
                // ended, and 0 while it is running.
                if (waitpid(pid, &status, WNOHANG) == pid)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            stop();
        }
    }
    ~ServerProcess() { stop(); }
    // Asks the child to end and waits until it has, so no zombie process is left. Setting pid to
    // -1 makes a repeated call do nothing and lets the constructor's loop try again.
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    pid_t pid = -1;
    int port = 0;
};

TEST(ServerProgram, BrowsesPingsAndDiscoversTheLocalServer) {
    // The executable as make run starts it: the whole chain of the browser's data.
    ServerProcess server({"--http", "--title", "Program"});
    ASSERT_GT(server.pid, 0);
    std::string base = "http://127.0.0.1:" + std::to_string(server.port - 1);
    // The client's settings are pointed at the child process before the pinger and the list
    // refresh are started.
    snprintf(settings.serverlist_url, sizeof(settings.serverlist_url), "%s/serverlist.json", base.c_str());
    snprintf(settings.news_url, sizeof(settings.news_url), "%s", base.c_str());
    snprintf(ping_options.discovery_address, sizeof(ping_options.discovery_address), "127.0.0.1");
    // Discovery is narrowed to the one game port of this server, so other servers on the machine
    // do not add rows.
    ping_options.lan_port_first = server.port;
    ping_options.lan_port_count = 1;
    ASSERT_TRUE(ping_init());
    ping_start();
    serverlist_refresh();
    std::string listed = "vsk://16777343:" + std::to_string(server.port);
    // More than a test of a condition: each call also drives the client through serverlist_poll,
    // then judges the result under the list's lock. A ping of 0 or more counts as measured.
    auto ready = [&] {
        serverlist_poll();
        std::lock_guard<std::mutex> guard(server_list_lock);
        int pinged = 0;
        for (const ServerEntry& e : server_list.entries)
            if (e.ping >= 0 && listed == e.identifier)
                pinged++;
        // The list's row and the LAN reply name the same server: one row, measured.
        return news_loaded && version_newest[0] && pinged == 1 && server_list.entries.size() == 1;
    };
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Evaluated once more, so running into the deadline shows up as a failure.
    EXPECT_TRUE(ready());
    EXPECT_FALSE(version_outdated);
    EXPECT_EQ(news_count, 3);
    {
        std::lock_guard<std::mutex> guard(server_list_lock);
        ASSERT_EQ(server_list.entries.size(), 1u);
        EXPECT_STREQ(server_list.entries[0].name, "Program");
        EXPECT_STREQ(server_list.entries[0].country, "LAN");
    }
    ping_stop();
}

// A game server of another program (on a default discovery port, or with 0 on a free one):
// it answers every "HELLOLAN" with its description and counts them.
class StrayServer {
public:
    explicit StrayServer(int port, std::string reply = R"({"name": "Stray", "game_mode": "ctf", "map": "elsewhere",
                                                          "players_current": 5, "players_max": 32})")
        : reply_(std::move(reply)) {
        socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)port);
        bound = bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        socklen_t length = sizeof(a);
        getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &length);
        this->port = ntohs(a.sin_port);
        if (bound)
            thread_ = std::thread([this] { run(); });
    }
    ~StrayServer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        close(socket_);
    }
    bool bound = false;
    int port = 0;
    std::atomic<int> asked{0};

private:
    void run() {
        while (!stop_) {
            pollfd p = {socket_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0)
                continue;
            char data[64];
            sockaddr_in from = {};
            socklen_t length = sizeof(from);
            ssize_t n = recvfrom(socket_, data, sizeof(data), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n == 8 && !memcmp(data, "HELLOLAN", 8)) {
                asked++;
                sendto(socket_, reply_.data(), reply_.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
            }
        }
    }
    const std::string reply_;
    int socket_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(ServerDiscovery, AFloodOfListRequestsAsksTheListedServersOnceASecond) {
    // Each request for the list would otherwise send a datagram to every listed server.
    StrayServer listed(0);
    ASSERT_TRUE(listed.bound);
    start(false, {"vsk://127.0.0.1:" + std::to_string(listed.port)});
    auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < 30; i++) {
        std::string list = fetch(url("/serverlist.json"));
        std::vector<ServerEntry> rows;
        ASSERT_TRUE(serverlist_parse(list.data(), list.size(), &rows)) << list;
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_STREQ(rows[1].name, "Stray");
        EXPECT_EQ(rows[1].current, 5);
    }
    // Once at first and once for each second begun since.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_LE(listed.asked, 2 + (int)seconds);
}

TEST_F(ServerDiscovery, TitlesAndMapsReachTheListsAsUtf8Letters) {
    // Another server answers in code page 437 with a number out of range; ours is named in
    // code page 437 bytes and its map in UTF-8. Every text arrives as its letters.
    StrayServer listed(0, "{\"name\": \"Caf\x82 \xB0\xB1\xB2\", \"map\": \"na\x8Bve\", \"game_mode\": \"ctf\","
                          " \"players_current\": 1e400, \"players_max\": 16}");
    ASSERT_TRUE(listed.bound);
    ServerOptions o;
    o.server_name = "\x8Fgot's \xC9\xCD\xBB";
    o.map_name = "Île ░▒▓ " "0123456789" "0123456789";
    server_ = server_helpers::start_server(o);
    ASSERT_NE(server_, nullptr);
    port_ = o.port;
    server_start(server_);
    std::string reply = ask("127.0.0.1", port_, "HELLOLAN");
    EXPECT_EQ(reply.find("\\u"), std::string::npos) << reply; // letters, not escapes
    ServerEntry e;
    ASSERT_TRUE(serverlist_parse_lan(reply.data(), reply.size(), &e)) << reply;
    EXPECT_STREQ(e.name, "Ågot's ╔═╗");
    EXPECT_STREQ(e.map, "Île ░▒▓ 012345678901"); // 20 characters
    server_destroy(server_);
    server_ = nullptr;

    o = ServerOptions{};
    o.server_name = "\x8Fgot's \xC9\xCD\xBB";
    o.listed = {"vsk://127.0.0.1:" + std::to_string(listed.port)};
    server_ = server_helpers::start_server(o, true);
    ASSERT_NE(server_, nullptr);
    port_ = o.port;
    http_ = o.http_port;
    server_start(server_);
    std::string list = fetch(url("/serverlist.json"));
    EXPECT_EQ(list.find("\xEF\xBF\xBD"), std::string::npos) << list; // no U+FFFD
    std::vector<ServerEntry> rows;
    ASSERT_TRUE(serverlist_parse(list.data(), list.size(), &rows)) << list;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_STREQ(rows[0].name, "Ågot's ╔═╗");
    EXPECT_STREQ(rows[1].name, "Café ░▒▓");
    EXPECT_STREQ(rows[1].map, "naïve");
    EXPECT_EQ(rows[1].max, 16);
}

TEST(ClientDiscovery, ATestsClientFindsOnlyItsOwnServer) {
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    // When the port is taken, whatever holds it plays the stray.
    StrayServer stray(32888);
    client_helpers::Server own({"--title", "Own"});
    ASSERT_GT(own.pid, 0);
    client_helpers::GameFolder game;
    game.discover(own.port);
    client_helpers::RunResult r = client_helpers::run_client(game.path, "", "ALSOFT_DRIVERS=null KESTRAVA_FRAMES=60");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("Found vsk://16777343:" + std::to_string(own.port) + " on the local network: Own"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("on the local network: Stray"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("vsk://16777343:32888"), std::string::npos) << r.output;
}

} // namespace
