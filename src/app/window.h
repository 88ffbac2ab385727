// The one window, through GLFW: input callbacks routed to the active screen, the time
// source and the few window operations the screens use. Main thread only.
#pragma once

#include <cstddef>

struct GLFWwindow;

extern GLFWwindow* window_handle;

// Empties the baked-font cache when the framebuffer changes size; set at start-up.
extern void (*font_reset_hook)();

// Seconds since the toolkit was initialised, rounded to single precision.
float window_time();

// Installs the toolkit's error callback; call before the toolkit starts.
void window_install_error_callback();

// Installs the input callbacks in start-up order and enables raw mouse motion.
void window_install_callbacks(GLFWwindow* window);

// Hands on the input events held back by the last poll (a release that came in the same
// poll as its press, and what followed it), then polls the toolkit's events.
void window_poll_events();

// Swap interval for the current vsync setting.
void window_apply_swap_interval();

void window_toggle_fullscreen();
void window_set_title(const char* title);
void window_set_size(int width, int height);
// Full screen on the primary monitor at width x height, or a window of that size centred on
// it; false (nothing changed) when there is no monitor or video mode to read.
bool window_place(bool fullscreen, int width, int height);
// Samples per pixel asked for windows created from now on.
void window_samples_hint(int samples);
// Captures (hides and locks) or frees the cursor.
void window_cursor_capture(bool captured);
bool window_cursor_captured();
// Clipboard text, or null when it holds none.
const char* window_clipboard();
void window_cursor_position(double* x, double* y);
// The framebuffer's size in pixels as the window system has it now.
void window_framebuffer_size(int* width, int* height);
bool window_should_close();
void window_close();

// A readable name for a key: the toolkit's where it has one, else our own (at most 31 characters).
void window_key_name(int key, char* buffer, size_t size);
