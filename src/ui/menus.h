// What the three menu screens (server browser, settings, controls) share: the hooks through
// which they reach the window, the frame of tabs around their content, and the widths of a
// panel row. The screens build their widgets here; the client draws the background and the
// kit's commands. Main thread only.
#pragma once

#include <cstddef>

struct UiContext;
struct UiColor;

enum MenuTab {
    MENU_TAB_SERVERS = 0,
    MENU_TAB_SETTINGS = 1,
    MENU_TAB_CONTROLS = 2,
    MENU_TAB_REPLAYS = 3,
};

// Installed by the application; every entry may be null (tests install their own).
struct MenuHooks {
    void (*change_tab)(int tab);                           // hud_change to the tab's screen
    void (*set_title)(const char* title);
    void (*key_name)(int key, char* buffer, size_t size);  // at most 31 characters
    void (*samples_hint)(int samples);                     // for windows created later
    void (*set_size)(int width, int height);
    void (*apply_swap_interval)();                         // from the vsync setting
    // Full screen on the primary monitor, or windowed and centred on it; false when there is
    // no monitor to read.
    bool (*place)(bool fullscreen, int width, int height);
    void (*play)(); // hud_change to the in-game screen
};
extern MenuHooks menu_hooks;

// Text colours of the menus: the kit's default and the active tab's.
extern const UiColor MENU_TEXT;
extern const UiColor MENU_TAB_ACTIVE;
extern const UiColor MENU_NOTICE;

// Asked before a tab click leaves the screen: true holds the change back (the screen asks
// the player first and changes the tab itself).
using MenuLeaveHold = bool (*)(int to_tab);

// The window "Main" over the middle three quarters of a width x height window, the tab row
// (tab is the screen's own; label goes right-aligned into the fourth cell) and the panel
// "Content" filling the rest. False when the window is closed: nothing is open then.
// Otherwise the screen adds its content and calls menu_end. A notice (when not null or
// empty) stands between the tabs and the panel, in view however the panel is scrolled.
bool menu_begin(UiContext* ui, int width, int height, int tab, const char* label, MenuLeaveHold hold = nullptr,
                const char* notice = nullptr);
void menu_end(UiContext* ui);

// The three colours the menus change from the kit's defaults: panel background, button
// hover and scroll bar thumb.
void menu_style_colors(UiContext* ui);

// The window "Main" alone (false when closed); the screen closes it with ui_end_window.
bool menu_window_begin(UiContext* ui, int width, int height);

// Tab row alone, for the browser's own layout below it: the tab of the screen itself is
// drawn yellow and inert, the others switch screens when clicked.
void menu_tab_row(UiContext* ui, int tab, const char* label, MenuLeaveHold hold = nullptr);

// The label and control columns of a panel row from the panel's inner width: the control
// column ends 5 % of the width before the right edge.
void menu_row_widths(UiContext* ui, int* label_width, int* control_width);

// A button in text colour color, the kit's text colour restored afterwards.
int menu_button_colored(UiContext* ui, const char* label, int opt, UiColor color);
