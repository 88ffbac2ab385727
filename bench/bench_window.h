// The set-up of the benchmarks that draw: a hidden window with its OpenGL context current,
// opened in the game folder, whose files they load, with the default settings at the
// window's size, the textures, and two teams in blue and green.
#pragma once

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <cstring>
#include <unistd.h>

#include "core/config.h"
#include "core/log.h"
#include "game/game_state.h"
#include "render/texture.h"

// Null without a display. legacy_context asks for an OpenGL 1.1 context.
inline GLFWwindow* bench_window(int width, int height, const char* title, bool legacy_context) {
    if (chdir(KESTRAVA_GAME_DIR) != 0 || !glfwInit())
        return nullptr;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    if (legacy_context) {
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 1);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    }
    GLFWwindow* window = glfwCreateWindow(width, height, title, nullptr, nullptr);
    if (!window)
        return nullptr;
    glfwMakeContextCurrent(window);
    glewInit();
    log_set_threshold(LOG_WARN);
    config_defaults(&settings);
    settings.xres = width;
    settings.yres = height;
    texture_init();
    game_state_init();
    const uint8_t blue[3] = {0, 0, 255}, green[3] = {0, 255, 0};
    memcpy(game_state.team_1.color, blue, 3);
    memcpy(game_state.team_2.color, green, 3);
    return window;
}
