// The server browser's documents, served over HTTP with cpp-httplib on a thread of its own:
// /serverlist.json (this server with its real player count, and the servers given with
// --list as they describe themselves), /kst/version/ and /kst/news/ (tiles with the pictures
// of kestrava-assets), and a small page at / that the news and the update dialog link to.
// Each connection has a thread of its own and deadlines, and the oldest idle one gives way
// when too many are open, so clients that hold sockets never keep an honest request waiting.
#include <arpa/inet.h>
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/cp437.h"
#include "core/log.h"
#include "net/network.h"
#include "discovery.h"
#include "http.h"

namespace {

using Clock = std::chrono::steady_clock;

// What a connection may take of the server, so that idle or slow clients never hold the
// threads an honest request needs: the first byte of a request within 1 s, the whole request
// within 2 s of the wait for it, the answer out within 5 s, and a few requests per connection.
constexpr auto REQUEST_WAIT = std::chrono::milliseconds(1000);
constexpr auto REQUEST_TIME = std::chrono::milliseconds(2000);
constexpr auto RESPONSE_TIME = std::chrono::milliseconds(5000);
constexpr int REQUESTS_PER_CONNECTION = 3;
// Past this many connections the oldest one not being answered is dropped for a new one;
// past twice as many a new one is closed at once.
constexpr size_t CONNECTIONS = 128;
// Waits end in slices this long to notice a stop or a drop.
constexpr int SLICE_MS = 50;

thread_local bool refusing = false;
class Connection;
thread_local Connection* serving = nullptr; // the connection of this thread

// One connection, read and written with the deadlines above on non-blocking calls.
class Connection : public httplib::Stream {
public:
    Connection(int sock, const std::atomic<socket_t>& listening) : sock_(sock), listening_(listening) {}

    // False when no request begins in time (or the server stops, or drops this connection).
    bool next_request() {
        answering = false;
        writing_ = false;
        auto now = Clock::now();
        read_until_ = now + REQUEST_TIME;
        return begin_ < end_ || wait(POLLIN, now + REQUEST_WAIT);
    }
    bool is_readable() const override { return begin_ < end_ || wait(POLLIN, read_until_); }
    bool is_writable() const override { return wait(POLLOUT, write_until()); }
    ssize_t read(char* ptr, size_t size) override {
        while (begin_ == end_) {
            if (!wait(POLLIN, read_until_))
                return -1;
            ssize_t n = recv(sock_, buffer_, sizeof(buffer_), MSG_DONTWAIT);
            if (n == 0)
                return 0;
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return -1;
            if (n > 0) {
                begin_ = 0;
                end_ = (size_t)n;
            }
        }
        size_t n = std::min(size, end_ - begin_);
        memcpy(ptr, buffer_ + begin_, n);
        begin_ += n;
        return (ssize_t)n;
    }
    ssize_t write(const char* ptr, size_t size) override {
        for (;;) {
            if (!wait(POLLOUT, write_until()))
                return -1;
            ssize_t n = send(sock_, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n >= 0)
                return n;
            if (errno != EAGAIN && errno != EINTR)
                return -1;
        }
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(getsockname, ip, port); }
    socket_t socket() const override { return sock_; }

    std::atomic<bool> answering{false}; // its request is read: it is never dropped then
    std::atomic<bool> dropped{false};

private:
    // The answer's time runs from its first byte.
    Clock::time_point write_until() const {
        if (!writing_) {
            writing_ = true;
            write_until_ = Clock::now() + RESPONSE_TIME;
        }
        return write_until_;
    }
    bool wait(short events, Clock::time_point until) const {
        for (;;) {
            if (dropped || listening_ == INVALID_SOCKET)
                return false;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p = {sock_, events, 0};
            int n = poll(&p, 1, (int)std::min<long long>(left, SLICE_MS));
            if (n > 0)
                return true; // an error or a hang-up too: the call that follows reports it
            if (n < 0 && errno != EINTR)
                return false;
        }
    }
    void address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
        sockaddr_in a = {};
        socklen_t length = sizeof(a);
        char text[INET_ADDRSTRLEN] = "";
        if (get(sock_, reinterpret_cast<sockaddr*>(&a), &length) == 0 && a.sin_family == AF_INET)
            inet_ntop(AF_INET, &a.sin_addr, text, sizeof(text));
        ip = text;
        port = ntohs(a.sin_port);
    }

    int sock_;
    const std::atomic<socket_t>& listening_;
    Clock::time_point read_until_{};
    mutable Clock::time_point write_until_{};
    mutable bool writing_ = false;
    char buffer_[4096];
    size_t begin_ = 0;
    size_t end_ = 0;
};

// cpp-httplib's server with each connection on its own deadlines (its own keeps a thread
// for as long as a client dribbles bytes) and the oldest waiting connection dropped when
// too many are open.
class GuardedServer : public httplib::Server {
public:
    // The library listens with a backlog of 5: a burst of connections would have the rest
    // of them wait out the client's SYN retry (a second) before being accepted.
    void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }

private:
    bool process_and_close_socket(socket_t sock) override {
        if (!refusing) {
            Connection c(sock, svr_sock_);
            serving = &c;
            admit(&c);
            for (int i = 0; i < REQUESTS_PER_CONNECTION && c.next_request(); i++) {
                bool closed = false;
                if (!process_request(c, i + 1 == REQUESTS_PER_CONNECTION, closed, nullptr) || closed)
                    break;
            }
            std::lock_guard<std::mutex> guard(mutex_);
            open_.erase(std::find(open_.begin(), open_.end(), &c));
            serving = nullptr;
        }
        shutdown(sock, SHUT_RDWR);
        close(sock);
        return true;
    }
    void admit(Connection* c) {
        std::lock_guard<std::mutex> guard(mutex_);
        open_.push_back(c);
        if (open_.size() <= CONNECTIONS)
            return;
        for (Connection* o : open_)
            if (!o->dropped && !o->answering) {
                // Its socket stays open until it leaves the list: the shutdown wakes its wait.
                o->dropped = true;
                shutdown(o->socket(), SHUT_RDWR);
                return;
            }
    }

    std::mutex mutex_;
    std::vector<Connection*> open_; // oldest first
};

// A thread for each connection, up to a cap; past it, unless a thread ends within a moment,
// a connection is closed on the accepting thread. Nothing waits in a queue behind a slow client.
class ConnectionThreads : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override {
        if (start(fn))
            return;
        refusing = true;
        fn();
        refusing = false;
    }
    void shutdown() override {
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->done.wait(lock, [this] { return state_->running == 0; });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable done; // a thread ended
        size_t running = 0;
    };

    bool start(const std::function<void()>& fn) {
        std::unique_lock<std::mutex> lock(state_->mutex);
        // Dropped connections are on their way out: a moment's wait usually frees a thread.
        if (!state_->done.wait_for(lock, std::chrono::milliseconds(200),
                                   [this] { return state_->running < 2 * CONNECTIONS; }))
            return false;
        try {
            // The thread keeps the state alive: the queue may be gone once the count is 0. The
            // task is copied, so that it is still there to refuse with when no thread starts.
            std::thread([state = state_, task = fn]() mutable {
                task();
                task = nullptr;
                std::lock_guard<std::mutex> guard(state->mutex);
                state->running--;
                state->done.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            return false;
        }
        state_->running++;
        return true;
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace

struct ServerHttp {
    GuardedServer server;
    std::thread thread;
    std::string images[3]; // base64 PNG of each tile; empty when the file is missing
    std::mutex listed_mutex;
    std::vector<nlohmann::json> listed_rows;
    Clock::time_point listed_at{};
};

namespace {

using nlohmann::json;

constexpr const char* VERSION = "v" KESTRAVA_VERSION;

struct NewsTile {
    const char* file;
    const char* caption;
    float tile_size;
    int32_t color; // red in the low byte
};

const NewsTile tiles[] = {
    {"join.png", "Join this server", 2.0f, 0x00FFFF},
    {"lan.png", "Host a LAN", 1.0f, 0xFFFFFF},
    {"version.png", "Kestrava", 1.0f, 0x80FF80},
};
static_assert(sizeof(tiles) / sizeof(tiles[0]) == sizeof(ServerHttp::images) / sizeof(std::string));

std::string base64(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t v = 0;
        for (size_t k = 0; k < 3; k++)
            v = (v << 8) | (k < n ? (uint8_t)bytes[i + k] : 0);
        for (size_t k = 0; k < 4; k++)
            out += k <= n ? alphabet[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The host part the client reached us on, so the links work from another machine of a LAN.
std::string reached_host(const httplib::Request& req) {
    in_addr a;
    if (inet_pton(AF_INET, req.local_addr.c_str(), &a) == 1 && a.s_addr != 0)
        return req.local_addr;
    return "127.0.0.1";
}

std::string self_identifier(const Server* s, const std::string& host) {
    in_addr a;
    inet_pton(AF_INET, host.c_str(), &a);
    // The list names servers by number: the host's bytes read as one little-endian value.
    return "vsk://" + std::to_string(a.s_addr) + ":" + std::to_string(s->options.port);
}

// The servers given with --list, each asked with "HELLOLAN" on its game port; one that does
// not answer within the wait (or is named by a host name, which is not looked up) is listed
// by its address alone, with players "-".
std::vector<json> describe_listed(const std::vector<std::string>& listed) {
    std::vector<json> rows;
    std::vector<sockaddr_in> addresses;
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    for (const std::string& id : listed) {
        rows.push_back({{"name", discovery_text(id.c_str(), 31)},
                        {"identifier", discovery_text(id.c_str(), 63)},
                        {"players_current", -1},
                        {"players_max", 0}, {"map", ""}, {"game_mode", ""}, {"country", ""}});
        sockaddr_in a = {};
        char host[NETWORK_HOST_LENGTH + 1];
        int port = 0;
        if (network_parse_address(id.c_str(), host, &port) && port > 0 && port < 65536 &&
            inet_pton(AF_INET, host, &a.sin_addr) == 1 && a.sin_addr.s_addr != 0) {
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)port);
            if (sock >= 0)
                sendto(sock, "HELLOLAN", 8, 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        }
        addresses.push_back(a);
    }
    size_t answered = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (sock >= 0 && answered < listed.size()) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd p = {sock, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            break;
        char data[512];
        sockaddr_in from = {};
        socklen_t length = sizeof(from);
        ssize_t n = recvfrom(sock, data, sizeof(data), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n <= 0)
            continue;
        // Another server's reply may be in code page 437: its strings become UTF-8 here, once.
        json reply = json::parse(json_repair(data, (size_t)n), nullptr, false);
        if (!reply.is_object())
            continue;
        for (size_t i = 0; i < addresses.size(); i++) {
            if (addresses[i].sin_addr.s_addr != from.sin_addr.s_addr || addresses[i].sin_port != from.sin_port)
                continue;
            for (const char* text : {"name", "map", "game_mode"})
                if (reply.contains(text) && reply[text].is_string())
                    rows[i][text] = reply[text];
            for (const char* number : {"players_current", "players_max"})
                if (reply.contains(number) && reply[number].is_number_integer())
                    rows[i][number] = reply[number];
            answered++;
        }
    }
    if (sock >= 0)
        close(sock);
    return rows;
}

// The listed servers as last asked, asked again at most once a second: a flood of GETs must
// not become a flood of datagrams at them. Requests meanwhile wait for the answer in hand.
std::vector<json> listed_rows(Server* s) {
    ServerHttp* h = s->http;
    std::lock_guard<std::mutex> guard(h->listed_mutex);
    auto now = Clock::now();
    if (h->listed_at == Clock::time_point{} || now - h->listed_at >= std::chrono::seconds(1)) {
        h->listed_rows = describe_listed(s->options.listed);
        h->listed_at = Clock::now();
    }
    return h->listed_rows;
}

std::string server_list(Server* s, const httplib::Request& req) {
    std::string host = reached_host(req);
    json self = json::parse(discovery_describe(s));
    self["identifier"] = self_identifier(s, host);
    self["country"] = "LAN";
    json list = json::array({self});
    for (json& row : listed_rows(s))
        list.push_back(row);
    return list.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string news(Server* s, const httplib::Request& req) {
    std::string host = reached_host(req);
    std::string page = "http://" + host + ":" + std::to_string(s->options.http_port) + "/";
    const std::string urls[] = {"vsk://" + host + ":" + std::to_string(s->options.port), page + "#lan", page};
    json items = json::array();
    for (size_t i = 0; i < std::size(tiles); i++) {
        json item = {{"caption", tiles[i].caption},
                     {"url", urls[i]},
                     {"tilesize", tiles[i].tile_size},
                     {"color", tiles[i].color}};
        if (!s->http->images[i].empty())
            item["image"] = s->http->images[i];
        items.push_back(item);
    }
    return items.dump();
}

const char* PAGE =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Kestrava</title></head><body>\n"
    "<h1>Kestrava v" KESTRAVA_VERSION "</h1>\n"
    "<p>This is the local game server. Build and play with <code>make run</code>; "
    "<code>make test</code> runs every test.</p>\n"
    "<h2 id=\"lan\">Hosting a LAN game</h2>\n"
    "<p>Start <code>kestrava-server --lan --http</code>: the game port and this page then listen on every "
    "interface, and the server browsers of the local network find the game by themselves.</p>\n"
    "</body></html>\n";

} // namespace

bool http_start(Server* s) {
    auto* h = new ServerHttp;
    for (size_t i = 0; i < std::size(tiles); i++) {
        std::string path = std::string(s->options.news_dir ? s->options.news_dir : "") + "/" + tiles[i].file;
        std::string png = read_file(path);
        if (png.empty())
            log_warn("News picture %s is missing; its tile has no image", path.c_str());
        h->images[i] = base64(png);
    }
    h->server.Get("/serverlist.json", [s](const httplib::Request& req, httplib::Response& res) {
        res.set_content(server_list(s, req), "application/json");
    });
    h->server.Get("/kst/version/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(VERSION, "text/plain");
    });
    h->server.Get("/kst/news/", [s](const httplib::Request& req, httplib::Response& res) {
        res.set_content(news(s, req), "application/json");
    });
    h->server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content(PAGE, "text/html"); });
    h->server.new_task_queue = [] { return new ConnectionThreads; };
    h->server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        if (serving)
            serving->answering = true;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    h->server.set_payload_max_length(8192);

    const char* address = s->options.lan ? "0.0.0.0" : "127.0.0.1";
    if (!h->server.bind_to_port(address, s->options.http_port)) {
        log_error("Could not serve HTTP on %s port %i", address, s->options.http_port);
        delete h;
        return false;
    }
    h->server.widen_backlog();
    s->http = h;
    h->thread = std::thread([h] { h->server.listen_after_bind(); });
    // A stop before the loop runs would be missed and the join would wait for ever.
    for (int i = 0; i < 2000 && !h->server.is_running(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void http_stop(Server* s) {
    ServerHttp* h = s->http;
    if (!h)
        return;
    h->server.stop();
    if (h->thread.joinable())
        h->thread.join();
    delete h;
    s->http = nullptr;
}
