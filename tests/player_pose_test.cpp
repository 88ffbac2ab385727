// Body poses of other players: how the legs swing while walking and the arms while the
// spade is swung, measured on the pose matrices the renderer and the hit test share.
#include <gtest/gtest.h>

#include <cmath>

#include "core/clock.h"
#include "game/camera.h"
#include "game/physics.h"
#include "game/player.h"
#include "game/player_pose.h"

namespace {

constexpr float NOW = 50.0f;
constexpr float PI = 3.14159265f;

class PlayerPose : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock reads another time: a pose goes by the time it is given (a server poses
        // its bodies at its match time).
        clock_source = [] { return NOW + 7.25f; };
        player_init_all();
        local_player_id = 0;
        camera_mode = CAMERA_FIRST_PERSON;
        p = &players[7];
        p->connected = 1;
        p->alive = 1;
        p->team = TEAM_1;
        const float eye[3] = {100.5f, 10, 100.5f};
        for (int a = 0; a < 3; a++)
            p->eye_pos[a] = p->pos[a] = eye[a];
    }
    void TearDown() override { clock_source = nullptr; }

    // Facing along yaw (game x = sin, z = cos), looking down by pitch_down degrees, scaled.
    void face(float yaw_degrees, float pitch_down_degrees, float length) {
        float yaw = yaw_degrees * PI / 180, pitch = pitch_down_degrees * PI / 180;
        const float o[3] = {cosf(pitch) * sinf(yaw), -sinf(pitch), cosf(pitch) * cosf(yaw)};
        for (int a = 0; a < 3; a++)
            p->orientation[a] = p->orientation_smooth[a] = o[a] * length;
    }

    // The first leg's swing (degrees about its across axis, then about its up-facing axis),
    // read from its matrix against the same leg at rest.
    void leg_swing(float* forward, float* sideways) {
        mat4 rest, swung, inverse;
        float saved[3];
        for (int a = 0; a < 3; a++) {
            saved[a] = p->velocity[a];
            p->velocity[a] = 0;
        }
        player_pose_leg(rest, p, 0.85f, 0, 8, 9, 3, NOW);
        for (int a = 0; a < 3; a++)
            p->velocity[a] = saved[a];
        player_pose_leg(swung, p, 0.85f, 0, 8, 9, 3, NOW);
        glm_mat4_inv(rest, inverse);
        mat4 relative;
        glm_mat4_mul(inverse, swung, relative);
        vec4 down = {0, -1, 0, 0}, foot;
        glm_mat4_mulv(relative, down, foot);
        *forward = atan2f(-foot[2], -foot[1]) * 180 / PI;
        *sideways = asinf(foot[0]) * 180 / PI;
    }

    Player* p;
};

} // namespace

TEST_F(PlayerPose, LegsSwingAlongTheHorizontalFacingWhereverThePlayerLooks) {
    // Half-way through a step (w = 1): the swing is 45 degrees per unit of 4 x the speed
    // along, and across, the horizontal facing.
    p->walk_anim_time = NOW - 0.5f;
    p->walk_anim_phase = 1;
    struct Case {
        const char* what;
        float yaw, pitch_down, length;
        float along, across; // speed along the facing and across it
        float forward, sideways;
    };
    const Case cases[] = {
        {"level, walking on", 0, 0, 1, 0.2f, 0, 36, 0},
        {"looking 30 down", 0, 30, 1, 0.2f, 0, 36, 0},
        {"diagonal, looking 30 down", 45, 30, 1, 0.2f, 0, 36, 0},
        {"almost along z, looking 30 down", 0.05f, 30, 1, 0.2f, 0, 36, 0},
        {"facing of length 3", 120, 50, 3, 0.2f, 0, 36, 0},
        {"strafing along x, looking 60 down", 90, 60, 1, 0, 0.1f, 0, 18},
        {"strafing while facing z", 0, 0, 1, 0, 0.1f, 0, 18},
        {"walking back and strafing", 200, 20, 1, -0.1f, -0.05f, -18, -9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        face(c.yaw, c.pitch_down, c.length);
        float yaw = c.yaw * PI / 180;
        // Along (sin yaw, cos yaw); across, in the sense the pose turns, (-cos yaw, sin yaw).
        p->velocity[0] = c.along * sinf(yaw) - c.across * cosf(yaw);
        p->velocity[1] = 0;
        p->velocity[2] = c.along * cosf(yaw) + c.across * sinf(yaw);
        float forward, sideways;
        leg_swing(&forward, &sideways);
        EXPECT_NEAR(forward, c.forward, 0.05f);
        EXPECT_NEAR(sideways, c.sideways, 0.05f);
    }
}

TEST_F(PlayerPose, SpadeSwingAnglesByActionAndButtons) {
    struct Case {
        const char* what;
        bool local;       // the local player in first-person view
        uint8_t action;   // 0 none yet, 1 hit, 2 dig
        float elapsed;    // since spade_time
        uint8_t buttons;  // weapon_input
        float a, b;
    };
    const Case cases[] = {
        {"other player, primary held before the first stroke", false, 0, 0.1f, 1, 30, 0},
        {"other player, secondary held before the first stroke", false, 0, 0.1f, 2, 6, 0},
        {"other player, no button", false, 0, 0.1f, 0, 0, 0},
        {"other player, hit over", false, 1, 0.3f, 1, 0, 0},
        {"other player, digging", false, 2, 0.5f, 2, 30, 0},
        {"other player, dig over", false, 2, 1.5f, 2, 0, 0},
        {"own view, no stroke yet", true, 0, 0.1f, 1, 0, 0},
        {"own view, hitting", true, 1, 0.1f, 1, 45, 0},
        {"own view, digging", true, 2, 0.5f, 2, 60, -22.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Player* who = c.local ? &players[local_player_id] : p;
        who->held_tool = TOOL_SPADE;
        who->spade_action = c.action;
        who->spade_time = NOW - c.elapsed;
        who->weapon_input = c.buttons;
        float a = -1, b = -1;
        tool_swing_angles(who, NOW, &a, &b);
        EXPECT_NEAR(a, c.a, 1e-3f);
        EXPECT_NEAR(b, c.b, 1e-3f);
    }
}

TEST_F(PlayerPose, ArmsBoxOfAnotherPlayerSwingsBeforeTheFirstStroke) {
    // Holding the spade's button turns the arms' box away from where it rests.
    face(0, 0, 1);
    p->held_tool = TOOL_SPADE;
    p->spade_action = 0;
    p->spade_time = NOW - 0.1f;
    mat4 rest, swinging;
    p->weapon_input = 0;
    player_pose_arms(rest, p, 0.85f, NOW);
    p->weapon_input = 1;
    player_pose_arms(swinging, p, 0.85f, NOW);
    vec4 along = {0, 0, 1, 0}, a, b;
    glm_mat4_mulv(rest, along, a);
    glm_mat4_mulv(swinging, along, b);
    float cosine = glm_vec3_dot(a, b) / (glm_vec3_norm(a) * glm_vec3_norm(b));
    EXPECT_NEAR(acosf(cosine) * 180 / PI, 30, 0.05f);
}
