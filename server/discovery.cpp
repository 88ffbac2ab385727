// "HELLO" gets "HI" and "HELLOLAN" the server's description, on the game port's own UDP
// socket: ENet hands every datagram to the intercept before reading it as protocol.
#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "discovery.h"

namespace {

// ENet's host has no room for user data: the intercept finds its server here.
std::mutex registry_mutex;
std::vector<Server*>& registry = *new std::vector<Server*>;

Server* server_of(ENetHost* host) {
    std::lock_guard<std::mutex> guard(registry_mutex);
    for (Server* s : registry)
        if (s->host == host)
            return s;
    return nullptr;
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
    if (is(host, "HELLO")) {
        reply(host, "HI", 2);
        return 1;
    }
    if (is(host, "HELLOLAN")) {
        if (Server* s = server_of(host)) {
            std::string text = discovery_describe(s);
            reply(host, text.data(), text.size());
        }
        return 1;
    }
    return 0;
}

// Cut to the client's field sizes, never inside a UTF-8 sequence.
std::string cut(const char* text, size_t max) {
    std::string s = text ? text : "";
    if (s.size() <= max)
        return s;
    size_t n = max;
    while (n > 0 && ((unsigned char)s[n] & 0xC0) == 0x80)
        n--;
    return s.substr(0, n);
}

} // namespace

void discovery_install(Server* s) {
    {
        std::lock_guard<std::mutex> guard(registry_mutex);
        registry.push_back(s);
    }
    s->host->intercept = intercept;
}

void discovery_remove(Server* s) {
    std::lock_guard<std::mutex> guard(registry_mutex);
    registry.erase(std::remove(registry.begin(), registry.end(), s), registry.end());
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
        {"name", cut(s->options.server_name, 31)},
        {"game_mode", s->options.gamemode == 1 ? "tc" : "ctf"},
        {"map", cut(s->options.map_name, 20)},
        {"players_current", discovery_players(s)},
        {"players_max", s->options.max_clients},
    };
    // Invalid UTF-8 in a name from the command line becomes U+FFFD rather than an exception.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
