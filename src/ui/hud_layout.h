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

// First byte from which the end of text fits width: a line that scrolls to keep its end
// (and the cursor after it) in view.
size_t hud_fit_tail(float size, const char* text, float width);

// The largest whole-pixel size up to size, and at least min_size, at which text fits width.
float hud_fit_size(float size, const char* text, float width, float min_size);
