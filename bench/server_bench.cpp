// The loopback server with a full match of bots on the generated map: one fixed step of
// the server with 31 bots (median and worst of the steps timed), the match's step alone
// with 31, 64 and 128 bots, one bot's path search across the map, the bytes a watching
// client receives per second of match time, and what each side's bots achieve in 25
// minutes of a flag match.
#include <benchmark/benchmark.h>

#include <enet/enet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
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
    s->clients.resize((size_t)bots);
    for (Client& c : s->clients)
        memset(&c, 0, sizeof(c));
    s->bodies.resize(s->clients.size());
    for (Player& body : s->bodies)
        memset(&body, 0, sizeof(body));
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

} // namespace
