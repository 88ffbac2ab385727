// The loopback server with a full match of bots on the generated map: one fixed step of
// the server with 31 bots (median and worst of the steps timed), the match's step alone
// with 31, 64 and 128 bots, one bot's path search across the map, the bytes a watching
// client receives per second of match time, and what each side's bots achieve in 25
// minutes of a flag match; and the world updates a joined player waits for while others
// reconnect to an edited map, and the server program's resident size under a flood.
#include <benchmark/benchmark.h>

#include <enet/enet.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/packets.h"
#include "game/player.h"
#include "net/network.h"
#include "bot.h"
#include "match.h"
#include "path.h"
#include "server.h"
#include "server_local.h"
#include "terrain.h"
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

// The match's fixed step (the bots' step, then the match's) with more bots than a server's
// slots hold: a server record of the given slots, all bots, with no network.
void BM_BotStep(benchmark::State& state) {
    const int bots = (int)state.range(0);
    Server* s = new Server;
    s->options.seed = 1;
    s->options.bots = bots;
    if (!terrain_build(s)) {
        state.SkipWithError("no map");
        delete s;
        return;
    }
    map_query_use(&s->map);
    match_init(s);
    server_make_slots(s, (size_t)bots);
    bots_init(s);
    auto step = [s] {
        s->tick_time += SERVER_TICK;
        s->now = s->tick_time;
        s->ticks++;
        s->bots_tick(s);
        match_tick(s);
    };
    // A minute of play first, as above.
    for (int i = 0; i < 3600; i++)
        step();
    std::vector<double> us;
    for (auto _ : state) {
        auto t0 = Clock::now();
        step();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    state.counters["worst_us"] = us.back();
    map_query_use(nullptr);
    bots_free(s);
    map_free(&s->map);
    delete s;
}
BENCHMARK(BM_BotStep)->Arg(31)->Arg(64)->Arg(128)->Iterations(3600)->Unit(benchmark::kMicrosecond);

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

// A spectator's client on the server: connects, downloads, joins as a spectator and then
// hands every message it receives to the callback, for the given steps of match time.
template <class OnMessage>
bool watch_match(Server* s, int steps_after_join, OnMessage on_message) {
    ENetHost* host = enet_host_create(nullptr, 1, 1, 0, 0);
    if (!host)
        return false;
    enet_host_compress_with_range_coder(host);
    ENetAddress address;
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = (enet_uint16)server_port(s);
    ENetPeer* peer = enet_host_connect(host, &address, 1, PROTOCOL_OLDER);
    bool joined = false;
    int steps = 0;
    while (steps < steps_after_join) {
        server_service(s, 0);
        ENetEvent event;
        while (enet_host_service(host, &event, 0) > 0) {
            if (event.type != ENET_EVENT_TYPE_RECEIVE)
                continue;
            const uint8_t* d = event.packet->data;
            size_t n = event.packet->dataLength;
            if (n > 0)
                on_message(joined, d[0], d + 1, n - 1);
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
            }
            enet_packet_destroy(event.packet);
        }
        enet_host_flush(host);
        if (joined)
            steps++;
    }
    enet_host_destroy(host);
    return true;
}

// A spectator's client: everything it receives over 60 s of match time with 31 bots.
void BM_BandwidthPerClient31Bots(benchmark::State& state) {
    enet_initialize();
    for (auto _ : state) {
        Server* s = match_server(31, 3);
        if (!s) {
            state.SkipWithError("no server");
            return;
        }
        size_t bytes = 0;
        watch_match(s, 60 * 60, [&](bool joined, uint8_t, const uint8_t*, size_t n) { bytes += joined ? n + 1 : 0; });
        state.counters["kB_per_s"] = (double)bytes / 1000.0 / 60.0;
        server_destroy(s);
    }
}
BENCHMARK(BM_BandwidthPerClient31Bots)->Iterations(1)->Unit(benchmark::kSecond);

// 25 minutes of a flag match with 31 bots (the default seed): how often each side's bots
// took the other's intel and brought it home, as a spectator is told.
void BM_FlagMatch31Bots25Minutes(benchmark::State& state) {
    enet_initialize();
    for (auto _ : state) {
        Server* s = match_server(31, 5);
        if (!s) {
            state.SkipWithError("no server");
            return;
        }
        int pickups[2] = {0, 0}, captures[2] = {0, 0};
        watch_match(s, 25 * 60 * 60, [&](bool, uint8_t id, const uint8_t* p, size_t n) {
            if ((id != PACKET_INTEL_PICKUP && id != PACKET_INTEL_CAPTURE) || n < 1)
                return;
            const int8_t team = server_player(s, p[0]).team;
            if (team != TEAM_1 && team != TEAM_2)
                return;
            (id == PACKET_INTEL_PICKUP ? pickups : captures)[team]++;
        });
        state.counters["blue_pickups"] = pickups[0];
        state.counters["blue_captures"] = captures[0];
        state.counters["green_pickups"] = pickups[1];
        state.counters["green_captures"] = captures[1];
        server_destroy(s);
    }
}
BENCHMARK(BM_FlagMatch31Bots25Minutes)->Iterations(1)->Unit(benchmark::kSecond);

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

// The resident size of kestrava-server (the real program, started here) while clients
// try to exhaust it, sampled every second for KESTRAVA_MEMORY_SECONDS (default 20): the
// first sample after a 5 s warm-up against the largest and the last.
// KESTRAVA_SERVER_PROGRAM names another build's server to compare.
long rss_kib(pid_t pid) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f)
        return 0;
    char line[256];
    long kib = 0;
    while (fgets(line, sizeof(line), f))
        if (sscanf(line, "VmRSS: %ld", &kib) == 1)
            break;
    fclose(f);
    return kib;
}

double memory_seconds() {
    const char* v = getenv("KESTRAVA_MEMORY_SECONDS");
    return v && atof(v) > 0 ? atof(v) : 20.0;
}

struct ServerProcess {
    pid_t pid = -1;
    int port = 0;
    explicit ServerProcess(int port_offset) {
        port = 20000 + (int)((unsigned)getpid() * 2909u % 30000u) + port_offset;
        pid = fork();
        if (pid == 0) {
            std::string p = std::to_string(port);
            const char* program = getenv("KESTRAVA_SERVER_PROGRAM"); // another build's, to compare
            execl(program ? program : KESTRAVA_SERVER, "kestrava-server", "--port", p.c_str(), (char*)nullptr);
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // builds its map
    }
    ~ServerProcess() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Samples the server's resident size once a second while step runs; the counters in MiB.
template <class F>
void watch_memory(benchmark::State& state, const ServerProcess& server, F&& step) {
    const auto start = Clock::now();
    auto next_sample = start + std::chrono::seconds(5);
    long first = 0, largest = 0, last = 0;
    while (Clock::now() - start < std::chrono::duration<double>(memory_seconds() + 5)) {
        step();
        if (Clock::now() >= next_sample) {
            last = rss_kib(server.pid);
            first = first ? first : last;
            largest = std::max(largest, last);
            next_sample += std::chrono::seconds(1);
        }
    }
    state.counters["rss_first_MiB"] = first / 1024.0;
    state.counters["rss_max_MiB"] = largest / 1024.0;
    state.counters["rss_last_MiB"] = last / 1024.0;
    state.counters["growth_pct"] = first ? 100.0 * (double)(largest - first) / (double)first : 0;
}

// One peer sends large malformed messages as fast as ENet carries them, connecting again
// whenever it is let go (flooding, or not joining).
void BM_ServerMemoryUnderFlood(benchmark::State& state) {
    enet_initialize();
    for (auto _ : state) {
        ServerProcess server(21);
        auto peer = std::make_unique<BenchPeer>();
        bool up = false;
        double sent = 0;
        int connections = 0;
        // As large as the server takes (a map chunk's size), malformed.
        std::vector<uint8_t> junk(8000, 0);
        junk[0] = PACKET_POSITION_DATA;
        watch_memory(state, server, [&] {
            if (!peer->peer || peer->gone) {
                peer = std::make_unique<BenchPeer>();
                peer->connect(server.port);
                up = false;
                connections++;
            }
            ENetEvent event;
            while (enet_host_service(peer->host, &event, 0) > 0) {
                if (event.type == ENET_EVENT_TYPE_CONNECT)
                    up = true;
                else if (event.type == ENET_EVENT_TYPE_DISCONNECT)
                    peer->gone = true;
                else if (event.type == ENET_EVENT_TYPE_RECEIVE)
                    enet_packet_destroy(event.packet);
            }
            if (!up) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                return;
            }
            // Keep ENet's queue short: only what it can take goes in.
            if (enet_list_size(&peer->peer->outgoingCommands) < 256)
                for (int i = 0; i < 16; i++, sent++)
                    enet_peer_send(peer->peer, 0, enet_packet_create(junk.data(), junk.size(), ENET_PACKET_FLAG_RELIABLE));
            enet_host_flush(peer->host);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        });
        state.counters["MiB_per_s"] = sent * junk.size() / (memory_seconds() + 5) / (1 << 20);
        state.counters["connections"] = connections;
    }
}
BENCHMARK(BM_ServerMemoryUnderFlood)->Iterations(1)->Unit(benchmark::kSecond);

// Connections made and let go again, about 200 a second.
void BM_ServerMemoryUnderReconnects(benchmark::State& state) {
    enet_initialize();
    for (auto _ : state) {
        ServerProcess server(23);
        int cycles = 0, failed = 0;
        auto next = Clock::now();
        watch_memory(state, server, [&] {
            std::this_thread::sleep_until(next);
            next += std::chrono::milliseconds(5);
            BenchPeer peer;
            peer.connect(server.port);
            ENetEvent event;
            bool up = false;
            auto end = Clock::now() + std::chrono::milliseconds(500);
            while (!up && Clock::now() < end)
                if (enet_host_service(peer.host, &event, 5) > 0 && event.type == ENET_EVENT_TYPE_CONNECT)
                    up = true;
            if (!up) {
                failed++;
                return;
            }
            // Gone at once, as a client that quits: the server hears of it with the next round.
            enet_peer_disconnect_now(peer.peer, 0);
            cycles++;
        });
        state.counters["cycles_per_s"] = cycles / (memory_seconds() + 5);
        state.counters["refused"] = failed;
    }
}
BENCHMARK(BM_ServerMemoryUnderReconnects)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
