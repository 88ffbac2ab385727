// The in-game HUD's whole 2D pass at 1920 × 1080 with a full scoreboard (32 players), six
// lines of chat and of kill feed with the chat shadow, the minimap and the frame-rate
// readout, drawn into a hidden window and finished with glFinish each time. Run it under
// the virtual X server for Mesa's software OpenGL (xvfb-run -a ./bench/hud_bench).
// Beside it the server browser's whole 2D pass at 1920 × 1080 with 0, 1,000 and 4,096 (the
// most a list keeps) listed servers (background, widgets built and drawn).
#include <benchmark/benchmark.h>

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <cstring>

#include "core/config.h"
#include "core/input.h"
#include "game/game_state.h"
#include "game/player.h"
#include "core/matrix.h"
#include "render/texture.h"
#include "net/serverlist.h"
#include "ui/font.h"
#include "ui/hud.h"
#include "ui/ui.h"
#include "ui/hud_scene.h"
#include "ui/hud_state.h"

#include "bench_window.h"

int main_fps = 60; // the main loop is not linked here
void overlay_3d_render() {} // hud_ingame's 3D pass: not measured here

namespace {

constexpr int WIDTH = 1920, HEIGHT = 1080;

GLFWwindow* open_window() {
    static GLFWwindow* window = nullptr;
    static bool tried = false;
    if (tried)
        return window;
    tried = true;
    window = bench_window(WIDTH, HEIGHT, "hud_bench", true);
    if (!window)
        return nullptr;
    settings.chat_shadow = 1;
    settings.show_fps = 1;
    font_init();
    font_gl_install();
    player_init_all();
    strcpy(game_state.team_1.name, "Blue");
    strcpy(game_state.team_2.name, "Green");
    return window;
}

// The frame's 2D pass set-up: the whole window, pixel coordinates, no depth test.
void begin_2d() {
    glViewport(0, 0, WIDTH, HEIGHT);
    glDisable(GL_DEPTH_TEST);
    matrix_ortho(0, WIDTH, 0, HEIGHT, -1, 1);
    matrix_upload_projection();
    matrix_identity(matrix_view);
    matrix_identity(matrix_model);
    matrix_upload();
}

void BM_HudPass1920x1080(benchmark::State& state) {
    if (!open_window()) {
        state.SkipWithError("no OpenGL window (run under xvfb-run)");
        return;
    }
    begin_2d();
    hud_scene_apply("full", 0);
    // The first pass bakes the fonts' sizes; that is not part of a frame.
    hud_ingame_render_2d(nullptr, WIDTH / 800.0f, HEIGHT / 600.0f);
    glFinish();
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        hud_ingame_render_2d(nullptr, WIDTH / 800.0f, HEIGHT / 600.0f);
        glFinish();
    }
}
BENCHMARK(BM_HudPass1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BrowserPass1920x1080(benchmark::State& state) {
    if (!open_window()) {
        state.SkipWithError("no OpenGL window (run under xvfb-run)");
        return;
    }
    static bool menus = false;
    if (!menus) {
        hud_init();
        menus = true;
    }
    {
        std::lock_guard<std::mutex> guard(server_list_lock);
        server_list.entries.clear();
        for (int i = 0; i < state.range(0); i++) {
            ServerEntry e = {};
            e.current = i % 33;
            e.max = 32;
            e.ping = i % 3 ? 40 + i % 250 : -1;
            snprintf(e.name, sizeof(e.name), "Server %04d of the list", i);
            snprintf(e.map, sizeof(e.map), "map%03d", i % 200);
            snprintf(e.gamemode, sizeof(e.gamemode), "ctf");
            snprintf(e.identifier, sizeof(e.identifier), "vsk://127.0.0.1:%d", 40000 + i);
            snprintf(e.country, sizeof(e.country), "%s", i % 2 ? "DE" : "US");
            server_list.entries.push_back(e);
        }
        server_list.generation++;
    }
    // Active without entering: entering would fetch the list anew.
    hud_active = &hud_serverlist;
    hud_ui_reset(hud_serverlist.ui);
    begin_2d();
    hud_render_2d(WIDTH, HEIGHT);
    glFinish();
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        hud_render_2d(WIDTH, HEIGHT);
        glFinish();
    }
}
BENCHMARK(BM_BrowserPass1920x1080)->Arg(0)->Arg(1000)->Arg(SERVERLIST_MAX)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
