/*
 * Routes a key event in three steps: the action's held state is stored, the active screen's UI
 * gets the few keys it uses, and a press may then start a screenshot, a map save or a full-screen
 * switch. Both saves name their file after the current time in seconds, under the user data
 * folder, and end in a chat notice. The framebuffer writer takes any path and needs a current
 * OpenGL context.
 */
#include "app/keys.h"

#include <GL/glew.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <lodepng.h>
#include <shared_mutex>

#include "core/config.h"
#include "ui/hud.h"
#include "core/input.h"
#include "core/log.h"
#include "core/paths.h"
#include "game/chat.h"
#include "world/map.h"
#include "ui/ui.h"
#include "app/window.h"

namespace {

void feed_ui(UiContext* ui, int action_id, int action, int ctrl) {
    int mask = 0;
    switch (action_id) {
    case ACTION_CHAT_SEND: mask = UI_KEY_RETURN; break;
    case ACTION_CHAT_ERASE: mask = UI_KEY_BACKSPACE; break;
    case ACTION_SPRINT_FIXED: mask = UI_KEY_SHIFT; break;
    default: break;
    }
    if (mask) {
        // A repeat counts as another key down, so a held backspace goes on erasing.
        if (action == INPUT_PRESS || action == INPUT_REPEAT)
            ui_input_keydown(ui, mask);
        else if (action == INPUT_RELEASE)
            ui_input_keyup(ui, mask);
    }
    // Apart from the typing, whose room is a frame's: a paste is cut at the field's limit.
    if (action_id == ACTION_PASTE && action == INPUT_PRESS && ctrl) {
        const char* text = window_clipboard();
        if (text)
            ui_input_paste(ui, text);
    }
}

// A notice for the player: a chat line, and the same text in the log.
void notice(const char* text) {
    chat_add(0, CHAT_RED, text);
    log_info("%s", text);
}

void take_screenshot() {
    char path[PATH_MAX];
    snprintf(path, sizeof(path), "%sscreenshots/%ld.png", paths_user_data().c_str(), (long)time(nullptr));
    keys_save_screenshot(path);
    char text[PATH_MAX + 32];
    snprintf(text, sizeof(text), "Saved screenshot as %s", path);
    notice(text);
}

void save_map() {
    char path[PATH_MAX];
    snprintf(path, sizeof(path), "%svxl/%ld.vxl", paths_user_data().c_str(), (long)time(nullptr));
    {
        // Shared: other readers carry on, but no edit can change the map halfway through the file.
        // Released before the notice.
        std::shared_lock<std::shared_mutex> lock(map_lock);
        map_write_file(&map_world, path);
    }
    char text[PATH_MAX + 32];
    snprintf(text, sizeof(text), "Saved map as %s", path);
    notice(text);
}

} // namespace

bool keys_save_screenshot(const char* path) {
    // What the framebuffer holds, not the size the settings asked for.
    int width = 0, height = 0;
    window_framebuffer_size(&width, &height);
    if (width <= 0 || height <= 0)
        return false;
    size_t row = (size_t)width * 4;
    auto* pixels = static_cast<unsigned char*>(malloc(row * height));
    auto* flipped = static_cast<unsigned char*>(malloc(row * height));
    if (!pixels || !flipped)
        log_alloc_failure("keys", __LINE__);
    // Rows are packed without padding, so each starts exactly row bytes after the last.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    // OpenGL rows start at the bottom; PNG rows at the top.
    for (int y = 0; y < height; y++) {
        // With a height of 600, output row 0 comes from row 599 of the read pixels.
        memcpy(flipped + row * y, pixels + row * (height - 1 - y), row);
        // Alpha is forced opaque, or leftover framebuffer alpha would show as transparency in the
        // PNG.
        for (int x = 0; x < width; x++)
            flipped[row * y + x * 4 + 3] = 255;
    }
    free(pixels);

    unsigned char* png = nullptr;
    size_t png_size = 0;
    bool ok = lodepng_encode32(&png, &png_size, flipped, width, height) == 0;
    free(flipped);
    if (ok) {
        FILE* f = fopen(path, "wb");
        ok = f && fwrite(png, 1, png_size, f) == png_size;
        // The close comes first in the condition so that it runs even after a short write; it also
        // flushes, so its failure counts as a failed save.
        if (f)
            ok = fclose(f) == 0 && ok;
    }
    free(png);
    return ok;
}

void keys(GLFWwindow* window, int action_id, int action, int ctrl) {
    input_key_update(action_id, action);
    if (hud_active->ui)
        feed_ui(hud_active->ui, action_id, action, ctrl);
    // Repeats and releases stop here: holding the screenshot key takes one picture.
    if (action != INPUT_PRESS)
        return;
    switch (action_id) {
    case ACTION_SCREENSHOT: take_screenshot(); break;
    case ACTION_SAVE_MAP: save_map(); break;
    case ACTION_FULLSCREEN: window_toggle_fullscreen(); break;
    default: break;
    }
}
