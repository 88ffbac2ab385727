// The camera's five modes on small maps built here, without a display: the follow
// distance against walls, spectator flight and collision, the death fall, the field of
// view, mouse look and the choice of the followed player.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/config.h"
#include "core/input.h"
#include "game/camera.h"
#include "game/player.h"
#include "core/matrix.h"
#include "world/map.h"

namespace {

// Each test puts the global camera, player slots, settings and held keys into a known state, calls
// the camera functions with a fixed time step, and compares the globals they leave behind with
// values worked out by hand. The fixture rebuilds that shared state before each test, because the
// camera keeps its state in globals, not in an object. Tests of the view go one step further:
// after camera_view they carry a world point through matrix_view and check that it lies straight
// ahead at the expected depth. Many tests run a table of rows through one body, so whatever a row
// changes must be set again, or undone, for the next row.
constexpr uint32_t GREY = 0x808080;
constexpr float STEP = 1.0f / 60;
// As a yaw this heads along +x (0 is +z, twice this is -z, three times is -x). As a pitch it is
// level, since pitch counts from straight up at 0 to straight down at pi.
constexpr float HALF_PI = 1.5707964f;
// Bits of Player::input_keys.
constexpr uint8_t KEY_CROUCH = 1 << 5, KEY_SPRINT = 1 << 7;
// Bit of Player::weapon_input; together with the gun in hand it means aiming.
constexpr uint8_t WEAPON_SECONDARY = 1 << 1;

// Game space (y up) block to map space.
void solid(int x, int y, int z) {
    // Map space has z pointing down and swaps the two other axes: game height 0 is map layer 63,
    // height 20 is layer 43, and the game's z becomes the map's y.
    map_set(&map_world, x, z, 63 - y, GREY);
}
// Takes the same game coordinates as solid and must mirror its conversion, otherwise a block
// placed by one could not be removed by the other.
void air(int x, int y, int z) {
    map_remove(&map_world, x, z, 63 - y);
}
// A wall across x = wall_x, game heights 1..20, z from z0 to z1.
void wall_x(int x, int z0, int z1, bool present = true) {
    // Height 0 is left alone because the flat map's ground is there; taking a wall away must not
    // open a hole in it.
    for (int y = 1; y <= 20; y++)
        for (int z = z0; z <= z1; z++)
            present ? solid(x, y, z) : air(x, y, z);
}

// Where a world point lands in eye space under the current view matrix.
void eye_space(const float p[3], float out[3]) {
    // The fourth component is 1, so the view's translation applies and not just its rotation. The
    // camera looks along -z in eye space: a point 5 blocks straight ahead comes out as (0, 0, -5).
    vec4 v = {p[0], p[1], p[2], 1}, r;
    glm_mat4_mulv(matrix_view, v, r);
    out[0] = r[0];
    out[1] = r[1];
    out[2] = r[2];
}

// The flat start map (only game height 0 solid), every slot free, the camera as at start.
class CameraTest : public ::testing::Test {
protected:
    // Runs before each test. The players are zeroed before player_init_all, so nothing an earlier
    // test wrote to a slot survives, and the settings go back to their defaults because some tests
    // change the field of view and the mouse.
    void SetUp() override {
        map_create(&map_world, 512, 512, 64, nullptr, 0);
        memset(players, 0, sizeof(players));
        player_init_all();
        local_player_id = 0;
        config_defaults(&settings);
        input_release_all();
        camera_mode = CAMERA_SPECTATOR;
        camera_x = 256, camera_y = 60, camera_z = 256;
        camera_yaw = 2.04f;
        camera_pitch = 1.79f;
        // Leftover displacement would make a spectator coast without any key held, so the motion
        // state is cleared along with the position.
        for (int i = 0; i < 3; i++)
            camera_velocity[i] = camera_displacement[i] = camera_fall_velocity[i] = 0;
        camera_follow_id = 0;
        camera_follow_eyes = false;
        camera_distance = 0;
        camera_pinned = false;
        camera_cursor_released = false;
    }
    // The map allocated in SetUp is released here, so each map_create starts from a map that holds
    // nothing.
    void TearDown() override {
        input_release_all();
        map_free(&map_world);
    }

    // Fills a slot directly, as a live player facing +x. Only the x part of the orientation is
    // written; a test that turns a player has to set the other parts itself. The pointer refers to
    // the global slot, so later changes through it are seen by the camera.
    static Player* join(int slot, int team, float x, float y, float z) {
        Player* p = &players[slot];
        p->connected = 1;
        p->alive = 1;
        p->team = (int8_t)team;
        p->pos[0] = p->eye_pos[0] = x;
        p->pos[1] = p->eye_pos[1] = y;
        p->pos[2] = p->eye_pos[2] = z;
        p->orientation[0] = p->orientation_smooth[0] = 1;
        return p;
    }
};

// Two halves: with the wall in place one update must pull the camera in at once, and with the wall
// gone the distance must come back gradually.
TEST_F(CameraTest, FollowDistanceSnapsToAWallAndGrowsBackAtEightBlocksPerSecond) {
    // Looking along +x: the camera sits at -x of the player. The wall's face (x = 98) is
    // 2.18 blocks behind, so the rear cube (half edge 0.2) first touches at r = 2.0.
    join(0, TEAM_1, 100.18f, 10.5f, 100.5f);
    // At r = 2.0 the cube's rear face is at 100.18 - 2.0 - 0.2 = 97.98, inside the block that
    // spans 97 to 98. At 1.9 it is at 98.08, which is free, hence the distance expected below.
    wall_x(97, 90, 110);
    camera_mode = CAMERA_FOLLOW;
    camera_yaw = HALF_PI;
    camera_pitch = HALF_PI;
    camera_distance = 5;
    camera_update(STEP);
    EXPECT_NEAR(camera_distance, 1.9f, 1e-4f);
    EXPECT_NEAR(camera_x, 100.18f - 1.9f, 1e-4f);
    EXPECT_NEAR(camera_y, 10.5f, 1e-4f);

    wall_x(97, 90, 110, false);
    // The way back from 1.9 to 5 is 3.1 blocks, or 23.25 steps of 0.133. The limit is reached on
    // step 24, and the remaining steps check that the distance does not overshoot.
    for (int n = 1; n <= 30; n++) {
        camera_update(STEP);
        float expected = std::fmin(1.9f + 8.0f * n * STEP, 5.0f);
        ASSERT_NEAR(camera_distance, expected, 1e-4f) << "step " << n;
    }
    // Compared exactly: the growth has to end on the limit itself, not merely near it.
    EXPECT_EQ(camera_distance, 5.0f);
}

TEST_F(CameraTest, FollowCameraLooksAtThePlayerFromBehindOrInFront) {
    struct Row {
        float player_x;
        bool wall;
        float distance;
        const char* why;
    };
    // The expected distance is 0.1 less than the first one that touches. For the player at 98.02
    // the cube already reaches 97.82 at distance 0, so the result is 0 - 0.1 = -0.1, which puts
    // the camera on the player's far side.
    const Row rows[] = {
        {100.18f, true, 1.9f, "wall behind: closer, still behind"},
        {98.02f, true, -0.1f, "player against the wall: the nearest free spot in front, looking back"},
        {100.18f, false, 5.0f, "open space: full distance"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        wall_x(97, 90, 110, r.wall);
        Player* p = join(4, TEAM_1, r.player_x, 10.5f, 100.5f);
        p->velocity[0] = 0.25f;
        camera_follow_id = 4;
        camera_mode = CAMERA_FOLLOW;
        camera_yaw = HALF_PI;
        camera_pitch = HALF_PI;
        // Set again for each row, since the row before leaves its shortened distance here and the
        // camera would only grow back from it slowly.
        camera_distance = 5;
        camera_update(STEP);
        EXPECT_NEAR(camera_distance, r.distance, 1e-4f);
        // In follow mode the camera's velocity is that of the followed player, not the camera's
        // own change of position.
        EXPECT_EQ(camera_velocity[0], 0.25f);

        camera_view();
        float e[3];
        eye_space(p->pos, e);
        EXPECT_NEAR(e[0], 0, 1e-4f);
        EXPECT_NEAR(e[1], 0, 1e-4f);
        // The absolute value covers the negative distance: the camera is then in front of the
        // player but turned round, so the player is still ahead of it, 0.1 blocks away.
        EXPECT_NEAR(e[2], -std::fabs(r.distance), 1e-4f) << "the player is straight ahead";
    }
}

// The body is at height 10.5 and the orbit is centred at 11.5; the distance behind stays the full
// 5 blocks.
TEST_F(CameraTest, FollowCameraOrbitsADeadPlayerOneBlockHigher) {
    Player* p = join(0, TEAM_1, 100.5f, 10.5f, 100.5f);
    p->alive = 0;
    camera_mode = CAMERA_FOLLOW;
    camera_yaw = HALF_PI;
    camera_pitch = HALF_PI;
    camera_distance = 5;
    camera_update(STEP);
    EXPECT_NEAR(camera_x, 95.5f, 1e-4f);
    EXPECT_NEAR(camera_y, 11.5f, 1e-4f);
}

// Collision is resolved for each axis separately. The wall runs to z = 140 because the slide
// covers about 20.5 blocks from z = 100.5 and must not run past its end.
TEST_F(CameraTest, SpectatorStopsOnTheBlockedAxisAndSlidesAlongTheOthers) {
    // Heading 45 degrees between +x and +z, level, against a wall at x = 102.
    wall_x(102, 90, 140);
    camera_x = 100.5f, camera_y = 10.5f, camera_z = 100.5f;
    camera_yaw = HALF_PI / 2;
    camera_pitch = HALF_PI;
    input_key_set(ACTION_MOVE_FORWARD, true);
    for (int i = 0; i < 60; i++)
        camera_update(STEP);
    // The box (half edge 0.4) never reaches the wall; the last blocked move was shorter
    // than one step (about 0.34 blocks per axis).
    EXPECT_LT(camera_x + 0.4f, 102.0f);
    // The front of the box starts at 100.9. Three steps of 0.341 bring it to about 101.92, and a
    // fourth would enter the wall, so the whole step on that axis is dropped and a small gap
    // remains.
    EXPECT_GT(camera_x + 0.4f, 102.0f - 0.35f);
    EXPECT_EQ(camera_displacement[0], 0.0f);
    EXPECT_NEAR(camera_y, 10.5f, 1e-3f);
    // Along z it flew on all the time: 60 steps of 32/60 x cos 45 x 0.0025^(1/60).
    float per_step = 32.0f * STEP * std::sqrt(0.5f) * std::pow(0.0025f, STEP);
    EXPECT_NEAR(camera_z, 100.5f + 60 * per_step, 0.05f);
    EXPECT_NEAR(camera_displacement[2], per_step, 1e-4f);
    // The velocity reports the movement really made: nothing on the blocked axis, the full step on
    // the free one.
    EXPECT_EQ(camera_velocity[0], 0.0f);
    EXPECT_NEAR(camera_velocity[2], per_step, 1e-4f);
}

// Each row starts less than one step from a limit and pushes against it for half a second. All
// bounds are checked in each row, so a stop on one axis cannot hide an escape on another.
TEST_F(CameraTest, SpectatorStaysInsideTheMap) {
    struct Row {
        float x, y, z, yaw, pitch;
        int action;
        int axis;
        const char* why;
    };
    const Row rows[] = {
        {0.3f, 30, 50, 3 * HALF_PI, HALF_PI, ACTION_MOVE_FORWARD, 0, "west edge"},
        {511.7f, 30, 50, HALF_PI, HALF_PI, ACTION_MOVE_FORWARD, 0, "east edge"},
        {50, 30, 0.3f, 2 * HALF_PI, HALF_PI, ACTION_MOVE_FORWARD, 2, "north edge"},
        {50, 30, 511.7f, 0.001f, HALF_PI, ACTION_MOVE_FORWARD, 2, "south edge"},
        {50, 1.6f, 50, 0, HALF_PI, ACTION_CROUCH, 1, "the ground"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        camera_x = r.x, camera_y = r.y, camera_z = r.z;
        camera_yaw = r.yaw;
        camera_pitch = r.pitch;
        input_release_all();
        input_key_set(r.action, true);
        for (int i = 0; i < 30; i++)
            camera_update(STEP);
        EXPECT_GE(camera_x, 0.0f);
        EXPECT_LE(camera_x, 512.0f);
        // The ground's top face is at height 1 and the box reaches 0.4 below the camera, so the
        // lowest allowed camera height is above 1.4.
        EXPECT_GT(camera_y - 0.4f, 1.0f);
        EXPECT_GE(camera_z, 0.0f);
        EXPECT_LE(camera_z, 512.0f);
        EXPECT_EQ(camera_displacement[r.axis], 0.0f);
    }
}

// The camera starts at the centre of a solid block, so its box overlaps that block from the first
// step. If each overlap stopped the movement, it could never leave.
TEST_F(CameraTest, SpectatorBuiltIntoABlockCanFlyOut) {
    camera_x = 100.5f, camera_y = 10.5f, camera_z = 100.5f;
    solid(100, 10, 100);
    camera_yaw = HALF_PI;
    camera_pitch = HALF_PI;
    input_key_set(ACTION_MOVE_FORWARD, true);
    for (int i = 0; i < 10; i++)
        camera_update(STEP);
    // The block ends at x = 101. Beyond 102 the rear of the box, 0.4 behind the camera, is clear
    // of it as well; ten free steps cover about 4.8 blocks.
    EXPECT_GT(camera_x, 102.0f);
}

// Guards the other side of letting an overlapped camera move: blocks it already touches must not
// switch off collision with blocks it has yet to meet.
TEST_F(CameraTest, SpectatorTouchingABlockStillStopsAtTheNextWall) {
    // One second of flight along +x from x 15.5 towards a wall at x = 20, with the box
    // touching something all along (the ground, a wall beside the path) or built into a
    // block at the start.
    wall_x(20, 90, 110);
    for (int x = 0; x < 40; x++)
        solid(x, 5, 99);
    struct Row {
        float y, z;
        bool built_in; // a block at the start position
        const char* why;
    };
    // The first two rows put a box face exactly on a block face: 1.4 - 0.4 = 1.0 is the top of the
    // ground, and 100.4 - 0.4 = 100.0 is the side of the blocks at z = 99.
    const Row rows[] = {
        {1.4f, 100.5f, false, "resting on the ground"},
        {5.5f, 100.4f, false, "against a wall along its path"},
        {5.5f, 100.5f, true, "built into a block"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        if (r.built_in)
            solid(15, 5, 100);
        camera_x = 15.5f, camera_y = r.y, camera_z = r.z;
        // The row before ends with its own displacement, which must not carry into this one.
        for (float& c : camera_displacement)
            c = 0;
        camera_yaw = HALF_PI;
        camera_pitch = HALF_PI;
        input_key_set(ACTION_MOVE_FORWARD, true);
        for (int i = 0; i < 60; i++)
            camera_update(STEP);
        EXPECT_LE(camera_x + 0.4f, 20.0f);
        // The margin is a little more than one full step of 32 / 60 = 0.533, the most that a
        // dropped step can leave open before the wall.
        EXPECT_GT(camera_x + 0.4f, 20.0f - 0.55f);
        EXPECT_NEAR(camera_y, r.y, 1e-4f);
        EXPECT_NEAR(camera_z, r.z, 1e-4f);
        if (r.built_in)
            air(15, 5, 100);
    }
}

// Starts well away from blocks, so no axis is stopped by a collision and the decay can be measured
// on all three.
TEST_F(CameraTest, SpectatorCoastsToAStopAfterTheKeysAreReleased) {
    camera_x = 100, camera_y = 30, camera_z = 100;
    camera_yaw = 0.3f;
    camera_pitch = 1.2f;
    input_key_set(ACTION_MOVE_FORWARD, true);
    input_key_set(ACTION_MOVE_LEFT, true);
    input_key_set(ACTION_JUMP, true);
    for (int i = 0; i < 5; i++)
        camera_update(STEP);
    float held[3] = {camera_displacement[0], camera_displacement[1], camera_displacement[2]};
    float speed = std::sqrt(held[0] * held[0] + held[1] * held[1] + held[2] * held[2]);
    // Three keys at once are no faster than one: the direction is normalised before the speed is
    // applied. The first decay is already in the figure, 0.533 x 0.905 = 0.483 blocks a step.
    EXPECT_NEAR(speed, 32 * STEP * std::pow(0.0025f, STEP), 1e-4f);

    input_release_all();
    float before = camera_z;
    camera_update(STEP);
    EXPECT_NE(camera_z, before) << "still moving right after the release";
    // The decay for one step, chosen so that 60 of them multiply to 0.0025; the loop further down
    // checks that product.
    const float glide = std::pow(0.0025f, STEP);
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(camera_displacement[i], held[i] * glide, 1e-6f);
    for (int i = 1; i < 60; i++)
        camera_update(STEP);
    // One second after the release, 0.0025 of the speed is left.
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(camera_displacement[i], held[i] * 0.0025f, 1e-6f) << i;
}

// When opposite keys are held, one wins outright and they do not cancel out. The displacement is
// not cleared between rows, so the rows also show that held keys replace earlier motion: the
// second expects nothing left along x from the first.
TEST_F(CameraTest, SpectatorKeyPrecedence) {
    struct Row {
        int keys[3];
        float dx, dy, dz; // direction expected, before normalising
        const char* why;
    };
    // Heading +x, level: forward (1, 0, 0), left (0, 0, -1).
    const Row rows[] = {
        {{ACTION_MOVE_FORWARD, ACTION_MOVE_BACKWARD, 0}, 1, 0, 0, "forward over backward"},
        {{ACTION_MOVE_LEFT, ACTION_MOVE_RIGHT, 0}, 0, 0, -1, "left over right"},
        {{ACTION_JUMP, ACTION_CROUCH, 0}, 0, 1, 0, "jump over crouch"},
        {{ACTION_MOVE_BACKWARD, ACTION_MOVE_RIGHT, ACTION_CROUCH}, -1, -1, 1, "backward, right, down"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        input_release_all();
        for (int k : r.keys)
            if (k)
                input_key_set(k, true);
        camera_x = 100, camera_y = 30, camera_z = 100;
        camera_yaw = HALF_PI;
        camera_pitch = HALF_PI;
        camera_update(STEP);
        float len = std::sqrt(r.dx * r.dx + r.dy * r.dy + r.dz * r.dz);
        // The length of one step shared out over the axes. For the last row the length is the root
        // of 3, so each axis gets 0.483 / 1.732 = 0.279 blocks.
        float s = 32 * STEP * std::pow(0.0025f, STEP) / len;
        EXPECT_NEAR(camera_displacement[0], r.dx * s, 2e-3f);
        EXPECT_NEAR(camera_displacement[1], r.dy * s, 2e-3f);
        EXPECT_NEAR(camera_displacement[2], r.dz * s, 2e-3f);
    }
}

TEST_F(CameraTest, SpectatorAndFollowCamerasSeeThroughTheFollowedPlayersEyes) {
    struct Row {
        int mode;
        bool crouch;
        float height;
    };
    const Row rows[] = {{CAMERA_SPECTATOR, false, 1.1f}, {CAMERA_SPECTATOR, true, 1.05f},
                        {CAMERA_FOLLOW, false, 1.1f},    {CAMERA_FOLLOW, true, 1.05f}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        // The local player is on the same team, which makes slot 9 one that may be followed, and
        // stands far away, so a view from the wrong player would show up in the position.
        join(0, TEAM_1, 50, 5, 50);
        Player* p = join(9, TEAM_1, 120.5f, 20.25f, 80.5f);
        p->input_keys = r.crouch ? KEY_CROUCH : 0;
        p->velocity[2] = -0.5f;
        p->orientation_smooth[0] = 0;
        p->orientation_smooth[2] = 3; // not unit length: normalised for the view
        camera_mode = r.mode;
        camera_follow_id = 9;
        camera_follow_eyes = true;
        camera_update(STEP);
        EXPECT_EQ(camera_follow_id, 9);
        EXPECT_FLOAT_EQ(camera_x, 120.5f);
        EXPECT_FLOAT_EQ(camera_y, 20.25f + r.height);
        EXPECT_FLOAT_EQ(camera_z, 80.5f);
        EXPECT_EQ(camera_velocity[2], -0.5f);

        camera_view();
        // Two blocks along +z from the eyes. The smoothed orientation (0, 0, 3) has to give the
        // same view as (0, 0, 1), which puts this point at depth 2.
        const float ahead[3] = {120.5f, 20.25f + r.height, 82.5f};
        float e[3];
        eye_space(ahead, e);
        EXPECT_NEAR(e[0], 0, 1e-4f);
        EXPECT_NEAR(e[1], 0, 1e-4f);
        EXPECT_NEAR(e[2], -2, 1e-4f);
    }
}

// The killer stands ten blocks away along +x at the camera's height, so the push is along -x only
// and the first view has the killer at depth 10. Then the fall is stepped until it hands over to
// the follow camera.
TEST_F(CameraTest, DeathFallBouncesWithHalfItsSpeedThenFollowsTheBody) {
    Player* local = join(0, TEAM_1, 100.5f, 2.0f, 100.5f);
    local->alive = 0;
    join(3, TEAM_1, 20, 5, 20); // a team mate: the fall still ends on the local body
    camera_mode = CAMERA_FIRST_PERSON;
    camera_follow_id = 3;
    camera_x = 100.5f, camera_y = 3.1f, camera_z = 100.5f;
    const float killer[3] = {110.5f, 3.1f, 100.5f};
    camera_death_start(killer);
    EXPECT_EQ(camera_mode, CAMERA_DEATH_FALL);
    EXPECT_LT(camera_fall_velocity[0], 0) << "pushed away from the killer";
    EXPECT_EQ(camera_fall_velocity[2], 0);

    camera_view();
    float e[3];
    eye_space(killer, e);
    EXPECT_NEAR(e[0], 0, 1e-4f);
    EXPECT_NEAR(e[1], 0, 1e-4f);
    EXPECT_NEAR(e[2], -10, 1e-4f) << "looking at the killer";

    int bounces = 0, steps = 0;
    // The step limit keeps a fall that never settles from hanging the test; the mode check after
    // the loop then fails.
    while (camera_mode == CAMERA_DEATH_FALL && steps < 1000) {
        // Taken before the update. On a bounce the new velocity is compared with this one, which
        // shows that a step that hits something adds no gravity.
        const float v[3] = {camera_fall_velocity[0], camera_fall_velocity[1], camera_fall_velocity[2]};
        const float p[3] = {camera_x, camera_y, camera_z};
        camera_update(STEP);
        steps++;
        // An unchanged position marks a bounce: the step that would have hit is not made, and only
        // the velocity changes. All three parts are halved and the vertical one also turns round.
        if (camera_x == p[0] && camera_y == p[1] && camera_z == p[2]) {
            bounces++;
            ASSERT_EQ(camera_fall_velocity[0], 0.5f * v[0]);
            ASSERT_EQ(camera_fall_velocity[1], -0.5f * v[1]);
            ASSERT_EQ(camera_fall_velocity[2], 0.5f * v[2]);
            float speed = std::sqrt(camera_fall_velocity[0] * camera_fall_velocity[0] +
                                    camera_fall_velocity[1] * camera_fall_velocity[1] +
                                    camera_fall_velocity[2] * camera_fall_velocity[2]);
            // The fall ends only on a bounce, once the halved speed is below 0.05.
            ASSERT_EQ(camera_mode, speed < 0.05f ? CAMERA_FOLLOW : CAMERA_DEATH_FALL);
        } else {
            // Gravity goes into the velocity first, and the new velocity then moves the camera.
            // The other order would change each height of the fall.
            ASSERT_EQ(camera_fall_velocity[1], v[1] - 32 * STEP);
            ASSERT_FLOAT_EQ(camera_y, p[1] + STEP * camera_fall_velocity[1]);
        }
        ASSERT_GT(camera_y - 0.4f, 1.0f) << "the cube never sinks into the ground";
    }
    EXPECT_EQ(camera_mode, CAMERA_FOLLOW);
    EXPECT_GE(bounces, 4);

    camera_update(STEP);
    EXPECT_EQ(camera_follow_id, 0) << "orbits the local body";
}

// A killer at the camera's own place gives no direction to normalise, and one straight below gives
// a line of sight parallel to the up axis. Either can fill a view matrix with NaN, as can
// positions that are not finite to begin with. None of them may give a sideways push.
TEST_F(CameraTest, DeathViewWithoutAUsableKillerPositionStaysFinite) {
    join(0, TEAM_1, 100.5f, 2.0f, 100.5f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float positions[][3] = {
        {100.5f, 3.1f, 100.5f}, // the camera's own place (a fall or one's own grenade)
        {100.5f, -20, 100.5f},  // straight below
        {nan, 3, 100},
        {inf, 3, 100},
    };
    for (const auto& at : positions) {
        camera_x = 100.5f, camera_y = 3.1f, camera_z = 100.5f;
        camera_death_start(at);
        for (float v : camera_fall_velocity)
            EXPECT_TRUE(std::isfinite(v));
        EXPECT_EQ(camera_fall_velocity[0], 0.0f);
        EXPECT_EQ(camera_fall_velocity[2], 0.0f);
        camera_view();
        for (int i = 0; i < 16; i++)
            EXPECT_TRUE(std::isfinite(matrix_view[i / 4][i % 4])) << i;
    }
}

// The aim narrows the view only if the player whose eyes are used is alive, holds the gun and is
// not sprinting. Each row gives that state to one player and leaves the other idle, so reading the
// wrong player's state gives the wrong angle.
TEST_F(CameraTest, AimingNarrowsTheFieldOfView) {
    settings.camera_fov = 90;
    // The setting is in degrees, the result in radians: 90 becomes 1.5708.
    const float normal = 90 * GLM_PIf / 180;
    struct Row {
        int mode;
        bool follow_eyes;
        bool local_viewed; // whose state the row sets: the local player or slot 7
        int tool;
        bool aim, sprint, alive;
        float fov;
        const char* why;
    };
    const Row rows[] = {
        {CAMERA_FIRST_PERSON, false, true, TOOL_GUN, true, false, true, CAMERA_AIM_FOV, "aiming"},
        {CAMERA_FIRST_PERSON, false, true, TOOL_GUN, true, true, true, normal, "sprinting while aiming"},
        {CAMERA_FIRST_PERSON, false, true, TOOL_GUN, false, false, true, normal, "not aiming"},
        {CAMERA_FIRST_PERSON, false, true, TOOL_BLOCK, true, false, true, normal, "secondary with the block"},
        {CAMERA_FIRST_PERSON, false, true, TOOL_GUN, true, false, false, normal, "dead"},
        {CAMERA_FIRST_PERSON, false, false, TOOL_GUN, true, false, true, normal, "someone else aims"},
        {CAMERA_SPECTATOR, true, false, TOOL_GUN, true, false, true, CAMERA_AIM_FOV, "through the eyes of one aiming"},
        {CAMERA_FOLLOW, true, false, TOOL_GUN, true, false, true, CAMERA_AIM_FOV, "follow, through the eyes"},
        {CAMERA_SPECTATOR, false, false, TOOL_GUN, true, false, true, normal, "spectator, free"},
        {CAMERA_FOLLOW, false, false, TOOL_GUN, true, false, true, normal, "follow, orbiting"},
        {CAMERA_OVERVIEW, false, true, TOOL_GUN, true, false, true, normal, "overview"},
        {CAMERA_DEATH_FALL, false, true, TOOL_GUN, true, false, true, normal, "death fall"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        join(0, TEAM_1, 10, 10, 10);
        Player* p = join(7, TEAM_1, 20, 10, 20);
        Player* viewed = r.local_viewed ? &players[0] : p;
        viewed->held_tool = (uint8_t)r.tool;
        viewed->weapon_input = r.aim ? WEAPON_SECONDARY : 0;
        viewed->input_keys = r.sprint ? KEY_SPRINT : 0;
        viewed->alive = r.alive;
        camera_mode = r.mode;
        camera_follow_eyes = r.follow_eyes;
        camera_follow_id = 7;
        EXPECT_FLOAT_EQ(camera_field_of_view(), r.fov);
        // Both slots are emptied so that an aim or sprint set on one player does not reach the
        // next row, which may set the other.
        players[0] = players[7] = Player{};
    }
}

// The search tests the start slot first, then goes upwards and wraps after slot 255. From 7 it
// passes 8 to 255 and then 0 to 3 before it finds slot 3.
TEST_F(CameraTest, FollowSearch) {
    struct Member {
        int slot, team;
        bool connected;
    };
    struct Row {
        int local_team;
        Member others[3];
        int start;
        int expected;
        const char* why;
    };
    const Row rows[] = {
        {TEAM_SPECTATOR, {{9, TEAM_SPECTATOR, true}}, 7, 7,
         "a spectator with nobody on a team: 512 tests come back to the start"},
        {TEAM_SPECTATOR, {{3, TEAM_2, true}}, 7, 3, "a spectator follows any team, wrapping past 255"},
        {TEAM_1, {{200, TEAM_1, true}, {9, TEAM_2, true}}, 7, 200, "the next team mate"},
        {TEAM_1, {{9, TEAM_2, true}}, 7, 0, "no mate: the local player itself, after the wrap"},
        {TEAM_1, {{8, TEAM_1, false}, {10, TEAM_1, true}}, 7, 10, "a free slot is skipped"},
        {TEAM_2, {{7, TEAM_2, true}, {8, TEAM_2, true}}, 7, 7, "the start qualifies: nothing changes"},
        {TEAM_1, {{255, TEAM_1, true}}, 300, 255, "an id beyond the slots starts inside them"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        memset(players, 0, sizeof(players));
        player_init_all();
        join(0, r.local_team, 1, 1, 1);
        for (const Member& m : r.others) {
            // Rows with fewer than three others are filled up with zeros. Slot 0 is the local
            // player, so it can serve as the mark for an unused entry.
            if (!m.slot)
                continue;
            // Applied after join, which marks the slot as connected; the rest stays filled in, so
            // a free slot differs from a real team mate in this flag alone.
            join(m.slot, m.team, 1, 1, 1)->connected = m.connected;
        }
        camera_follow_id = r.start;
        camera_next_followed();
        EXPECT_EQ(camera_follow_id, r.expected);
    }
}

TEST_F(CameraTest, MouseLook) {
    struct Row {
        int mode;
        bool aiming;
        float sensitivity;
        int inverty;
        float yaw, pitch;
        double dx, dy;
        float expected_yaw, expected_pitch;
        const char* why;
    };
    // At sensitivity 5 a pixel turns 0.002 radians, so 100 pixels to the right take yaw from 2.0
    // to 1.8. Wrapping works with 6.283: 0.1 - 0.2 + 6.283 = 6.183. Pitch is clamped instead: 3.0
    // + 2.0 is cut to 3.14.
    const Row rows[] = {
        {CAMERA_SPECTATOR, false, 5, 0, 2.0f, 1.5f, 100, 50, 1.8f, 1.6f, "right and down"},
        {CAMERA_SPECTATOR, false, 10, 0, 2.0f, 1.5f, 100, 50, 1.6f, 1.7f, "twice the sensitivity"},
        {CAMERA_SPECTATOR, false, 5, 1, 2.0f, 1.5f, 100, 50, 1.8f, 1.4f, "inverted"},
        {CAMERA_FIRST_PERSON, true, 5, 0, 2.0f, 1.5f, 100, 50, 1.9f, 1.55f, "aiming halves"},
        {CAMERA_SPECTATOR, true, 5, 0, 2.0f, 1.5f, 100, 50, 1.8f, 1.6f, "aim counts in first person only"},
        {CAMERA_SPECTATOR, false, 5, 0, 2.0f, 3.0f, 0, 1000, 2.0f, 3.14f, "pitch stops short of straight down"},
        {CAMERA_SPECTATOR, false, 5, 0, 2.0f, 0.1f, 0, -1000, 2.0f, 0.005f, "pitch stops short of straight up"},
        {CAMERA_SPECTATOR, false, 5, 0, 0.1f, 1.5f, 100, 0, 6.183f, 1.5f, "yaw below 0 wraps"},
        {CAMERA_SPECTATOR, false, 5, 0, 6.2f, 1.5f, -100, 0, 0.117f, 1.5f, "yaw above 6.283 wraps"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        Player* local = join(0, TEAM_1, 1, 1, 1);
        local->held_tool = TOOL_GUN;
        local->weapon_input = r.aiming ? WEAPON_SECONDARY : 0;
        settings.mouse_sensitivity = r.sensitivity;
        settings.inverty = r.inverty;
        camera_mode = r.mode;
        camera_yaw = r.yaw;
        camera_pitch = r.pitch;

        // While the cursor is free the position is only recorded.
        camera_cursor_released = true;
        camera_mouse_look(400, 300);
        // A jump of 1000 pixels with the cursor free. It must turn nothing now, and it must become
        // the new reference point, or the next look would include it as one violent turn.
        camera_mouse_look(1400, 1300);
        EXPECT_EQ(camera_yaw, r.yaw);
        EXPECT_EQ(camera_pitch, r.pitch);

        camera_cursor_released = false;
        // Only the distance from the last recorded position counts, so the turn is exactly dx and
        // dy.
        camera_mouse_look(1400 + r.dx, 1300 + r.dy);
        EXPECT_NEAR(camera_yaw, r.expected_yaw, 1e-5f);
        EXPECT_NEAR(camera_pitch, r.expected_pitch, 1e-5f);
    }
}

TEST_F(CameraTest, PinnedCameraStaysWhereItIsPut) {
    camera_pinned = true;
    // The mode that would show a failure most plainly: without the pin an update moves the camera
    // to the map centre at height 79.
    camera_mode = CAMERA_OVERVIEW;
    camera_x = 200, camera_y = 55, camera_z = 180;
    camera_yaw = 0.8f;
    camera_pitch = 1.9f;
    camera_mouse_look(0, 0);
    camera_mouse_look(300, 200);
    camera_update(STEP);
    EXPECT_EQ(camera_x, 200.0f);
    EXPECT_EQ(camera_y, 55.0f);
    EXPECT_EQ(camera_yaw, 0.8f);
    EXPECT_EQ(camera_pitch, 1.9f);

    // Whatever the mode, it looks along its angles.
    camera_view();
    float d[3];
    camera_direction(0.8f, 1.9f, d);
    // The direction has unit length, so three times it is a point at depth 3 in the view.
    const float ahead[3] = {200 + 3 * d[0], 55 + 3 * d[1], 180 + 3 * d[2]};
    float e[3];
    eye_space(ahead, e);
    EXPECT_NEAR(e[0], 0, 1e-4f);
    EXPECT_NEAR(e[1], 0, 1e-4f);
    EXPECT_NEAR(e[2], -3, 1e-4f);
}

TEST_F(CameraTest, OverviewLooksStraightDownOnTheMapCentre) {
    camera_mode = CAMERA_OVERVIEW;
    // A leftover velocity, to show that the update clears it: the overview camera does not move.
    camera_velocity[0] = 3;
    camera_update(STEP);
    EXPECT_EQ(camera_x, 256.0f);
    EXPECT_EQ(camera_y, 79.0f);
    EXPECT_EQ(camera_z, 256.0f);
    EXPECT_EQ(camera_velocity[0], 0.0f);
    camera_view();
    // On the map's floor right below the camera, so its depth is the camera's whole height of 79.
    const float centre[3] = {256, 0, 256};
    float e[3];
    eye_space(centre, e);
    EXPECT_NEAR(e[0], 0, 1e-4f);
    EXPECT_NEAR(e[1], 0, 1e-4f);
    EXPECT_NEAR(e[2], -79, 1e-4f);
}

} // namespace
