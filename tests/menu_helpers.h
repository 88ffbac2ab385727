// The menu screens without a display: widgets are found by the text and frames they leave in
// the command list (text 8 pixels a character, as the game's faces have one width a
// character, 16 high), clicked through the kit's input, and the window and sound sides are
// recorders. config.ini lives in a folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "audio/sound.h"
#include "core/config.h"
#include "core/cp437.h"
#include "core/timestep.h"
#include "ui/menus.h"
#include "ui/ui.h"

namespace menu_helpers {

namespace fs = std::filesystem;


inline int text_width(void*, const char* text, int len) {
    return 8 * (int)utf8_length(text, len > 0 ? (size_t)len : strlen(text));
}

inline int text_height(void*) {
    return 16;
}

struct Recorded {
    std::vector<std::string> calls;
    std::vector<int> tabs;
    float gain = -1;
    bool monitor = true;
};
inline Recorded rec;

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct TextAt {
    std::string text;
    UiRect rect;
    UiColor color;
};

class MenuScreenTest : public ::testing::Test {
protected:
    std::unique_ptr<UiContext> owner = std::make_unique<UiContext>();
    UiContext* ctx = owner.get();
    fs::path dir;
    fs::path old_cwd;
    int width = 800, height = 600;
    std::function<void(UiContext*, int, int)> build;

    void SetUp() override {
        old_cwd = fs::current_path();
        char tmpl[] = "/tmp/kestrava_menus_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        fs::copy_file(fs::path(KESTRAVA_SOURCE_DIR) / "data/config.ini", dir / "config.ini");
        fs::current_path(dir);
        config_defaults(&settings);
        config_reload("config.ini");
        rec = Recorded{};
        menu_hooks = MenuHooks{};
        menu_hooks.change_tab = [](int tab) { rec.tabs.push_back(tab); };
        menu_hooks.key_name = [](int key, char* buffer, size_t size) { snprintf(buffer, size, "K%d", key); };
        menu_hooks.samples_hint = [](int n) { rec.calls.push_back("samples " + std::to_string(n)); };
        menu_hooks.set_size = [](int w, int h) {
            rec.calls.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
        };
        menu_hooks.apply_swap_interval = [] {
            rec.calls.push_back("swap " + std::to_string(timestep_swap_interval(settings.vsync)));
        };
        menu_hooks.place = [](bool fullscreen, int w, int h) {
            rec.calls.push_back(std::string(fullscreen ? "fullscreen " : "windowed ") + std::to_string(w) + "x" +
                                std::to_string(h));
            return rec.monitor;
        };
        sound_enabled = true;
        sound_backend.volume = [](float gain) { rec.gain = gain; };
        reset();
    }

    void TearDown() override {
        sound_backend.volume = nullptr;
        menu_hooks = MenuHooks{};
        fs::current_path(old_cwd);
        fs::remove_all(dir);
    }

    // What hud_change does to a screen's context on every visit.
    void reset() {
        ui_init(ctx);
        ctx->text_width = text_width;
        ctx->text_height = text_height;
        menu_style_colors(ctx);
    }

    void frame() {
        ui_begin(ctx);
        build(ctx, width, height);
        ui_end(ctx);
    }

    // The first frame of a panel measures its content; a scroll bar may narrow it in the next.
    void settle() {
        frame();
        frame();
    }

    void click(int x, int y) {
        ui_input_mousemove(ctx, x, y);
        frame();
        frame();
        ui_input_mousedown(ctx, x, y, UI_MOUSE_LEFT);
        frame();
        ui_input_mouseup(ctx, x, y, UI_MOUSE_LEFT);
        frame();
    }

    void press_key(int key) {
        ui_input_keydown(ctx, key);
        frame();
        ui_input_keyup(ctx, key);
    }

    void type(const char* text) {
        ui_input_text(ctx, text);
        frame();
    }

    std::vector<TextAt> texts() {
        std::vector<TextAt> out;
        UiCommand* cmd = nullptr;
        while (ui_next_command(ctx, &cmd)) {
            if (cmd->type == UI_COMMAND_TEXT) {
                UiRect r = {cmd->text.pos.x, cmd->text.pos.y, text_width(nullptr, cmd->text.str, -1), 16};
                out.push_back({cmd->text.str, r, cmd->text.color});
            }
        }
        return out;
    }

    bool shows(const std::string& text) {
        for (const TextAt& t : texts())
            if (t.text == text)
                return true;
        return false;
    }

    // The nth text command with that text; a rect of width 0 when there is none.
    TextAt find(const std::string& text, int nth = 0) {
        for (const TextAt& t : texts())
            if (t.text == text && nth-- == 0)
                return t;
        return {text, {0, 0, 0, 0}, {}};
    }

    // The frame of the control (the kit's base colours) in the row of a label.
    UiRect control_of(const std::string& label) {
        settle();
        TextAt t = find(label);
        EXPECT_GT(t.rect.w, 0) << label;
        int mid = t.rect.y + 8;
        UiCommand* cmd = nullptr;
        while (ui_next_command(ctx, &cmd)) {
            if (cmd->type != UI_COMMAND_RECT)
                continue;
            UiColor c = cmd->rect.color;
            const UiRect& r = cmd->rect.rect;
            bool base = c.r == c.g && c.g == c.b && c.r >= 30 && c.r <= 40 && c.a == 255;
            if (base && r.x > t.rect.x + t.rect.w && mid >= r.y && mid < r.y + r.h && r.w > 16)
                return r;
        }
        ADD_FAILURE() << "no control beside " << label;
        return {0, 0, 0, 0};
    }

    void click_on(const std::string& text, int nth = 0) {
        settle();
        TextAt t = find(text, nth);
        ASSERT_GT(t.rect.w, 0) << text;
        click(t.rect.x + t.rect.w / 2, t.rect.y + 8);
    }

    // Shift + click makes a number field or slider a text box; the text replaces its value.
    void edit_as_text(UiRect field, const char* text) {
        ui_input_keydown(ctx, UI_KEY_SHIFT);
        click(field.x + 4, field.y + field.h / 2);
        ui_input_keyup(ctx, UI_KEY_SHIFT);
        for (int i = 0; i < 16; i++)
            press_key(UI_KEY_BACKSPACE);
        type(text);
        press_key(UI_KEY_RETURN);
    }
};

} // namespace menu_helpers
