// Hostile clients against a server that checks what players do: each cheat is tried by a
// protocol client and its refusal seen as the other player sees it (health, relayed
// messages), while the same action done honestly is taken.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/packets.h"
#include "game/hit.h"
#include "game/player.h"
#include "game/weapon.h"
#include "server.h"
#include "server_helpers.h"
#include "server_local.h"

using namespace server_helpers;

namespace {

class ServerAuthorityTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(enet_initialize(), 0);
        ServerOptions o;
        o.seed = 3;
        o.step_per_service = true;
        server_ = start_server(o);
        ASSERT_NE(server_, nullptr);
        ASSERT_TRUE(a_.connect(o.port));
        ASSERT_TRUE(b_.connect(o.port));
        ASSERT_TRUE(step_until([&] { return a_.has_state && b_.has_state; }, 400000));
    }
    void TearDown() override { server_destroy(server_); }

    bool step_until(const std::function<bool()>& done, int steps = 4000) {
        for (int i = 0; i < steps; i++) {
            server_service(server_, 0);
            a_.service();
            b_.service();
            if (done())
                return true;
        }
        return false;
    }
    void steps(int n) {
        step_until([] { return false; }, n);
    }

    // a joins as given, b for team 2 with the rifle; both land.
    void join(int8_t a_team, uint8_t a_weapon = WEAPON_RIFLE) {
        a_.join(a_team, a_weapon, "Cheater");
        b_.join(TEAM_2, WEAPON_RIFLE, "Honest");
        ASSERT_TRUE(step_until([&] { return server_player(server_, a_.id).joined && server_player(server_, b_.id).joined; }));
        steps(120);
    }

    // Standing height (map z of the body) on the column's top.
    float stand_z(float x, float y) {
        for (int z = 0; z < 64; z++)
            if (server_map_solid(server_, (int)x, (int)y, z))
                return (float)z - 2.25f;
        return 60.75f;
    }

    // Puts a there (map space), as if it had walked there (the walk itself is not what is
    // tested).
    void place_a(const float pos[3]) {
        std::lock_guard<std::mutex> guard(server_->mutex);
        Client* a = server_find_player(server_, a_.id);
        memcpy(a->pos, pos, sizeof(a->pos));
        Player* body = client_body(server_, a);
        packets_position_to_game(a->pos, body->pos);
        memcpy(body->eye_pos, body->pos, sizeof(body->pos));
        memset(body->velocity, 0, sizeof(body->velocity));
    }
    void place_a_beside_b() {
        const ServerPlayer b = server_player(server_, b_.id);
        const float beside[3] = {b.pos[0] + 1, b.pos[1], b.pos[2]};
        place_a(beside);
    }

    int refused() { return server_client(server_, a_.id).refused; }
    int health_of_b() { return server_player(server_, b_.id).health; }
    size_t grenades_b_saw() { return b_.of(PACKET_GRENADE).size(); }

    void set_tool(uint8_t tool) {
        a_.send(PACKET_SET_TOOL, PacketSetTool{a_.id, tool}, write_PacketSetTool);
        steps(2);
    }
    // The fire button down (or up), as the client says before its first shot.
    void fire(bool held) {
        a_.send(PACKET_WEAPON_INPUT, PacketWeaponInput{a_.id, (uint8_t)(held ? 1 : 0)}, write_PacketWeaponInput);
        steps(1);
    }
    void hit_b(uint8_t part) {
        a_.send(PACKET_HIT, PacketHit{b_.id, part}, write_PacketHit);
        steps(2);
    }
    // b back to full health, so that a keeps on shooting a living target.
    void heal_b() {
        std::lock_guard<std::mutex> guard(server_->mutex);
        server_find_player(server_, b_.id)->health = 100;
    }
    void reload(uint8_t clip, uint8_t reserve) {
        a_.send(PACKET_WEAPON_RELOAD, PacketWeaponReload{a_.id, clip, reserve}, write_PacketWeaponReload);
        steps(2);
    }
    // The last reload c heard of, about a.
    static PacketWeaponReload last_reload(const ProtoClient& c) {
        PacketWeaponReload r{};
        for (const Received& m : c.of(PACKET_WEAPON_RELOAD))
            read_PacketWeaponReload(m.payload.data(), m.payload.size(), &r);
        return r;
    }
    // Whole steps of the server's clock for a time, rounded up.
    static int steps_of(double seconds) { return (int)std::ceil(seconds * 60) + 1; }
    void throw_grenade(const float pos[3], float v = 0.5f) {
        PacketGrenade g{};
        g.player_id = a_.id;
        g.fuse = 3;
        for (int i = 0; i < 3; i++)
            g.pos[i] = pos[i];
        g.velocity[0] = v;
        a_.send(PACKET_GRENADE, g, write_PacketGrenade);
        steps(3);
    }

    Server* server_ = nullptr;
    ProtoClient a_, b_;
};

} // namespace

TEST_F(ServerAuthorityTest, ASpectatorNeitherHitsNorBuildsNorThrows) {
    ASSERT_NO_FATAL_FAILURE(join(TEAM_SPECTATOR));
    // A spectator flies where it likes: right beside the player it means to shoot.
    const ServerPlayer victim = server_player(server_, b_.id);
    const float beside[3] = {victim.pos[0] + 1, victim.pos[1], victim.pos[2]};
    a_.move_to(beside);
    steps(3);
    for (uint8_t part : {HIT_PART_HEAD, HIT_PART_MELEE})
        a_.send(PACKET_HIT, PacketHit{b_.id, part}, write_PacketHit);
    a_.send(PACKET_BLOCK_ACTION, PacketBlockAction{a_.id, 0, (int32_t)beside[0], (int32_t)beside[1], 40},
            write_PacketBlockAction);
    set_tool(TOOL_GRENADE);
    throw_grenade(beside);
    steps(10);
    EXPECT_EQ(health_of_b(), 100);
    EXPECT_TRUE(b_.of(PACKET_BLOCK_ACTION).empty());
    EXPECT_EQ(grenades_b_saw(), 0u);
}

TEST_F(ServerAuthorityTest, GrenadesAreCountedStartAtTheThrowerAndFlyAsThrown) {
    ASSERT_NO_FATAL_FAILURE(join(TEAM_1));
    const ServerPlayer at = server_player(server_, a_.id);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* what;
        uint8_t tool;
        float pos[3];
        float speed;
        bool taken;
    } cases[] = {
        {"with the gun in hand", TOOL_GUN, {at.pos[0], at.pos[1], at.pos[2]}, 0.5f, false},
        {"150 blocks away", TOOL_GRENADE, {at.pos[0] + 150, at.pos[1], at.pos[2]}, 0.5f, false},
        {"at 1e30", TOOL_GRENADE, {1e30f, 1e30f, 1e30f}, 0.5f, false},
        {"not a number", TOOL_GRENADE, {nan, at.pos[1], at.pos[2]}, 0.5f, false},
        {"faster than a throw", TOOL_GRENADE, {at.pos[0], at.pos[1], at.pos[2]}, 1e30f, false},
        {"first", TOOL_GRENADE, {at.pos[0], at.pos[1], at.pos[2] - 0.5f}, 0.8f, true},
        {"second", TOOL_GRENADE, {at.pos[0], at.pos[1], at.pos[2]}, 0.5f, true},
        {"third", TOOL_GRENADE, {at.pos[0], at.pos[1], at.pos[2]}, 0.5f, true},
        {"a fourth in one life", TOOL_GRENADE, {at.pos[0], at.pos[1], at.pos[2]}, 0.5f, false},
    };
    for (const auto& c : cases) {
        set_tool(c.tool);
        const size_t before = grenades_b_saw();
        const int refused_before = refused();
        throw_grenade(c.pos, c.speed);
        steps(5);
        EXPECT_EQ(grenades_b_saw() - before, c.taken ? 1u : 0u) << c.what;
        EXPECT_EQ(refused() - refused_before, c.taken ? 0 : 1) << c.what;
    }
}

TEST_F(ServerAuthorityTest, AGunHitsNoFasterThanItFires) {
    ASSERT_NO_FATAL_FAILURE(join(TEAM_1));
    place_a_beside_b();
    fire(true);
    // Three rifle hits in one burst: the rate takes two (49 each), so the victim lives.
    const int refused_before = refused();
    for (int i = 0; i < 3; i++)
        a_.send(PACKET_HIT, PacketHit{b_.id, HIT_PART_TORSO}, write_PacketHit);
    steps(3);
    EXPECT_EQ(health_of_b(), 2);
    EXPECT_EQ(refused() - refused_before, 1);
    // After the rifle's interval the next shot is taken again.
    steps(60);
    a_.send(PACKET_HIT, PacketHit{b_.id, HIT_PART_TORSO}, write_PacketHit);
    steps(3);
    EXPECT_FALSE(server_player(server_, b_.id).alive);
}

TEST_F(ServerAuthorityTest, BlocksAreEditedWithTheRightToolInSightAndAtItsPace) {
    ASSERT_NO_FATAL_FAILURE(join(TEAM_1));
    const ServerPlayer at = server_player(server_, a_.id);
    const int32_t x = (int32_t)at.pos[0] + 2, y = (int32_t)at.pos[1];
    int32_t top = 0;
    while (top < 63 && !server_map_solid(server_, x, y, top))
        top++;
    // A cell with nothing around it, above the ground.
    int32_t air = top - 4;
    for (; air > 0; air--) {
        bool alone = true;
        for (int d = -1; d <= 1; d += 2)
            alone = alone && !server_map_solid(server_, x + d, y, air) && !server_map_solid(server_, x, y + d, air) &&
                    !server_map_solid(server_, x, y, air + d);
        if (alone)
            break;
    }
    const int32_t body_x = (int32_t)std::floor(at.pos[0]), body_y = (int32_t)std::floor(at.pos[1]);
    const int32_t body_z = (int32_t)std::floor(at.pos[2]) + 1;
    const struct {
        const char* what;
        uint8_t tool;
        uint8_t action;
        int32_t x, y, z;
        bool taken;
    } cases[] = {
        {"a build with the gun in hand", TOOL_GUN, 0, x, y, top - 1, false},
        {"a build in the air", TOOL_BLOCK, 0, x, y, air, false},
        {"a build into the builder", TOOL_BLOCK, 0, body_x, body_y, body_z, false},
        {"a build on the ground", TOOL_BLOCK, 0, x, y, top - 1, true},
        {"a dig with the gun", TOOL_GUN, 2, x, y, top, false},
        {"a shot at a block under the ground", TOOL_GUN, 1, x + 1, y, top + 3, false},
        {"a shot at the block just built", TOOL_GUN, 1, x, y, top - 1, true},
    };
    fire(true);
    for (const auto& c : cases) {
        set_tool(c.tool);
        steps(60); // each case at the tool's pace
        const size_t before = b_.of(PACKET_BLOCK_ACTION).size();
        const int refused_before = refused();
        a_.send(PACKET_BLOCK_ACTION, PacketBlockAction{a_.id, c.action, c.x, c.y, c.z}, write_PacketBlockAction);
        steps(5);
        EXPECT_EQ(b_.of(PACKET_BLOCK_ACTION).size() - before, c.taken ? 1u : 0u) << c.what;
        EXPECT_EQ(refused() - refused_before, c.taken ? 0 : 1) << c.what;
    }

    // The gun breaks blocks no faster than it fires: of ten shots sent at once, the burst of two.
    set_tool(TOOL_GUN);
    steps(120);
    const size_t before = b_.of(PACKET_BLOCK_ACTION).size();
    for (int i = 0; i < 10; i++)
        a_.send(PACKET_BLOCK_ACTION, PacketBlockAction{a_.id, 1, x + (i % 3) - 1, y + 1 + i / 3, top}, write_PacketBlockAction);
    steps(5);
    EXPECT_LE(b_.of(PACKET_BLOCK_ACTION).size() - before, 2u);
}

TEST_F(ServerAuthorityTest, MovesStayWithinTheFastestLegalSpeedAndOutOfWalls) {
    ASSERT_NO_FATAL_FAILURE(join(TEAM_1));
    const ServerPlayer start = server_player(server_, a_.id);
    auto move = [&](float x, float y) {
        const float to[3] = {x, y, stand_z(x, y)};
        a_.move_to(to);
        steps(1);
    };
    // Out of the map, or far above it: refused whatever the budget.
    const float outside[2][3] = {{-5, start.pos[1], start.pos[2]}, {start.pos[0], start.pos[1], -50}};
    for (const auto& to : outside) {
        const int before = refused();
        a_.move_to(to);
        steps(2);
        EXPECT_EQ(refused() - before, 1);
    }

    // Reports back to back, each a short step: the budget of a second and a half at the
    // fastest speed runs out, and what follows is refused; no slack piles up per report.
    steps(600); // ten seconds standing still save up no more than the budget
    const int before = refused();
    float x = start.pos[0];
    for (int i = 0; i < 40; i++) {
        x += 2.0f;
        move(x, start.pos[1]);
    }
    const float moved = server_player(server_, a_.id).pos[0] - start.pos[0];
    EXPECT_LE(moved, 14 * 1.5f + 3 + 14 * 40 / 60.0f + 2) << "moved " << moved << " blocks in 40 steps";
    EXPECT_GT(refused() - before, 10);

    // A pillar three blocks high in the way: walking through it is refused.
    steps(600);
    const ServerPlayer at = server_player(server_, a_.id);
    const int32_t px = (int32_t)std::floor(at.pos[0]) + 1, py = (int32_t)std::floor(at.pos[1]);
    int32_t top = 0;
    while (top < 63 && !server_map_solid(server_, px, py, top))
        top++;
    set_tool(TOOL_BLOCK);
    for (int32_t z = top - 1; z >= top - 3; z--) {
        steps(60);
        a_.send(PACKET_BLOCK_ACTION, PacketBlockAction{a_.id, 0, px, py, z}, write_PacketBlockAction);
        steps(3);
    }
    ASSERT_TRUE(server_map_solid(server_, px, py, top - 3)) << "the pillar was not built";
    const float beyond = (float)px + 1.5f, side = (float)py + 0.5f;
    ASSERT_LT(std::fabs(stand_z(beyond, side) - stand_z(at.pos[0], at.pos[1])), 0.5f) << "no level ground past the pillar";
    const int walls = refused();
    move(beyond, side);
    steps(3);
    EXPECT_EQ(refused() - walls, 1) << "walked through the pillar";
    EXPECT_LT(server_player(server_, a_.id).pos[0], (float)px);
}

// The server counts each gun's rounds by the shared table: a clip's worth of hits at the
// gun's rate is taken, the next is refused; a reload with made-up counts is answered with
// the server's own, hits during it are refused, and once its time is up (shell by shell for
// the shotgun) the gun fires again from the reserve.
class ServerClipTest : public ServerAuthorityTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(ServerClipTest, TheClipIsCountedAndRefilledOnlyByAReload) {
    const uint8_t weapon = GetParam();
    const Weapon* w = weapon_get(weapon);
    ASSERT_NO_FATAL_FAILURE(join(TEAM_1, weapon));
    place_a_beside_b();
    const int interval = steps_of(w->interval);
    // Hits with the trigger up, or with the spade in hand, are no shots.
    hit_b(HIT_PART_LEGS);
    EXPECT_EQ(refused(), 1);
    fire(true);
    set_tool(TOOL_SPADE);
    hit_b(HIT_PART_LEGS);
    EXPECT_EQ(refused(), 2);
    set_tool(TOOL_GUN);
    EXPECT_EQ(server_player(server_, a_.id).ammo_clip, w->magazine);
    for (int shot = 0; shot < w->magazine; shot++) {
        steps(interval);
        heal_b();
        hit_b(HIT_PART_LEGS);
    }
    EXPECT_EQ(refused(), 2) << "an honest clip was refused";
    EXPECT_EQ(server_player(server_, a_.id).ammo_clip, 0);
    steps(interval);
    heal_b();
    hit_b(HIT_PART_LEGS);
    EXPECT_EQ(refused(), 3) << "a shot with the clip empty";
    EXPECT_EQ(health_of_b(), 100);

    // The lie is corrected: the answer and what b hears carry the server's counts.
    reload(w->magazine, 255);
    EXPECT_EQ(last_reload(a_).ammo_clip, 0);
    EXPECT_EQ(last_reload(a_).ammo_reserve, w->reserve);
    EXPECT_EQ(last_reload(b_).ammo_reserve, w->reserve);
    EXPECT_EQ(last_reload(b_).player_id, a_.id);
    steps(6);
    hit_b(HIT_PART_LEGS);
    EXPECT_EQ(refused(), 4) << "a shot early in the reload";
    EXPECT_EQ(health_of_b(), 100);
    if (w->reload_by_shell) {
        // That shot broke the reload off with nothing loaded: three shells' time more.
        reload(0, w->reserve);
        steps(steps_of(3 * w->reload_time));
        hit_b(HIT_PART_LEGS);
        EXPECT_EQ(refused(), 4);
        EXPECT_EQ(server_player(server_, a_.id).ammo_clip, 2);
        EXPECT_EQ(server_player(server_, a_.id).ammo_reserve, w->reserve - 3);
        return;
    }
    steps(steps_of(w->reload_time));
    hit_b(HIT_PART_LEGS);
    EXPECT_EQ(refused(), 4);
    EXPECT_LT(health_of_b(), 100);
    EXPECT_EQ(server_player(server_, a_.id).ammo_clip, w->magazine - 1);
    EXPECT_EQ(server_player(server_, a_.id).ammo_reserve, w->reserve - w->magazine);
}

INSTANTIATE_TEST_SUITE_P(Weapons, ServerClipTest, ::testing::Values(WEAPON_RIFLE, WEAPON_SMG, WEAPON_SHOTGUN),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             return std::string(weapon_get(info.param)->name);
                         });

// What the client says at a reload lowers the server's count (its misses are never
// reported) but never raises it.
TEST_F(ServerAuthorityTest, AReloadTakesTheClientsLowerCountsNeverHigherOnes) {
    ASSERT_NO_FATAL_FAILURE(join(TEAM_1, WEAPON_RIFLE));
    place_a_beside_b();
    fire(true);
    hit_b(HIT_PART_LEGS);
    // Nine rounds by the server's count; the client missed four more and has five.
    reload(5, 50);
    EXPECT_EQ(last_reload(a_).ammo_clip, 5);
    EXPECT_EQ(last_reload(a_).ammo_reserve, 50);
    steps(steps_of(2.5));
    EXPECT_EQ(server_player(server_, a_.id).ammo_clip, 10);
    EXPECT_EQ(server_player(server_, a_.id).ammo_reserve, 45);
    // A full clip is not reloaded: refused, and told the counts again.
    const size_t answers = a_.of(PACKET_WEAPON_RELOAD).size();
    reload(10, 200);
    EXPECT_EQ(refused(), 1);
    ASSERT_EQ(a_.of(PACKET_WEAPON_RELOAD).size(), answers + 1);
    EXPECT_EQ(last_reload(a_).ammo_clip, 10);
    EXPECT_EQ(last_reload(a_).ammo_reserve, 45);
}

// A change of weapon kills the living player: what it carries is refilled only by the
// spawn after the respawn time; a build with no block left is refused.
TEST_F(ServerAuthorityTest, BlocksAndRoundsAreRefilledOnlyByTheRespawn) {
    ASSERT_NO_FATAL_FAILURE(join(TEAM_1, WEAPON_RIFLE));
    place_a_beside_b();
    fire(true);
    hit_b(HIT_PART_LEGS);
    const ServerPlayer at = server_player(server_, a_.id);
    const int32_t x = (int32_t)at.pos[0] + 2, y = (int32_t)at.pos[1];
    int32_t top = 0;
    while (top < 63 && !server_map_solid(server_, x, y, top))
        top++;
    {
        std::lock_guard<std::mutex> guard(server_->mutex);
        server_find_player(server_, a_.id)->blocks = 1;
    }
    set_tool(TOOL_BLOCK);
    const size_t built = b_.of(PACKET_BLOCK_ACTION).size();
    for (int32_t z : {top - 1, top - 2}) {
        steps(60);
        a_.send(PACKET_BLOCK_ACTION, PacketBlockAction{a_.id, 0, x, y, z}, write_PacketBlockAction);
        steps(3);
    }
    EXPECT_EQ(b_.of(PACKET_BLOCK_ACTION).size() - built, 1u);
    EXPECT_EQ(refused(), 1) << "a build with no block left";
    EXPECT_EQ(server_player(server_, a_.id).blocks, 0);

    a_.send(PACKET_CHANGE_WEAPON, ChangeWeaponPacket{a_.id, WEAPON_SMG}, write_ChangeWeaponPacket);
    steps(60);
    EXPECT_FALSE(server_player(server_, a_.id).alive);
    steps(60 * 3);
    EXPECT_EQ(server_player(server_, a_.id).blocks, 0);
    EXPECT_EQ(server_player(server_, a_.id).ammo_clip, 9);
    steps(60 * 2);
    ASSERT_TRUE(server_player(server_, a_.id).alive);
    EXPECT_EQ(server_player(server_, a_.id).blocks, 50);
    EXPECT_EQ(server_player(server_, a_.id).ammo_clip, 30);
    EXPECT_EQ(server_player(server_, a_.id).ammo_reserve, 120);
}

// Block edits are in reach from the eye the client aims from, 1.1 above the position and
// so above the body's middle: of two blocks straight below, the first is within the
// spade's reach from the eye, the second just beyond it, though near enough to the middle.
TEST_F(ServerAuthorityTest, BlockReachIsMeasuredFromTheEye) {
    ASSERT_NO_FATAL_FAILURE(join(TEAM_1));
    set_tool(TOOL_SPADE);
    // A column near the spawn with land deep enough under its top.
    const ServerPlayer at = server_player(server_, a_.id);
    int32_t x = 0, y = 0, top = 63;
    for (int32_t r = 0; r < 2500 && top > 56; r++) {
        x = (int32_t)at.pos[0] + r % 50 - 25;
        y = (int32_t)at.pos[1] + r / 50 - 25;
        top = 0;
        while (top < 63 && !server_map_solid(server_, x, y, top))
            top++;
    }
    ASSERT_LE(top, 56);
    const float column[3] = {(float)x + 0.5f, (float)y + 0.5f, stand_z((float)x + 0.5f, (float)y + 0.5f)};
    place_a(column);
    steps(60);
    const float eye_z = server_player(server_, a_.id).pos[2] - 1.1f, reach = 6.5f;
    int32_t near = top;
    while ((float)near + 1.5f - eye_z <= reach)
        near++;
    const struct {
        int32_t z;
        bool taken;
    } cases[] = {{near, true}, {near + 1, false}};
    ASSERT_LT(near + 1, 63);
    ASSERT_LE((float)near + 1.5f - (eye_z + 2.1f), reach) << "the middle would refuse it too";
    for (const auto& c : cases) {
        steps(30);
        const size_t before = b_.of(PACKET_BLOCK_ACTION).size();
        const int refused_before = refused();
        ASSERT_TRUE(server_map_solid(server_, x, y, c.z));
        a_.send(PACKET_BLOCK_ACTION, PacketBlockAction{a_.id, 1, x, y, c.z}, write_PacketBlockAction);
        steps(3);
        EXPECT_EQ(b_.of(PACKET_BLOCK_ACTION).size() - before, c.taken ? 1u : 0u) << c.z - top;
        EXPECT_EQ(refused() - refused_before, c.taken ? 0 : 1) << c.z - top;
    }
}

// A reload sent as the base restocks the player, before the client heard of it, carries the
// counts from before: they do not take back the restock, nor is the reload held against it.
TEST_F(ServerAuthorityTest, AReloadCrossingARestockKeepsTheRestock) {
    ASSERT_NO_FATAL_FAILURE(join(TEAM_1, WEAPON_RIFLE));
    place_a_beside_b();
    fire(true);
    for (int i = 0; i < 2; i++) {
        steps(steps_of(0.5));
        hit_b(HIT_PART_LEGS);
    }
    ASSERT_EQ(server_player(server_, a_.id).ammo_clip, 8);
    float base[3];
    {
        std::lock_guard<std::mutex> guard(server_->mutex);
        memcpy(base, server_->match.base[0], sizeof(base));
    }
    base[2] -= 2.25f;
    place_a(base);
    ASSERT_TRUE(step_until([&] { return !a_.of(PACKET_RESTOCK).empty(); }, 10));
    reload(2, 50); // what the client had when it pressed the key
    EXPECT_EQ(refused(), 0);
    EXPECT_EQ(last_reload(a_).ammo_clip, 10);
    EXPECT_EQ(last_reload(a_).ammo_reserve, 50);
    steps(steps_of(2.5));
    EXPECT_EQ(server_player(server_, a_.id).ammo_clip, 10);
    EXPECT_EQ(server_player(server_, a_.id).ammo_reserve, 50);
}

TEST_F(ServerAuthorityTest, AFacingThatIsNoNumberIsNotTakenNorRelayed) {
    ASSERT_NO_FATAL_FAILURE(join(TEAM_1));
    a_.send(PACKET_ORIENTATION_DATA, PacketOrientationData{{0, 1, 0}}, write_PacketOrientationData);
    steps(3);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const PacketOrientationData bad[] = {{{-inf, 0, 0}}, {{0, nan, 0}}, {{0, 0, inf}}};
    for (const PacketOrientationData& o : bad) {
        a_.send(PACKET_ORIENTATION_DATA, o, write_PacketOrientationData);
        steps(3);
        const ServerPlayer p = server_player(server_, a_.id);
        EXPECT_EQ(p.orientation[0], 0);
        EXPECT_EQ(p.orientation[1], 1);
        EXPECT_EQ(p.orientation[2], 0);
    }
    // The world updates b is sent keep a's last good facing.
    const std::vector<Received> updates = b_.of(PACKET_WORLD_UPDATE);
    ASSERT_FALSE(updates.empty());
    PacketWorldUpdate wu;
    ASSERT_TRUE(read_PacketWorldUpdate(updates.back().payload.data(), updates.back().payload.size(), &wu));
    for (int i = 0; i < wu.count; i++) {
        if (wu.entries[i].player_id == a_.id) {
            for (float v : wu.entries[i].orientation)
                EXPECT_TRUE(std::isfinite(v));
        }
    }
}
