// The server's bots on the generated map, the match advancing one fixed step per service
// round (minutes of match time in seconds): they move, fight, go for the intel, stay out
// of blocks, and the map every client was sent stays the server's map. A path search on
// its own: round a wall, and none into the sea.
#include "loopback_fixture.h"
#include "server_local.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <thread>

#include "core/clock.h"
#include "core/config.h"
#include "game/chat.h"
#include "game/game_state.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/tracer.h"
#include "net/join.h"
#include "net/map_download.h"
#include "path.h"
#include "world/map.h"

using namespace server_helpers;

namespace {

class BotTest : public LoopbackTest {
protected:
    BotTest() { player_name_ = "Watcher"; }
    static void SetUpTestSuite() {
        LoopbackTest::SetUpTestSuite();
        // The bots' grenades and block edits reach this process's client.
        grenade_init();
        particle_init();
        tracer_init();
    }
    // Starts the server paused, with this process's client watching as a spectator that
    // keeps the map it is sent: the match waits until the test's other watchers are in.
    void start_watched(ServerOptions& o) {
        ASSERT_NO_FATAL_FAILURE(serve_and_connect(o, true));
        ASSERT_TRUE(pump_until([] { return selection_state == SELECTION_TEAM && !map_download.loading; }, 20));
        server_stop(server_);
        join_menu_choice(3);
    }
    // Service rounds until the protocol client has the match state, with this process's
    // client serviced every network_every rounds (0: not at all).
    void until_state(ProtoClient& c, int network_every) {
        for (int i = 0; i < 400000 && !c.has_state; i++) {
            server_service(server_, 0);
            c.service();
            if (network_every && i % network_every == 0)
                network_update();
        }
        ASSERT_TRUE(c.has_state);
    }
};

} // namespace

TEST_F(BotTest, EightBotsPlayFiveMinutes) {
    ServerOptions o;
    o.seed = 1;
    o.bots = 8;
    o.max_clients = 10;
    o.step_per_service = true;
    o.respawn_seconds = 3;
    ASSERT_NO_FATAL_FAILURE(start_watched(o));
    // A protocol client counts the kills and pickups everyone is told of.
    ProtoClient counter;
    ASSERT_TRUE(counter.connect(o.port));
    ASSERT_NO_FATAL_FAILURE(until_state(counter, 4));
    counter.join(TEAM_SPECTATOR, WEAPON_RIFLE, "Counter");
    // Both joins in before the match moves on: the same match every run.
    for (int i = 0; i < 400000 && !(server_player(server_, counter.id).joined && network_logged_in); i++) {
        server_service(server_, 0);
        counter.service();
        network_update();
    }
    ASSERT_TRUE(server_player(server_, counter.id).joined && network_logged_in);
    server_pause(server_, false);

    std::map<uint8_t, int> kills_by_team; // killer's team
    int pickups = 0, inside = 0;
    float moved[32] = {};
    float last[32][3] = {};
    bool seen[32] = {};
    int names_ok = 0;
    const int steps = 5 * 60 * 60;
    size_t counted_messages = 0;
    for (int step = 0; step < steps; step++) {
        server_service(server_, 0);
        if (step % 4 == 0) {
            network_update();
            counter.service();
            for (; counted_messages < counter.received.size(); counted_messages++) {
                const Received& r = counter.received[counted_messages];
                if (r.id == PACKET_INTEL_PICKUP)
                    pickups++;
                if (r.id == PACKET_KILL_ACTION && r.payload.size() == 4 && r.payload[0] != r.payload[1]) {
                    ServerPlayer killer = server_player(server_, r.payload[1]);
                    if (killer.bot)
                        kills_by_team[(uint8_t)killer.team]++;
                }
            }
        }
        if (step % 60 != 0)
            continue;
        for (int slot = 0; slot < 10; slot++) {
            ServerPlayer p = server_player(server_, slot);
            if (!p.joined || !p.bot)
                continue;
            if (!seen[slot])
                names_ok += strncmp(p.name, "Bot ", 4) == 0;
            if (seen[slot] && p.alive) {
                float dx = p.pos[0] - last[slot][0], dy = p.pos[1] - last[slot][1];
                float d = std::sqrt(dx * dx + dy * dy);
                if (d < 20) // not a respawn
                    moved[slot] += d;
            }
            seen[slot] = true;
            memcpy(last[slot], p.pos, sizeof(last[slot]));
            // The eye and the feet of a live bot are in air (or water).
            if (p.alive) {
                const int x = (int)std::floor(p.pos[0]), y = (int)std::floor(p.pos[1]);
                // The water, the bottom layer, is waded in.
                const int feet = (int)std::floor(p.pos[2] + 2.0f);
                bool in = server_map_solid(server_, x, y, (int)std::floor(p.pos[2])) ||
                          (feet < 63 && server_map_solid(server_, x, y, feet));
                inside += in;
            }
        }
    }
    for (int i = 0; i < 200; i++) {
        server_service(server_, 0);
        network_update();
        counter.service();
    }
    // What the watching client was told.
    int counted = 0;
    for (int slot = 0; slot < 10; slot++) {
        if (!seen[slot])
            continue;
        counted++;
        EXPECT_GE(moved[slot], 50.0f) << "bot in slot " << slot;
    }
    EXPECT_EQ(counted, 8);
    EXPECT_EQ(names_ok, 8);
    EXPECT_EQ(inside, 0);
    ServerBotStats stats = server_bot_stats(server_);
    EXPECT_GT(stats.searches, 8);
    EXPECT_GT(kills_by_team[TEAM_1], 0);
    EXPECT_GT(kills_by_team[TEAM_2], 0);
    EXPECT_GE(pickups, 1);
    EXPECT_EQ(server_client(server_, counter.id).malformed, 0);

    // The map the client holds is the server's, once it has all the server sent before a
    // last chat line.
    PacketChatMessage marker{};
    marker.player_id = 255;
    marker.chat_type = 0;
    strcpy(marker.text, "all sent");
    server_send_event(server_, -1, marker);
    for (int i = 0; i < 400000 && std::string(chat_lines[0][0].text).find("all sent") == std::string::npos; i++) {
        server_service(server_, 0);
        network_update();
        counter.service();
    }
    ASSERT_NE(std::string(chat_lines[0][0].text).find("all sent"), std::string::npos);
    std::vector<uint8_t> vxl = server_map_now(server_);
    VoxelMap served{};
    ASSERT_EQ(map_create(&served, 512, 512, 64, vxl.data(), (uint32_t)vxl.size()), 1);
    {
        std::shared_lock<std::shared_mutex> lock(map_lock);
        EXPECT_TRUE(maps_equal(&served, &map_world));
    }
    map_free(&served);
}

namespace {

// Pickups and captures per team (by the taker's team) in a flag match of bots on its own.
struct FlagCounts {
    int pickups[2] = {0, 0};
    int captures[2] = {0, 0};
};

// Runs the match until each side has taken the other's intel `takes` times and captured it
// once, or for `minutes` of match time.
FlagCounts run_flag_match(Server* s, int minutes, int takes) {
    FlagCounts n;
    int carrier[2] = {-1, -1};
    for (int step = 0; step < minutes * 60 * 60; step++) {
        if (n.pickups[0] >= takes && n.pickups[1] >= takes && n.captures[0] > 0 && n.captures[1] > 0)
            break;
        server_service(s, 0);
        std::lock_guard<std::mutex> guard(s->mutex);
        for (int t = 0; t < 2; t++) {
            // Team t's intel taken: by a player of the other team.
            if (s->match.carrier[t] >= 0 && carrier[t] < 0)
                n.pickups[1 - t]++;
            // Carried no more and back home: captured (a dropped intel lies where it fell).
            if (s->match.carrier[t] < 0 && carrier[t] >= 0 && s->match.intel[t][0] == s->match.intel_home[t][0] &&
                s->match.intel[t][1] == s->match.intel_home[t][1])
                n.captures[1 - t]++;
            carrier[t] = s->match.carrier[t];
        }
    }
    return n;
}

} // namespace

TEST_F(BotTest, BothSidesTakeAndCaptureTheOthersIntelInAFullFlagMatch) {
    // 31 bots on the default map: each side's bots must get to the other side's intel and
    // home with it, not only one side's while the other only defends. Nobody else connects
    // and the bodies are posed at the match's time, so the match is the same on every run.
    ServerOptions o;
    o.bots = 31;
    o.max_clients = 32;
    o.step_per_service = true;
    server_ = start_server(o);
    ASSERT_NE(server_, nullptr);
    const FlagCounts n = run_flag_match(server_, 30, 3);
    for (int t = 0; t < 2; t++) {
        SCOPED_TRACE(t);
        EXPECT_GE(n.pickups[t], 3) << "pickups " << n.pickups[0] << ":" << n.pickups[1];
        EXPECT_GE(n.captures[t], 1) << "captures " << n.captures[0] << ":" << n.captures[1];
    }
}

TEST_F(BotTest, ABotMatchIsTheSameOnEveryRun) {
    // Two runs of the same match, with the wall clock apart: the same bodies where they were.
    std::vector<float> runs[2];
    for (int run = 0; run < 2; run++) {
        ServerOptions o;
        o.bots = 31;
        o.max_clients = 32;
        o.step_per_service = true;
        Server* s = start_server(o);
        ASSERT_NE(s, nullptr);
        if (run == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(130));
        int kills = 0;
        for (int step = 0; step < 3 * 60 * 60; step++) {
            server_service(s, 0);
            if (step % 60 != 0)
                continue;
            std::lock_guard<std::mutex> guard(s->mutex);
            for (const Client& c : s->clients) {
                runs[run].insert(runs[run].end(), c.pos, c.pos + 3);
                kills += !c.alive;
            }
        }
        runs[run].push_back((float)kills);
        server_destroy(s);
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    EXPECT_TRUE(runs[0] == runs[1]);
}

TEST(PathTest, RoundAWallThroughItsGapAndNeverUpACliff) {
    // Flat land (top at z 60) with a wall along x = 20 open only at y = 30, and a plateau
    // three blocks up in the corner past x = 40, y < 10: too high to climb or jump.
    VoxelMap map{};
    map_create(&map, 512, 512, 64, nullptr, 0);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            for (int z = 60; z < 63; z++)
                map_set(&map, x, y, z, 0x808080);
            if (x == 20 && y != 30)
                for (int z = 55; z < 60; z++)
                    map_set(&map, x, y, z, 0x808080);
            if (x >= 40 && y < 10)
                for (int z = 57; z < 60; z++)
                    map_set(&map, x, y, z, 0x808080);
        }
    PathGrid grid;
    PathSearch search;
    path_grid_build(&grid, &map);
    std::vector<int32_t> path;
    ASSERT_EQ(path_find(&grid, &search, 10, 10, 30, 10, 100000, &path), PATH_FOUND);
    bool through_gap = false;
    for (int32_t cell : path) {
        const int x = cell % PATH_SIDE, y = cell / PATH_SIDE;
        EXPECT_FALSE(x == 20 && y != 30) << x << "," << y;
        through_gap |= x == 20 && y == 30;
    }
    EXPECT_TRUE(through_gap);
    EXPECT_EQ(path.back(), 30 + 10 * PATH_SIDE);
    EXPECT_EQ(path_find(&grid, &search, 30, 20, 45, 5, 100000, &path), PATH_NONE);
    // The budget bounds the work: a far goal with a tiny budget gives up.
    EXPECT_EQ(path_find(&grid, &search, 10, 10, 30, 10, 20, &path), PATH_NONE);
    EXPECT_LE(search.expanded, 20);
    // Run in parts of 50 cells, a search finds the same way, never more than 50 cells a part.
    std::vector<int32_t> whole, parts;
    ASSERT_EQ(path_find(&grid, &search, 10, 10, 30, 10, 100000, &whole), PATH_FOUND);
    ASSERT_TRUE(path_begin(&grid, &search, 10, 10, 30, 10));
    PathResult r = PATH_WORKING;
    int calls = 0;
    for (int before = 0; r == PATH_WORKING && calls < 10000; calls++, before = search.expanded) {
        r = path_continue(&grid, &search, 50, 100000, &parts);
        EXPECT_LE(search.expanded - before, 50);
    }
    EXPECT_EQ(r, PATH_FOUND);
    EXPECT_GT(calls, 2);
    EXPECT_EQ(parts, whole);
    // The budget over all parts still bounds the search.
    ASSERT_TRUE(path_begin(&grid, &search, 10, 10, 30, 10));
    while ((r = path_continue(&grid, &search, 5, 20, &parts)) == PATH_WORKING) {
    }
    EXPECT_EQ(r, PATH_NONE);
    EXPECT_EQ(search.expanded, 20);
    // A field to the same goal leads there through the gap from west of the wall; one to the
    // plateau leads nowhere from below.
    PathField field;
    ASSERT_TRUE(path_field_begin(&grid, &field, 30, 10));
    int builds = 1;
    while (!path_field_continue(&grid, &field, 500))
        builds++;
    EXPECT_GT(builds, 2);
    EXPECT_TRUE(field.ready);
    std::vector<int32_t> walked;
    ASSERT_TRUE(path_field_walk(&grid, &field, 10, 10, 1000, &walked));
    EXPECT_EQ(walked.back(), 30 + 10 * PATH_SIDE);
    EXPECT_NE(std::find(walked.begin(), walked.end(), 20 + 30 * PATH_SIDE), walked.end());
    EXPECT_LE(walked.size(), whole.size() + 2);
    PathField up;
    ASSERT_TRUE(path_field_begin(&grid, &up, 45, 5));
    ASSERT_TRUE(path_field_continue(&grid, &up, PATH_SIDE * PATH_SIDE));
    EXPECT_FALSE(path_field_walk(&grid, &up, 30, 20, 1000, &walked));
    EXPECT_EQ(up.cost[30 + 20 * PATH_SIDE], PATH_FAR);
    // A block edit opens the wall where it was dug; the grid follows the column.
    for (int z = 55; z < 60; z++)
        map_remove(&map, 20, 10, z);
    path_grid_update(&grid, &map, 20, 10);
    ASSERT_EQ(path_find(&grid, &search, 10, 10, 30, 10, 100000, &path), PATH_FOUND);
    EXPECT_LE(path.size(), 21u);
    // The field in use stays as it was until its next build is done, which sees the edit.
    ASSERT_TRUE(path_field_begin(&grid, &field, 30, 10));
    ASSERT_TRUE(path_field_walk(&grid, &field, 10, 10, 1000, &walked));
    EXPECT_GT(walked.size(), 25u);
    while (!path_field_continue(&grid, &field, 500)) {
    }
    ASSERT_TRUE(path_field_walk(&grid, &field, 10, 10, 1000, &walked));
    EXPECT_LE(walked.size(), 21u);
    map_free(&map);
}

TEST_F(BotTest, ABotMakesRoomForAPersonOnAFullServer) {
    // Three bots and four slots: the first person finds a free slot, the second a full
    // server, for which a bot leaves.
    ServerOptions o;
    o.bots = 3;
    o.max_clients = 4;
    o.step_per_service = true;
    server_ = start_server(o);
    ASSERT_NE(server_, nullptr);
    for (int i = 0; i < 10; i++)
        server_service(server_, 0);
    auto bots = [&] {
        int n = 0;
        for (int slot = 0; slot < 4; slot++)
            n += server_player(server_, slot).bot;
        return n;
    };
    ASSERT_EQ(bots(), 3);
    ProtoClient people[2];
    for (int k = 0; k < 2; k++) {
        ProtoClient& person = people[k];
        ASSERT_TRUE(person.connect(o.port));
        SCOPED_TRACE(k);
        ASSERT_NO_FATAL_FAILURE(until_state(person, 0));
        person.join(TEAM_1, WEAPON_RIFLE, k ? "Second" : "First");
        for (int i = 0; i < 4000 && !server_player(server_, person.id).joined; i++) {
            server_service(server_, 0);
            people[0].service();
            people[1].service();
        }
        EXPECT_TRUE(server_player(server_, person.id).joined) << k;
        EXPECT_FALSE(server_player(server_, person.id).bot) << k;
        EXPECT_EQ(bots(), 3 - k) << k;
    }
    // The first person heard of the bot leaving; the second of the two still playing.
    EXPECT_EQ(people[0].of(PACKET_PLAYER_LEFT).size(), 1u);
    int named = 0;
    for (const Received& r : people[1].of(PACKET_EXISTING_PLAYER))
        named += r.payload.size() > 15 && memcmp(&r.payload[11], "Bot ", 4) == 0;
    EXPECT_EQ(named, 2);
}

namespace {

long resident_kb() {
    FILE* f = fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    while (f && fgets(line, sizeof(line), f))
        if (sscanf(line, "VmRSS: %ld kB", &kb) == 1)
            break;
    if (f)
        fclose(f);
    return kb;
}

} // namespace

TEST_F(BotTest, SoakThirtyBotsAndTwoClientsForTenMinutes) {
    ServerOptions o;
    o.seed = 1;
    o.bots = 30;
    o.max_clients = 32;
    o.step_per_service = true;
    ASSERT_NO_FATAL_FAILURE(start_watched(o));
    ProtoClient other;
    ASSERT_TRUE(other.connect(o.port));
    ASSERT_NO_FATAL_FAILURE(until_state(other, 1));
    other.join(TEAM_SPECTATOR, WEAPON_RIFLE, "Other");
    server_pause(server_, false);
    const int warnings_before = log_.count_level("WARN");
    long after_first_minute = 0;
    for (int step = 0; step < 10 * 60 * 60; step++) {
        server_service(server_, 0);
        if (step % 4 == 0) {
            network_update();
            other.service();
            // The protocol client keeps only what it has not looked at yet.
            other.received.clear();
        }
        if (step == 60 * 60)
            after_first_minute = resident_kb();
    }
    const long at_end = resident_kb();
    // Flat after the first minute: a few MB of slack for the allocator and the logs. The
    // address sanitizer holds freed memory back on purpose, so its builds grow anyway.
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(at_end - after_first_minute, 8 * 1024) << after_first_minute << " kB then " << at_end << " kB";
#else
    (void)at_end;
    (void)after_first_minute;
#endif
    EXPECT_TRUE(network_connected);
    EXPECT_TRUE(other.connected);
    // Nothing the server sent was refused by the client in this process.
    EXPECT_EQ(log_.count_level("WARN"), warnings_before) << log_.text();
    EXPECT_EQ(server_client(server_, other.id).malformed, 0);
    int bots = 0;
    for (int slot = 0; slot < 32; slot++)
        bots += server_player(server_, slot).bot;
    EXPECT_EQ(bots, 30);
}
