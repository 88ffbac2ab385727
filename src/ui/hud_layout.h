// The arithmetic of the in-game HUD and its map views: countdowns, zoom, the scoreboard's
// columns, the map windows' placement and clamping, grid names, the capture bar. Pure, so
// it is tested without a display; hud_ingame_gl.cpp and map_views_gl.cpp draw from it.
#pragma once

#include <cstddef>
#include <cstdint>

// Respawn countdown shown while seconds >= now - death: seconds - trunc(now - death).
// False when the wait is over.
bool hud_countdown_value(int seconds, float death_time, float now, int* value);

// Beep for a new countdown value: 0 none, 1 the low beep (value 1), 2 the high one (the
// other values up to 3). last is updated when value differs from it.
int hud_countdown_beep(int value, uint8_t* last);

// Scope zoom: 1.25 at a shot, back to 1 over one firing interval; 1 for an interval <= 0.
float hud_scope_zoom(float now, float last_shot, float interval);

// Palette cell (shade, hue) whose colour is the block colour (red, green, blue); false when
// no cell has it.
bool hud_palette_cell(const uint8_t color[3], int* shade, int* hue);

// Score text of a team (code 0 or 1) for the current game mode; empty in other modes.
void hud_score_text(int team, char* out, size_t size);

// One scoreboard row: the player and where it goes.
struct HudScoreEntry {
    uint8_t id;
    uint8_t column; // 0 team 1 (left), 1 spectators (middle), 2 team 2 (right)
    uint8_t row;    // within its column
};
// Every connected slot, highest score first, each in its column's next row. Returns the
// number of entries (at most PLAYERS_MAX).
int hud_score_entries(HudScoreEntry* out);
// The slot whose scoreboard row holds the point (x, y_down: pixels from the top-left of a
// width x height window), or -1: a row is 18 units high from its text's top at 427 - 18 row,
// its column the third of the width around W/4, W/2 or 3W/4.
int hud_score_entry_at(float x, float y_down, float width, float height);

// The minimap's window onto the map: origin (mx, mz) = camera - 64, 128 blocks square.
struct HudMapWindow {
    float mx, mz;
};
HudMapWindow hud_minimap_window(float camera_x, float camera_z);
// Strictly inside the window.
bool hud_minimap_inside(const HudMapWindow& w, float px, float pz);
// The position moved onto the window's edge when it lies outside.
void hud_minimap_clamp(const HudMapWindow& w, float* px, float* pz);
// Screen position of a map position on the minimap, for a window width and scale s.
void hud_minimap_point(const HudMapWindow& w, float px, float pz, float width, float s, float* x, float* y);

// Minimap grid label: 'A' + x / 64 and '1' + z / 64 of the camera; out needs 3 bytes.
void hud_grid_label(float camera_x, float camera_z, char out[3]);

// Large map: top-left corner for a window and scale, and a map position on it.
void hud_bigmap_origin(float width, float s, float* left, float* top);

// A base is known once either horizontal coordinate is above 0.
bool hud_base_known(float x, float y);

// Capture bar of the territory mode: true with the fraction p (clamped to 0..1 for drawing)
// while the local player at game position (x, y, z) is within 20 blocks of the contested
// territory and the capture is under way.
bool hud_capture_progress(float now, const float player_pos[3], float* p);

// Body part name for a part code 0..3, "" for any other.
const char* hud_body_part_name(int part);

// Rows of a text that each fit width pixels at size: broken after the last blank that fits,
// or inside a word longer than a row. Returns the number of rows (at most max); an empty
// text has none.
struct HudRow {
    size_t start, length; // bytes of the text
};
int hud_wrap(float size, const char* text, float width, HudRow* rows, int max);

// First byte (of a character) from which the end of text fits width: a line that scrolls to keep its end
// (and the cursor after it) in view.
size_t hud_fit_tail(float size, const char* text, float width);

// The largest whole-pixel size up to size, and at least min_size, at which text fits width.
float hud_fit_size(float size, const char* text, float width, float min_size);

// A box of the HUD in window pixels: top-left corner (x, y) with y up, width and height.
struct HudRect {
    float x, y, w, h;
};
bool hud_rect_contains(const HudRect& r, float x, float y);

// How far the glyphs of one line in the current face at size reach above the top-left corner
// the text is placed by (negative when they start below it) and down from it.
void hud_text_ink(float size, float* above, float* below);

// Name of the key bound to an action, as the menus name keys; "-" when nothing is bound.
void hud_key_name(int action, char* out, size_t size);

// The controls help: an action and the keys bound to it, by row.
struct HudHelpRow {
    const char* action;
    char keys[48];
};
constexpr int HUD_HELP_ROWS = 18;
void hud_controls_help(HudHelpRow rows[HUD_HELP_ROWS]);

// The leave prompt's question with its answer keys as bound ("EXIT GAME? Y/N").
void hud_exit_question(char* out, size_t size);

// The leave prompt's buttons for a width × height window, below the centred message.
struct HudExitButtons {
    HudRect leave, stay;
};
HudExitButtons hud_exit_buttons(float width, float height);

enum HudExitButton {
    HUD_EXIT_NONE = 0,
    HUD_EXIT_LEAVE = 1,
    HUD_EXIT_STAY = 2,
};
// The button under a pointer position (x right, y down from the window's top).
int hud_exit_button_at(float width, float height, double x, double y);

// The team and weapon menus: one box per choice 1..3 around the figure or gun that the 3D
// overlay draws for it (the spectator's has none), with its prompt at the top, and for the
// guns their names under the prompts. In the overview the team prompts stay at the bottom,
// below the controls help.
struct HudChoiceLayout {
    HudRect box[3]; // of choice 1, 2, 3
    float prompt_top;
    float name_top; // weapon menu only
    float size;     // before fitting the prompts to the boxes
};
// False when no menu is open.
bool hud_choice_layout(float width, float height, int selection, int camera, HudChoiceLayout* out);
// Choice 1..3 under a pointer position (x right, y down from the top) in the open menu; 0
// for none.
int hud_choice_at(float width, float height, double x, double y);

// Prompt of a choice (1..3) in a menu, naming the key bound to it: "Press 1 to join Blue".
void hud_choice_prompt(int selection, int choice, char* out, size_t size);
// "Rifle", "SMG", "Shotgun"; "" for another code.
const char* hud_weapon_name(int weapon);

// Lowest edge of the controls help: the two-column help over an open menu ends above the
// boxes.
constexpr float HUD_HELP_TWO_COLUMN_BOTTOM = 231; // in units of s
