// "HELLO" gets "HI" and "HELLOLAN" the server's description, on the game port's own UDP
// socket: ENet hands every datagram to the intercept before reading it as protocol.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <unordered_map>
#include <nlohmann/json.hpp>

#include "core/cp437.h"
#include "core/log.h"
#include "discovery.h"

namespace {

using Clock = std::chrono::steady_clock;

// Replies are rationed so that the port cannot be used to flood a third party with replies
// ten times the size of the datagrams sent in its name: a few for each sender's address and
// port, a hundred a second in all. A browser asks a server once a second at most.
constexpr double SOURCE_BURST = 5;
constexpr double SOURCE_RATE = 2;
constexpr double ALL_BURST = 100;
constexpr double ALL_RATE = 100;
// Senders remembered; a full table forgets those whose allowance has grown back, at most
// once a second (a pass over the table costs more than a reply).
constexpr size_t SOURCES = 4096;

struct Allowance {
    double tokens;
    Clock::time_point at;

    bool take(double burst, double rate, Clock::time_point now) {
        tokens = std::min(burst, tokens + std::chrono::duration<double>(now - at).count() * rate);
        at = now;
        if (tokens < 1)
            return false;
        tokens -= 1;
        return true;
    }
    bool full(double burst, double rate, Clock::time_point now) const {
        return tokens + std::chrono::duration<double>(now - at).count() * rate >= burst;
    }
};

struct Answerer {
    explicit Answerer(Server* s) : server(s) {}

    Server* server;
    Allowance all{ALL_BURST, Clock::now()};
    std::unordered_map<uint64_t, Allowance> sources;
    Clock::time_point pruned{};
    long withheld = 0;
    Clock::time_point reported{};
};

// ENet's host has no room for user data: the intercept finds its server here.
// The allowances are the service thread's, but the registry lock guards them anyway.
std::mutex registry_mutex;
std::vector<Answerer*>& registry = *new std::vector<Answerer*>;

Answerer* answerer_of(ENetHost* host) {
    for (Answerer* a : registry)
        if (a->server->host == host)
            return a;
    return nullptr;
}

bool allowed(Answerer* a, const ENetAddress& from) {
    auto now = Clock::now();
    uint64_t key = (uint64_t)from.host << 16 | from.port;
    auto it = a->sources.find(key);
    if (it == a->sources.end()) {
        if (a->sources.size() >= SOURCES && now - a->pruned > std::chrono::seconds(1)) {
            a->pruned = now;
            std::erase_if(a->sources, [&](const auto& e) { return e.second.full(SOURCE_BURST, SOURCE_RATE, now); });
        }
        // Still full: the sender is held to the common allowance alone.
        if (a->sources.size() < SOURCES)
            it = a->sources.emplace(key, Allowance{SOURCE_BURST, now}).first;
    }
    bool ok = (it == a->sources.end() || it->second.take(SOURCE_BURST, SOURCE_RATE, now)) &&
              a->all.take(ALL_BURST, ALL_RATE, now);
    if (!ok) {
        a->withheld++;
        if (now - a->reported > std::chrono::seconds(60)) {
            log_warn("Withheld %ld discovery replies to senders over their rate", a->withheld);
            a->withheld = 0;
            a->reported = now;
        }
    }
    return ok;
}

void reply(ENetHost* host, const void* data, size_t length) {
    ENetBuffer buffer;
    buffer.data = const_cast<void*>(data);
    buffer.dataLength = length;
    enet_socket_send(host->socket, &host->receivedAddress, &buffer, 1);
}

bool is(const ENetHost* host, const char* text) {
    size_t n = strlen(text);
    return host->receivedDataLength == n && !memcmp(host->receivedData, text, n);
}

int ENET_CALLBACK intercept(ENetHost* host, ENetEvent*) {
    bool hello = is(host, "HELLO");
    if (!hello && !is(host, "HELLOLAN"))
        return 0;
    Server* s = nullptr;
    {
        std::lock_guard<std::mutex> guard(registry_mutex);
        Answerer* a = answerer_of(host);
        if (!a || !allowed(a, host->receivedAddress))
            return 1;
        s = a->server;
    }
    if (hello) {
        reply(host, "HI", 2);
    } else {
        std::string text = discovery_describe(s);
        reply(host, text.data(), text.size());
    }
    return 1;
}

} // namespace

std::string discovery_text(const char* text, size_t chars) {
    std::string s = text ? text_to_utf8(text, strlen(text)) : "";
    return s.substr(0, utf8_offset(s.data(), s.size(), chars));
}

void discovery_install(Server* s) {
    {
        std::lock_guard<std::mutex> guard(registry_mutex);
        registry.push_back(new Answerer(s));
    }
    s->host->intercept = intercept;
}

void discovery_remove(Server* s) {
    std::lock_guard<std::mutex> guard(registry_mutex);
    std::erase_if(registry, [s](Answerer* a) {
        if (a->server != s)
            return false;
        delete a;
        return true;
    });
}

int discovery_players(Server* s) {
    std::lock_guard<std::mutex> guard(s->mutex);
    int n = 0;
    for (const Client& c : s->clients)
        if (c.info.joined)
            n++;
    return n;
}

std::string discovery_describe(Server* s) {
    nlohmann::json j = {
        {"name", discovery_text(s->options.server_name, 31)},
        {"game_mode", s->options.gamemode == 1 ? "tc" : "ctf"},
        {"map", discovery_text(s->options.map_name, 20)},
        {"players_current", discovery_players(s)},
        {"players_max", s->options.max_clients},
    };
    return j.dump();
}
