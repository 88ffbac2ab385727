// The loopback server with a full match of bots on the generated map: one fixed step of
// the server with 31 bots (median and worst of the steps timed), one bot's path search
// across the map, and the bytes a watching client receives per second of match time; and
// the world updates a joined player waits for while others reconnect to an edited map.
#include <benchmark/benchmark.h>

#include <enet/enet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/packets.h"
#include "game/player.h"
#include "net/network.h"
#include "path.h"
#include "server.h"
#include "world/mapgen.h"

namespace {

using Clock = std::chrono::steady_clock;

Server* match_server(int bots, int port_offset) {
    ServerOptions o;
    o.seed = 1;
    o.bots = bots;
    o.max_clients = 32;
    o.step_per_service = true;
    Server* s = nullptr;
    for (int attempt = 0; attempt < 20 && !s; attempt++) {
        o.port = 20000 + (int)((unsigned)getpid() * 2909u % 30000u) + port_offset + attempt * 7;
        s = server_create(&o);
    }
    return s;
}

void BM_ServerStep31Bots(benchmark::State& state) {
    Server* s = match_server(31, 0);
    if (!s) {
        state.SkipWithError("no server");
        return;
    }
    // A minute of play first: the bots are spread out and fighting.
    for (int i = 0; i < 3600; i++)
        server_service(s, 0);
    std::vector<double> us;
    for (auto _ : state) {
        auto t0 = Clock::now();
        server_service(s, 0);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    state.counters["worst_us"] = us.back();
    ServerBotStats st = server_bot_stats(s);
    state.counters["searches"] = st.searches;
    state.counters["cells_per_search"] = st.searches ? (double)st.cells_expanded / st.searches : 0;
    server_destroy(s);
}
BENCHMARK(BM_ServerStep31Bots)->Iterations(3600)->Unit(benchmark::kMicrosecond);

void BM_PathAcrossTheMap(benchmark::State& state) {
    VoxelMap map{};
    mapgen_generate(&map, 512, 512, 64, 1);
    PathGrid grid;
    PathSearch search;
    path_grid_build(&grid, &map);
    std::vector<int32_t> path;
    int found = 0;
    for (auto _ : state) {
        // From the first team's spawn line to the second team's base, unbounded.
        found += path_find(&grid, &search, 72, 256, 448, 256, 512 * 512, &path) == PATH_FOUND;
        benchmark::DoNotOptimize(path.data());
    }
    state.counters["found"] = found == (int)state.iterations();
    state.counters["length"] = (double)path.size();
    state.counters["cells_expanded"] = search.expanded;
    map_free(&map);
}
BENCHMARK(BM_PathAcrossTheMap)->Unit(benchmark::kMillisecond);

// A spectator's client: everything it receives over 60 s of match time with 31 bots.
void BM_BandwidthPerClient31Bots(benchmark::State& state) {
    enet_initialize();
    for (auto _ : state) {
        Server* s = match_server(31, 3);
        if (!s) {
            state.SkipWithError("no server");
            return;
        }
        ENetHost* host = enet_host_create(nullptr, 1, 1, 0, 0);
        enet_host_compress_with_range_coder(host);
        ENetAddress address;
        enet_address_set_host_ip(&address, "127.0.0.1");
        address.port = (enet_uint16)server_port(s);
        ENetPeer* peer = enet_host_connect(host, &address, 1, PROTOCOL_OLDER);
        size_t bytes = 0, joined_at = 0;
        bool joined = false;
        int steps = 0;
        // Connect, download and join as a spectator, then count 60 s of match time.
        while (steps < 60 * 60) {
            server_service(s, 0);
            ENetEvent event;
            while (enet_host_service(host, &event, 0) > 0) {
                if (event.type != ENET_EVENT_TYPE_RECEIVE)
                    continue;
                const uint8_t* d = event.packet->data;
                size_t n = event.packet->dataLength;
                bytes += n;
                if (n > 0 && d[0] == PACKET_STATE_DATA && !joined) {
                    PacketExistingPlayer ep{};
                    ep.player_id = d[1];
                    ep.team = TEAM_SPECTATOR;
                    strcpy(ep.name, "Watcher");
                    uint8_t b[64];
                    b[0] = PACKET_EXISTING_PLAYER;
                    size_t len = write_PacketExistingPlayer(&ep, b + 1, sizeof(b) - 1);
                    enet_peer_send(peer, 0, enet_packet_create(b, len + 1, ENET_PACKET_FLAG_RELIABLE));
                    joined = true;
                    joined_at = bytes;
                }
                enet_packet_destroy(event.packet);
            }
            enet_host_flush(host);
            if (joined)
                steps++;
        }
        state.counters["kB_per_s"] = (double)(bytes - joined_at) / 1000.0 / 60.0;
        enet_host_destroy(host);
        server_destroy(s);
    }
}
BENCHMARK(BM_BandwidthPerClient31Bots)->Iterations(1)->Unit(benchmark::kSecond);

// A protocol client on a host of its own, serviced by the benchmark's thread.
struct BenchPeer {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    uint8_t id = 0;
    bool has_state = false, has_map_start = false, gone = false;

    bool connect(int port) {
        host = enet_host_create(nullptr, 1, 1, 0, 0);
        enet_host_compress_with_range_coder(host);
        ENetAddress address;
        enet_address_set_host_ip(&address, "127.0.0.1");
        address.port = (enet_uint16)port;
        peer = enet_host_connect(host, &address, 1, PROTOCOL_OLDER);
        return peer != nullptr;
    }
    void send(uint8_t id_byte, const uint8_t* payload, size_t n) {
        std::vector<uint8_t> m(n + 1, id_byte);
        memcpy(m.data() + 1, payload, n);
        enet_peer_send(peer, 0, enet_packet_create(m.data(), m.size(), ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(host);
    }
    // Takes what arrived; on_world_update for each world update.
    template <class F>
    void service(F&& on_world_update) {
        ENetEvent event;
        while (enet_host_service(host, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_DISCONNECT)
                gone = true;
            if (event.type != ENET_EVENT_TYPE_RECEIVE)
                continue;
            const uint8_t* d = event.packet->data;
            if (event.packet->dataLength > 1) {
                if (d[0] == PACKET_STATE_DATA) {
                    has_state = true;
                    id = d[1];
                }
                has_map_start = has_map_start || d[0] == PACKET_MAP_START;
                if (d[0] == PACKET_WORLD_UPDATE)
                    on_world_update();
            }
            enet_packet_destroy(event.packet);
        }
    }
    void join(int8_t team, const char* name) {
        PacketExistingPlayer ep{};
        ep.player_id = id;
        ep.team = team;
        snprintf(ep.name, sizeof(ep.name), "%s", name);
        uint8_t b[64];
        send(PACKET_EXISTING_PLAYER, b, write_PacketExistingPlayer(&ep, b, sizeof(b)));
    }
    ~BenchPeer() {
        if (host)
            enet_host_destroy(host);
    }
};

// One player watches the world updates (sent every service round) while another edits a
// block before every new connection, and 40 connections come one after another, each
// leaving once its map start arrived. The worst gap between two world updates is the
// longest that the service thread stalled.
void BM_WorldUpdateGapsInAReconnectStorm(benchmark::State& state) {
    enet_initialize();
    for (auto _ : state) {
        ServerOptions o;
        o.seed = 1;
        o.world_update_seconds = 0;
        o.check_actions = false;
        Server* s = nullptr;
        for (int attempt = 0; attempt < 20 && !s; attempt++) {
            o.port = 20000 + (int)((unsigned)getpid() * 2909u % 30000u) + 11 + attempt * 7;
            s = server_create(&o);
        }
        if (!s) {
            state.SkipWithError("no server");
            return;
        }
        server_start(s);
        BenchPeer watcher, builder;
        watcher.connect(server_port(s));
        builder.connect(server_port(s));
        auto last = Clock::now();
        double worst_ms = 0;
        int updates = 0;
        bool watching = false;
        auto on_update = [&] {
            auto now = Clock::now();
            if (watching)
                worst_ms = std::max(worst_ms, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
            updates++;
        };
        auto pump = [&](BenchPeer* extra, auto done) {
            auto end = Clock::now() + std::chrono::seconds(10);
            while (!done() && Clock::now() < end) {
                watcher.service(on_update);
                builder.service([] {});
                if (extra)
                    extra->service([] {});
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        };
        pump(nullptr, [&] { return watcher.has_state && builder.has_state; });
        watcher.join(TEAM_1, "Watcher");
        builder.join(TEAM_2, "Builder");
        pump(nullptr, [&] { return updates > 10; });
        watching = true;
        last = Clock::now();
        for (int i = 0; i < 40; i++) {
            PacketBlockAction ba{};
            ba.player_id = builder.id;
            ba.action = i % 2 ? 1 : 0; // build, then take away again
            ba.x = 200;
            ba.y = 200;
            ba.z = 2;
            uint8_t b[32];
            builder.send(PACKET_BLOCK_ACTION, b, write_PacketBlockAction(&ba, b, sizeof(b)));
            auto guest = std::make_unique<BenchPeer>();
            guest->connect(server_port(s));
            pump(guest.get(), [&] { return guest->has_map_start; });
            enet_peer_disconnect(guest->peer, 0);
            enet_host_flush(guest->host);
            pump(guest.get(), [&] { return guest->gone; });
        }
        watching = false;
        state.counters["worst_gap_ms"] = worst_ms;
        state.counters["updates"] = updates;
        server_stop(s);
        server_destroy(s);
    }
}
BENCHMARK(BM_WorldUpdateGapsInAReconnectStorm)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
