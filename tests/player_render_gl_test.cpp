// The player renderer on a real OpenGL context (a hidden window on the test display): the
// aim test into camera_target with its culling, and the muzzle each drawn player writes
// back, which moves with the held item's kicks and pulls.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

#include "core/clock.h"
#include "core/config.h"
#include "game/camera.h"
#include "game/game_state.h"
#include "game/hit.h"
#include "game/physics.h"
#include "game/player.h"
#include "game/weapon.h"
#include "core/matrix.h"
#include "render/model.h"
#include "render/player_render.h"
#include "render/texture.h"

#include "gl_helpers.h"


// The world pass is not linked here: models are lit evenly.
void world_light_at(int, int, int) {}

namespace {

float fake_time = 100;

class PlayerRenderGlTest : public ::testing::Test {
protected:
    static GLFWwindow* window;

    static void SetUpTestSuite() {
        window = gl_test_window(320, 240, "player test");
        if (window)
            gl_test_load_models();
    }

    static void TearDownTestSuite() {
        gl_test_close(window);
    }

    void SetUp() override {
        if (!window)
            GTEST_SKIP() << "no OpenGL context";
        config_defaults(&settings);
        game_state_init();
        player_init_all();
        clock_source = [] { return fake_time; };
        fake_time = 100;
        local_player_id = 0;
        camera_mode = CAMERA_SPECTATOR;
        camera_follow_eyes = false;
        // At (100, 10, 100) looking level along +z.
        camera_x = 100;
        camera_y = 10;
        camera_z = 100;
        camera_yaw = 0;
        camera_pitch = 1.5707964f;
        matrix_perspective(1.2f, 4.0f / 3, 0.1f, 192);
        camera_view();
        matrix_identity(matrix_model);
        frustum_extract();
    }

    void TearDown() override { clock_source = nullptr; }

    // A live player of team 1 standing at (x, z) with its body origin at body_y, facing
    // the camera.
    static Player* place(int id, float x, float z, float body_y) {
        Player* p = &players[id];
        p->connected = 1;
        p->alive = 1;
        p->team = TEAM_1;
        p->held_tool = TOOL_GUN;
        p->weapon = WEAPON_RIFLE;
        const float eye[3] = {x, body_y - 0.85f, z};
        for (int a = 0; a < 3; a++) {
            p->pos[a] = p->eye_pos[a] = eye[a];
            p->velocity[a] = 0;
        }
        p->orientation[0] = p->orientation_smooth[0] = 0;
        p->orientation[1] = p->orientation_smooth[1] = 0;
        p->orientation[2] = p->orientation_smooth[2] = -1;
        p->item_raise_time = 0;
        p->gun_pos[0] = p->gun_pos[1] = p->gun_pos[2] = -1000;
        return p;
    }
};

GLFWwindow* PlayerRenderGlTest::window = nullptr;

} // namespace

TEST_F(PlayerRenderGlTest, AimFindsThePartAtTheCrosshair) {
    // The camera's level ray meets the body at these heights below the body origin and
    // this far to the side of its centre (the legs stand apart).
    struct Case {
        float below, side;
        int part;
    };
    const Case cases[] = {{-0.25f, 0, HIT_PART_HEAD}, {0.5f, 0, HIT_PART_TORSO}, {1.6f, 0.3f, HIT_PART_LEGS}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.below);
        player_init_all();
        place(5, 100 + c.side, 105, camera_y + c.below);
        players_render();
        EXPECT_EQ(camera_target.player, 5);
        EXPECT_EQ(camera_target.part, c.part);
        EXPECT_GT(camera_target.distance, 4.3f);
        EXPECT_LT(camera_target.distance, 5.0f);
    }
}

TEST_F(PlayerRenderGlTest, NearestPlayerWinsAndTheMissedOrHiddenAreNotAimedAt) {
    place(7, 100, 110, camera_y + 0.5f);
    place(5, 100, 105, camera_y + 0.5f);
    players_render();
    EXPECT_EQ(camera_target.player, 5);

    // Beside the line of sight: drawn, not aimed at.
    player_init_all();
    Player* beside = place(5, 103, 105, camera_y + 0.5f);
    players_render();
    EXPECT_EQ(camera_target.player, -1);
    EXPECT_EQ(camera_target.distance, FLT_MAX);
    EXPECT_NE(beside->gun_pos[0], -1000);

    // Behind the camera: neither drawn (its muzzle stays as it was) nor aimed at.
    player_init_all();
    Player* behind = place(5, 100, 95, camera_y + 0.5f);
    players_render();
    EXPECT_EQ(camera_target.player, -1);
    EXPECT_EQ(behind->gun_pos[0], -1000);

    // Dead, spectating, or the local player: never aimed at.
    struct Case {
        const char* what;
        void (*spoil)(Player* p);
    };
    const Case cases[] = {
        {"dead", [](Player* p) { p->alive = 0; }},
        {"spectator", [](Player* p) { p->team = TEAM_SPECTATOR; }},
        {"local", [](Player*) { local_player_id = 5; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        player_init_all();
        local_player_id = 0;
        c.spoil(place(5, 100, 105, camera_y + 0.5f));
        players_render();
        EXPECT_EQ(camera_target.player, -1);
    }
    local_player_id = 0;
}

TEST_F(PlayerRenderGlTest, MuzzleMovesWithTheShotgunKickAndTheGrenadePull) {
    // The local player in its own view, facing +z level.
    camera_mode = CAMERA_FIRST_PERSON;
    Player* p = place(0, 100, 100, 10);
    p->orientation[2] = p->orientation_smooth[2] = 1;
    view_eye_height = p->eye_pos[1];
    p->held_tool = TOOL_GUN;
    p->weapon = WEAPON_SHOTGUN;
    local_player.ammo_clip = 6;

    auto muzzle = [&](float rest[3]) {
        player_render_local();
        for (int a = 0; a < 3; a++)
            rest[a] = p->gun_pos[a];
    };
    float rest[3], kicked[3], later[3], empty[3];
    weapon_local.last_shot = fake_time - 50;
    muzzle(rest);
    weapon_local.last_shot = fake_time;
    muzzle(kicked);
    // Back along the facing by the full kick, nothing sideways or up.
    EXPECT_NEAR(kicked[2] - rest[2], -0.75f, 1e-3f);
    EXPECT_NEAR(kicked[0] - rest[0], 0, 1e-3f);
    EXPECT_NEAR(kicked[1] - rest[1], 0, 1e-3f);
    weapon_local.last_shot = fake_time - 0.5f;
    muzzle(later);
    EXPECT_NEAR(later[2] - rest[2], -0.375f, 1e-3f);
    weapon_local.last_shot = fake_time - 1.0f;
    muzzle(later);
    EXPECT_NEAR(later[2] - rest[2], 0, 1e-3f);
    local_player.ammo_clip = 0;
    weapon_local.last_shot = fake_time;
    muzzle(empty);
    EXPECT_NEAR(empty[2] - rest[2], 0, 1e-3f);

    // A grenade with its pin out for 2 s: (-2.6, 2.6, 0) in the item's axes.
    p->held_tool = TOOL_GRENADE;
    p->weapon_input = 0;
    float held[3], pulled[3];
    muzzle(held);
    p->weapon_input = 1;
    p->primary_time = fake_time - 2;
    muzzle(pulled);
    EXPECT_NEAR(pulled[1] - held[1], 2.6f, 1e-3f);
    EXPECT_NEAR(std::hypot(pulled[0] - held[0], pulled[2] - held[2]), 2.6f, 1e-3f);

    // The muzzle direction points back along the barrel, one unit long.
    const float* d = p->gun_dir;
    EXPECT_NEAR(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 1, 1e-3f);
}
