/*
 * Connects GLFW's window and input callbacks to the screen in hud_active, and wraps the GLFW calls
 * that other code makes on the one game window. Key, button and character events are first offered
 * to input_hold. Those it takes come back through the same handlers at the next
 * window_poll_events, before new events are polled. The rest go to the screen's own handler and to
 * its UI context, if it has them. The resize callback writes the new size to settings, which
 * drawing code reads.
 */
#include "app/window.h"

#include <GLFW/glfw3.h>
#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/cp437.h"
#include "game/camera.h"
#include "ui/hud.h"
#include "core/input.h"
#include "app/keys.h"
#include "core/log.h"
#include "core/timestep.h"
#include "ui/ui.h"

// Starts null and is set by window_install_callbacks. The cursor capture functions allow for null,
// while the other wrappers hand it straight to GLFW and so belong after that call.
GLFWwindow* window_handle = nullptr;

namespace {

void on_error(int code, const char* description) {
    // Logged only: waiting for console input here would freeze the game on errors it
    // survives anyway (an empty clipboard raises one).
    log_fatal("Major error occured: [%i] %s", code, description ? description : "");
}

void on_framebuffer_size(GLFWwindow* window, int width, int height) {
    // A minimised window reports 0 x 0; keeping that size would be saved and stop the
    // next start-up from opening a window.
    if (width <= 0 || height <= 0)
        return;
    // Runs before settings.xres and settings.yres change, so the hook still finds the old size
    // there.
    if (font_reset_hook)
        font_reset_hook();
    // GLFW reports the framebuffer in pixels, the unit glViewport takes. On a scaled display this
    // can differ from the window's size in screen coordinates.
    glViewport(0, 0, width, height);
    settings.xres = width;
    settings.yres = height;
    // Settings shows the size the window has, unless the player is editing it, so that the
    // next Apply keeps it.
    config_edit_follow();
    window_apply_swap_interval();
}

void on_cursor_position(GLFWwindow* window, double x, double y) {
    if (hud_active->input_mouse_move)
        hud_active->input_mouse_move(x, y);
    // hud_active is read again because the handler above may have switched screens; the UI context
    // is then the new screen's.
    if (hud_active->ui)
        ui_input_mousemove(hud_active->ui, (int)x, (int)y);
}

// game_key and screen_key are the two routes a key binding can take; key_event hands both to
// input_dispatch_key.
void game_key(int action_id, int action, int ctrl) {
    keys(window_handle, action_id, action, ctrl);
}

void screen_key(int action_id, int toolkit_action, int ctrl, int key) {
    // Read afresh for every binding: an earlier action may have changed the screen.
    if (hud_active->input_keyboard)
        hud_active->input_keyboard(action_id, toolkit_action, ctrl, key);
}

// The chat line takes the typing only on the in-game screen.
bool typing() {
    return hud_active == &hud_ingame && chat_input_mode != 0;
}

// Editing and navigation keys reach the menus' UI context by their key, not their binding:
// the arrows steer the palette in the game but move the caret in a text box.
int ui_key_mask(int key, int mods) {
    switch (key) {
    case GLFW_KEY_LEFT: return UI_KEY_LEFT;
    case GLFW_KEY_RIGHT: return UI_KEY_RIGHT;
    case GLFW_KEY_UP: return UI_KEY_UP;
    case GLFW_KEY_DOWN: return UI_KEY_DOWN;
    case GLFW_KEY_HOME: return UI_KEY_HOME;
    case GLFW_KEY_END: return UI_KEY_END;
    case GLFW_KEY_DELETE: return UI_KEY_DELETE;
    case GLFW_KEY_TAB: return UI_KEY_TAB;
    case GLFW_KEY_PAGE_UP: return UI_KEY_PAGEUP;
    case GLFW_KEY_PAGE_DOWN: return UI_KEY_PAGEDOWN;
    case GLFW_KEY_ESCAPE: return UI_KEY_ESCAPE;
    // Left Shift comes through its fixed binding.
    case GLFW_KEY_RIGHT_SHIFT: return UI_KEY_SHIFT;
    case GLFW_KEY_LEFT_CONTROL:
    case GLFW_KEY_RIGHT_CONTROL: return UI_KEY_CTRL;
    case GLFW_KEY_LEFT_ALT:
    case GLFW_KEY_RIGHT_ALT: return UI_KEY_ALT;
    // Without Control the mask is 0 and the letter arrives as text through char_event.
    case GLFW_KEY_A: return (mods & GLFW_MOD_CONTROL) ? UI_KEY_SELECT_ALL : 0;
    default: return 0;
    }
}

void feed_ui_key(int key, int action, int mods) {
    UiContext* ui = hud_active->ui;
    int mask = ui ? ui_key_mask(key, mods) : 0;
    if (!mask)
        return;
    // A repeat is passed on as another keydown, with no keyup in between.
    if (action == GLFW_PRESS || action == GLFW_REPEAT)
        ui_input_keydown(ui, mask);
    else if (action == GLFW_RELEASE)
        ui_input_keyup(ui, mask);
}

// The UI context gets the key before the bindings run, since a binding may change the screen and
// the key belongs to the one that was showing.
void key_event(int key, int action, int mods) {
    static const InputKeyTarget target = {game_key, screen_key, typing};
    if (input_hold({INPUT_EVENT_KEY, key, action, mods}))
        return;
    feed_ui_key(key, action, mods);
    input_dispatch_key(&target, key, action, mods);
}

void on_key(GLFWwindow*, int key, int scancode, int action, int mods) {
    key_event(key, action, mods);
}

void mouse_button_event(int button, int action, int mods) {
    if (action != GLFW_PRESS && action != GLFW_RELEASE)
        return;
    if (input_hold({INPUT_EVENT_BUTTON, button, action, mods}))
        return;
    int mapped = input_map_button(button);
    double x, y;
    // The position is read now, not stored with the event, so a held click lands where the cursor
    // is when it is replayed.
    glfwGetCursorPos(window_handle, &x, &y);
    if (hud_active->input_mouse_button)
        hud_active->input_mouse_button(x, y, mapped, action == GLFW_RELEASE, input_ctrl_flag(mods));
    if (hud_active->ui) {
        if (action == GLFW_PRESS)
            ui_input_mousedown(hud_active->ui, (int)x, (int)y, input_button_mask(mapped));
        else
            ui_input_mouseup(hud_active->ui, (int)x, (int)y, input_button_mask(mapped));
    }
}

void on_mouse_button(GLFWwindow*, int button, int action, int mods) {
    mouse_button_event(button, action, mods);
}

void on_scroll(GLFWwindow* window, double xoffset, double yoffset) {
    if (hud_active->input_scroll)
        hud_active->input_scroll(yoffset);
    // One wheel step up (yoffset 1) becomes -50 and a touchpad's 0.5 becomes -25. The cast drops
    // fractions, so 0.01 gives 0. The screen's own handler above gets the raw offset.
    if (hud_active->ui)
        ui_input_scroll(hud_active->ui, (int)(xoffset * -50), (int)(yoffset * -50));
}

void char_event(unsigned int codepoint) {
    // A character has no action or modifiers: the 1 and 0 only fill the fields, and
    // window_poll_events passes back the code alone.
    if (input_hold({INPUT_EVENT_CHAR, (int)codepoint, 1, 0}))
        return;
    // Every text field holds UTF-8; a control character is never typed into one.
    char text[5] = {};
    // text holds the longest UTF-8 sequence, four bytes, and its terminating zero. A code point
    // that encodes to nothing is dropped.
    if (utf8_is_control(codepoint) || utf8_encode(codepoint, text) == 0)
        return;
    if (hud_active->ui)
        ui_input_text(hud_active->ui, text);
    if (typing())
        input_append_char(chat_input, sizeof(chat_input), CHAT_INPUT_MAX, codepoint);
}

void on_char(GLFWwindow*, unsigned int codepoint) {
    char_event(codepoint);
}

struct KeyName {
    int key;
    const char* name;
};

// Searched by window_key_name only when GLFW has no name for the key. Function keys and keypad
// digits are missing here because their names are computed.
const KeyName key_names[] = {
    {GLFW_KEY_SPACE, "Space"},
    {GLFW_KEY_ESCAPE, "Escape"},
    {GLFW_KEY_ENTER, "Enter"},
    {GLFW_KEY_TAB, "Tab"},
    {GLFW_KEY_BACKSPACE, "Backspace"},
    {GLFW_KEY_INSERT, "Insert"},
    {GLFW_KEY_DELETE, "Delete"},
    {GLFW_KEY_RIGHT, "Right"},
    {GLFW_KEY_LEFT, "Left"},
    {GLFW_KEY_DOWN, "Down"},
    {GLFW_KEY_UP, "Up"},
    {GLFW_KEY_PAGE_UP, "Page Up"},
    {GLFW_KEY_PAGE_DOWN, "Page Down"},
    {GLFW_KEY_HOME, "Home"},
    {GLFW_KEY_END, "End"},
    {GLFW_KEY_CAPS_LOCK, "Caps Lock"},
    {GLFW_KEY_SCROLL_LOCK, "Scroll Lock"},
    {GLFW_KEY_NUM_LOCK, "Num Lock"},
    {GLFW_KEY_PRINT_SCREEN, "Print Screen"},
    {GLFW_KEY_PAUSE, "Pause"},
    {GLFW_KEY_KP_DECIMAL, "Keypad ."},
    {GLFW_KEY_KP_DIVIDE, "Keypad /"},
    {GLFW_KEY_KP_MULTIPLY, "Keypad *"},
    {GLFW_KEY_KP_SUBTRACT, "Keypad -"},
    {GLFW_KEY_KP_ADD, "Keypad +"},
    {GLFW_KEY_KP_ENTER, "Keypad Enter"},
    {GLFW_KEY_KP_EQUAL, "Keypad ="},
    {GLFW_KEY_LEFT_SHIFT, "Left Shift"},
    {GLFW_KEY_LEFT_CONTROL, "Left Control"},
    {GLFW_KEY_LEFT_ALT, "Left Alt"},
    {GLFW_KEY_LEFT_SUPER, "Left Super"},
    {GLFW_KEY_RIGHT_SHIFT, "Right Shift"},
    {GLFW_KEY_RIGHT_CONTROL, "Right Control"},
    {GLFW_KEY_RIGHT_ALT, "Right Alt"},
    {GLFW_KEY_RIGHT_SUPER, "Right Super"},
    {GLFW_KEY_MENU, "Menu"},
    {GLFW_KEY_WORLD_1, "World 1"},
    {GLFW_KEY_WORLD_2, "World 2"},
};

} // namespace

// Optional: while null, a resize skips it.
void (*font_reset_hook)() = nullptr;

float window_time() {
    return (float)glfwGetTime();
}

// GLFW allows this before glfwInit, which lets a failed start be logged too.
void window_install_error_callback() {
    glfwSetErrorCallback(on_error);
}

// hud_active must point to a screen before events are polled, as the handlers use it without a
// null check.
void window_install_callbacks(GLFWwindow* window) {
    window_handle = window;
    glfwSetFramebufferSizeCallback(window, on_framebuffer_size);
    glfwSetCursorPosCallback(window, on_cursor_position);
    glfwSetKeyCallback(window, on_key);
    glfwSetMouseButtonCallback(window, on_mouse_button);
    glfwSetScrollCallback(window, on_scroll);
    glfwSetCharCallback(window, on_char);
    // Raw motion takes effect only while the cursor is disabled, so a free cursor in the menus
    // moves as usual.
    if (glfwRawMouseMotionSupported())
        glfwSetInputMode(window, GLFW_RAW_MOUSE_MOTION, GLFW_TRUE);
}

// Held events go first to keep the order in which they came. They sit in a local array, so an
// event held again during the loop does not disturb it.
void window_poll_events() {
    InputEvent events[INPUT_HELD_MAX];
    int n = input_take_held(events, INPUT_HELD_MAX);
    for (int i = 0; i < n; i++) {
        const InputEvent& e = events[i];
        switch (e.kind) {
        case INPUT_EVENT_KEY: key_event(e.code, e.action, e.mods); break;
        case INPUT_EVENT_BUTTON: mouse_button_event(e.code, e.action, e.mods); break;
        case INPUT_EVENT_CHAR: char_event((unsigned)e.code); break;
        default: break;
        }
    }
    glfwPollEvents();
}

// Acts on the OpenGL context current on the calling thread, so one must be current.
void window_apply_swap_interval() {
    glfwSwapInterval(timestep_swap_interval(settings.vsync));
}

// Leaving full screen gives a centred 800 x 600 window: on a 1920 x 1080 monitor its corner is at
// (560, 240). Without a monitor neither the window nor the setting changes.
void window_toggle_fullscreen() {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!mode)
        return;
    if (settings.fullscreen) {
        glfwSetWindowMonitor(window_handle, nullptr, (mode->width - 800) / 2, (mode->height - 600) / 2, 800,
                             600, GLFW_DONT_CARE);
        settings.fullscreen = 0;
    } else {
        glfwSetWindowMonitor(window_handle, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
        settings.fullscreen = 1;
    }
}

void window_set_title(const char* title) {
    glfwSetWindowTitle(window_handle, title);
}

void window_set_size(int width, int height) {
    glfwSetWindowSize(window_handle, width, height);
}

// Unlike the toggle, this leaves settings.fullscreen alone. False means no monitor was found and
// the window was not touched.
bool window_place(bool fullscreen, int width, int height) {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!mode)
        return false;
    if (fullscreen)
        glfwSetWindowMonitor(window_handle, monitor, 0, 0, width, height, mode->refreshRate);
    else
        glfwSetWindowMonitor(window_handle, nullptr, (mode->width - width) / 2, (mode->height - height) / 2, width,
                             height, GLFW_DONT_CARE);
    return true;
}

// A hint affects only windows created after it.
void window_samples_hint(int samples) {
    glfwWindowHint(GLFW_SAMPLES, samples);
}

void window_cursor_capture(bool captured) {
    // Set even when there is no window yet, so the camera's flag follows the last request.
    camera_cursor_released = !captured;
    if (!window_handle)
        return;
    glfwSetInputMode(window_handle, GLFW_CURSOR, captured ? GLFW_CURSOR_DISABLED : GLFW_CURSOR_NORMAL);
}

bool window_cursor_captured() {
    return window_handle && glfwGetInputMode(window_handle, GLFW_CURSOR) == GLFW_CURSOR_DISABLED;
}

// The string belongs to GLFW and lasts until the next clipboard call, so copy it to keep it. Null
// when the clipboard is empty or holds no text.
const char* window_clipboard() {
    return glfwGetClipboardString(window_handle);
}

void window_cursor_position(double* x, double* y) {
    glfwGetCursorPos(window_handle, x, y);
}

// Both are 0 while the window is minimised, so check before dividing by them.
void window_framebuffer_size(int* width, int* height) {
    glfwGetFramebufferSize(window_handle, width, height);
}

bool window_should_close() {
    return glfwWindowShouldClose(window_handle);
}

// Only raises the flag that window_should_close reads; the window itself stays open.
void window_close() {
    glfwSetWindowShouldClose(window_handle, GLFW_TRUE);
}

// Tries the keyboard layout's name, then the table, then a computed name. At most 32 bytes are
// written, terminator included, even if size is larger.
void window_key_name(int key, char* buffer, size_t size) {
    const char* name = glfwGetKeyName(key, 0);
    if (name) {
        // Letters as printed on the keys.
        if (name[0] >= 'a' && name[0] <= 'z' && !name[1])
            snprintf(buffer, size < 32 ? size : 32, "%c", name[0] - 'a' + 'A');
        else
            snprintf(buffer, size < 32 ? size : 32, "%s", name);
        return;
    }
    for (const KeyName& entry : key_names) {
        if (entry.key == key) {
            snprintf(buffer, size < 32 ? size : 32, "%s", entry.name);
            return;
        }
    }
    // Relies on GLFW numbering these keys in sequence: F5 is four after F1, and 4 + 1 gives "F5".
    // Anything left over shows its bare code.
    if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F25)
        snprintf(buffer, size < 32 ? size : 32, "F%d", key - GLFW_KEY_F1 + 1);
    else if (key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_9)
        snprintf(buffer, size < 32 ? size : 32, "Keypad %d", key - GLFW_KEY_KP_0);
    else
        snprintf(buffer, size < 32 ? size : 32, "Key %d", key);
}
