// Helpers of the server tests: the one protocol client of the tests, on an ENet host of its
// own (several can join one server from one process, next to this process's client), and a
// server on a free port.
#pragma once

#include <gtest/gtest.h>

#include <enet/enet.h>
#include <libdeflate.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/packets.h"
#include "game/player.h"
#include "net/network.h"
#include "server.h"
#include "world/map.h"

namespace server_helpers {

// One message as it arrived, split into its first byte, the id, and the bytes after it.
struct Received {
    uint8_t id;
    std::vector<uint8_t> payload;
};

// Speaks the older revision unless told otherwise: the map and the state arrive at once,
// then it may join (the newer revision first answers the map start with whether it has the
// map cached). Messages are sent as they are given, well-formed or not.
class ProtoClient {
public:
    using OnMessage = std::function<void(uint8_t id, const uint8_t* payload, size_t length)>;

    ~ProtoClient() {
        if (host_)
            enet_host_destroy(host_);
    }
    // With wait_ms, until the connection is made (false if not by then).
    bool connect(int port, int wait_ms = 0, uint32_t revision = PROTOCOL_OLDER) {
        host_ = enet_host_create(nullptr, 1, 1, 0, 0);
        if (!host_)
            return false;
        enet_host_compress_with_range_coder(host_);
        ENetAddress address;
        enet_address_set_host_ip(&address, "127.0.0.1");
        address.port = (enet_uint16)port;
        peer_ = enet_host_connect(host_, &address, 1, revision);
        if (!peer_ || wait_ms <= 0)
            return peer_ != nullptr;
        ENetEvent event;
        connected = enet_host_service(host_, &event, (enet_uint32)wait_ms) > 0 && event.type == ENET_EVENT_TYPE_CONNECT;
        return connected;
    }
    void send(uint8_t id, const uint8_t* payload, size_t length) {
        std::vector<uint8_t> m(length + 1, id);
        if (length)
            memcpy(m.data() + 1, payload, length);
        // A peer already disconnected takes nothing: the packet is ours to free.
        ENetPacket* packet = enet_packet_create(m.data(), m.size(), ENET_PACKET_FLAG_RELIABLE);
        if (packet && enet_peer_send(peer_, 0, packet) < 0)
            enet_packet_destroy(packet);
    }
    template <class T>
    void send(uint8_t id, const T& m, size_t (*write)(const T*, uint8_t*, size_t)) {
        uint8_t b[300];
        send(id, b, write(&m, b, sizeof(b)));
    }
    // What was sent leaves now instead of with the next service.
    void flush() { enet_host_flush(host_); }
    // A polite disconnect: the server hears of it at once.
    void disconnect() {
        enet_peer_disconnect(peer_, 0);
        flush();
    }
    void join(int8_t team, uint8_t weapon, const char* name) {
        PacketExistingPlayer ep{};
        ep.player_id = id;
        ep.team = team;
        ep.weapon = weapon;
        ep.tool = TOOL_GUN;
        snprintf(ep.name, sizeof(ep.name), "%s", name);
        send(PACKET_EXISTING_PLAYER, ep, write_PacketExistingPlayer);
    }
    void move_to(const float pos[3]) {
        PacketPositionData pd = {{pos[0], pos[1], pos[2]}};
        send(PACKET_POSITION_DATA, pd, write_PacketPositionData);
    }
    // Takes every pending event; every message is kept in received and also given to
    // on_message.
    void service(const OnMessage& on_message = nullptr) {
        ENetEvent event;
        while (host_ && enet_host_service(host_, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_CONNECT)
                connected = true;
            if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                connected = false;
                disconnected = true;
                disconnect_reason = event.data;
            }
            if (event.type != ENET_EVENT_TYPE_RECEIVE)
                continue;
            const uint8_t* d = event.packet->data;
            size_t n = event.packet->dataLength;
            if (n > 0) {
                received.push_back(Received{d[0], std::vector<uint8_t>(d + 1, d + n)});
                bytes += n;
                if (on_message)
                    on_message(d[0], d + 1, n - 1);
                if (d[0] == PACKET_STATE_DATA) {
                    PacketStateData st;
                    if (read_PacketStateData(d + 1, n - 1, &st)) {
                        state = st;
                        id = st.player_id;
                        has_state = true;
                    }
                }
            }
            enet_packet_destroy(event.packet);
        }
    }
    std::vector<Received> of(uint8_t message) const {
        std::vector<Received> out;
        for (const Received& r : received)
            if (r.id == message)
                out.push_back(r);
        return out;
    }

    std::vector<Received> received;
    PacketStateData state{};
    bool has_state = false;
    bool connected = false;
    bool disconnected = false;
    uint32_t disconnect_reason = 0;
    uint8_t id = 0;
    size_t bytes = 0;

private:
    ENetHost* host_ = nullptr;
    ENetPeer* peer_ = nullptr;
};

// The map as the client received it, decoded.
inline bool decode_map(const ProtoClient& c, VoxelMap* map) {
    std::vector<uint8_t> stream;
    for (const Received& r : c.of(PACKET_MAP_CHUNK))
        stream.insert(stream.end(), r.payload.begin(), r.payload.end());
    std::vector<uint8_t> vxl(8u << 20);
    size_t n = 0;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    bool ok = libdeflate_zlib_decompress(d, stream.data(), stream.size(), vxl.data(), vxl.size(), &n) ==
              LIBDEFLATE_SUCCESS;
    libdeflate_free_decompressor(d);
    return ok && map_create(map, 512, 512, 64, vxl.data(), (uint32_t)n) == 1;
}

// A server on a free port (written into the options), with the options the test set; with
// http, its HTTP documents on the port above (written into http_port too).
inline Server* start_server(ServerOptions& o, bool http = false) {
    static int counter = 0;
    Server* s = nullptr;
    for (int attempt = 0; attempt < 30 && !s; attempt++) {
        o.port = 20000 + (int)((unsigned)getpid() * 3571u % 30000u) + 100 + (counter++ % 400) * 2;
        if (http)
            o.http_port = o.port + 1;
        s = server_create(&o);
    }
    return s;
}

} // namespace server_helpers
