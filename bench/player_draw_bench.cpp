// The other players' pass alone: 32 players of both teams 6 to 15 blocks in front of the
// camera, every pose and tool, drawn by players_render into a hidden 800 × 600 window and
// finished with glFinish each time, in face mode (simple and greedy meshing) and point
// mode. Run it under the virtual X server for Mesa's software OpenGL
// (xvfb-run -a ./bench/player_draw_bench). CPU time is the main thread's: the part a
// software rasteriser cannot spread over its threads.
#include <benchmark/benchmark.h>

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include "core/config.h"
#include "core/matrix.h"
#include "game/camera.h"
#include "game/game_state.h"
#include "game/physics.h"
#include "game/player.h"
#include "render/model.h"
#include "render/player_render.h"
#include "render/texture.h"

#include "bench_window.h"

// The world pass is not linked here: models are lit evenly.
void world_light_at(int, int, int) {}

namespace {

constexpr int WIDTH = 800, HEIGHT = 600;

GLFWwindow* open_window() {
    static GLFWwindow* window = nullptr;
    static bool tried = false;
    if (tried)
        return window;
    tried = true;
    window = bench_window(WIDTH, HEIGHT, "player_draw_bench", false);
    if (window) {
        gl_modern = tesselator_gl_is_modern((const char*)glGetString(GL_VERSION));
        kv6_load_all();
    }
    return window;
}

// Four rows of eight facing the camera, as the frame-time script stages them.
void stage_players() {
    player_init_all();
    local_player_id = 0;
    const char poses[8] = {'s', 'c', 'w', 'r', 's', 'w', 'c', 's'};
    for (int row = 0; row < 4; row++) {
        for (int col = 0; col < 8; col++) {
            Player* p = &players[1 + row * 8 + col];
            p->connected = 1;
            p->alive = 1;
            p->team = (row + col) % 2 ? TEAM_2 : TEAM_1;
            p->held_tool = (uint8_t)(col % 4);
            p->weapon = (uint8_t)(row % 3);
            p->input_keys = poses[col] == 'c' ? PLAYER_KEY_CROUCH : poses[col] == 'r' ? PLAYER_KEY_SPRINT : 0;
            p->item_raise_time = -1000;
            const float eye[3] = {93.0f + col * 2, 10.5f, 106.0f + row * 3};
            for (int a = 0; a < 3; a++) {
                p->pos[a] = p->eye_pos[a] = eye[a];
                p->velocity[a] = 0;
            }
            if (poses[col] == 'w' || poses[col] == 'r')
                p->velocity[2] = poses[col] == 'r' ? -0.2f : -0.12f;
            p->orientation[0] = p->orientation_smooth[0] = 0;
            p->orientation[1] = p->orientation_smooth[1] = 0;
            p->orientation[2] = p->orientation_smooth[2] = -1;
            p->color[0] = 200;
            p->color[1] = 120;
            p->color[2] = 40;
        }
    }
}

void BM_OtherPlayers(benchmark::State& state) {
    if (!open_window()) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    settings.voxlap_models = state.range(0) == 2;
    settings.greedy_meshing = state.range(0) == 1;
    kv6_rebuild_all();
    stage_players();
    camera_mode = CAMERA_SPECTATOR;
    camera_follow_eyes = false;
    camera_x = 100;
    camera_y = 10;
    camera_z = 100;
    camera_yaw = 0;
    camera_pitch = 1.5707964f;
    glViewport(0, 0, WIDTH, HEIGHT);
    glEnable(GL_DEPTH_TEST);
    // The client's drawing state.
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    matrix_perspective(1.2f, 4.0f / 3, 0.1f, 192);
    matrix_upload_projection();
    camera_view();
    matrix_identity(matrix_model);
    matrix_upload();
    frustum_extract();
    players_render(); // builds the meshes
    glFinish();
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        players_render();
        glFinish();
    }
    static const char* names[] = {"faces, simple", "faces, greedy", "points"};
    state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_OtherPlayers)->DenseRange(0, 2)->ArgName("mode")->Unit(benchmark::kMillisecond);

} // namespace
