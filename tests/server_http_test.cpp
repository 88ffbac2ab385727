// The server's HTTP side under clients that hold connections open: idle sockets, a client
// sending its header a byte at a time, keep-alive clients cycling requests. An honest GET
// must still be answered at once, and the holders are let go of within seconds.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "server.h"
#include "server_helpers.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A blocking TCP connection to 127.0.0.1:port, or -1.
int connect_to(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0)
        return s;
    if (s >= 0)
        close(s);
    return -1;
}

void send_text(int s, const std::string& text) {
    send(s, text.data(), text.size(), MSG_NOSIGNAL);
}

// Reads until the peer closes or the wait ends; false when it ended first.
bool read_to_close(int s, double wait_seconds, std::string* out = nullptr) {
    auto end = Clock::now() + std::chrono::duration<double>(wait_seconds);
    for (;;) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p = {s, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            return false;
        char data[4096];
        ssize_t n = recv(s, data, sizeof(data), 0);
        if (n <= 0)
            return true;
        if (out)
            out->append(data, (size_t)n);
    }
}

// The browser's request; the seconds until the whole answer arrived, or -1 after 5 s.
double timed_get(int port) {
    auto start = Clock::now();
    int s = connect_to(port);
    if (s < 0)
        return -1;
    send_text(s, "GET /kst/version/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    std::string answer;
    bool closed = read_to_close(s, 5, &answer);
    close(s);
    if (!closed || answer.find("200 OK") == std::string::npos || answer.find("v0.1.5") == std::string::npos)
        return -1;
    return seconds_since(start);
}

// Holds a connection open by sending a request header one byte every 300 ms, never ending it.
class SlowHeader {
public:
    explicit SlowHeader(int port) : socket_(connect_to(port)) {
        thread_ = std::thread([this] {
            const std::string header = "GET /kst/version/ HTTP/1.0\r\nX-Padding: ";
            for (size_t i = 0; !stop_; i++) {
                char c = i < header.size() ? header[i] : 'a';
                if (send(socket_, &c, 1, MSG_NOSIGNAL) != 1 || read_to_close(socket_, 0.3)) {
                    cut_ = true;
                    return;
                }
            }
        });
    }
    ~SlowHeader() {
        stop_ = true;
        thread_.join();
        close(socket_);
    }
    bool cut() const { return cut_; }

private:
    int socket_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> cut_{false};
    std::thread thread_;
};

// Keep-alive clients that ask again and again on one connection, pausing between requests,
// and connect anew when the server closes it.
class Cyclers {
public:
    Cyclers(int port, int count) {
        for (int i = 0; i < count; i++)
            threads_.emplace_back([this, port] {
                while (!stop_) {
                    int s = connect_to(port);
                    while (!stop_ && s >= 0) {
                        send_text(s, "GET /kst/version/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
                        // The short answer comes in one piece; a close ends this connection.
                        pollfd p = {s, POLLIN, 0};
                        char data[4096];
                        if (poll(&p, 1, 5000) <= 0 || recv(s, data, sizeof(data), 0) <= 0)
                            break;
                        std::this_thread::sleep_for(std::chrono::milliseconds(700));
                    }
                    if (s >= 0)
                        close(s);
                }
            });
    }
    ~Cyclers() {
        stop_ = true;
        for (std::thread& t : threads_)
            t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

class ServerHttp : public ::testing::Test {
protected:
    void SetUp() override {
        ServerOptions o;
        o.server_name = "Test server";
        o.news_dir = KESTRAVA_GAME_DIR "/png/news";
        server_ = server_helpers::start_server(o, true);
        ASSERT_NE(server_, nullptr);
        http_ = o.http_port;
        server_start(server_);
    }
    void TearDown() override {
        for (int s : idle_)
            close(s);
        server_destroy(server_);
    }
    void open_idle(int count) {
        for (int i = 0; i < count; i++) {
            int s = connect_to(http_);
            ASSERT_GE(s, 0) << i;
            idle_.push_back(s);
        }
    }
    // Honest GETs spread over a few seconds of the attack, each answered within a second.
    void expect_prompt_answers() {
        for (int i = 0; i < 6; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            double t = timed_get(http_);
            EXPECT_GE(t, 0) << "GET " << i << " unanswered after 5 s";
            EXPECT_LT(t, 1.0) << "GET " << i;
        }
    }

    Server* server_ = nullptr;
    int http_ = 0;
    std::vector<int> idle_;
};

TEST_F(ServerHttp, AnHonestGetIsAnsweredWhileIdleAndSlowClientsHoldConnections) {
    ASSERT_GE(timed_get(http_), 0);
    open_idle(100);
    SlowHeader slow(http_);
    expect_prompt_answers();
}

TEST_F(ServerHttp, AnHonestGetIsAnsweredWhileKeepAliveClientsCycle) {
    Cyclers cyclers(http_, 40);
    expect_prompt_answers();
}

TEST_F(ServerHttp, MoreIdleConnectionsThanItKeepsNeverShutOutANewOne) {
    open_idle(400);
    for (int i = 0; i < 3; i++) {
        double t = timed_get(http_);
        EXPECT_GE(t, 0) << i;
        EXPECT_LT(t, 1.0) << i;
    }
}

TEST_F(ServerHttp, IdleAndSlowConnectionsAreClosedWithinSeconds) {
    auto start = Clock::now();
    open_idle(1);
    SlowHeader slow(http_);
    EXPECT_TRUE(read_to_close(idle_[0], 4)) << "an idle connection still open after 4 s";
    double idle_closed = seconds_since(start);
    EXPECT_GT(idle_closed, 0.5);
    while (!slow.cut() && seconds_since(start) < 6)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(slow.cut()) << "a header sent a byte at a time still read after 6 s";
    // A prompt client may ask again on its connection, but not for ever.
    int s = connect_to(http_);
    ASSERT_GE(s, 0);
    int answered = 0;
    for (int i = 0; i < 10; i++) {
        send_text(s, "GET /kst/version/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        pollfd p = {s, POLLIN, 0};
        char data[4096];
        if (poll(&p, 1, 3000) <= 0 || recv(s, data, sizeof(data), 0) <= 0)
            break;
        answered++;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    close(s);
    EXPECT_GE(answered, 1);
    EXPECT_LT(answered, 10);
}

} // namespace
