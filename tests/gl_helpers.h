// Helpers for tests that draw on a real OpenGL context: a hidden window on the test display,
// an offscreen framebuffer to read back, and the game folder's models loaded as the client
// loads them. Each returns nothing usable without a display, and the test then skips.
#pragma once

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "render/model.h"
#include "render/texture.h"
#include "world/tesselator.h"

// The OpenGL driver's own allocations outlive the test: leak checks of a sanitizer build
// would report them, not ours.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

// A hidden window with an OpenGL 1.1 context made current and the extensions loaded.
inline GLFWwindow* gl_test_window(int width, int height, const char* title) {
    if (!getenv("DISPLAY") || !glfwInit())
        return nullptr;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 1);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    GLFWwindow* window = glfwCreateWindow(width, height, title, nullptr, nullptr);
    if (!window)
        return nullptr;
    glfwMakeContextCurrent(window);
    glewInit();
    gl_modern = tesselator_gl_is_modern((const char*)glGetString(GL_VERSION));
    return window;
}

inline void gl_test_close(GLFWwindow* window) {
    if (window)
        glfwDestroyWindow(window);
    glfwTerminate();
}

// A size × size RGBA framebuffer, with a depth buffer when asked, bound for drawing.
inline GLuint gl_test_framebuffer(int size, bool depth) {
    GLuint framebuffer, colour;
    glGenFramebuffers(1, &framebuffer);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size, size);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    if (depth) {
        GLuint buffer;
        glGenRenderbuffers(1, &buffer);
        glBindRenderbuffer(GL_RENDERBUFFER, buffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, size, size);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, buffer);
    }
    return framebuffer;
}

// The white 1 × 1 texture models draw with, and every model of the game folder.
inline bool gl_test_load_models() {
    auto* white = static_cast<uint8_t*>(malloc(4));
    memset(white, 255, 4);
    texture_create(&texture_dummy, 1, 1, white);
    char cwd[4096];
    if (!getcwd(cwd, sizeof(cwd)) || chdir(KESTRAVA_GAME_DIR) != 0)
        return false;
    kv6_load_all();
    return chdir(cwd) == 0;
}
