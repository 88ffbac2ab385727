/*
 * Builds the settings and controls tabs and puts their values into effect. hud_settings_enter
 * copies the live settings into settings_edit, and settings_apply copies them back, bounds the
 * window size, informs the window hooks and the sound, and saves. Key bindings have no such draft:
 * a click on one stores it in controls_capture, and the next key that reaches controls_keyboard is
 * assigned and saved at once. Both enter functions run before their tab is shown, to drop what an
 * earlier visit left.
 */
#include "ui/hud_settings.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/sound.h"
#include "core/config.h"
#include "core/log.h"
#include "ui/menus.h"
#include "ui/ui.h"

// The binding that waits for a key, or null. It points into config_keys, so the list must not move
// its entries while one is waiting.
ConfigKeyPair* controls_capture = nullptr;

namespace {

// X keeps window sizes in 16 bits and no driver offers more than this; start-up clamps the
// same way.
constexpr int WINDOW_SIZE_MAX = 16384;

const char* const HELP_TEXT =
    "To edit a value directly, [SHIFT]+LMB on its container to change it using the keyboard. You can also drag "
    "on a container to modify its value relative to its current one.\n\nWhen finished click [Apply changes] so "
    "that your settings are not lost.";

const UiColor CAPTURE_COLOR = {255, 0, 0, 255};

// A "?" button that opens a popup holding text in one row as wide as the text. The popup's
// name is scoped by the caller's id scope.
void help_button(UiContext* ui, const char* text) {
    // The popup comes before the button that opens it, so a click shows its text from the next
    // frame on.
    if (ui_begin_popup(ui, "Help")) {
        int width = ui->text_width(nullptr, text, -1);
        ui_layout_row(ui, 1, &width, 0);
        ui_text(ui, text);
        ui_end_popup(ui);
    }
    if (ui_button_ex(ui, "?", 0, UI_OPT_ALIGNCENTER))
        ui_open_popup(ui, "Help");
}

// The limits are tested before the conversion, because a float beyond the int range cannot be
// converted. INT_MAX becomes 2147483648 as a float; that value and larger ones return high without
// being rounded.
int round_within(float value, int low, int high) {
    if (value <= (float)low)
        return low;
    if (value >= (float)high)
        return high;
    return ui_round(value);
}

// The kit names a slider or number field by the address it edits: an integer setting's decimal
// copy gets a place of its own that stays put from frame to frame.
float decimal_copies[64];

// The range picks the widget for an integer: 0 to 1 is a checkbox, a list of presets a slider over
// their positions, a maximum of INT_MAX an open number field, the rest a plain slider. The copy is
// reloaded from the setting on each call, so it holds nothing of its own between frames.
void setting_control(UiContext* ui, const ConfigSetting& s, float* copy) {
    switch (s.type) {
    case CONFIG_TYPE_INT: {
        int* value = static_cast<int*>(s.value);
        if (s.min == 0 && s.max == 1) {
            ui_checkbox(ui, "", value);
        } else if (s.defaults_length >= 1) {
            float& index = *copy;
            index = (float)settings_preset_index(s.defaults, s.defaults_length, *value);
            int res = ui_slider_ex(ui, &index, 0, (float)(s.defaults_length - 1), 0, nullptr, UI_OPT_ALIGNCENTER);
            int shown = s.defaults[round_within(index, 0, s.defaults_length - 1)];
            // Stored only when the slider moves. With presets 0, 2, 4, 8 a value of 5 is shown as
            // 4 but stays 5 until the user picks another.
            if (res & UI_RES_CHANGE)
                *value = shown;
            if (s.label_callback) {
                char text[64];
                s.label_callback(text, sizeof(text), shown);
                // The slider has no number format of its own here; the label is drawn over it.
                // last_rect is the slider's place only while no other widget comes between.
                ui_draw_control_text(ui, text, ui->last_rect, UI_COLOR_TEXT, UI_OPT_ALIGNCENTER);
            }
        } else if (s.max == INT_MAX) {
            float& field = *copy;
            field = (float)*value;
            if (ui_number_ex(ui, &field, 1, "%.0f", UI_OPT_ALIGNCENTER) & UI_RES_CHANGE) {
                // Dragging below zero gives 0, and going past the int range gives INT_MAX.
                int rounded = round_within(field, 0, INT_MAX);
                *value = rounded > 0 ? rounded : 0;
            }
        } else {
            float& slider = *copy;
            slider = (float)*value;
            if (ui_slider_ex(ui, &slider, (float)s.min, (float)s.max, 0, "%.0f", UI_OPT_ALIGNCENTER) & UI_RES_CHANGE)
                *value = round_within(slider, s.min, s.max);
        }
        break;
    }
    case CONFIG_TYPE_FLOAT: {
        float* value = static_cast<float*>(s.value);
        // INT_MAX stands for no upper limit. The number field takes no limits, so the lower one is
        // enforced by hand after it.
        if (s.max == INT_MAX) {
            ui_number_ex(ui, value, 0.1f, "%.2f", UI_OPT_ALIGNCENTER);
            if (*value < (float)s.min)
                *value = (float)s.min;
        } else {
            ui_slider_ex(ui, value, (float)s.min, (float)s.max, 0, "%.2f", UI_OPT_ALIGNCENTER);
        }
        break;
    }
    case CONFIG_TYPE_STRING:
        // For text, max counts characters without the terminator, so the buffer must hold max + 1
        // bytes.
        ui_textbox(ui, static_cast<char*>(s.value), s.max + 1);
        break;
    default:
        // An unknown type still uses up its cell, which keeps the help button in the third column.
        ui_layout_next(ui);
        break;
    }
}

// Corrects the value in place and logs what was asked: 0 becomes 1, 20000 becomes 16384.
int clamp_window_size(int* value, const char* what) {
    int asked = *value;
    if (*value < 1)
        *value = 1;
    if (*value > WINDOW_SIZE_MAX)
        *value = WINDOW_SIZE_MAX;
    if (*value != asked)
        log_warn("Window %s %i is out of range, using %i", what, asked, *value);
    return *value;
}

} // namespace

// Returns the last preset not above the value, which is the nearest one below only if the presets
// ascend. A value under the first preset gives index 0.
int settings_preset_index(const int* presets, int count, int value) {
    int index = 0;
    for (int i = 0; i < count; i++) {
        if (presets[i] <= value)
            index = i;
    }
    return index;
}

// Edits that were not applied are lost here.
void hud_settings_enter() {
    settings_edit = settings;
}

void hud_controls_enter() {
    controls_capture = nullptr;
}

void hud_settings_build(UiContext* ui, int width, int height) {
    if (!menu_begin(ui, width, height, MENU_TAB_SETTINGS, ""))
        return;
    if (ui_header_ex(ui, "All settings", UI_OPT_EXPANDED)) {
        int a, b;
        for (int i = 0; i < list_size(&config_settings); i++) {
            const ConfigSetting& s = *list_get(&config_settings, i);
            menu_row_widths(ui, &a, &b);
            int widths[3] = {a, b, -1};
            ui_layout_row(ui, 3, widths, 0);
            ui_text(ui, s.name);
            // The scope is made from the bytes of the pointer, not the value it points to, so it
            // differs for each variable and does not change while the user edits. The checkboxes,
            // which all have an empty label, rely on it.
            ui_push_id(ui, &s.value, sizeof(s.value));
            setting_control(ui, s, &decimal_copies[i % 64]);
            if (s.help[0])
                help_button(ui, s.help);
            ui_pop_id(ui);
        }
        menu_row_widths(ui, &a, &b);
        int widths[3] = {a, b, -1};
        ui_layout_row(ui, 3, widths, 0);
        // An empty first cell puts the button in the column of the controls.
        ui_layout_next(ui);
        if (ui_button_ex(ui, "Apply changes", 0, UI_OPT_ALIGNCENTER))
            settings_apply();
    }
    if (ui_header_ex(ui, "Help", UI_OPT_EXPANDED)) {
        int fill = -1;
        ui_layout_row(ui, 1, &fill, 0);
        ui_text(ui, HELP_TEXT);
    }
    menu_end(ui);
}

void hud_controls_build(UiContext* ui, int width, int height) {
    if (!menu_begin(ui, width, height, MENU_TAB_CONTROLS, ""))
        return;
    // A header is drawn whenever the category differs from that of the previous shown key, so keys
    // of one category must be neighbours in the list. Its open or closed state holds for the rows
    // up to the next header.
    const char* group = nullptr;
    bool expanded = true;
    int reset_width = (int)(1.5f * (float)ui->text_width(nullptr, "Reset", -1));
    for (int i = 0; i < list_size(&config_keys); i++) {
        ConfigKeyPair* k = list_get(&config_keys, i);
        if (!k->display[0])
            continue;
        if (!group || strcmp(group, k->category) != 0) {
            group = k->category;
            expanded = ui_header_ex(ui, group, UI_OPT_EXPANDED) != 0;
        }
        if (!expanded)
            continue;
        int a, b;
        menu_row_widths(ui, &a, &b);
        // Taken once before the row is laid out: a click on "Reset" changes the key midway, while
        // this row must keep its four columns.
        bool changed = k->key != k->def;
        if (changed) {
            int widths[4] = {a, reset_width, b, -1};
            ui_layout_row(ui, 4, widths, 0);
        } else {
            int widths[3] = {a, b, -1};
            ui_layout_row(ui, 3, widths, 0);
        }
        // The label scope also holds the key button: two bindings on one key share its name.
        ui_push_id(ui, k->display, (int)strlen(k->display));
        ui_text(ui, k->display);
        if (changed && ui_button_ex(ui, "Reset", 0, UI_OPT_ALIGNCENTER)) {
            k->key = k->def;
            if (!config_save())
                log_warn("Could not write config.ini: the binding holds for this run");
        }
        char name[32] = "";
        if (menu_hooks.key_name)
            menu_hooks.key_name(k->key, name, sizeof(name));
        UiColor color = controls_capture == k ? CAPTURE_COLOR : MENU_TEXT;
        // A click on the waiting binding cancels the wait; a click on another moves it there.
        if (menu_button_colored(ui, name, UI_OPT_ALIGNCENTER, color))
            controls_capture = controls_capture == k ? nullptr : k;
        ui_pop_id(ui);
        ui_push_id(ui, k->name, (int)strlen(k->name));
        help_button(ui, k->name);
        ui_pop_id(ui);
    }
    menu_end(ui);
}

void settings_apply() {
    settings = settings_edit;
    // Bounded before the hooks and the save, so the window and the file get the same size.
    clamp_window_size(&settings.xres, "width");
    clamp_window_size(&settings.yres, "height");
    if (menu_hooks.samples_hint)
        menu_hooks.samples_hint(settings.multisamples);
    if (menu_hooks.set_size)
        menu_hooks.set_size(settings.xres, settings.yres);
    if (menu_hooks.apply_swap_interval)
        menu_hooks.apply_swap_interval();
    if (menu_hooks.place && !menu_hooks.place(settings.fullscreen != 0, settings.xres, settings.yres))
        log_warn("No monitor to place the window on: it keeps its place");
    sound_set_volume(settings.volume);
    if (!config_save())
        log_warn("Could not write config.ini: the settings hold for this run");
}

// A negative key is ignored and the binding goes on waiting. Other bindings are not searched for
// the same key, so two may share one.
void controls_keyboard(int action_id, int action, int ctrl, int key) {
    // Only the first call of a key shared by several bindings finds one waiting.
    if (!controls_capture || key < 0)
        return;
    controls_capture->key = key;
    controls_capture = nullptr;
    if (!config_save())
        log_warn("Could not write config.ini: the binding holds for this run");
}
