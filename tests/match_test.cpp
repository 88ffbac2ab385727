// Whole matches on the loopback server, scripted: this process's client (whose match state
// and chat are what the HUD shows) plays against a protocol client, the server advancing
// one fixed step per service round so that timed rules (respawns, captures, cooldowns) run
// faster than real time. Each message is checked byte for byte as the wire lays it out.
#include "loopback_fixture.h"

#include <libdeflate.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "core/config.h"
#include "game/chat.h"
#include "game/game_state.h"
#include "game/player.h"
#include "net/join.h"
#include "net/map_download.h"
#include "world/block.h"
#include "world/chunk.h"
#include "world/mapgen.h"

using namespace server_helpers;

namespace {

// Little-endian floats as the wire carries them.
std::vector<uint8_t> bytes_of(std::initializer_list<uint8_t> head, const float* f, int count) {
    std::vector<uint8_t> out(head);
    for (int i = 0; i < count; i++) {
        uint8_t b[4];
        memcpy(b, &f[i], 4);
        out.insert(out.end(), b, b + 4);
    }
    return out;
}

class MatchTest : public LoopbackTest {
protected:
    // This process joins team 1 with the rifle; the rival joins team 2.
    void start(ServerOptions& o) {
        o.seed = 3;
        o.respawn_seconds = 1;
        o.step_per_service = true;
        o.check_actions = false; // players are put where the script wants them
        // Connecting waits for the server: it runs on its own thread until then.
        ASSERT_NO_FATAL_FAILURE(serve_and_connect(o));
        server_stop(server_);
        ASSERT_TRUE(step_until([] { return selection_state == SELECTION_TEAM && !map_download.loading; }));
        join_menu_choice(1);
        join_menu_choice(1);
        ASSERT_TRUE(step_until([] { return network_logged_in; }));
        me_ = local_player_id;
        ASSERT_TRUE(rival_.connect(o.port));
        ASSERT_TRUE(step_until([&] { return rival_.has_state; }, 400000));
        rival_.join(TEAM_2, WEAPON_RIFLE, "Rival");
        ASSERT_TRUE(step_until([&] { return players[rival_.id].connected; }));
    }

    // Server steps with both clients serviced, until done or about a minute of match time.
    bool step_until(const std::function<bool()>& done, int steps = 4000) {
        for (int i = 0; i < steps; i++) {
            server_service(server_, 0);
            network_update();
            rival_.service();
            if (done())
                return true;
        }
        return false;
    }
    void steps(int n) {
        step_until([] { return false; }, n);
    }
    void both_land() {
        steps(120);
    }

    // This process's player standing on the object (map space, z its top block).
    void stand_on(const float object[3]) {
        const float pos[3] = {object[0], object[1], object[2] - 2.25f};
        uint8_t b[16];
        PacketPositionData pd = {{pos[0], pos[1], pos[2]}};
        network_send(PACKET_POSITION_DATA, b, write_PacketPositionData(&pd, b, sizeof(b)));
    }

    // The rival's messages of one kind since the last call for that kind.
    std::vector<Received> fresh(uint8_t id) {
        std::vector<Received> all = rival_.of(id);
        std::vector<Received> out(all.begin() + (long)std::min(seen_[id], all.size()), all.end());
        seen_[id] = all.size();
        return out;
    }
    bool rival_got(uint8_t id) {
        return rival_.of(id).size() > seen_[id];
    }

    ProtoClient rival_;
    uint8_t me_ = 0;
    size_t seen_[256] = {};
};

} // namespace

TEST_F(MatchTest, FlagPickupCaptureRestockDropWinAndNewRound) {
    ServerOptions o;
    o.cap_limit = 2;
    start(o);
    const CtfState ctf = rival_.state.mode_data.ctf;
    EXPECT_EQ(ctf.capture_limit, 2);
    const CtfIntel green_intel = ctf.team_2_intel;
    const float green_home[3] = {green_intel.pos[0], green_intel.pos[1], green_intel.pos[2]};
    const float blue_base[3] = {ctf.team_1_base[0], ctf.team_1_base[1], ctf.team_1_base[2]};
    // Both sides' objectives lie on dry land of their own half.
    EXPECT_LT(blue_base[0], 256);
    EXPECT_GT(green_home[0], 256);
    EXPECT_LT(blue_base[2], 63);
    EXPECT_LT(green_home[2], 63);

    // Touching the green intel picks it up.
    stand_on(green_home);
    ASSERT_TRUE(step_until([&] { return rival_got(PACKET_INTEL_PICKUP); }));
    EXPECT_EQ(fresh(PACKET_INTEL_PICKUP)[0].payload, std::vector<uint8_t>({me_}));
    ASSERT_TRUE(step_until([] { return game_state.gamemode_data.ctf.intel_flags == 2; }));
    EXPECT_STREQ(chat_lines[0][0].text, "Tester has the Green Intel");

    // Carried home to the own base: a capture, the intel back at its place, and a restock.
    local_player.blocks = 7;
    stand_on(blue_base);
    ASSERT_TRUE(step_until([&] { return rival_got(PACKET_INTEL_CAPTURE); }));
    EXPECT_EQ(fresh(PACKET_INTEL_CAPTURE)[0].payload, std::vector<uint8_t>({me_, 0}));
    ASSERT_TRUE(step_until([&] { return rival_got(PACKET_MOVE_OBJECT); }));
    EXPECT_EQ(fresh(PACKET_MOVE_OBJECT)[0].payload, bytes_of({1, 1}, green_home, 3));
    ASSERT_TRUE(step_until([] { return local_player.blocks == 50; })) << "restocked";
    EXPECT_EQ(game_state.gamemode_data.ctf.team_1_score, 1);
    EXPECT_EQ(game_state.gamemode_data.ctf.intel_flags, 0);
    EXPECT_STREQ(chat_lines[0][0].text, "Tester has captured the Green Intel");
    EXPECT_EQ(server_player(server_, 0).score, 10);
    // The base restocks once per cooldown, not every step.
    local_player.blocks = 7;
    steps(120);
    EXPECT_EQ(local_player.blocks, 7);

    // Picked up again, and dropped on the carrier's death where it was killed.
    stand_on(green_home);
    ASSERT_TRUE(step_until([&] { return rival_got(PACKET_INTEL_PICKUP); }));
    fresh(PACKET_INTEL_PICKUP);
    steps(30);
    const ServerPlayer carrier = server_player(server_, 0);
    rival_.send(PACKET_HIT, PacketHit{me_, 1}, write_PacketHit);
    ASSERT_TRUE(step_until([&] { return rival_got(PACKET_INTEL_DROP); }));
    std::vector<uint8_t> drop = fresh(PACKET_INTEL_DROP)[0].payload;
    ASSERT_EQ(drop.size(), 13u);
    EXPECT_EQ(drop[0], me_);
    float dropped[3];
    memcpy(dropped, &drop[1], 12);
    EXPECT_NEAR(dropped[0], carrier.pos[0], 1.0f);
    EXPECT_NEAR(dropped[1], carrier.pos[1], 1.0f);
    EXPECT_NEAR(dropped[2], carrier.pos[2] + 2.25f, 1.0f); // on the ground under its feet
    ASSERT_TRUE(step_until([] { return game_state.gamemode_data.ctf.intel_flags == 0; }));
    EXPECT_STREQ(chat_lines[0][0].text, "Tester has dropped the Green Intel");

    // Respawned, the player takes the intel where it lies and brings it home: the winning
    // capture, then a new round.
    ASSERT_TRUE(step_until([] { return players[local_player_id].alive; }));
    stand_on(dropped);
    ASSERT_TRUE(step_until([&] { return rival_got(PACKET_INTEL_PICKUP); }));
    fresh(PACKET_CREATE_PLAYER);
    fresh(PACKET_MOVE_OBJECT);
    stand_on(blue_base);
    ASSERT_TRUE(step_until([&] { return rival_got(PACKET_INTEL_CAPTURE); }));
    EXPECT_EQ(fresh(PACKET_INTEL_CAPTURE)[0].payload, std::vector<uint8_t>({me_, 1}));
    ASSERT_TRUE(step_until([&] { return rival_.of(PACKET_CREATE_PLAYER).size() >= seen_[PACKET_CREATE_PLAYER] + 2; }));
    std::vector<Received> moved = fresh(PACKET_MOVE_OBJECT);
    ASSERT_GE(moved.size(), 2u);
    const float blue_home[3] = {ctf.team_1_intel.pos[0], ctf.team_1_intel.pos[1], ctf.team_1_intel.pos[2]};
    EXPECT_EQ(moved[moved.size() - 2].payload, bytes_of({0, 0}, blue_home, 3));
    EXPECT_EQ(moved[moved.size() - 1].payload, bytes_of({1, 1}, green_home, 3));
    ASSERT_TRUE(step_until([] { return std::string(center_message.text) == "Blue Team Wins!"; }));
    EXPECT_EQ(game_state.gamemode_data.ctf.team_1_score, 0);
    EXPECT_EQ(game_state.gamemode_data.ctf.team_2_score, 0);
}

TEST_F(MatchTest, TerritoryProgressContestCaptureAndWin) {
    ServerOptions o;
    o.gamemode = GAMEMODE_TC;
    o.territories = 2;
    start(o);
    const TcState tc = rival_.state.mode_data.tc;
    ASSERT_EQ(tc.territory_count, 2);
    EXPECT_EQ(tc.territories[0].team, TEAM_1);
    EXPECT_EQ(tc.territories[1].team, TEAM_2);
    const float green[3] = {tc.territories[1].pos[0], tc.territories[1].pos[1], tc.territories[1].pos[2]};

    // Alone on the green territory: the bar starts at rate 1 from nothing.
    stand_on(green);
    ASSERT_TRUE(step_until([&] { return rival_got(PACKET_PROGRESS_BAR); }));
    const float zero = 0;
    EXPECT_EQ(fresh(PACKET_PROGRESS_BAR)[0].payload, bytes_of({1, 0, 1}, &zero, 1));
    ASSERT_TRUE(step_until([] { return game_state.progressbar.rate == 1; }));
    EXPECT_EQ(game_state.progressbar.territory, 1);

    // Contested half way: the progress holds (rate 0), and goes on once the rival leaves.
    steps(600);
    const float green_feet[3] = {green[0], green[1], green[2] - 2.25f};
    rival_.move_to(green_feet);
    ASSERT_TRUE(step_until([&] { return rival_got(PACKET_PROGRESS_BAR); }));
    std::vector<uint8_t> held = fresh(PACKET_PROGRESS_BAR)[0].payload;
    ASSERT_EQ(held.size(), 7u);
    EXPECT_EQ(held[2], 0);
    float progress;
    memcpy(&progress, &held[3], 4);
    EXPECT_NEAR(progress, 0.5f, 0.05f);
    steps(300);
    const float away[3] = {green[0] + 40, green[1], 0};
    rival_.move_to(away);
    ASSERT_TRUE(step_until([&] { return rival_got(PACKET_PROGRESS_BAR); }));
    std::vector<uint8_t> resumed = fresh(PACKET_PROGRESS_BAR)[0].payload;
    EXPECT_EQ(resumed[2], 1);
    memcpy(&progress, &resumed[3], 4);
    EXPECT_NEAR(progress, 0.5f, 0.05f);

    // Taken: the last territory of the other side wins the round.
    ASSERT_TRUE(step_until([&] { return rival_got(PACKET_TERRITORY_CAPTURE); }, 1000));
    EXPECT_EQ(fresh(PACKET_TERRITORY_CAPTURE)[0].payload, std::vector<uint8_t>({1, 1, 0}));
    ASSERT_TRUE(step_until([] { return std::string(center_message.text) == "Blue Team Wins!"; }));
    char line[64];
    snprintf(line, sizeof(line), "Blue have captured %c%c", 'A' + (int)(green[0] / 64), '1' + (int)(green[1] / 64));
    bool said = false;
    for (const ChatLine& l : chat_lines[0])
        said |= std::string(l.text) == line;
    EXPECT_TRUE(said) << line;
    // The new round gives the territory back to its first owner.
    ASSERT_TRUE(step_until([] { return game_state.gamemode_data.tc.territories[1].team == TEAM_2; }));
}

TEST_F(MatchTest, TeamBalanceSendsAJoinerToTheSmallerSide) {
    ServerOptions o;
    start(o);
    // One player on each side; a third asking for team 1 is let in; a fourth asking for
    // team 1 as well goes to team 2.
    ProtoClient third, fourth;
    ASSERT_TRUE(third.connect(o.port));
    ASSERT_TRUE(fourth.connect(o.port));
    ASSERT_TRUE(step_until([&] {
        third.service();
        fourth.service();
        return third.has_state && fourth.has_state;
    }, 400000));
    third.join(TEAM_1, WEAPON_SMG, "Third");
    ASSERT_TRUE(step_until([&] {
        third.service();
        fourth.service();
        return server_player(server_, third.id).joined;
    }));
    fourth.join(TEAM_1, WEAPON_SMG, "Fourth");
    ASSERT_TRUE(step_until([&] {
        third.service();
        fourth.service();
        return server_player(server_, fourth.id).joined;
    }));
    EXPECT_EQ(server_player(server_, third.id).team, TEAM_1);
    EXPECT_EQ(server_player(server_, fourth.id).team, TEAM_2);
    // Spawns lie on dry land in the own half.
    for (uint8_t id : {me_, rival_.id, third.id, fourth.id}) {
        ServerPlayer p = server_player(server_, id);
        EXPECT_EQ(p.pos[0] < 256, p.team == TEAM_1) << (int)id;
        EXPECT_LT(p.pos[2] + 2.25f, 63) << (int)id;
    }
}

TEST_F(MatchTest, ImplausibleActionsAreRefusedAndCorrected) {
    // start() trusts the script; this test wants the checks, so it joins two protocol
    // clients of its own to a server that checks.
    Server* strict = nullptr;
    {
        ServerOptions so;
        so.seed = 3;
        so.step_per_service = true;
        strict = start_server(so);
        ASSERT_NE(strict, nullptr);
        std::swap(strict, server_);
        ProtoClient a, b;
        ASSERT_TRUE(a.connect(so.port));
        ASSERT_TRUE(b.connect(so.port));
        auto both = [&](const std::function<bool()>& done, int n = 4000) {
            return step_until([&] {
                a.service();
                b.service();
                return done();
            }, n);
        };
        ASSERT_TRUE(both([&] { return a.has_state && b.has_state; }, 400000));
        a.join(TEAM_1, WEAPON_RIFLE, "Blue");
        b.join(TEAM_2, WEAPON_RIFLE, "Green");
        ASSERT_TRUE(both([&] { return server_player(server_, a.id).joined && server_player(server_, b.id).joined; }));
        both([] { return false; }, 120); // both land
        const ServerPlayer at = server_player(server_, a.id);

        // Across the map in one step: refused, and the client is told where it is.
        const float far[3] = {at.pos[0] + 200, at.pos[1], at.pos[2]};
        a.move_to(far);
        ASSERT_TRUE(both([&] { return !a.of(PACKET_POSITION_DATA).empty(); }));
        PacketPositionData back;
        std::vector<uint8_t> p = a.of(PACKET_POSITION_DATA)[0].payload;
        ASSERT_TRUE(read_PacketPositionData(p.data(), p.size(), &back));
        EXPECT_NEAR(back.pos[0], at.pos[0], 1.0f);
        EXPECT_NEAR(server_player(server_, a.id).pos[0], at.pos[0], 1.0f);
        // A step a walker could make is taken.
        const float near[3] = {at.pos[0] + 1, at.pos[1], at.pos[2]};
        a.move_to(near);
        both([] { return false; }, 5);
        EXPECT_NEAR(server_player(server_, a.id).pos[0], at.pos[0] + 1, 0.2f);

        // A hit on a player across the map, a block built far away, and a dig out of reach.
        a.send(PACKET_HIT, PacketHit{b.id, 1}, write_PacketHit);
        a.send(PACKET_BLOCK_ACTION, PacketBlockAction{a.id, 0, 400, 300, 40}, write_PacketBlockAction);
        a.send(PACKET_BLOCK_ACTION, PacketBlockAction{a.id, 2, (int32_t)at.pos[0] + 20, (int32_t)at.pos[1], 50},
               write_PacketBlockAction);
        ASSERT_TRUE(both([&] { return server_client(server_, a.id).refused >= 4; }));
        EXPECT_EQ(server_player(server_, b.id).health, 100);
        EXPECT_TRUE(b.of(PACKET_BLOCK_ACTION).empty());

        // A build in reach, clear of the player, with the block in hand, is taken and spends
        // a block.
        a.send(PACKET_SET_TOOL, PacketSetTool{a.id, TOOL_BLOCK}, write_PacketSetTool);
        const int bx = (int)at.pos[0] + 2, by = (int)at.pos[1];
        int top = 0; // on the ground, as a client aims it
        while (top < 63 && !server_map_solid(server_, bx, by, top))
            top++;
        a.send(PACKET_BLOCK_LINE, PacketBlockLine{a.id, {bx, by, top - 1}, {bx, by, top - 1}}, write_PacketBlockLine);
        ASSERT_TRUE(both([&] { return !b.of(PACKET_BLOCK_LINE).empty(); }));
        EXPECT_EQ(server_player(server_, a.id).blocks, 49);

        // Flooding: far past the limit the sender is throttled, then kicked with a reason.
        for (int i = 0; i < 6000; i++) {
            a.send(PACKET_INPUT_DATA, PacketInputData{a.id, (uint8_t)(i & 1)}, write_PacketInputData);
            if (i % 500 == 0)
                both([] { return false; }, 1);
        }
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!a.disconnected && std::chrono::steady_clock::now() < end) {
            for (int i = 0; i < 2000; i++)
                a.send(PACKET_INPUT_DATA, PacketInputData{a.id, (uint8_t)(i & 1)}, write_PacketInputData);
            both([] { return false; }, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_GT(server_client(server_, a.id).throttled, 0);
        EXPECT_TRUE(a.disconnected);
        EXPECT_EQ(a.disconnect_reason, 10u);
        bool told = false;
        for (const Received& r : a.of(PACKET_CHAT_MESSAGE))
            told |= r.payload.size() > 2 && r.payload[0] == 255 && r.payload[1] == 2;
        EXPECT_TRUE(told);
        // The other player was never held up.
        EXPECT_TRUE(server_player(server_, b.id).joined);
        std::swap(strict, server_);
    }
    server_destroy(strict);
}

TEST_F(MatchTest, HardLandingsHurtAndKill) {
    ServerOptions o;
    start(o);
    both_land();
    ServerPlayer p = server_player(server_, 0);
    // Fourteen blocks up: hurt, not killed; then from the sky: a fall kill.
    const float drop[3] = {p.pos[0], p.pos[1], p.pos[2] - 14};
    uint8_t b[16];
    PacketPositionData pd = {{drop[0], drop[1], drop[2]}};
    network_send(PACKET_POSITION_DATA, b, write_PacketPositionData(&pd, b, sizeof(b)));
    ASSERT_TRUE(step_until([&] { return server_player(server_, 0).health < 100; }));
    int hurt = server_player(server_, 0).health;
    EXPECT_GT(hurt, 0);
    EXPECT_LT(hurt, 90);
    ASSERT_TRUE(step_until([&] { return local_player.health == hurt; }));
    PacketPositionData sky = {{p.pos[0], p.pos[1], 0}};
    p = server_player(server_, 0);
    sky.pos[2] = p.pos[2] - 45;
    network_send(PACKET_POSITION_DATA, b, write_PacketPositionData(&sky, b, sizeof(b)));
    ASSERT_TRUE(step_until([&] { return !rival_.of(PACKET_KILL_ACTION).empty(); }));
    std::vector<uint8_t> kill = rival_.of(PACKET_KILL_ACTION)[0].payload;
    EXPECT_EQ(kill, std::vector<uint8_t>({me_, me_, 4, 1}));
    ASSERT_TRUE(step_until([] { return std::string(chat_lines[1][0].text) == "Tester fell too far"; }));
}

namespace {

// A generated map as the VXL bytes a map file holds.
std::vector<uint8_t> generated_vxl(uint32_t seed) {
    VoxelMap map{};
    mapgen_generate(&map, 512, 512, 64, seed);
    std::vector<uint8_t> out, piece(65536);
    MapStream stream;
    map_stream_create(&stream, &map, (uint32_t)piece.size());
    uint32_t n;
    while ((n = map_stream_read(&stream, piece.data())) > 0)
        out.insert(out.end(), piece.begin(), piece.begin() + n);
    map_stream_free(&stream);
    map_free(&map);
    return out;
}

// The maps a protocol client was sent, in order: the VXL that the chunks after each map
// start decompress to.
std::vector<std::vector<uint8_t>> maps_sent(const ProtoClient& c) {
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> stream;
    auto finish = [&] {
        if (out.empty())
            return;
        std::vector<uint8_t>& vxl = out.back();
        vxl.resize(16 << 20);
        size_t n = 0;
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        if (libdeflate_zlib_decompress(d, stream.data(), stream.size(), vxl.data(), vxl.size(), &n) != LIBDEFLATE_SUCCESS)
            n = 0;
        libdeflate_free_decompressor(d);
        vxl.resize(n);
        stream.clear();
    };
    for (const Received& r : c.received) {
        if (r.id == PACKET_MAP_START) {
            finish();
            out.emplace_back();
        } else if (r.id == PACKET_MAP_CHUNK) {
            stream.insert(stream.end(), r.payload.begin(), r.payload.end());
        }
    }
    finish();
    return out;
}

} // namespace

TEST_F(MatchTest, AWonRoundLoadsTheRotationsNextMapForEveryone) {
    // Seed 7, then a map file, then a file that is not there (skipped): back to seed 7. One
    // capture wins a round; two bots play along.
    const std::vector<uint8_t> file_map = generated_vxl(12);
    FILE* f = fopen("rotation.vxl", "wb");
    ASSERT_NE(f, nullptr);
    fwrite(file_map.data(), 1, file_map.size(), f);
    fclose(f);
    ServerOptions o;
    o.seed = 7;
    o.rotation = {"seed:7", "rotation.vxl", "nowhere.vxl"};
    o.cap_limit = 1;
    o.bots = 2;
    o.max_clients = 4;
    o.step_per_service = true;
    o.check_actions = false;
    server_ = start_server(o);
    ASSERT_NE(server_, nullptr);
    ProtoClient a;
    ASSERT_TRUE(a.connect(o.port));
    auto steps_until = [&](const std::function<bool()>& done, int n = 4000) {
        for (int i = 0; i < n; i++) {
            server_service(server_, 0);
            a.service();
            if (done())
                return true;
        }
        return false;
    };
    auto states = [&] { return a.of(PACKET_STATE_DATA).size(); };
    const std::vector<uint8_t> first_map = server_map_vxl(server_);
    // Joins, takes the green intel home and wins; then is sent the next map, joins again.
    auto win = [&](size_t state_count) {
        ASSERT_TRUE(steps_until([&] { return states() == state_count; }, 400000));
        a.join(TEAM_1, WEAPON_RIFLE, "Winner");
        ASSERT_TRUE(steps_until([&] { return server_player(server_, a.id).joined; }));
        steps_until([] { return false; }, 60);
        const CtfState ctf = a.state.mode_data.ctf;
        const float intel[3] = {ctf.team_2_intel.pos[0], ctf.team_2_intel.pos[1], ctf.team_2_intel.pos[2] - 2.25f};
        const float base[3] = {ctf.team_1_base[0], ctf.team_1_base[1], ctf.team_1_base[2] - 2.25f};
        const size_t captures = a.of(PACKET_INTEL_CAPTURE).size();
        a.move_to(intel);
        ASSERT_TRUE(steps_until([&] { return a.of(PACKET_INTEL_PICKUP).size() > captures; }));
        a.move_to(base);
        ASSERT_TRUE(steps_until([&] { return a.of(PACKET_INTEL_CAPTURE).size() > captures; }));
        EXPECT_EQ(a.of(PACKET_INTEL_CAPTURE).back().payload, std::vector<uint8_t>({a.id, 1}));
    };
    ASSERT_NO_FATAL_FAILURE(win(1));
    // The win is seen before the map changes; then the file's map comes as on connecting.
    ASSERT_TRUE(steps_until([&] { return states() == 2; }, 400000));
    std::vector<std::vector<uint8_t>> maps = maps_sent(a);
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_TRUE(maps[0] == first_map);
    EXPECT_TRUE(maps[1] == file_map);
    EXPECT_EQ(server_map_crc(server_), libdeflate_crc32(0, file_map.data(), file_map.size()));
    EXPECT_FALSE(server_player(server_, a.id).joined);
    // The bots play on, on the new map: spawned on its ground, not in it.
    for (int slot = 0; slot < 4; slot++) {
        ServerPlayer p = server_player(server_, slot);
        if (!p.bot)
            continue;
        EXPECT_TRUE(p.alive) << slot;
        EXPECT_FALSE(server_map_solid(server_, (int)p.pos[0], (int)p.pos[1], (int)p.pos[2])) << slot;
    }
    // The player joins the new map and wins there too: the missing file is passed over.
    ASSERT_NO_FATAL_FAILURE(win(2));
    ASSERT_TRUE(steps_until([&] { return states() == 3; }, 400000));
    maps = maps_sent(a);
    ASSERT_EQ(maps.size(), 3u);
    EXPECT_TRUE(maps[2] == first_map);
    EXPECT_TRUE(log_.text().find("nowhere.vxl") != std::string::npos);
    a.join(TEAM_1, WEAPON_RIFLE, "Winner");
    ASSERT_TRUE(steps_until([&] { return server_player(server_, a.id).joined; }));
}

TEST_F(MatchTest, WithoutARotationAWonRoundStaysOnTheMap) {
    ServerOptions o;
    o.cap_limit = 1;
    start(o);
    const CtfState ctf = rival_.state.mode_data.ctf;
    const float intel[3] = {ctf.team_2_intel.pos[0], ctf.team_2_intel.pos[1], ctf.team_2_intel.pos[2]};
    const float base[3] = {ctf.team_1_base[0], ctf.team_1_base[1], ctf.team_1_base[2]};
    stand_on(intel);
    ASSERT_TRUE(step_until([&] { return rival_got(PACKET_INTEL_PICKUP); }));
    stand_on(base);
    ASSERT_TRUE(step_until([&] { return rival_got(PACKET_INTEL_CAPTURE); }));
    steps(600);
    EXPECT_EQ(rival_.of(PACKET_MAP_START).size(), 1u);
    EXPECT_TRUE(server_player(server_, rival_.id).joined);
}
