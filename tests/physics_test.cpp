#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "audio/sound.h"
#include "core/clock.h"
#include "core/input.h"
#include "game/camera.h"
#include "game/physics.h"
#include "game/player.h"
#include "game/chat.h"
#include "world/map.h"

namespace {

constexpr uint32_t GREY = 0x808080;

// A 512 x 512 x 64 map with only the bottom layer (map z 63) solid.
class PhysicsMap : public ::testing::Test {
protected:
    void SetUp() override { map_create(&map_world, 512, 512, 64, nullptr, 0); }
    void TearDown() override { map_free(&map_world); }
};

TEST_F(PhysicsMap, ClipTest) {
    map_set(&map_world, 100, 200, 30, GREY);
    map_set(&map_world, 5, 6, 0, GREY);
    struct Row {
        float x, y, z;
        bool solid;
        const char* why;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Row rows[] = {
        {100.5f, 200.5f, 30.5f, true, "inside a block"},
        {100.0f, 200.0f, 30.0f, true, "a block's corner belongs to it"},
        {100.99f, 200.99f, 30.99f, true, "far corner, truncated"},
        {101.0f, 200.5f, 30.5f, false, "next column"},
        {100.5f, 200.5f, 29.99f, false, "just above"},
        {-0.01f, 10.0f, 10.0f, true, "west of the map"},
        {512.0f, 10.0f, 10.0f, true, "east of the map"},
        {10.0f, -0.01f, 10.0f, true, "north of the map"},
        {10.0f, 512.0f, 10.0f, true, "south of the map"},
        {5.5f, 6.5f, -0.01f, false, "above the map over a top-layer block"},
        {5.5f, 6.5f, -40.0f, false, "far above the map"},
        {5.5f, 6.5f, 0.0f, true, "the top layer itself"},
        {10.5f, 10.5f, 63.5f, false, "the bottom layer answers for layer 62, which is air"},
        {10.5f, 10.5f, 62.5f, false, "layer 62 is air"},
        {10.5f, 10.5f, 64.0f, true, "below the map"},
        {10.5f, 10.5f, 1000.0f, true, "far below the map"},
        {nan, 10.0f, 10.0f, true, "NaN x"},
        {10.0f, nan, 10.0f, true, "NaN y"},
        {10.0f, 10.0f, nan, true, "NaN z"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(physics_clip(r.x, r.y, r.z), r.solid) << r.why;

    map_set(&map_world, 10, 10, 62, GREY);
    EXPECT_TRUE(physics_clip(10.5f, 10.5f, 63.5f)) << "the bottom layer answers for layer 62";
}

// Game space (x, y up, z): the block at game (bx, by, bz) is map (bx, bz, 63 - by).
TEST_F(PhysicsMap, BoxTestFindsBlocksInGameSpace) {
    map_set(&map_world, 20, 30, 63 - 10, GREY); // game block (20, 10, 30)
    struct Row {
        float min[3], max[3];
        bool touches;
        const char* why;
    };
    const Row rows[] = {
        {{20.2f, 10.2f, 30.2f}, {20.8f, 10.8f, 30.8f}, true, "inside"},
        {{19.0f, 9.0f, 29.0f}, {22.0f, 12.0f, 32.0f}, true, "around"},
        {{21.0f, 10.2f, 30.2f}, {21.5f, 10.8f, 30.8f}, true, "sharing the east face"},
        {{19.5f, 10.2f, 30.2f}, {20.0f, 10.8f, 30.8f}, true, "sharing the west face"},
        {{20.2f, 11.0f, 30.2f}, {20.8f, 11.5f, 30.8f}, true, "sharing the top face"},
        {{20.2f, 10.2f, 31.0f}, {20.8f, 10.8f, 31.5f}, true, "sharing the south face"},
        {{21.0f, 11.0f, 31.0f}, {21.5f, 11.5f, 31.5f}, true, "sharing a corner"},
        {{21.01f, 10.2f, 30.2f}, {21.5f, 10.8f, 30.8f}, false, "just east"},
        {{20.2f, 11.01f, 30.2f}, {20.8f, 11.5f, 30.8f}, false, "just above"},
        {{20.2f, 10.2f, 29.0f}, {20.8f, 10.8f, 29.99f}, false, "just north"},
        {{30.2f, 10.2f, 20.2f}, {30.8f, 10.8f, 20.8f}, false, "x and z swapped"},
        {{20.2f, 52.2f, 30.2f}, {20.8f, 52.8f, 30.8f}, false, "map height instead of game height"},
        {{100.2f, 0.5f, 100.2f}, {100.8f, 0.9f, 100.8f}, true, "the bottom layer is game y 0"},
        {{100.2f, 1.01f, 100.2f}, {100.8f, 2.0f, 100.8f}, false, "above the bottom layer"},
        {{-3.0f, 70.0f, -3.0f}, {-1.0f, 80.0f, -1.0f}, false, "wholly outside the map"},
        {{-1.0f, 20.0f, -1.0f}, {0.5f, 21.0f, 0.5f}, false, "partly outside, over air"},
        {{510.5f, -2.0f, 510.5f}, {600.0f, 0.5f, 600.0f}, true, "partly outside, into the floor"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(physics_box_test(r.min, r.max), r.touches) << r.why;
}

TEST_F(PhysicsMap, BoxTestWithNonFiniteCornersBlocks) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float lo[3] = {10, 20, 10}, hi[3] = {11, 21, 11};
    const float nan_lo[3] = {nan, 20, 10}, inf_hi[3] = {11, inf, 11};
    EXPECT_FALSE(physics_box_test(lo, hi));
    EXPECT_TRUE(physics_box_test(nan_lo, hi));
    EXPECT_TRUE(physics_box_test(lo, inf_hi));
}

// Movement tests run on a 512 x 512 map whose ground is map layer 62 (layer 63 below it
// is the water the model lets players stand in). A player resting on it has its feet just
// above map z 62 and its position (eye level) 2.25 higher, at map z just above 59.75.
constexpr int GROUND = 62;
constexpr int ID = 5; // a remote slot unless a test makes it the local one
constexpr float DT = 1.0f / 60;

// The movement constants as the model defines them (single precision).
constexpr float F_NORMAL = 0.016666668f, F_NORMAL_DIAG = 0.011785113f;
constexpr float F_SPRINT = 0.021666666f, F_CROUCH = 0.0050000004f, F_AIR = 0.0016666668f;
constexpr float F_AIM = 0.008333334f;
constexpr float FRICTION_GROUND = 1.0666667f, FRICTION_AIR = 1.0166667f, FRICTION_WATER = 1.1f;
constexpr float SCALE = 0.53333336f;

struct Played {
    Sound* sound;
    bool relative;
    int player;
    float x, y, z;
    float time;
};

double fake_time = 100.0;
std::vector<Played> played;

float fake_clock() { return (float)fake_time; }
void record_sound(bool relative, Sound* sound, int player, float x, float y, float z) {
    played.push_back({sound, relative, player, x, y, z, (float)fake_time});
}

class Physics : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        map_create(&map_world, 512, 512, 64, nullptr, 0);
        ground = map_world;
        for (int y = 0; y < 512; y++)
            for (int x = 0; x < 512; x++)
                map_set(&map_world, x, y, GROUND, GREY);
        // Keep a pristine copy of the solid bits; every test starts from it.
        size_t words = (size_t)512 * 512 * 64 / 32;
        pristine.assign(map_world.solid_bits, map_world.solid_bits + words);
    }
    static void TearDownTestSuite() { map_free(&map_world); }

    void SetUp() override {
        std::copy(pristine.begin(), pristine.end(), map_world.solid_bits);
        player_init_all();
        local_player_id = 0;
        camera_mode = CAMERA_FIRST_PERSON;
        camera_sound_follow(); // the local player is heard at the listener in first person
        camera_yaw = 1.5707964f; // facing game +x, level
        camera_pitch = 1.5707964f;
        chat_input_mode = 0;
        input_release_all();
        view_eye_height = 0;
        fake_time = 100.0;
        clock_source = fake_clock;
        played.clear();
        sound_enabled = true;
        sound_backend.create = record_sound;
        player_local_tool_hooks = {};
    }
    void TearDown() override {
        clock_source = nullptr;
        sound_backend.create = nullptr;
        player_local_tool_hooks = {};
        input_release_all();
    }

    // Map-space placement: position and eye at (x, y, z down), game (x, 63 - z, y).
    static Player* spawn(int id, float x, float y, float z) {
        Player* p = &players[id];
        memset(p, 0, sizeof(*p)); // no time stamps left from an earlier test's clock
        player_reset(p);
        p->connected = 1;
        p->alive = 1;
        p->airborne = 1;
        p->pos[0] = p->eye_pos[0] = x;
        p->pos[1] = p->eye_pos[1] = 63 - z;
        p->pos[2] = p->eye_pos[2] = y;
        face(p, 1, 0);
        p->climb_time = -10;
        return p;
    }
    // Level facing along the map-space horizontal (x, y).
    static void face(Player* p, float x, float y) {
        p->orientation[0] = p->orientation_smooth[0] = x;
        p->orientation[1] = p->orientation_smooth[1] = 0;
        p->orientation[2] = p->orientation_smooth[2] = y;
    }
    static float map_z(const Player* p) { return 63 - p->pos[1]; }
    static void step(int id = ID) {
        fake_time += DT;
        physics_step_player(id);
    }
    // A player resting on the ground at map column (x, y).
    static Player* stand(int id, float x, float y) {
        // A 0.25 block drop, then a few ever smaller hops until one step's gravity reaches
        // the ground.
        Player* p = spawn(id, x, y, GROUND - 2.5f);
        for (int i = 0; i < 120; i++)
            step(id);
        EXPECT_FALSE(p->airborne);
        EXPECT_EQ(p->velocity[1], 0.0f);
        played.clear();
        return p;
    }
    static int count(Sound* sound) {
        int n = 0;
        for (const Played& s : played)
            n += s.sound == sound;
        return n;
    }
    static void fill(int x0, int x1, int y0, int y1, int z0, int z1) {
        for (int z = z0; z <= z1; z++)
            for (int y = y0; y <= y1; y++)
                for (int x = x0; x <= x1; x++)
                    map_set(&map_world, x, y, z, GREY);
    }

    static inline VoxelMap ground;
    static inline std::vector<uint32_t> pristine;
};

TEST_F(Physics, StandingStillStaysOnTheGround) {
    Player* p = stand(ID, 100.5f, 100.5f);
    float rest = map_z(p);
    // Resting means the next step's gravity (1/61 blocks per step, moved by 32/60 of it)
    // would reach the ground: the feet are within 0.0088 of map z 62.
    EXPECT_LT(rest + 2.25f, 62.0f);
    EXPECT_GE(rest + 2.25f + (1.0f / 61) * SCALE, 62.0f);
    for (int i = 0; i < 300; i++) {
        step();
        ASSERT_EQ(p->velocity[1], 0.0f) << "step " << i;
        ASSERT_FALSE(p->airborne) << "step " << i;
        ASSERT_EQ(map_z(p), rest);
    }
    EXPECT_EQ(p->velocity[0], 0.0f);
    EXPECT_EQ(p->velocity[2], 0.0f);
    EXPECT_FALSE(p->wade);
    EXPECT_TRUE(played.empty());
}

TEST_F(Physics, StandingInWaterWades) {
    // Without layer 62 the player sinks through the water layer to map z 64.
    for (int y = 90; y < 110; y++)
        for (int x = 90; x < 110; x++)
            map_remove(&map_world, x, y, GROUND);
    Player* p = stand(ID, 100.5f, 100.5f);
    EXPECT_GT(map_z(p) + 2.25f, 63.99f);
    EXPECT_TRUE(p->wade);
}

// Vertical speed v (map space, down) obeys v' = (v + 1/60) / (61/60): with r = 60/61,
// v_n = 1 + (v_0 - 1) r^n, approaching 1 block per step unit. Each step moves by
// v_n * 32/60, so z_n = z_0 + 32/60 * (n + (v_0 - 1) * 60 * (1 - r^n)).
static double vertical_speed(double v0, int n) {
    return 1 + (v0 - 1) * std::pow(60.0 / 61.0, n);
}
static double vertical_distance(double v0, int n) {
    return 32.0 / 60.0 * (n + (v0 - 1) * 60 * (1 - std::pow(60.0 / 61.0, n)));
}

TEST_F(Physics, FallFollowsGravityAndDrag) {
    const float z0 = 20;
    Player* p = spawn(ID, 100.5f, 100.5f, z0);
    // The ground stops it at the first step whose move takes the feet (z + 2.25) to 62.
    int landing = 1;
    while (z0 + 2.25 + vertical_distance(0, landing) < 62)
        landing++;
    ASSERT_EQ(landing, 128); // 39.75 blocks in about 2.1 s
    for (int n = 1; n < landing; n++) {
        step();
        ASSERT_NEAR(p->velocity[1], -vertical_speed(0, n), 1e-5) << n;
        ASSERT_NEAR(map_z(p), z0 + vertical_distance(0, n), 1e-3) << n;
        ASSERT_TRUE(p->airborne);
    }
    float before = map_z(p);
    step();
    EXPECT_EQ(map_z(p), before) << "the landing step does not move";
    EXPECT_EQ(p->velocity[1], 0.0f);
    EXPECT_FALSE(p->airborne);
    // v_before = 1 - r^128 = 0.88: the hurt sound, and only that.
    EXPECT_NEAR(vertical_speed(0, landing), 0.879, 1e-3);
    EXPECT_EQ(count(&sound_fallhurt), 1);
    EXPECT_EQ(played.size(), 1u);
}

TEST_F(Physics, JumpRisesAboutOneAndAHalfBlocksAndLands) {
    Player* p = stand(ID, 100.5f, 100.5f);
    const float z0 = map_z(p);
    p->jump = 1;
    // v_0 = -0.36: v_n = 1 - 1.36 r^n is upward (negative) while r^n > 1/1.36, that is for
    // n < ln 1.36 / ln(61/60) = 18.6 steps; the apex is after step 18, 1.6 blocks up.
    EXPECT_NEAR(vertical_distance(-0.36, 18), -1.600, 1e-3);
    // It comes down on the first step that would take the feet back to the ground.
    int landing = 19;
    while (z0 + 2.25 + vertical_distance(-0.36, landing) < 62)
        landing++;
    EXPECT_EQ(landing, 39);
    int n = 0;
    do {
        step();
        n++;
        if (p->airborne) {
            ASSERT_NEAR(p->velocity[1], -vertical_speed(-0.36, n), 1e-5) << n;
            ASSERT_NEAR(map_z(p), z0 + vertical_distance(-0.36, n), 1e-3) << n;
        }
    } while (p->airborne && n < 100);
    EXPECT_FALSE(p->jump);
    EXPECT_EQ(count(&sound_jump), 1);
    EXPECT_EQ(played[0].sound, &sound_jump);
    EXPECT_EQ(played[0].player, -1);
    EXPECT_FALSE(played[0].relative);
    // The speed then is 1 - 1.36 r^39 = 0.28 > 0.24, so even a jump on flat ground lands
    // audibly; the landing step does not move.
    EXPECT_EQ(n, landing);
    EXPECT_NEAR(vertical_speed(-0.36, landing), 0.28, 0.01);
    EXPECT_NEAR(map_z(p), z0 + vertical_distance(-0.36, landing - 1), 1e-3);
    EXPECT_EQ(count(&sound_land), 1);
}

TEST_F(Physics, HeadHittingACeilingStaysAirborne) {
    Player* p = stand(ID, 100.5f, 100.5f);
    // The head (position - 0.45) is at map z 59.3; a block at layer 58 ends at 59.
    fill(99, 101, 99, 101, 58, 58);
    const float z0 = map_z(p);
    p->jump = 1;
    int bump = 0;
    for (int n = 1; n <= 5 && !bump; n++) {
        step();
        if (p->velocity[1] == 0)
            bump = n;
    }
    ASSERT_GT(bump, 0) << "the head stops the jump";
    EXPECT_TRUE(p->airborne) << "a ceiling is not ground";
    EXPECT_GT(map_z(p) - 0.45f, 59.0f);
    for (int n = 0; n < 120; n++)
        step();
    EXPECT_FALSE(p->airborne);
    EXPECT_NEAR(map_z(p), z0, 0.01f);
}

TEST_F(Physics, DiagonalRunApproachesEightBlocksPerSecond) {
    Player* p = stand(ID, 100.5f, 100.5f);
    p->input_keys = PLAYER_KEY_FORWARD | PLAYER_KEY_LEFT;
    const float x0 = p->pos[0], y0 = p->pos[2];
    // Facing map +x, forward adds f (1, 0) and left f (0, -1), f = 0.011785113 (1/60 sqrt
    // 1/2); ground friction divides by F = 16/15 after. So each axis has |v_n| =
    // f/(F-1) (1 - F^-n) and moves 32/60 of that: the terminal speed f/(F-1) = 0.1767767
    // per axis is 0.25 along the diagonal, 0.25 * 32 = 8 blocks per second.
    const double f = F_NORMAL_DIAG, F = FRICTION_GROUND, vmax = f / (F - 1);
    double travelled = 0;
    for (int n = 1; n <= 120; n++) {
        step();
        double v = vmax * (1 - std::pow(F, -n));
        travelled += v * SCALE;
        ASSERT_NEAR(p->velocity[0], v, 1e-6) << n;
        ASSERT_NEAR(p->velocity[2], -v, 1e-6) << n;
        ASSERT_EQ(p->velocity[1], 0.0f) << n;
        ASSERT_NEAR(p->pos[0], x0 + travelled, 1e-4) << n;
        ASSERT_NEAR(p->pos[2], y0 - travelled, 1e-4) << n;
    }
    EXPECT_NEAR(vmax, 0.1767767, 1e-6);
    EXPECT_NEAR(std::hypot(p->velocity[0], p->velocity[2]) * 32, 8.0, 0.01);
}

// One step from rest on the ground facing map +x (game +x): velocity = f / friction along
// the keys' direction. Map +y is game +z; left of +x is map -y.
TEST_F(Physics, AccelerationAndKeyPrecedence) {
    constexpr uint8_t F = PLAYER_KEY_FORWARD, B = PLAYER_KEY_BACKWARD, L = PLAYER_KEY_LEFT,
                      R = PLAYER_KEY_RIGHT;
    struct Row {
        uint8_t keys;
        int tool;
        uint8_t weapon_input;
        bool airborne, wade;
        float vx, vz; // game space, before friction
        float friction;
        const char* why;
    };
    const float d = F_NORMAL_DIAG;
    const Row rows[] = {
        {F, TOOL_GUN, 0, false, false, F_NORMAL, 0, FRICTION_GROUND, "forward"},
        {B, TOOL_GUN, 0, false, false, -F_NORMAL, 0, FRICTION_GROUND, "backward"},
        {F | B, TOOL_GUN, 0, false, false, F_NORMAL, 0, FRICTION_GROUND, "forward wins"},
        {L, TOOL_GUN, 0, false, false, 0, -F_NORMAL, FRICTION_GROUND, "left"},
        {R, TOOL_GUN, 0, false, false, 0, F_NORMAL, FRICTION_GROUND, "right"},
        {L | R, TOOL_GUN, 0, false, false, 0, -F_NORMAL, FRICTION_GROUND, "left wins"},
        {F | R, TOOL_GUN, 0, false, false, d, d, FRICTION_GROUND, "diagonal"},
        {B | L, TOOL_GUN, 0, false, false, -d, -d, FRICTION_GROUND, "diagonal back"},
        {F | B | L | R, TOOL_GUN, 0, false, false, d, -d, FRICTION_GROUND, "all four"},
        {F | PLAYER_KEY_SPRINT, TOOL_GUN, 0, false, false, F_SPRINT, 0, FRICTION_GROUND, "sprint"},
        {F | PLAYER_KEY_SPRINT | PLAYER_KEY_CROUCH, TOOL_GUN, 0, false, false, F_CROUCH, 0,
         FRICTION_GROUND, "crouch before sprint"},
        {F | PLAYER_KEY_SPRINT | PLAYER_KEY_SNEAK, TOOL_GUN, 0, false, false, F_AIM, 0,
         FRICTION_GROUND, "sneak before sprint"},
        {F | PLAYER_KEY_SPRINT, TOOL_GUN, 2, false, false, F_AIM, 0, FRICTION_GROUND, "aiming"},
        {F, TOOL_SPADE, 2, false, false, F_NORMAL, 0, FRICTION_GROUND, "spade secondary"},
        {F | PLAYER_KEY_CROUCH, TOOL_GUN, 0, true, false, F_AIR, 0, FRICTION_AIR, "airborne"},
        {F, TOOL_GUN, 0, false, true, F_NORMAL, 0, FRICTION_WATER, "water"},
    };
    for (const Row& r : rows) {
        Player* p = stand(ID, 100.5f, 100.5f);
        p->input_keys = r.keys;
        p->held_tool = r.tool;
        p->weapon_input = r.weapon_input;
        p->airborne = r.airborne;
        p->wade = r.wade;
        step();
        EXPECT_FLOAT_EQ(p->velocity[0], r.vx / r.friction) << r.why;
        EXPECT_FLOAT_EQ(p->velocity[2], r.vz / r.friction) << r.why;
    }
}

TEST_F(Physics, StrafingWithAVerticalFacingDoesNotPoisonTheVelocity) {
    Player* p = stand(ID, 100.5f, 100.5f);
    p->orientation[0] = p->orientation[2] = 0;
    p->orientation[1] = -1;
    p->input_keys = PLAYER_KEY_LEFT | PLAYER_KEY_FORWARD;
    step();
    EXPECT_EQ(p->velocity[0], 0.0f);
    EXPECT_EQ(p->velocity[2], 0.0f);
}

TEST_F(Physics, AFacingOfAnyLengthAcceleratesLikeItsUnitVector) {
    // Map-space facing (3, 4) at lengths from a tenth to a million; what is reported is kept.
    const float d = F_NORMAL_DIAG;
    struct Row {
        uint8_t keys;
        float vx, vz; // game space, before friction
    };
    const Row rows[] = {
        {PLAYER_KEY_FORWARD, 0.6f * F_NORMAL, 0.8f * F_NORMAL},
        {PLAYER_KEY_FORWARD | PLAYER_KEY_RIGHT, 0.6f * d - 0.8f * d, 0.8f * d + 0.6f * d},
    };
    for (float length : {0.1f, 1.0f, 10.0f, 1e6f}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(::testing::Message() << "length " << length << " keys " << (int)r.keys);
            Player* p = stand(ID, 100.5f, 100.5f);
            face(p, 0.6f * length, 0.8f * length);
            p->input_keys = r.keys;
            step();
            EXPECT_NEAR(p->velocity[0], r.vx / FRICTION_GROUND, 1e-6f);
            EXPECT_NEAR(p->velocity[2], r.vz / FRICTION_GROUND, 1e-6f);
            EXPECT_EQ(p->orientation[0], 0.6f * length);
            EXPECT_EQ(p->orientation[2], 0.8f * length);
        }
    }
}

// Walking level into a step (map space direction dx, dy). The player's box starts 1.05
// blocks from it.
struct Approach {
    float dx, dy;
    const char* name;
};
const Approach APPROACHES[] = {
    {1, 0, "+x"}, {-1, 0, "-x"}, {0, 1, "+y"}, {0, -1, "-y"},
};

class PhysicsStep : public Physics {
protected:
    // Solid layers z_top..61 over the half plane beyond 100 +- 1 along the direction.
    static Player* approach(const Approach& a, int z_top) {
        if (a.dx > 0)
            fill(102, 130, 70, 130, z_top, 61);
        if (a.dx < 0)
            fill(70, 98, 70, 130, z_top, 61);
        if (a.dy > 0)
            fill(70, 130, 102, 130, z_top, 61);
        if (a.dy < 0)
            fill(70, 130, 70, 98, z_top, 61);
        Player* p = stand(ID, 100.5f, 100.5f);
        face(p, a.dx, a.dy);
        p->input_keys = PLAYER_KEY_FORWARD;
        return p;
    }
    // Map-space coordinate along the approach.
    static float along(const Player* p, const Approach& a) {
        return a.dx != 0 ? p->pos[0] * a.dx : p->pos[2] * a.dy;
    }
    static float speed_along(const Player* p, const Approach& a) {
        return a.dx != 0 ? p->velocity[0] * a.dx : p->velocity[2] * a.dy;
    }
};

TEST_F(PhysicsStep, OneBlockStepIsClimbed) {
    for (const Approach& a : APPROACHES) {
        SCOPED_TRACE(a.name);
        Player* p = approach(a, 61);
        const float z0 = map_z(p);
        int n = 0;
        float before = 0, v_prev = 0;
        while (map_z(p) > z0 - 0.5f && n < 60) {
            before = along(p, a);
            v_prev = speed_along(p, a);
            step();
            n++;
        }
        ASSERT_LT(n, 60) << "never climbed";
        // The climbing step: moved by the full new speed, which is then halved, and up by
        // exactly one block; the eye stays one block down.
        float v = (v_prev + F_NORMAL) / FRICTION_GROUND;
        EXPECT_FLOAT_EQ(along(p, a), before + v * SCALE);
        EXPECT_FLOAT_EQ(speed_along(p, a), v * 0.5f);
        EXPECT_NEAR(map_z(p), z0 - 1, 1e-5);
        EXPECT_FLOAT_EQ(p->climb_time, (float)fake_time);
        EXPECT_NEAR(p->eye_pos[1], p->pos[1] - 1, 1e-5);
        // It then rises back over 0.25 s: (0.25 - k/60) * 4 blocks below after k steps.
        for (int k = 1; k <= 16; k++) {
            p->input_keys = 0;
            step();
            float t = p->climb_time - (float)fake_time;
            float drop = t > -0.25f ? (t + 0.25f) * 4 : 0;
            ASSERT_NEAR(p->eye_pos[1], p->pos[1] - drop, 1e-4) << k;
            ASSERT_NEAR(drop, k < 15 ? (0.25 - k / 60.0) * 4 : 0, 1e-3) << k;
        }
        EXPECT_EQ(p->eye_pos[1], p->pos[1]);
        EXPECT_NEAR(map_z(p), z0 - 1, 1e-5) << "standing on the step";
        EXPECT_FALSE(p->airborne);
        SetUp();
    }
}

TEST_F(PhysicsStep, StepIsNotClimbedWhileSprintingCrouchingOrLookingDown) {
    struct Row {
        uint8_t keys;
        float look_down; // map-space orientation z
        const char* why;
    } rows[] = {
        {PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT, 0, "sprinting"},
        {PLAYER_KEY_FORWARD, 0.6f, "looking down steeply"},
    };
    for (const Approach& a : APPROACHES)
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(a.name) + " " + r.why);
            Player* p = approach(a, 61);
            const float z0 = map_z(p);
            p->input_keys = r.keys;
            p->orientation[1] = -r.look_down;
            for (int n = 0; n < 60; n++)
                step();
            EXPECT_EQ(map_z(p), z0);
            EXPECT_EQ(speed_along(p, a), 0.0f);
            EXPECT_LE(along(p, a) - (a.dx + a.dy) * 100.5f, 1.05f + 1e-4f) << "front at the step";
            SetUp();
        }
    // Crouched, the box is lower and shorter but still cannot climb.
    for (const Approach& a : APPROACHES) {
        SCOPED_TRACE(std::string(a.name) + " crouching");
        Player* p = approach(a, 61);
        p->input_keys |= PLAYER_KEY_CROUCH;
        for (int n = 0; n < 90; n++)
            step();
        EXPECT_FALSE(p->airborne);
        EXPECT_EQ(speed_along(p, a), 0.0f);
        EXPECT_LE(along(p, a) - (a.dx + a.dy) * 100.5f, 1.05f + 1e-4f);
        SetUp();
    }
}

TEST_F(PhysicsStep, TwoBlockWallStopsTheAxis) {
    for (const Approach& a : APPROACHES) {
        SCOPED_TRACE(a.name);
        Player* p = approach(a, 60);
        const float z0 = map_z(p);
        // Running diagonally into it: the blocked axis stops, the other keeps going.
        p->input_keys = PLAYER_KEY_FORWARD | PLAYER_KEY_RIGHT;
        float side0 = a.dx != 0 ? p->pos[2] : p->pos[0];
        for (int n = 0; n < 60; n++)
            step();
        EXPECT_EQ(map_z(p), z0);
        EXPECT_EQ(speed_along(p, a), 0.0f);
        EXPECT_LE(along(p, a) - (a.dx + a.dy) * 100.5f, 1.05f + 1e-4f);
        float side = a.dx != 0 ? p->pos[2] : p->pos[0];
        EXPECT_GT(std::fabs(side - side0), 2.0f) << "slides along the wall";
        SetUp();
    }
}

TEST_F(Physics, MapEdgesClip) {
    struct Row {
        float x, y, dx, dy;
        const char* why;
    } rows[] = {
        {1.5f, 100.5f, -1, 0, "west"},
        {510.5f, 100.5f, 1, 0, "east"},
        {100.5f, 1.5f, 0, -1, "north"},
        {100.5f, 510.5f, 0, 1, "south"},
    };
    for (const Row& r : rows) {
        Player* p = stand(ID, r.x, r.y);
        face(p, r.dx, r.dy);
        p->input_keys = PLAYER_KEY_FORWARD;
        for (int n = 0; n < 120; n++)
            step();
        // The box's leading face never passes the edge and the speed towards it is gone.
        EXPECT_GE(p->pos[0], 0.45f) << r.why;
        EXPECT_LT(p->pos[0], 511.55f) << r.why;
        EXPECT_GE(p->pos[2], 0.45f) << r.why;
        EXPECT_LT(p->pos[2], 511.55f) << r.why;
        EXPECT_EQ(r.dx != 0 ? p->velocity[0] : p->velocity[2], 0.0f) << r.why;
        EXPECT_LT(std::fabs(r.dx != 0 ? p->pos[0] - r.x : p->pos[2] - r.y), 1.06f) << r.why;
    }
}

// A player just above the ground falling with a chosen v_before (the vertical speed after
// this step's gravity and drag): v_0 = v_before * 61/60 - 1/60.
TEST_F(Physics, LandingSounds) {
    struct Row {
        float v_before;
        bool water;
        Sound* sound; // null: none
        const char* why;
    } rows[] = {
        {0.2f, false, nullptr, "soft"},
        {0.3f, false, &sound_land, "landing"},
        {0.3f, true, &sound_waterland, "landing in water"},
        {0.6f, false, &sound_fallhurt, "hurt"},
        {0.6f, true, &sound_fallhurt, "hurt in water too"},
    };
    for (const Row& r : rows) {
        if (r.water)
            for (int y = 190; y < 210; y++)
                for (int x = 190; x < 210; x++)
                    map_remove(&map_world, x, y, GROUND);
        float floor = r.water ? 64 : GROUND;
        Player* p = spawn(ID, 200.5f, 200.5f, floor - 2.25f - 0.1f);
        p->velocity[0] = 0.2f;
        p->velocity[1] = -(r.v_before * 1.0166667f - 0.016666668f);
        float z0 = map_z(p);
        step();
        EXPECT_EQ(p->velocity[1], 0.0f) << r.why;
        EXPECT_EQ(map_z(p), z0) << r.why;
        EXPECT_EQ(p->wade, r.water) << r.why;
        float vx = 0.2f / FRICTION_AIR;
        if (r.sound) {
            ASSERT_EQ(played.size(), 1u) << r.why;
            EXPECT_EQ(played[0].sound, r.sound) << r.why;
            EXPECT_FALSE(played[0].relative);
            EXPECT_FLOAT_EQ(played[0].x, p->pos[0]) << r.why;
            EXPECT_FLOAT_EQ(played[0].y, p->pos[1]) << r.why;
            EXPECT_FLOAT_EQ(played[0].z, p->pos[2]) << r.why;
            EXPECT_FLOAT_EQ(p->velocity[0], vx * 0.5f) << "landing halves the speed";
        } else {
            EXPECT_TRUE(played.empty()) << r.why;
            EXPECT_FLOAT_EQ(p->velocity[0], vx) << r.why;
        }
        SetUp();
    }
}

TEST_F(Physics, LocalPlayersSoundsAreAtTheListenerInFirstPerson) {
    struct Row {
        int id;
        int mode;
        bool relative;
    } rows[] = {
        {ID, CAMERA_FIRST_PERSON, true},
        {ID, CAMERA_FOLLOW, false},
        {ID + 1, CAMERA_FIRST_PERSON, false},
    };
    for (const Row& r : rows) {
        local_player_id = ID;
        camera_mode = r.mode;
        Player* p = stand(r.id, 100.5f, 100.5f);
        p->jump = 1;
        p->wade = 1;
        step(r.id);
        ASSERT_EQ(played.size(), 1u);
        EXPECT_EQ(played[0].sound, &sound_waterjump);
        EXPECT_EQ(played[0].relative, r.relative) << r.id << " " << r.mode;
        EXPECT_FLOAT_EQ(p->velocity[1], -(-0.36f + 0.016666668f) / 1.0166667f);
        SetUp();
    }
}

TEST_F(Physics, FootstepsAndWalkPhase) {
    struct Row {
        uint8_t keys;
        bool water;
        float interval;
        bool steps;
        const char* why;
    } rows[] = {
        {PLAYER_KEY_FORWARD, false, 0.5f, true, "walking"},
        {PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT, false, 0.3846154f, true, "sprinting"},
        {PLAYER_KEY_FORWARD, true, 0.5f, true, "wading"},
        {PLAYER_KEY_FORWARD | PLAYER_KEY_SNEAK, false, 0.5f, false, "sneaking"},
        {PLAYER_KEY_FORWARD | PLAYER_KEY_CROUCH, false, 0.5f, false, "crouching"},
    };
    Sound* const ground_steps[] = {&sound_footstep1, &sound_footstep2, &sound_footstep3,
                                   &sound_footstep4};
    Sound* const water_steps[] = {&sound_wade1, &sound_wade2, &sound_wade3, &sound_wade4};
    for (const Row& r : rows) {
        if (r.water)
            for (int y = 0; y < 512; y++)
                for (int x = 0; x < 300; x++)
                    map_remove(&map_world, x, y, GROUND);
        Player* p = stand(ID, 100.5f, 100.5f);
        ASSERT_EQ(p->wade, r.water);
        p->input_keys = r.keys;
        std::vector<float> phase_changes;
        uint8_t phase = p->walk_anim_phase;
        for (int n = 0; n < 300; n++) {
            step();
            if (p->walk_anim_phase != phase) {
                phase = p->walk_anim_phase;
                phase_changes.push_back((float)fake_time);
            }
        }
        // The first steps come once the speed passes 1/8 (squared 1/64).
        if (!r.steps) {
            EXPECT_TRUE(played.empty()) << r.why;
        } else {
            ASSERT_GE(played.size(), 5u) << r.why;
            for (size_t i = 0; i < played.size(); i++) {
                const Played& s = played[i];
                const auto& set = r.water ? water_steps : ground_steps;
                EXPECT_TRUE(std::find(std::begin(set), std::end(set), s.sound) != std::end(set))
                    << r.why;
                EXPECT_EQ(s.player, ID) << "follows its player";
                EXPECT_FALSE(s.relative);
                if (i > 0) {
                    float gap = s.time - played[i - 1].time;
                    EXPECT_GT(gap, r.interval) << r.why;
                    EXPECT_LT(gap, r.interval + DT + 1e-4f) << r.why;
                }
            }
        }
        // The walk phase toggles with the same cadence whether or not steps are heard.
        ASSERT_GE(phase_changes.size(), 5u) << r.why;
        for (size_t i = 1; i < phase_changes.size(); i++) {
            EXPECT_GT(phase_changes[i] - phase_changes[i - 1], r.interval) << r.why;
            EXPECT_LT(phase_changes[i] - phase_changes[i - 1], r.interval + DT + 1e-4f);
        }
        SetUp();
    }
}

TEST_F(Physics, FootstepTimingAdvancesWithSoundOff) {
    Player* p = stand(ID, 100.5f, 100.5f);
    sound_enabled = false;
    p->input_keys = PLAYER_KEY_FORWARD;
    for (int n = 0; n < 60; n++)
        step();
    EXPECT_TRUE(played.empty());
    EXPECT_GT(p->footstep_time, 100.0f);
}

TEST_F(Physics, CorpseFallsAndBounces) {
    Player* p = spawn(ID, 100.5f, 100.5f, 0);
    p->alive = 0;
    p->pos[1] = 20;
    p->velocity[0] = 0.1f;
    p->velocity[2] = -0.05f;
    // Game space: v_y,n = -n/60, so y_n = 20 - 32/60 * (1/60) n(n+1)/2 = 20 - n(n+1)/225.
    // The box (half height 0.075) touches the ground layer's cube [1, 2] once y - 0.075
    // reaches 2: y_63 = 2.08 clears it, the candidate for step 64, 1.51, does not.
    for (int n = 1; n <= 63; n++) {
        step();
        ASSERT_NEAR(p->pos[1], 20 - n * (n + 1) / 225.0, 1e-4) << n;
        ASSERT_NEAR(p->velocity[1], -n / 60.0, 1e-5) << n;
    }
    const float rest[3] = {p->pos[0], p->pos[1], p->pos[2]};
    step();
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(p->pos[i], rest[i]) << "the bouncing step does not move";
    EXPECT_NEAR(p->velocity[1], 0.36 * 64 / 60.0, 1e-5) << "reversed, 36 % of the speed";
    EXPECT_FLOAT_EQ(p->velocity[0], 0.1f * 0.36f);
    EXPECT_FLOAT_EQ(p->velocity[2], -0.05f * 0.36f);
    step();
    EXPECT_GT(p->pos[1], rest[1]) << "back up";
    EXPECT_TRUE(played.empty());
    // It comes to rest eventually without sinking into the ground.
    for (int n = 0; n < 600; n++)
        step();
    EXPECT_GT(p->pos[1], 2.075f - 0.02f);
    EXPECT_LT(std::fabs(p->velocity[1]), 0.02f);
}

TEST_F(Physics, OnlyConnectedSlotsMove) {
    Player* live = spawn(3, 50.5f, 50.5f, 30);
    Player* gone = spawn(4, 60.5f, 60.5f, 30);
    gone->connected = 0;
    fake_time += DT;
    physics_step_players();
    EXPECT_LT(live->pos[1], 63 - 30.0f);
    EXPECT_EQ(gone->pos[1], 63 - 30.0f);
}

class LocalPlayer : public Physics {
protected:
    void SetUp() override {
        Physics::SetUp();
        local_player_id = ID;
    }
    static void press(int action, bool down = true) { input_key_set(action, down); }
    static void update() { player_local_update(DT); }
};

TEST_F(LocalPlayer, MovementKeysAndJump) {
    Player* p = stand(ID, 100.5f, 100.5f);
    struct Row {
        int action;
        uint8_t bit;
    } rows[] = {
        {1, PLAYER_KEY_FORWARD}, {2, PLAYER_KEY_BACKWARD}, {3, PLAYER_KEY_LEFT},
        {4, PLAYER_KEY_RIGHT},   {5, PLAYER_KEY_SNEAK},    {7, PLAYER_KEY_SPRINT},
        {8, PLAYER_KEY_JUMP},
    };
    for (const Row& r : rows) {
        press(r.action);
        update();
        EXPECT_EQ(p->input_keys, r.bit) << r.action;
        press(r.action, false);
        update();
        EXPECT_EQ(p->input_keys, 0) << r.action;
    }
    EXPECT_TRUE(p->jump) << "jump requested on the ground";
    p->jump = 0;
    p->airborne = 1;
    press(8);
    update();
    EXPECT_FALSE(p->jump) << "no jump in the air";
}

TEST_F(LocalPlayer, OpenChatLineClearsInputs) {
    Player* p = stand(ID, 100.5f, 100.5f);
    player_local_tool_hooks.weapon_update = [](Player* q, float) { q->weapon_input = 3; };
    press(1);
    press(8);
    chat_input_mode = 1;
    update();
    EXPECT_EQ(p->input_keys, 0);
    EXPECT_EQ(p->weapon_input, 0);
    EXPECT_FALSE(p->jump);
    chat_input_mode = 0;
    update();
    EXPECT_EQ(p->input_keys, PLAYER_KEY_FORWARD | PLAYER_KEY_JUMP);
    EXPECT_EQ(p->weapon_input, 3);
}

// The tool change sees the slot alive but the keys not yet read; the weapon rules see the
// camera already placed.
TEST_F(LocalPlayer, ToolHooksRunInOrder) {
    Player* p = stand(ID, 100.5f, 100.5f);
    p->alive = 0;
    static struct {
        int calls;
        bool alive_at_tool, keys_at_tool, camera_at_weapon;
        float step;
    } seen;
    seen = {};
    player_local_tool_hooks.auto_tool_change = [](Player* q) {
        seen.calls = seen.calls * 10 + 1;
        seen.alive_at_tool = q->alive;
        seen.keys_at_tool = q->input_keys != 0;
    };
    player_local_tool_hooks.weapon_update = [](Player* q, float step) {
        seen.calls = seen.calls * 10 + 2;
        seen.camera_at_weapon = camera_y == q->eye_pos[1] + 1.1f;
        seen.step = step;
    };
    press(1);
    update();
    EXPECT_EQ(seen.calls, 12);
    EXPECT_TRUE(seen.alive_at_tool);
    EXPECT_FALSE(seen.keys_at_tool);
    EXPECT_TRUE(seen.camera_at_weapon);
    EXPECT_EQ(seen.step, DT);
    EXPECT_TRUE(p->alive && p->connected);
    EXPECT_EQ(p->input_keys, PLAYER_KEY_FORWARD);
}

TEST_F(LocalPlayer, CameraSitsAboveTheEye) {
    Player* p = stand(ID, 100.5f, 100.5f);
    update();
    EXPECT_FLOAT_EQ(camera_x, p->eye_pos[0]);
    EXPECT_FLOAT_EQ(camera_y, p->eye_pos[1] + 1.1f);
    EXPECT_FLOAT_EQ(camera_z, p->eye_pos[2]);
    p->velocity[0] = 0.25f;
    press(6);
    update();
    EXPECT_FLOAT_EQ(camera_y, p->eye_pos[1] + 1.05f);
    EXPECT_FLOAT_EQ(camera_velocity[0], 0.25f);
}

TEST_F(LocalPlayer, CrouchAndStandUp) {
    struct Row {
        bool airborne;
        bool ceiling;    // a block 2 above the ground over the player
        bool floor_near; // mid-air with something within a standing box's feet
        bool stands;
        float rise;
        const char* why;
    } rows[] = {
        {false, false, false, true, 0.9f, "on open ground the box rises"},
        {false, true, false, false, 0, "under a one-block ceiling it stays crouched"},
        {true, false, false, true, 0, "mid-air with room for the feet: no move"},
        {true, false, true, true, 0.9f, "mid-air with the feet blocked: rises"},
        {true, true, true, false, 0, "mid-air boxed in"},
    };
    for (const Row& r : rows) {
        Player* p = stand(ID, 100.5f, 100.5f);
        const float y0 = p->pos[1];
        press(6);
        update();
        ASSERT_TRUE(p->input_keys & PLAYER_KEY_CROUCH);
        EXPECT_FLOAT_EQ(p->pos[1], y0 - 0.9f) << "crouching lowers the box on the ground";
        EXPECT_FLOAT_EQ(p->eye_pos[1], y0 - 0.9f);
        EXPECT_FLOAT_EQ(view_eye_height, y0 - 0.9f);
        for (int i = 0; i < 30; i++)
            step();
        EXPECT_FALSE(p->airborne) << "the crouched box rests where the standing one did";
        if (r.ceiling)
            map_set(&map_world, 100, 100, GROUND - 3, GREY);
        if (r.airborne) {
            // Lift the crouched player by half a block: the standing box's feet would reach
            // 0.45 into the ground.
            p->airborne = 1;
            p->pos[1] += r.floor_near ? 0.5f : 1.5f;
            if (r.ceiling)
                map_set(&map_world, 100, 100, GROUND - 4, GREY);
        }
        const float y1 = p->pos[1];
        press(6, false);
        view_eye_height = 0;
        update();
        EXPECT_EQ(!(p->input_keys & PLAYER_KEY_CROUCH), r.stands) << r.why;
        EXPECT_FLOAT_EQ(p->pos[1], y1 + r.rise) << r.why;
        if (!r.stands) {
            update();
            EXPECT_TRUE(p->input_keys & PLAYER_KEY_CROUCH) << "keeps trying, keeps crouching";
        }
        SetUp();
    }
}

TEST_F(LocalPlayer, CrouchingInTheAirKeepsTheBox) {
    Player* p = spawn(ID, 100.5f, 100.5f, 30);
    float y0 = p->pos[1];
    press(6);
    update();
    EXPECT_TRUE(p->input_keys & PLAYER_KEY_CROUCH);
    EXPECT_EQ(p->pos[1], y0);
}

TEST_F(LocalPlayer, ClimbRaisesTheViewModelWithTheEye) {
    fill(102, 130, 70, 130, 61, 61);
    Player* p = stand(ID, 100.55f, 100.5f);
    p->input_keys = PLAYER_KEY_FORWARD;
    float z0 = map_z(p);
    for (int n = 0; n < 60 && map_z(p) > z0 - 0.5f; n++)
        step();
    ASSERT_LT(map_z(p), z0 - 0.5f);
    EXPECT_FLOAT_EQ(view_eye_height, p->eye_pos[1]);
    step();
    EXPECT_FLOAT_EQ(view_eye_height, p->eye_pos[1]);
}

TEST_F(LocalPlayer, OrientationEasesTowardsTheCamera) {
    Player* p = stand(ID, 100.5f, 100.5f);
    // Start facing game +z; the camera looks along +x (yaw pi/2, level).
    p->orientation_smooth[0] = 0;
    p->orientation_smooth[1] = 0;
    p->orientation_smooth[2] = 1;
    update();
    // One 1/60 s update keeps 0.7 of the old direction: (0.3, 0, 0.7), then normalised.
    EXPECT_NEAR(p->orientation_smooth[0], 0.3f, 1e-6);
    EXPECT_NEAR(p->orientation_smooth[1], 0.0f, 1e-6);
    EXPECT_NEAR(p->orientation_smooth[2], 0.7f, 1e-6);
    float len = std::sqrt(0.3f * 0.3f + 0.7f * 0.7f);
    EXPECT_NEAR(p->orientation[0], 0.3f / len, 1e-6);
    EXPECT_NEAR(p->orientation[2], 0.7f / len, 1e-6);
    // A 1/30 s update is two of them: 0.49 kept.
    player_local_update(2 * DT);
    EXPECT_NEAR(p->orientation_smooth[2], 0.7f * 0.49f, 1e-5);
}

TEST_F(Physics, RemoteOrientationsAreSmoothed) {
    local_player_id = 1;
    for (int id : {1, 2, 3}) {
        Player* p = spawn(id, 10, 10, 10);
        p->orientation[0] = 1;
        p->orientation[2] = 0;
        p->orientation_smooth[0] = 0;
        p->orientation_smooth[2] = 1;
    }
    players[3].connected = 0;
    player_smooth_orientations(DT);
    EXPECT_NEAR(players[2].orientation_smooth[0], 0.1f, 1e-6);
    EXPECT_NEAR(players[2].orientation_smooth[2], 0.9f, 1e-6);
    EXPECT_EQ(players[1].orientation_smooth[0], 0.0f) << "the local player eases itself";
    EXPECT_EQ(players[3].orientation_smooth[0], 0.0f) << "not connected";
    player_smooth_orientations(2 * DT);
    EXPECT_NEAR(players[2].orientation_smooth[0], 0.1f * 0.81f + 0.01f, 1e-6);
}

} // namespace
