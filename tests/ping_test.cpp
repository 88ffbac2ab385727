// The ping thread with real UDP sockets on 127.0.0.1: game servers played by the test that
// answer "HELLO" late, never, with garbage or nothing, and LAN servers answering "HELLOLAN".
#include "net/ping.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/network.h"
#include "net/serverlist.h"
#include "network_helpers.h"

namespace {

// Returns a UDP socket bound to loopback and stores its port in host byte order. The caller owns
// the descriptor and has to close it.
int udp_socket(int* port) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t length = sizeof(a);
    // The address was bound with port 0, so the kernel picked a free port; only reading the name
    // back tells which one.
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    *port = ntohs(a.sin_port);
    return s;
}

// A game server's UDP port: answer(index of the datagram, its bytes) gives the reply, or
// nothing to stay silent; delay holds every reply back.
class UdpPeer {
public:
    using Answer = std::function<bool(int index, const std::string& in, std::string* out)>;

    // The socket is bound before the thread starts, so port and identifier() are valid once the
    // constructor returns, and a datagram that comes before the first poll waits in the socket's
    // queue.
    explicit UdpPeer(Answer answer, int delay_ms = 0) : answer_(std::move(answer)), delay_ms_(delay_ms) {
        socket_ = udp_socket(&port);
        int on = 1;
        setsockopt(socket_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
        thread_ = std::thread([this] { run(); });
    }
    // The descriptor is closed only after the join, because run() uses it until it sees stop_.
    // That takes at most one 10 ms poll plus a reply still being delayed.
    ~UdpPeer() {
        stop_ = true;
        thread_.join();
        close(socket_);
    }
    std::string identifier() const { return "vsk://127.0.0.1:" + std::to_string(port); }
    int received() const { return received_; }
    // Returns a copy made under the lock, since run() may append while a test compares.
    std::vector<std::string> datagrams() {
        std::lock_guard<std::mutex> guard(mutex_);
        return datagrams_;
    }

    int port = 0;

private:
    // Datagrams are handled one at a time: a delayed reply also holds up the reading of the next
    // datagram.
    void run() {
        while (!stop_) {
            pollfd p = {socket_, POLLIN, 0};
            // The short timeout is what lets the loop notice stop_ when nothing arrives.
            if (poll(&p, 1, 10) <= 0)
                continue;
            char data[2048];
            sockaddr_in from = {};
            socklen_t length = sizeof(from);
            ssize_t n = recvfrom(socket_, data, sizeof(data), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 0)
                continue;
            // Built from the received length, so a NUL inside the datagram or an empty datagram is
            // recorded as it came.
            std::string in(data, (size_t)n), out;
            {
                // The lock covers only the append; answer_ and the delay run without it, so
                // datagrams() is not blocked meanwhile.
                std::lock_guard<std::mutex> guard(mutex_);
                datagrams_.push_back(in);
            }
            // The first datagram has index 0. Counting happens before the reply goes out, so a
            // client that has its answer is already included in received().
            int index = received_++;
            if (!answer_(index, in, &out))
                continue;
            if (delay_ms_) {
                // Counted from the datagram's arrival, not from when this thread got to it.
                timespec at;
                if (ioctl(socket_, SIOCGSTAMPNS, &at) != 0)
                    clock_gettime(CLOCK_REALTIME, &at);
                // Adds the delay and carries whole seconds: 980000000 ns plus 50 ms gives
                // 1030000000, which becomes one more second and 30000000 ns.
                at.tv_nsec += (long)delay_ms_ * 1000000L;
                at.tv_sec += at.tv_nsec / 1000000000L;
                at.tv_nsec %= 1000000000L;
                // The deadline is absolute, so sleeping again after a signal does not lengthen the
                // delay. clock_nanosleep returns the error code itself instead of setting errno.
                while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) == EINTR) {
                }
            }
            // An empty out still sends a datagram of zero bytes, which is different from answer_
            // returning false.
            sendto(socket_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }

    Answer answer_;
    int delay_ms_;
    int socket_ = -1;
    // Atomic because run() writes it while the test thread reads it; stop_ goes the other way. The
    // vector of datagrams needs the mutex instead.
    std::atomic<int> received_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> datagrams_;
    std::thread thread_;
};

// Polls done about every 2 ms on the calling thread and checks once more after the deadline, so a
// condition met during the last sleep still counts. Callers must not hold server_list_lock when
// done takes it, as ping_of does.
bool wait_for(const std::function<bool()>& done, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

constexpr int NOT_LISTED = INT32_MIN;

int ping_of(const std::string& identifier) {
    std::lock_guard<std::mutex> guard(server_list_lock);
    for (const ServerEntry& e : server_list.entries)
        if (identifier == e.identifier)
            return e.ping;
    return NOT_LISTED;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// The ping thread for one test, discovery aimed at a port of the test's own.
class PingTest : public ::testing::Test {
protected:
    void start(int lan_port, float retry_seconds = 2, float lan_wait = 0.2f) {
        snprintf(ping_options.discovery_address, sizeof(ping_options.discovery_address), "127.0.0.1");
        ping_options.lan_port_first = lan_port;
        ping_options.lan_port_count = 1;
        ping_options.lan_wait_seconds = lan_wait;
        ping_options.retry_seconds = retry_seconds;
        ASSERT_TRUE(ping_init());
        ping_start();
    }
    void SetUp() override { ping_options = PingOptions{}; }
    void list(const std::vector<std::string>& identifiers) {
        std::lock_guard<std::mutex> guard(server_list_lock);
        server_list.entries.clear();
        for (const std::string& id : identifiers) {
            ServerEntry e = {};
            e.ping = -1;
            snprintf(e.identifier, sizeof(e.identifier), "%s", id.c_str());
            snprintf(e.name, sizeof(e.name), "%s", id.c_str());
            server_list.entries.push_back(e);
        }
    }
    void TearDown() override {
        ping_stop();
        ping_options = PingOptions{};
        std::lock_guard<std::mutex> guard(server_list_lock);
        server_list.entries.clear();
    }
    // Discovery goes to a port nobody answers on unless a test listens there.
    int quiet_port() {
        if (quiet_ < 0)
            quiet_ = udp_socket(&quiet_port_);
        return quiet_port_;
    }
    ~PingTest() override {
        if (quiet_ >= 0)
            close(quiet_);
    }
    LogCapture log;

private:
    int quiet_ = -1;
    int quiet_port_ = 0;
};

auto hi = [](int, const std::string&, std::string* out) {
    *out = "HI";
    return true;
};

TEST_F(PingTest, PingIsTheRoundTripHoweverLongTheClientRuns) {
    // A clock kept in single-precision seconds counts in steps of 8 ms after a day and of
    // a quarter of a second after a month.
    for (double uptime : {0.0, 86400.0, 30 * 86400.0}) {
        ping_options.clock_offset_seconds = uptime;
        UdpPeer server(hi, 50);
        start(quiet_port());
        list({server.identifier()});
        ASSERT_TRUE(ping_server(server.identifier().c_str()));
        ASSERT_TRUE(wait_for([&] { return ping_of(server.identifier()) >= 0; }, 5)) << uptime;
        int ping = ping_of(server.identifier());
        EXPECT_GE(ping, 50) << uptime;
        EXPECT_LE(ping, 80) << uptime;
        EXPECT_EQ(server.datagrams(), std::vector<std::string>{"HELLO"});
        EXPECT_EQ(count(log.text(), "Ping timeout"), 0u);
        ping_stop();
    }
}

TEST_F(PingTest, LostFirstHelloShowsTheSecondExchangeOnly) {
    UdpPeer server([](int index, const std::string&, std::string* out) {
        *out = "HI";
        // Only the datagram with index 0 goes unanswered, so the retry gets the first reply.
        return index > 0;
    });
    start(quiet_port(), 0.4f);
    list({server.identifier()});
    ASSERT_TRUE(ping_server(server.identifier().c_str()));
    ASSERT_TRUE(wait_for([&] { return ping_of(server.identifier()) >= 0; }, 5));
    // The retry comes after 0.4 s. A time counted from the first HELLO would be at least 400 ms,
    // so staying below 300 shows that the second send is the starting point.
    EXPECT_LT(ping_of(server.identifier()), 300);
    EXPECT_EQ(server.received(), 2);
    EXPECT_EQ(count(log.text(), "Ping timeout on " + server.identifier() + ", retrying"), 1u);
}

TEST_F(PingTest, RepliesByTheComparisonRule) {
    // How many "HELLO"s a server gets and how many warnings it causes tell whether a reply
    // completed the ping, counted as an attempt or ended it.
    const float retry = 0.3f;
    const struct {
        const char* what;
        std::string reply;
        bool measured;
        int hellos;
        size_t warnings;
    } cases[] = {
        {"HI", "HI", true, 1, 0},
        {"HI with its NUL", std::string("HI\0", 3), true, 1, 0},
        {"HI, NUL and more", std::string("HI\0xyz", 6), true, 1, 0},
        {"lower case", "hi", false, 2, 1},
        {"HIX", "HIX", false, 2, 1},
        {"a lone H", "H", false, 2, 1},
        {"512 bytes", std::string(512, 'x'), false, 2, 1},
        {"1500 bytes", std::string(1500, 'H'), false, 2, 1},
        {"empty", "", false, 1, 0},
    };
    start(quiet_port(), retry);
    for (const auto& c : cases) {
        std::string reply = c.reply;
        UdpPeer server([reply](int, const std::string&, std::string* out) {
            *out = reply;
            return true;
        });
        list({server.identifier()});
        size_t warnings_before = count(log.text(), "Ping timeout on " + server.identifier());
        ASSERT_TRUE(ping_server(server.identifier().c_str()));
        // A reply that completes the ping ends the asking. On a loaded machine the answer can
        // come after a retry has left, so a measured server is held to no "HELLO" after it.
        int hellos = c.hellos;
        if (c.measured) {
            EXPECT_TRUE(wait_for([&] { return ping_of(server.identifier()) >= 0; }, 5)) << c.what;
            hellos = std::max(hellos, server.received());
        }
        // Long enough for every retry the entry could still get.
        std::this_thread::sleep_for(std::chrono::duration<double>(retry * 6));
        EXPECT_EQ(ping_of(server.identifier()) >= 0, c.measured) << c.what;
        EXPECT_EQ(server.received(), hellos) << c.what;
        EXPECT_EQ(count(log.text(), "Ping timeout on " + server.identifier()) - warnings_before, c.warnings) << c.what;
    }
}

TEST_F(PingTest, SilentServerIsAskedFourTimesAndThenHasNoAnswer) {
    UdpPeer server([](int, const std::string&, std::string*) { return false; });
    start(quiet_port(), 0.2f);
    list({server.identifier()});
    ASSERT_TRUE(ping_server(server.identifier().c_str()));
    ASSERT_TRUE(wait_for([&] { return server.received() == 4; }, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(server.received(), 4);
    // The browser shows "no answer" instead of a ping still being measured.
    EXPECT_TRUE(wait_for([&] { return ping_of(server.identifier()) == PING_NO_ANSWER; }, 5));
    EXPECT_EQ(count(log.text(), "WARN"), 3u) << log.text();
    EXPECT_EQ(count(log.text(), "Ping timeout on " + server.identifier() + ", retrying"), 3u);
}

TEST_F(PingTest, RepliesFromOtherAddressesAreIgnored) {
    int port = 0, other_port = 0;
    int server = udp_socket(&port);
    int other = udp_socket(&other_port);
    std::string id = "vsk://127.0.0.1:" + std::to_string(port);
    // A retry time of 5 s keeps a second HELLO from interfering during the 100 ms pause below.
    start(quiet_port(), 5);
    list({id});
    ASSERT_TRUE(ping_server(id.c_str()));
    char hello[16];
    sockaddr_in client = {};
    socklen_t length = sizeof(client);
    // Blocks until the HELLO arrives: five bytes, without a NUL. It also yields the client address
    // both sockets reply to.
    ASSERT_EQ(recvfrom(server, hello, sizeof(hello), 0, reinterpret_cast<sockaddr*>(&client), &length), 5);
    // "HI" from another port of the same host is nobody's answer.
    sendto(other, "HI", 2, 0, reinterpret_cast<sockaddr*>(&client), length);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ping_of(id), -1);
    // The same bytes from the address that was asked do complete the ping, so the stray reply
    // neither measured nor ended it.
    sendto(server, "HI", 2, 0, reinterpret_cast<sockaddr*>(&client), length);
    EXPECT_TRUE(wait_for([&] { return ping_of(id) >= 0; }, 5));
    close(server);
    close(other);
}

TEST_F(PingTest, IdentifiersThatDoNotParseAreNotPinged) {
    start(quiet_port());
    // A missing port is accepted, but port 0, ports above 65535, an empty or zero host and a
    // number too large for 32 bits are refused.
    const struct {
        const char* identifier;
        bool pinged;
    } cases[] = {
        {"vsk://16777343:32887", true}, {"vsk://127.0.0.1:32887", true}, {"vsk://127.0.0.1", true},
        {"no address", false},          {"", false},                     {"vsk://127.0.0.1:0", false},
        {"vsk://127.0.0.1:70000", false}, {"vsk://0", false},             {"vsk://:32887", false},
        {"vsk://99999999999:1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ping_server(c.identifier), c.pinged) << c.identifier;
}

TEST_F(PingTest, QueueingSendsNothingFromTheCallersThread) {
    UdpPeer server(hi);
    ping_options.retry_seconds = 30;
    ASSERT_TRUE(ping_init());
    list({server.identifier()});
    ASSERT_TRUE(ping_server(server.identifier().c_str()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server.received(), 0) << "the caller sent a datagram";
    start(quiet_port(), 30);
    EXPECT_TRUE(wait_for([&] { return ping_of(server.identifier()) >= 0; }, 5));
    EXPECT_EQ(server.received(), 1);
}

// Silent servers that note when each "HELLO" arrived (the kernel's time of arrival).
class Listeners {
public:
    explicit Listeners(int n) {
        for (int i = 0; i < n; i++) {
            int port = 0;
            sockets_.push_back(udp_socket(&port));
            identifiers.push_back("vsk://127.0.0.1:" + std::to_string(port));
        }
        arrivals_.assign((size_t)n, -1);
        thread_ = std::thread([this] { run(); });
    }
    ~Listeners() {
        stop_ = true;
        thread_.join();
        for (int s : sockets_)
            close(s);
    }
    // Seconds on CLOCK_REALTIME, or -1 while nothing arrived.
    std::vector<double> arrivals() {
        std::lock_guard<std::mutex> guard(mutex_);
        return arrivals_;
    }
    int received() {
        std::lock_guard<std::mutex> guard(mutex_);
        return received_;
    }
    std::vector<std::string> identifiers;

private:
    void run() {
        std::vector<pollfd> polls;
        for (int s : sockets_)
            polls.push_back(pollfd{s, POLLIN, 0});
        while (!stop_) {
            if (poll(polls.data(), polls.size(), 10) <= 0)
                continue;
            for (size_t i = 0; i < polls.size(); i++) {
                if (!(polls[i].revents & POLLIN))
                    continue;
                char data[64];
                if (recv(sockets_[i], data, sizeof(data), MSG_DONTWAIT) < 0)
                    continue;
                timespec at;
                if (ioctl(sockets_[i], SIOCGSTAMPNS, &at) != 0)
                    clock_gettime(CLOCK_REALTIME, &at);
                std::lock_guard<std::mutex> guard(mutex_);
                received_++;
                if (arrivals_[i] < 0)
                    arrivals_[i] = (double)at.tv_sec + (double)at.tv_nsec * 1e-9;
            }
        }
    }

    std::vector<int> sockets_;
    std::vector<double> arrivals_;
    int received_ = 0;
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(PingTest, PingsLeaveAtAPacedRateInListOrder) {
    // A long list queues every ping at once; they leave at most sends_per_second a second,
    // in bursts of at most send_burst, the list's first rows first.
    const int rows = 300;
    ping_options.sends_per_second = 200;
    ping_options.send_burst = 10;
    Listeners servers(rows);
    start(quiet_port(), 30);
    list(servers.identifiers);
    for (const std::string& id : servers.identifiers)
        ASSERT_TRUE(ping_server(id.c_str()));
    // Every row heard from (a retry to a slow row counts in received() too).
    ASSERT_TRUE(wait_for([&] {
        const std::vector<double> a = servers.arrivals();
        return std::all_of(a.begin(), a.end(), [](double t) { return t >= 0; });
    }, 20)) << servers.received();
    std::vector<double> at = servers.arrivals();
    // Within any tenth of a second at most one burst and what the rate adds; twice that,
    // because on a loaded machine a send delayed after its turn was taken lands among the
    // next ones. Unpaced, all 300 leave within a few milliseconds.
    for (int i = 0; i < rows; i++) {
        int within = 0;
        for (int j = i; j < rows; j++)
            within += at[j] - at[i] < 0.1 ? 1 : 0;
        ASSERT_LE(within, 2 * (10 + 20)) << "row " << i;
    }
    for (int i = 1; i < rows; i++)
        // Two sends of one burst may be read by the listener a moment apart, in either order.
        EXPECT_LE(at[i - 1], at[i] + 0.002) << "row " << i << " was pinged before row " << i - 1;
    EXPECT_GE(at[rows - 1] - at[0], (rows - 10) / 200.0 * 0.9);
}

TEST_F(PingTest, ClearsWhileTheThreadTakesRequestsLeaveItWorking) {
    // A clear between the thread's count of the queue and its takes must not leave it
    // waiting for requests it counted.
    start(quiet_port(), 30);
    for (int attempt = 0; attempt < 5; attempt++) {
        for (int round = 0; round < 200; round++) {
            for (int i = 0; i < 2000; i++)
                ping_server(("vsk://127.0.0.1:" + std::to_string(40000 + i)).c_str());
            ping_clear();
        }
        UdpPeer server(hi);
        list({server.identifier()});
        ASSERT_TRUE(ping_server(server.identifier().c_str()));
        ASSERT_TRUE(wait_for([&] { return ping_of(server.identifier()) >= 0; }, 5)) << attempt;
    }
}

TEST(PingAddress, NumericIdentifiersAndLanIdentifiers) {
    // A numeric host is the IPv4 address in network byte order read as a little-endian integer:
    // 83994816 is 0x0501A8C0, whose bytes in memory are C0 A8 01 05, or 192.168.1.5. Without a
    // port, 32887 is used.
    const struct {
        const char* identifier;
        const char* host;
        int port;
    } cases[] = {
        {"vsk://16777343:32887", "127.0.0.1", 32887},
        {"vsk://83994816:32887", "192.168.1.5", 32887},
        {"vsk://127.0.0.1:1", "127.0.0.1", 1},
        {"vsk://16777343", "127.0.0.1", 32887},
        {"vsk://example.com:32887", nullptr, 0},
        {"vsk://0:32887", nullptr, 0},
        {"vsk://127.0.0.1:65536", nullptr, 0},
    };
    for (const auto& c : cases) {
        uint32_t host = 0;
        uint16_t port = 0;
        bool ok = ping_parse_numeric(c.identifier, &host, &port);
        // Stops the test on a mismatch, so past the check below c.host is not null.
        ASSERT_EQ(ok, c.host != nullptr) << c.identifier;
        if (!ok)
            continue;
        char text[INET_ADDRSTRLEN];
        // The parsed host is already in network byte order and goes into in_addr unswapped; the
        // port is in host order.
        in_addr a = {host};
        EXPECT_STREQ(inet_ntop(AF_INET, &a, text, sizeof(text)), c.host) << c.identifier;
        EXPECT_EQ(port, c.port) << c.identifier;
    }

    in_addr lan;
    inet_pton(AF_INET, "192.168.1.5", &lan);
    char id[32];
    ping_lan_identifier(lan.s_addr, 32887, id, sizeof(id));
    EXPECT_STREQ(id, "vsk://83994816:32887");
    // Joining it connects to the same address.
    char host[NETWORK_HOST_LENGTH + 1];
    int port = 0;
    ASSERT_TRUE(network_parse_address(id, host, &port));
    EXPECT_STREQ(host, "192.168.1.5");
    EXPECT_EQ(port, 32887);

    static const uint8_t replies[][4] = {{'H', 'I', 0, 0}};
    // The length decides how much of the array counts: "HI" matches with or without the NULs after
    // it, while one byte or none is too short.
    EXPECT_TRUE(ping_reply_matches(replies[0], 2));
    EXPECT_TRUE(ping_reply_matches(replies[0], 3));
    EXPECT_TRUE(ping_reply_matches(replies[0], 4));
    EXPECT_FALSE(ping_reply_matches(replies[0], 1));
    EXPECT_FALSE(ping_reply_matches(replies[0], 0));
}

TEST_F(PingTest, LanServersAnswerTheBroadcastAndAreListed) {
    // Written as servers of this game write it: code page 437, "Källare ╔═╗" and "högar".
    const std::string reply = "{\"name\": \"K\x84llare \xC9\xCD\xBB\", \"game_mode\": \"ctf\", \"map\": \"h\x94gar\","
                              " \"players_current\": 3, \"players_max\": 12}";
    UdpPeer lan([&](int, const std::string& in, std::string* out) {
        *out = reply;
        return in == "HELLOLAN";
    });
    list({});
    start(lan.port);
    std::string id = "vsk://16777343:" + std::to_string(lan.port);
    ASSERT_TRUE(wait_for([&] { return ping_of(id) >= 0; }, 5));
    EXPECT_EQ(lan.datagrams(), std::vector<std::string>{"HELLOLAN"});
    EXPECT_EQ(count(log.text(), "Found " + id + " on the local network: Källare ╔═╗"), 1u) << log.text();
    std::lock_guard<std::mutex> guard(server_list_lock);
    ASSERT_EQ(server_list.entries.size(), 1u);
    const ServerEntry& e = server_list.entries[0];
    EXPECT_STREQ(e.name, "Källare ╔═╗");
    EXPECT_STREQ(e.gamemode, "ctf");
    EXPECT_STREQ(e.map, "högar");
    EXPECT_EQ(e.current, 3);
    EXPECT_EQ(e.max, 12);
    EXPECT_STREQ(e.country, "LAN");
    EXPECT_LT(e.ping, 1000);
}

TEST_F(PingTest, LanFloodsStayBounded) {
    // One row per sender address, at most SERVERLIST_LAN_MAX rows, whatever arrives.
    int lan_port = 0;
    int lan_listener = udp_socket(&lan_port);
    list({});
    start(lan_port, 2, 120);
    char hello[16];
    sockaddr_in client = {};
    socklen_t length = sizeof(client);
    ASSERT_EQ(recvfrom(lan_listener, hello, sizeof(hello), 0, reinterpret_cast<sockaddr*>(&client), &length), 8);
    auto rows = [] {
        std::lock_guard<std::mutex> guard(server_list_lock);
        return server_list.entries.size();
    };
    const std::string reply = R"({"name": "flood", "players_current": 1, "players_max": 2})";
    for (int i = 0; i < 3; i++)
        sendto(lan_listener, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&client), length);
    for (const char* junk : {"", "{", "[]", "HI"})
        sendto(lan_listener, junk, strlen(junk), 0, reinterpret_cast<sockaddr*>(&client), length);
    ASSERT_TRUE(wait_for([&] { return rows() == 1; }, 5));
    // A port that was not asked is no server, whatever it sends.
    int stray_port = 0;
    int stray = udp_socket(&stray_port);
    sendto(stray, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&client), length);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(rows(), 1u);
    close(stray);

    // Servers answer from the port asked, each on an address of its own.
    std::vector<int> senders;
    for (int i = 0; i < 300; i++) {
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + (uint32_t)i);
        a.sin_port = htons((uint16_t)lan_port);
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0) << strerror(errno);
        senders.push_back(s);
    }
    // In batches the receive buffer holds whole; the thread reads one reply a round.
    for (size_t i = 0; i < senders.size(); i++) {
        sendto(senders[i], reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&client), length);
        if (i % 20 == 19 || i + 1 == senders.size()) {
            size_t expected = std::min<size_t>(i + 2, SERVERLIST_LAN_MAX);
            ASSERT_TRUE(wait_for([&] { return rows() >= expected; }, 10)) << rows() << " rows after " << i + 1;
        }
    }
    for (int i = 0; i < 10000; i++)
        sendto(senders[0], reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&client), length);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(rows(), (size_t)SERVERLIST_LAN_MAX);
    for (int s : senders)
        close(s);
    close(lan_listener);
}

// Voluntary context switches of every thread of the process: a thread that wakes every
// millisecond adds about one each time, a blocked one none.
long context_switches() {
    long total = 0;
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* d = readdir(tasks)) {
        // Skips "." and ".."; the other entries are thread ids. If a thread ends before its status
        // file is opened, no line is read and it adds nothing.
        if (d->d_name[0] == '.')
            continue;
        std::ifstream status(std::string("/proc/self/task/") + d->d_name + "/status");
        std::string line;
        // The name has to start the line, which leaves out "nonvoluntary_ctxt_switches:". It is 24
        // characters long, and stol skips the blank space before the number.
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::stol(line.substr(24));
    }
    closedir(tasks);
    return total;
}

TEST_F(PingTest, IdleThreadBlocksAndStopsPromptly) {
    start(quiet_port(), 2, 0.1f);
    // Lets the 0.1 s LAN wait run out, so the thread has nothing left to time.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Measured before the peer exists, because its 10 ms poll would add about 50 switches in the
    // half second. A ping thread waking every millisecond would add about 500; the limit of 20
    // leaves room for the test's own sleep.
    long before = context_switches();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LT(context_switches() - before, 20);

    // A request wakes it; it measures and goes back to sleep; stopping joins it.
    UdpPeer server(hi);
    list({server.identifier()});
    ASSERT_TRUE(ping_server(server.identifier().c_str()));
    ASSERT_TRUE(wait_for([&] { return ping_of(server.identifier()) >= 0; }, 5));
    auto start_stop = std::chrono::steady_clock::now();
    // TearDown calls ping_stop again, so a second call on a stopped thread has to be harmless.
    ping_stop();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start_stop).count(), 2.0);
}

} // namespace
