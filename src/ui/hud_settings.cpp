#include "ui/hud_settings.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/sound.h"
#include "core/config.h"
#include "core/log.h"
#include "ui/menus.h"
#include "ui/ui.h"

ConfigKeyPair* controls_capture = nullptr;
char controls_notice[160] = "";

namespace {

const char* const HELP_TEXT =
    "To edit a value directly, [SHIFT]+LMB on its container to change it using the keyboard. You can also drag "
    "on a container to modify its value relative to its current one.\n\nWhen finished click [Apply changes] so "
    "that your settings are not lost.";

const UiColor CAPTURE_COLOR = {255, 0, 0, 255};
const UiColor DIM_COLOR = {160, 160, 160, 255};

const char* const LEAVE_TITLE = "Unapplied changes";
const char* const LEAVE_QUESTION = "Apply the changed settings before leaving?";

// The tab the player asked for while settings were unapplied, -1 none: the dialog is open.
int leave_to = -1;

// Keys the game answers prompts with; shown on the controls screen, not rebindable.
struct FixedKey {
    int action;
    const char* label;
};
const FixedKey FIXED_KEYS[] = {
    {ACTION_YES, "Answer yes"},
    {ACTION_NO, "Answer no"},
};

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
// Two for each: the control's own, and the typed value of a preset slider.
float decimal_copies[64][2];

// A preset slider edited as text (Shift + click) takes the value itself, not the preset's
// index, within the setting's range: a width of 1366 is typed as 1366.
bool preset_typed(UiContext* ui, const ConfigSetting& s, int* value, float* typed) {
    UiRect cell = ui_layout_next(ui);
    ui_layout_set_next(ui, cell, false);
    bool opening = (ui->mouse_pressed & UI_MOUSE_LEFT) && (ui->key_down & UI_KEY_SHIFT) && ui_mouse_over(ui, cell);
    // The id the number field takes from the address it edits.
    UiId id = ui_get_id(ui, &typed, sizeof(typed));
    if (!opening && ui->number_edit != id)
        return false;
    *typed = (float)*value;
    if (ui_number_range(ui, typed, s.min, s.max, 1, "%.0f", UI_OPT_ALIGNCENTER) & UI_RES_CHANGE)
        *value = round_within(*typed, (int)s.min, (int)s.max);
    // The presets do not show what may be typed: the range stands at the right while typing.
    if (ui->focus == id && ui->number_edit == id) {
        char range[48];
        snprintf(range, sizeof(range), "%g to %g", (double)s.min, (double)s.max);
        ui->style->colors[UI_COLOR_TEXT] = DIM_COLOR;
        ui_draw_control_text(ui, range, cell, UI_COLOR_TEXT, UI_OPT_ALIGNRIGHT);
        ui->style->colors[UI_COLOR_TEXT] = MENU_TEXT;
    }
    return true;
}

void setting_control(UiContext* ui, const ConfigSetting& s, float* copy) {
    switch (s.type) {
    case CONFIG_TYPE_INT: {
        int* value = static_cast<int*>(s.value);
        int low = (int)s.min, high = (int)s.max;
        if (s.min == 0 && s.max == 1) {
            ui_checkbox(ui, "", value);
        } else if (s.defaults_length >= 1) {
            if (preset_typed(ui, s, value, copy + 1))
                break;
            float& index = *copy;
            index = (float)settings_preset_index(s.defaults, s.defaults_length, *value);
            int res = ui_slider_ex(ui, &index, 0, (float)(s.defaults_length - 1), 0, nullptr, UI_OPT_ALIGNCENTER);
            int shown = s.defaults[round_within(index, 0, s.defaults_length - 1)];
            if (res & UI_RES_CHANGE)
                *value = shown;
            if (s.label_callback) {
                char text[64];
                s.label_callback(text, sizeof(text), shown);
                ui_draw_control_text(ui, text, ui->last_rect, UI_COLOR_TEXT, UI_OPT_ALIGNCENTER);
            }
        } else if (s.step > 0) {
            float& field = *copy;
            field = (float)*value;
            if (ui_number_range(ui, &field, s.min, s.max, s.step, "%.0f", UI_OPT_ALIGNCENTER) & UI_RES_CHANGE)
                *value = round_within(field, low, high);
        } else {
            float& slider = *copy;
            slider = (float)*value;
            if (ui_slider_ex(ui, &slider, s.min, s.max, 0, "%.0f", UI_OPT_ALIGNCENTER) & UI_RES_CHANGE)
                *value = round_within(slider, low, high);
        }
        break;
    }
    case CONFIG_TYPE_FLOAT: {
        float* value = static_cast<float*>(s.value);
        if (s.step > 0)
            ui_number_range(ui, value, s.min, s.max, s.step, "%.2f", UI_OPT_ALIGNCENTER);
        else
            ui_slider_ex(ui, value, s.min, s.max, 0, "%.2f", UI_OPT_ALIGNCENTER);
        break;
    }
    case CONFIG_TYPE_STRING:
        ui_textbox_chars(ui, static_cast<char*>(s.value), (int)s.max * CONFIG_TEXT_BYTES + 1, (int)s.max);
        break;
    default:
        ui_layout_next(ui);
        break;
    }
}

// A number field names its range beside its label: a slider shows it by its ends.
void setting_label(const ConfigSetting& s, char* out, size_t size) {
    if (s.step > 0)
        snprintf(out, size, "%s (%g to %g)", s.name, (double)s.min, (double)s.max);
    else
        snprintf(out, size, "%s", s.name);
}

void go_to_tab(int tab) {
    if (menu_hooks.change_tab)
        menu_hooks.change_tab(tab);
}

// The settings screen's context while it is built.
UiContext* building = nullptr;

// A number being typed is taken only later in the frame, when its field lets go: the tab
// waits a frame for it too.
bool hold_leaving(int tab) {
    if (!config_edit_pending() && !(building && building->number_edit))
        return false;
    leave_to = tab;
    return true;
}

// The modal question when a tab is clicked with settings not applied.
void leave_dialog(UiContext* ui, int width, int height) {
    if (!config_edit_pending()) {
        int tab = leave_to;
        leave_to = -1;
        go_to_tab(tab);
        return;
    }
    char changed[512] = "Changed:";
    size_t used = strlen(changed);
    const char* sep = " ";
    for (int i = 0; i < list_size(&config_settings); i++) {
        const ConfigSetting& s = *list_get(&config_settings, i);
        if (config_setting_changed(s) && used < sizeof(changed)) {
            int n = snprintf(changed + used, sizeof(changed) - used, "%s%s", sep, s.name);
            used += n > 0 ? (size_t)n : 0;
            sep = ", ";
        }
    }
    int padding = ui->style->padding;
    int w = ui->text_width(nullptr, LEAVE_QUESTION, -1) + 6 * padding;
    w = std::max(w, width / 2);
    w = std::min(w, width);
    enum { STAY, APPLY, DISCARD, KEEP, CANCEL } choice = STAY;
    if (ui_begin_modal(ui, LEAVE_TITLE, width, height, w, 0)) {
        int fill = -1;
        ui_layout_row(ui, 1, &fill, 0);
        ui_text(ui, LEAVE_QUESTION);
        ui_text(ui, changed);
        int cell = (ui_get_current_container(ui)->body.w - 2 * padding - 3 * ui->style->spacing) / 4;
        int widths[4] = {cell, cell, cell, -1};
        ui_layout_row(ui, 4, widths, 0);
        if (ui_button(ui, "Apply"))
            choice = APPLY;
        if (ui_button(ui, "Discard"))
            choice = DISCARD;
        // Leaves with the edits kept, unapplied, for the next visit.
        if (ui_button(ui, "Keep"))
            choice = KEEP;
        if (ui_button(ui, "Cancel"))
            choice = CANCEL;
        ui_end_window(ui);
    }
    if (ui->key_pressed & UI_KEY_ESCAPE)
        choice = CANCEL;
    int tab = leave_to;
    if (choice != STAY)
        leave_to = -1;
    if (choice == APPLY) {
        settings_apply();
        go_to_tab(tab);
    } else if (choice == DISCARD) {
        config_edit_reset();
        go_to_tab(tab);
    } else if (choice == KEEP) {
        go_to_tab(tab);
    }
}

void key_name(int key, char* out, size_t size) {
    out[0] = 0;
    if (menu_hooks.key_name)
        menu_hooks.key_name(key, out, size);
    if (!out[0])
        snprintf(out, size, "key %d", key);
}

// Binds key to k; a rebindable action that had the key takes k's old one, and the notice
// line says so.
void bind_key(ConfigKeyPair* k, int key) {
    int old = k->key;
    k->key = key;
    controls_notice[0] = 0;
    if (key == old)
        return;
    char new_name[32], old_name[32];
    key_name(key, new_name, sizeof(new_name));
    key_name(old, old_name, sizeof(old_name));
    const ConfigKeyPair* swapped = nullptr;
    for (int i = 0; i < list_size(&config_keys); i++) {
        ConfigKeyPair* other = list_get(&config_keys, i);
        if (other == k || !other->name[0] || other->key != key)
            continue;
        // Playback's keys and play's never act together: they share keys without a swap.
        if (!strcmp(other->category, CONFIG_REPLAY_CATEGORY) != !strcmp(k->category, CONFIG_REPLAY_CATEGORY))
            continue;
        other->key = old;
        if (!swapped)
            swapped = other;
    }
    size_t used = 0;
    if (swapped) {
        used = (size_t)snprintf(controls_notice, sizeof(controls_notice), "%s was %s's key: swapped, %s now has %s.",
                                new_name, swapped->display, swapped->display, old_name);
    }
    for (const FixedKey& fixed : FIXED_KEYS) {
        for (int i = 0; i < list_size(&config_keys) && used < sizeof(controls_notice); i++) {
            const ConfigKeyPair* pair = list_get(&config_keys, i);
            if (pair->action == fixed.action && pair->key == key) {
                used += (size_t)snprintf(controls_notice + used, sizeof(controls_notice) - used, "%s%s stays %s too.",
                                         used ? " " : "", new_name, fixed.label);
            }
        }
    }
}

// The prompt answers, each with all its keys: shown so a player knows them, not rebindable.
void fixed_keys(UiContext* ui) {
    if (!ui_header_ex(ui, "Fixed keys (not rebindable)", UI_OPT_EXPANDED))
        return;
    for (const FixedKey& fixed : FIXED_KEYS) {
        char keys[96] = "";
        size_t used = 0;
        for (int i = 0; i < list_size(&config_keys) && used < sizeof(keys); i++) {
            const ConfigKeyPair* pair = list_get(&config_keys, i);
            if (pair->action != fixed.action)
                continue;
            char name[32];
            key_name(pair->key, name, sizeof(name));
            int n = snprintf(keys + used, sizeof(keys) - used, "%s%s", used ? ", " : "", name);
            used += n > 0 ? (size_t)n : 0;
        }
        int a, b;
        menu_row_widths(ui, &a, &b);
        int widths[3] = {a, b, -1};
        ui_layout_row(ui, 3, widths, 0);
        ui_push_id(ui, fixed.label, (int)strlen(fixed.label));
        ui_text(ui, fixed.label);
        menu_button_colored(ui, keys, UI_OPT_ALIGNCENTER | UI_OPT_NOINTERACT, DIM_COLOR);
        ui_pop_id(ui);
    }
}

int clamp_window_size(int* value, const char* what) {
    int asked = *value;
    if (*value < 1)
        *value = 1;
    if (*value > CONFIG_WINDOW_SIZE_MAX)
        *value = CONFIG_WINDOW_SIZE_MAX;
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

void hud_settings_enter() {
    // Edits not applied yet are kept; the rest shows the live settings.
    config_edit_follow();
    leave_to = -1;
}

void hud_controls_enter() {
    controls_capture = nullptr;
    controls_notice[0] = 0;
}

void hud_settings_build(UiContext* ui, int width, int height) {
    config_edit_follow();
    building = ui;
    if (!menu_begin(ui, width, height, MENU_TAB_SETTINGS, "", hold_leaving)) {
        building = nullptr;
        return;
    }
    if (ui_header_ex(ui, "All settings", UI_OPT_EXPANDED)) {
        int a, b;
        for (int i = 0; i < list_size(&config_settings); i++) {
            const ConfigSetting& s = *list_get(&config_settings, i);
            menu_row_widths(ui, &a, &b);
            int widths[3] = {a, b, -1};
            ui_layout_row(ui, 3, widths, 0);
            char label[96];
            setting_label(s, label, sizeof(label));
            ui_text(ui, label);
            ui_push_id(ui, &s.value, sizeof(s.value));
            setting_control(ui, s, decimal_copies[i % 64]);
            if (s.help[0])
                help_button(ui, s.help);
            ui_pop_id(ui);
        }
        menu_row_widths(ui, &a, &b);
        int widths[3] = {a, b, -1};
        ui_layout_row(ui, 3, widths, 0);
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
    building = nullptr;
    if (leave_to >= 0)
        leave_dialog(ui, width, height);
}

void hud_controls_build(UiContext* ui, int width, int height) {
    if (!menu_begin(ui, width, height, MENU_TAB_CONTROLS, "", nullptr, controls_notice))
        return;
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
            bind_key(k, k->def);
            if (!config_save())
                log_warn("Could not write config.ini: the binding holds for this run");
        }
        char name[32] = "";
        if (menu_hooks.key_name)
            menu_hooks.key_name(k->key, name, sizeof(name));
        UiColor color = controls_capture == k ? CAPTURE_COLOR : MENU_TEXT;
        if (menu_button_colored(ui, name, UI_OPT_ALIGNCENTER, color))
            controls_capture = controls_capture == k ? nullptr : k;
        ui_pop_id(ui);
        ui_push_id(ui, k->name, (int)strlen(k->name));
        help_button(ui, k->name);
        ui_pop_id(ui);
    }
    fixed_keys(ui);
    menu_end(ui);
}

void settings_apply() {
    settings = settings_edit;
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
    config_edit_reset();
    if (!config_save())
        log_warn("Could not write config.ini: the settings hold for this run");
}

void controls_keyboard(int action_id, int action, int ctrl, int key) {
    // Only the first call of a key shared by several bindings finds one waiting.
    if (!controls_capture || key < 0)
        return;
    ConfigKeyPair* k = controls_capture;
    controls_capture = nullptr;
    bind_key(k, key);
    if (!config_save())
        log_warn("Could not write config.ini: the binding holds for this run");
}
