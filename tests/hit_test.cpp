// The map ray, the body boxes of players and the choice hit_test makes among blocks and
// body parts, on a small map built here.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "core/clock.h"
#include "game/hit.h"
#include "game/physics.h"
#include "game/player.h"
#include "game/player_pose.h"
#include "game/weapon.h"
#include "world/map.h"

namespace {

class Hit : public ::testing::Test {
protected:
    void SetUp() override {
        // Ground of two layers (game heights 0 and 1) and a wall at x = 20, heights 2..30.
        map_create(&map_world, 512, 512, 64, nullptr, 0);
        for (int y = 0; y < 512; y++)
            for (int x = 0; x < 512; x++)
                map_set(&map_world, x, y, 62, 0x808080);
        for (int z = 33; z <= 61; z++)
            for (int y = 0; y < 40; y++)
                map_set(&map_world, 20, y, z, 0x604020);
    }
    void TearDown() override { map_free(&map_world); }
};

// A player standing (or crouching) in the open at eye (100.5, 10, 100.5), facing game +z.
// Its body origin is 0.85 (crouching 0.8) above the eye.
class PlayerHit : public Hit {
protected:
    void SetUp() override {
        Hit::SetUp();
        clock_source = [] { return 50.0f; };
        player_init_all();
        target = &players[7];
        target->connected = 1;
        target->alive = 1;
        target->team = TEAM_2;
        target->held_tool = TOOL_GUN;
        const float eye[3] = {100.5f, 10, 100.5f}, facing[3] = {0, 0, 1};
        for (int a = 0; a < 3; a++) {
            target->eye_pos[a] = eye[a];
            target->pos[a] = eye[a];
            target->orientation[a] = facing[a];
            target->orientation_smooth[a] = facing[a];
        }
    }
    void TearDown() override {
        clock_source = nullptr;
        Hit::TearDown();
    }
    void crouch(bool on) { target->input_keys = on ? PLAYER_KEY_CROUCH : 0; }
    float body_y() const { return target->eye_pos[1] + player_body_height(target, false); }
    Player* target;
};

} // namespace

TEST_F(PlayerHit, RaysThroughEachBoxPickThatPart) {
    // Rays along -z from 5 blocks in front of the body origin, at (x, y) offsets from it.
    struct Case {
        bool crouching;
        float x, y;
        int box;          // PlayerHits index
        uint8_t part;     // reported code
        float front;      // z of the box's face towards the shooter, from the origin
    };
    const Case cases[] = {
        {false, 0.05f, 0.25f, PLAYER_HIT_HEAD, HIT_PART_HEAD, 0.35f},
        {false, 0.05f, -0.5f, PLAYER_HIT_TORSO, HIT_PART_TORSO, 0.25f},
        {false, -0.45f, -0.3f, PLAYER_HIT_ARMS, HIT_PART_ARMS, 0.95f},
        {false, 0.3f, -1.5f, PLAYER_HIT_LEG_1, HIT_PART_LEGS, 0.35f},
        {false, -0.2f, -1.5f, PLAYER_HIT_LEG_2, HIT_PART_LEGS, 0.35f},
        {true, 0.05f, 0.25f, PLAYER_HIT_HEAD, HIT_PART_HEAD, 0.35f},
        {true, 0.05f, -0.45f, PLAYER_HIT_TORSO, HIT_PART_TORSO, 0.15f},
        {true, -0.45f, -0.3f, PLAYER_HIT_ARMS, HIT_PART_ARMS, 0.95f},
        {true, 0.3f, -0.9f, PLAYER_HIT_LEG_1, HIT_PART_LEGS, 0.025f},
        {true, -0.2f, -0.9f, PLAYER_HIT_LEG_2, HIT_PART_LEGS, 0.025f},
        // Below the standing torso the crouched one is already over, and so on.
        {true, 0.05f, -0.8f, -1, 0, 0},
        {false, 0.05f, 0.7f, -1, 0, 0},
    };
    const float along[3] = {0, 0, -1};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.crouching ? "crouching" : "standing") << " at " << c.x << ","
                                          << c.y);
        crouch(c.crouching);
        const float origin[3] = {100.5f + c.x, body_y() + c.y, 100.5f + 5};
        PlayerHits hits;
        player_hit_test(target, origin, along, clock_now(), &hits);
        for (int i = 0; i < PLAYER_HIT_PARTS; i++)
            EXPECT_EQ(hits.hit[i] != 0, i == c.box) << "box " << i;
        HitResult r;
        hit_test(&r, -1, origin, along, 128);
        if (c.box < 0) {
            EXPECT_EQ(r.kind, HIT_NONE);
            continue;
        }
        EXPECT_NEAR(hits.distance[c.box], 5 - c.front, 1e-4f);
        ASSERT_EQ(r.kind, HIT_PLAYER);
        EXPECT_EQ(r.player_id, 7);
        EXPECT_EQ(r.body_part, c.part);
        EXPECT_NEAR(r.distance, 5 - c.front, 1e-4f);
        EXPECT_FLOAT_EQ(r.position[0], target->pos[0]);
    }
}

TEST_F(PlayerHit, TurningThePlayerTurnsItsBoxes) {
    // Facing +x now: the arms reach out along x, and a ray along -x meets their ends first.
    const float facing[3] = {1, 0, 0};
    for (int a = 0; a < 3; a++)
        target->orientation_smooth[a] = target->orientation[a] = facing[a];
    const float along[3] = {-1, 0, 0};
    // Model x (across) is world -z when facing +x: the straight arms sit at world z + 0.45.
    const float origin[3] = {100.5f + 5, body_y() - 0.3f, 100.5f + 0.45f};
    PlayerHits hits;
    player_hit_test(target, origin, along, clock_now(), &hits);
    EXPECT_TRUE(hits.hit[PLAYER_HIT_ARMS]);
    EXPECT_NEAR(hits.distance[PLAYER_HIT_ARMS], 5 - 0.95f, 1e-4f);
}

TEST_F(PlayerHit, EqualDistancesKeepTheEarlierPart) {
    // Rays starting inside two boxes meet both at distance 0: arms before torso, legs
    // before torso.
    struct Case {
        float x, y, z;
        int first, second;
        uint8_t part;
    };
    const Case cases[] = {
        {0.4f, -0.25f, 0.2f, PLAYER_HIT_ARMS, PLAYER_HIT_TORSO, HIT_PART_ARMS},
        {0.3f, -0.92f, 0.1f, PLAYER_HIT_LEG_1, PLAYER_HIT_TORSO, HIT_PART_LEGS},
    };
    const float along[3] = {0, 0, -1};
    for (const Case& c : cases) {
        SCOPED_TRACE((int)c.part);
        const float origin[3] = {100.5f + c.x, body_y() + c.y, 100.5f + c.z};
        PlayerHits hits;
        player_hit_test(target, origin, along, clock_now(), &hits);
        ASSERT_TRUE(hits.hit[c.first]);
        ASSERT_TRUE(hits.hit[c.second]);
        EXPECT_EQ(hits.distance[c.first], 0);
        EXPECT_EQ(hits.distance[c.second], 0);
        HitResult r;
        hit_test(&r, -1, origin, along, 128);
        ASSERT_EQ(r.kind, HIT_PLAYER);
        EXPECT_EQ(r.body_part, c.part);
    }
}

TEST_F(PlayerHit, BlocksAndRulesDecideWhetherThePlayerIsHit) {
    const float along[3] = {0, 0, -1};
    const float origin[3] = {100.5f, body_y() - 0.5f, 100.5f + 5};
    HitResult r;

    // The shooter itself, a spectator, a corpse and a player out of range are never hit.
    hit_test(&r, 7, origin, along, 128);
    EXPECT_EQ(r.kind, HIT_NONE);
    hit_test(&r, -1, origin, along, 4);
    EXPECT_EQ(r.kind, HIT_NONE);
    target->team = TEAM_SPECTATOR;
    hit_test(&r, -1, origin, along, 128);
    EXPECT_EQ(r.kind, HIT_NONE);
    target->team = TEAM_1;
    target->alive = 0;
    hit_test(&r, -1, origin, along, 128);
    EXPECT_EQ(r.kind, HIT_NONE);
    target->alive = 1;

    // A block between the two hides the player; one behind the player does not.
    const int h = (int)floorf(origin[1]);
    map_set(&map_world, 100, 103, 63 - h, 0x123456);
    hit_test(&r, -1, origin, along, 128);
    EXPECT_EQ(r.kind, HIT_BLOCK);
    EXPECT_FLOAT_EQ(r.position[2], 103);
    map_remove(&map_world, 100, 103, 63 - h);
    map_set(&map_world, 100, 98, 63 - h, 0x123456);
    hit_test(&r, -1, origin, along, 128);
    EXPECT_EQ(r.kind, HIT_PLAYER);
    EXPECT_EQ(r.body_part, HIT_PART_TORSO);
}

TEST(WeaponSpread, FollowsTheGeneratorsFirstOutputs) {
    // The generator's first outputs from state 1, two per component.
    const int outputs[] = {41, 18467, 6334, 26500, 19169, 15724};
    Player p = {};
    struct Case {
        int weapon;
        uint8_t input_keys, weapon_input;
        float factor;
    };
    const Case cases[] = {
        {WEAPON_RIFLE, 0, 0, 0.006f},
        {WEAPON_SMG, 0, 2, 0.012f * 0.5f},                         // aiming
        {WEAPON_SMG, PLAYER_KEY_CROUCH, 2, 0.012f * 0.25f},        // aiming and crouching
        {WEAPON_SHOTGUN, PLAYER_KEY_CROUCH, 0, 0.024f},            // crouching does not help
        {7, 0, 0, 0},                                              // no such weapon
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weapon);
        p.weapon = (uint8_t)c.weapon;
        p.input_keys = c.input_keys;
        p.weapon_input = c.weapon_input;
        weapon_spread_reset();
        float d[3] = {1, 2, 3};
        weapon_spread(&p, d);
        for (int a = 0; a < 3; a++)
            EXPECT_NEAR(d[a], (a + 1) + (outputs[2 * a] - outputs[2 * a + 1]) / 16383.0f * c.factor, 1e-6f) << a;
    }
    // The sequence goes on from where it stopped.
    p.weapon = WEAPON_RIFLE;
    p.input_keys = p.weapon_input = 0;
    weapon_spread_reset();
    float d[3] = {0, 0, 0};
    weapon_spread(&p, d);
    weapon_spread(&p, d);
    const int next[] = {11478, 29358, 26962, 24464, 5705, 28145};
    for (int a = 0; a < 3; a++) {
        float first = (outputs[2 * a] - outputs[2 * a + 1]) / 16383.0f * 0.006f;
        EXPECT_NEAR(d[a], first + (next[2 * a] - next[2 * a + 1]) / 16383.0f * 0.006f, 1e-6f);
    }
}

TEST_F(Hit, MapRayFindsTheFirstSolidCellOrTheEmptyOneBeforeIt) {
    struct Case {
        int mode;
        float origin[3], direction[3];
        bool found;
        int cell[3], previous[3];
    };
    const Case cases[] = {
        // Straight down onto the ground.
        {MAP_RAY_SOLID, {10.5f, 20.5f, 10.5f}, {0, -1, 0}, true, {10, 1, 10}, {10, 2, 10}},
        {MAP_RAY_EMPTY, {10.5f, 20.5f, 10.5f}, {0, -1, 0}, true, {10, 2, 10}, {10, 2, 10}},
        // Along x into the wall.
        {MAP_RAY_SOLID, {10.5f, 10.5f, 10.5f}, {1, 0, 0}, true, {20, 10, 10}, {19, 10, 10}},
        // Starting inside the ground: mode 1 takes the origin's own cell; mode 0 walks up
        // through solid cells and out into the sky, finding nothing.
        {MAP_RAY_SOLID, {10.5f, 0.5f, 10.5f}, {0, 1, 0}, true, {10, 0, 10}, {10, 0, 10}},
        {MAP_RAY_EMPTY, {10.5f, 0.5f, 10.5f}, {0, 1, 0}, false, {}, {}},
        // Out over the map's edge, and up into the sky.
        {MAP_RAY_SOLID, {0.5f, 10.5f, 10.5f}, {-1, 0, 0}, false, {}, {}},
        {MAP_RAY_SOLID, {0.5f, 10.5f, 10.5f}, {0, 1, 0}, false, {}, {}},
        // Beyond 128 blocks nothing is found.
        {MAP_RAY_SOLID, {150.5f, 10.5f, 10.5f}, {-1, 0, 0}, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " from " << c.origin[0] << "," << c.origin[1]
                                          << " along " << c.direction[0] << "," << c.direction[1]);
        MapRayCell r;
        ASSERT_EQ(map_ray(c.mode, c.origin, c.direction, &r), c.found);
        if (!c.found)
            continue;
        for (int a = 0; a < 3; a++) {
            EXPECT_EQ(r.cell[a], c.cell[a]) << a;
            EXPECT_EQ(r.previous[a], c.previous[a]) << a;
        }
    }
}

TEST_F(Hit, DiagonalRayStepsOneFaceAtATime) {
    // Whatever the direction, the cell before the hit shares a face with it, so a block
    // built there touches the one aimed at.
    srand(7);
    int hits = 0;
    for (int i = 0; i < 200; i++) {
        float d[3] = {rand() / (float)RAND_MAX * 2 - 1, -rand() / (float)RAND_MAX, rand() / (float)RAND_MAX * 2 - 1};
        float length = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (float& c : d)
            c /= length;
        const float origin[3] = {15.3f, 9.7f, 12.4f};
        MapRayCell r;
        if (!map_ray(MAP_RAY_SOLID, origin, d, &r))
            continue;
        hits++;
        int steps = 0;
        for (int a = 0; a < 3; a++)
            steps += abs(r.cell[a] - r.previous[a]);
        EXPECT_EQ(steps, 1) << d[0] << " " << d[1] << " " << d[2];
        EXPECT_TRUE(map_is_solid(&map_world, r.cell[0], r.cell[2], 63 - r.cell[1]));
        EXPECT_FALSE(map_is_solid(&map_world, r.previous[0], r.previous[2], 63 - r.previous[1]));
    }
    EXPECT_GT(hits, 150);
}

TEST_F(Hit, HitTestMeasuresTheDistanceToTheBlockFaceWithinRange) {
    const float origin[3] = {10.5f, 10.5f, 10.5f}, along_x[3] = {1, 0, 0};
    HitResult r;
    hit_test(&r, -1, origin, along_x, 128);
    EXPECT_EQ(r.kind, HIT_BLOCK);
    EXPECT_FLOAT_EQ(r.distance, 9.5f);
    EXPECT_FLOAT_EQ(r.position[0], 20);
    EXPECT_FLOAT_EQ(r.position[1], 10);
    EXPECT_EQ(r.previous[0], 19);

    // The block's corner lies beyond a range of 5.
    hit_test(&r, -1, origin, along_x, 5);
    EXPECT_EQ(r.kind, HIT_NONE);
    EXPECT_EQ(r.distance, FLT_MAX);

    const float up[3] = {0, 1, 0};
    hit_test(&r, -1, origin, up, 128);
    EXPECT_EQ(r.kind, HIT_NONE);
}

TEST(RayBox, SlabTestCases) {
    const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
    struct Case {
        float origin[3], direction[3];
        bool hit;
        float distance;
    };
    const Case cases[] = {
        {{-2, 0.5f, 0.5f}, {1, 0, 0}, true, 2},
        {{-2, 0.5f, 0.5f}, {2, 0, 0}, true, 2}, // distance in blocks, not ray units
        {{0.5f, 0.5f, 0.5f}, {0, 1, 0}, true, 0},
        {{-2, 1.5f, 0.5f}, {1, 0, 0}, false, 0},
        {{2, 0.5f, 0.5f}, {1, 0, 0}, false, 0}, // behind the origin
        {{-1, -2, 0.5f}, {1, 1, 0}, false, 0},  // touching an edge only
    };
    for (const Case& c : cases) {
        float distance = -1;
        EXPECT_EQ(ray_box(lo, hi, c.origin, c.direction, &distance), c.hit) << c.origin[0] << " " << c.origin[1];
        if (c.hit) {
            EXPECT_NEAR(distance, c.distance, 1e-5f);
        }
    }
}
