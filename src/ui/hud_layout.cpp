/*
 * Turns game state, window size, key bindings and font metrics into texts, rows, rectangles and
 * hit tests for the HUD, and draws nothing itself. Layout is computed in units of s, which is
 * height / 600, with y growing upwards. The pointer lookups take y downwards, flip it, and test
 * against the same layout or ordering functions that place the items, so the two cannot drift
 * apart. Callers receive results by value or through out parameters. The list of recorded boxes is
 * kept between calls and is filled only while recording is on.
 */
#include "ui/hud_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/cp437.h"
#include "game/camera.h"
#include "game/game_state.h"
#include "game/player.h"
#include "render/texture.h"
#include "ui/font.h"
#include "ui/hud_state.h"
#include "ui/menus.h"

// While this is true, hud_choice_at answers 0 for every point, so a menu beneath the leave prompt
// takes no choice.
bool hud_exit_prompt = false;
HudTarget hud_target = {-1, 0};
bool hud_boxes_recording = false;

namespace {
// Only the first hud_box_count entries are current; later ones may hold leftovers from before a
// clear.
HudBox hud_box_list[HUD_BOXES_MAX];
int hud_box_count = 0;
} // namespace

// Resets the count alone, so a pointer obtained from hud_boxes stays valid but its entries are
// overwritten by the next additions.
void hud_boxes_clear() {
    hud_box_count = 0;
}

// Does nothing while recording is off, and drops further boxes without notice once the list is
// full. A null text is recorded as an empty one.
void hud_box_add(float x, float y, float w, float h, const char* what) {
    if (!hud_boxes_recording || hud_box_count == HUD_BOXES_MAX)
        return;
    HudBox& b = hud_box_list[hud_box_count++];
    b = {x, y, w, h, ""};
    const char* text = what ? what : "";
    // A long text is cut where a character ends: the box file is UTF-8.
    snprintf(b.what, sizeof(b.what), "%.*s", (int)utf8_cut(text, strlen(text), sizeof(b.what) - 1), text);
}

// Hands out the internal array itself, not a copy: read it before the next clear or addition.
int hud_boxes(const HudBox** boxes) {
    *boxes = hud_box_list;
    return hud_box_count;
}

bool hud_countdown_value(int seconds, float death_time, float now, int* value) {
    float waited = now - death_time;
    // Written as a negated >= so that a NaN wait also ends the countdown. With seconds = 5, a wait
    // of 2.7 gives 5 - 2 = 3, and a wait of exactly 5 still shows 0.
    if (!((float)seconds >= waited))
        return false;
    *value = seconds - (int)waited;
    return true;
}

int hud_countdown_beep(int value, uint8_t* last) {
    // Called repeatedly with the same value, this stays silent, so each number sounds once. The
    // new value is stored before the range test, so numbers too high to beep are remembered too.
    if (value == *last)
        return 0;
    *last = (uint8_t)value;
    if (value > 3 || value < 0)
        return 0;
    // A countdown through 3, 2, 1, 0 returns 2, 2, 1, 2: zero gets the high beep as well.
    return value == 1 ? 1 : 2;
}

float hud_scope_zoom(float now, float last_shot, float interval) {
    // Guards the division below; the negated form also catches NaN.
    if (!(interval > 0))
        return 1;
    // Falls in a straight line: halfway through the interval the result is 1 + 0.5 * 0.25 = 1.125.
    // The maximum holds it at 1 once the interval has passed.
    return std::max(1 + (1 - (now - last_shot) / interval) * 0.25f, 1.0f);
}

bool hud_palette_cell(const uint8_t color[3], int* shade, int* hue) {
    // Red goes into the lowest byte, to match the packing that palette_color is compared in.
    uint32_t packed = (uint32_t)color[0] | (uint32_t)color[1] << 8 | (uint32_t)color[2] << 16;
    // Scans row by row and stops at the first match, so a colour present in several cells yields
    // the lowest hue, then the lowest shade.
    for (int r = 0; r < 8; r++) {
        for (int c = 0; c < 8; c++) {
            if (palette_color(c, r) == packed) {
                *shade = c;
                *hue = r;
                return true;
            }
        }
    }
    return false;
}

void hud_score_text(int team, char* out, size_t size) {
    if (size == 0)
        return;
    // Emptied first, so a bad team code or another game mode leaves a valid empty string.
    out[0] = 0;
    if (team != 0 && team != 1)
        return;
    if (game_state.gamemode == GAMEMODE_CTF) {
        const CtfState& ctf = game_state.gamemode_data.ctf;
        snprintf(out, size, "%i-%i", team == 0 ? ctf.team_1_score : ctf.team_2_score, ctf.capture_limit);
    } else if (game_state.gamemode == GAMEMODE_TC) {
        const TcState& tc = game_state.gamemode_data.tc;
        // Bounds the loop to the array even if the stored count is larger; the text prints the
        // stored count.
        int count = std::min<int>(tc.territory_count, GAME_TERRITORIES_MAX);
        int held = 0;
        for (int i = 0; i < count; i++)
            held += tc.territories[i].team == team;
        snprintf(out, size, "%i-%i", held, (int)tc.territory_count);
    }
}

// The caller's array must have room for PLAYERS_MAX entries, since every slot may be connected.
int hud_score_entries(HudScoreEntry* out) {
    int n = 0;
    for (int i = 0; i < PLAYERS_MAX; i++)
        if (players[i].connected)
            out[n++] = {(uint8_t)i, 0, 0};
    // Stable, so players with equal scores stay in slot order and do not swap places between
    // calls.
    std::stable_sort(out, out + n,
                     [](const HudScoreEntry& a, const HudScoreEntry& b) { return players[a.id].score > players[b.id].score; });
    uint8_t rows[3] = {0, 0, 0};
    // Must follow the sort, because rows are handed out in list order. Scores of 30 in team 1, 20
    // in team 2 and 10 in team 1 get rows 0, 0 and 1.
    for (int i = 0; i < n; i++) {
        int team = players[out[i].id].team;
        uint8_t column = team == TEAM_1 ? 0 : team == TEAM_2 ? 2 : 1;
        out[i].column = column;
        out[i].row = rows[column]++;
    }
    return n;
}

int hud_score_entry_at(float x, float y_down, float width, float height) {
    const float s = height / 600, y_up = height - y_down;
    // In a 600 pixel high window, y_down = 200 is y_up = 400, so t = 27 / 18 = 1.5 and the row is
    // 1.
    const float t = (427 * s - y_up) / (18 * s);
    // Tested before the conversion to int, which would truncate -0.5 to row 0 and make the space
    // above the list hit the first player.
    if (t < 0 || width <= 0)
        return -1;
    const int row = (int)t;
    // The borders lie halfway between the column centres: in an 800 pixel wide window at 300 and
    // 500.
    const int column = x < 3 * width / 8 ? 0 : x < 5 * width / 8 ? 1 : 2;
    HudScoreEntry entries[PLAYERS_MAX];
    int n = hud_score_entries(entries);
    for (int i = 0; i < n; i++)
        if (entries[i].column == column && entries[i].row == row)
            return entries[i].id;
    return -1;
}

// Half the window's 128 blocks on each side keeps the camera in the centre.
HudMapWindow hud_minimap_window(float camera_x, float camera_z) {
    return {camera_x - 64, camera_z - 64};
}

// A point that hud_minimap_clamp has moved onto the edge no longer counts as inside, so test
// before clamping.
bool hud_minimap_inside(const HudMapWindow& w, float px, float pz) {
    float dx = px - w.mx, dz = pz - w.mz;
    return dx > 0 && dx < 128 && dz > 0 && dz < 128;
}

void hud_minimap_clamp(const HudMapWindow& w, float* px, float* pz) {
    *px = std::clamp(*px, w.mx, w.mx + 128);
    *pz = std::clamp(*pz, w.mz, w.mz + 128);
}

// The window covers 128 s pixels each way, from width - 143 s to width - 15 s across and from 585
// s down to 457 s. Map z grows downwards on screen, hence the subtraction. The camera itself, 64
// blocks in, lands at (width - 79 s, 521 s).
void hud_minimap_point(const HudMapWindow& w, float px, float pz, float width, float s, float* x, float* y) {
    *x = width - 143 * s + (px - w.mx) * s;
    *y = (585 - (pz - w.mz)) * s;
}

void hud_grid_label(float camera_x, float camera_z, char out[3]) {
    // A camera off the map (a free spectator camera may leave it) still names a printable
    // character; the clamp comes before the conversion, which is undefined out of range.
    auto cell = [](float v, float low, float high) { return std::isfinite(v) ? (int)std::clamp(v / 64, low, high) : 0; };
    // The limits keep the sum within '!' to '~': 'A' - 32 is 33 and 'A' + 61 is 126. A camera at x
    // = 300 gives 4.69, truncated to 4, so 'E'.
    out[0] = (char)('A' + cell(camera_x, -32, 61));
    // Different limits from the letter because '1' is 49: 49 - 16 is 33 and 49 + 77 is 126.
    out[1] = (char)('1' + cell(camera_z, -16, 77));
    out[2] = 0;
}

// Centres a square of 513 units: 556.5 is 300 + 513 / 2, the middle of a window 600 s high plus
// half the side.
void hud_bigmap_origin(float width, float s, float* left, float* top) {
    *left = (width - 513 * s) / 2;
    *top = 556.5f * s;
}

bool hud_base_known(float x, float y) {
    return x > 0 || y > 0;
}

// Leaves p untouched whenever it returns false.
bool hud_capture_progress(float now, const float player_pos[3], float* p) {
    if (game_state.gamemode != GAMEMODE_TC)
        return false;
    const TcState& tc = game_state.gamemode_data.tc;
    const ProgressBar& bar = game_state.progressbar;
    int count = std::min<int>(tc.territory_count, GAME_TERRITORIES_MAX);
    // Has to come before the territory is indexed; it also covers a map with no territories.
    if (bar.territory >= count)
        return false;
    const Territory& t = tc.territories[bar.territory];
    // The capturing team already holds the territory, so there is nothing left to show.
    if (t.team == bar.team)
        return false;
    // Extrapolates from the last stored progress, so the bar moves between updates. Progress 0.2
    // at rate 2 after 3 seconds gives 0.2 + 3 * 2 * 0.05 = 0.5. A negative rate makes it shrink,
    // which is why the result is floored at 0.
    float value = bar.progress + (now - bar.time) * bar.rate * 0.05f;
    if (!(value < 1))
        return false;
    float tx = t.pos[0], ty = t.pos[1], tz = t.pos[2];
    // Territory positions keep height in the third component, counted downwards, while the
    // player's height is the second, counted upwards. So a territory z of 40 is compared as height
    // 23, and its y with the player's third component.
    float dx = tx - player_pos[0], dy = 63 - tz - player_pos[1], dz = ty - player_pos[2];
    if (!(dx * dx + dy * dy + dz * dz < 400))
        return false;
    *p = std::max(value, 0.0f);
    return true;
}

const char* hud_body_part_name(int part) {
    static const char* const names[4] = {"torso", "head", "arms", "legs"};
    return part >= 0 && part < 4 ? names[part] : "";
}

namespace {

// Bytes of the character at s: a byte that is no UTF-8 is one, as the font draws it.
size_t char_bytes(const char* s, size_t len) {
    uint32_t c;
    // No UTF-8 character is longer than four bytes. Returning at least 1 for undecodable input
    // keeps the callers' loops advancing.
    int n = utf8_decode(s, len < 4 ? len : 4, &c);
    return n > 0 ? (size_t)n : 1;
}

} // namespace

// Rows are offsets into text and copy nothing, so text must outlive them. Whatever remains after
// max rows is left out.
int hud_wrap(float size, const char* text, float width, HudRow* rows, int max) {
    int n = 0;
    size_t length = strlen(text), at = 0;
    while (at < length && n < max) {
        // Removes the blank the previous row broke at, so no row starts with one. Text made of
        // blanks alone produces no row.
        while (at < length && text[at] == ' ')
            at++;
        if (at >= length)
            break;
        size_t fits = font_fit(size, text + at, length - at, width);
        size_t take = fits;
        if (at + fits < length) {
            // Break after the last blank that fits; a word longer than a row is cut.
            size_t blank = fits;
            // Starts at the first byte that did not fit, so a word ending exactly at the edge
            // stays whole. For "go to base" with 6 bytes fitting, the search steps from 'b' back
            // to the blank at 5: the row is "go to" and the next begins at "base".
            while (blank > 0 && text[at + blank] != ' ')
                blank--;
            if (blank > 0)
                take = blank;
            if (take == 0)
                take = char_bytes(text + at, length - at); // not even one glyph fits: still move on
        }
        rows[n++] = {at, take};
        at += take;
    }
    return n;
}

// Drops whole characters from the front until the rest fits, which never splits a multi-byte one.
// Returns the text's length when not even the last character fits.
size_t hud_fit_tail(float size, const char* text, float width) {
    size_t length = strlen(text), start = 0;
    while (start < length && font_length(size, text + start) - 0.125f * size > width)
        start += char_bytes(text + start, length - start);
    return start;
}

float hud_fit_size(float size, const char* text, float width, float min_size) {
    float length = font_length(size, text) - 0.125f * size;
    if (length <= width)
        return size;
    // Text widths grow with the size, near enough in proportion; the last step checks.
    float fitted = floorf(size * width / length);
    // Steps down one pixel at a time if the proportional guess was still too wide. It stops at
    // min_size, where the text may still exceed the width.
    while (fitted > min_size && font_length(fitted, text) - 0.125f * fitted > width)
        fitted -= 1;
    return std::max(fitted, min_size);
}

bool hud_rect_contains(const HudRect& r, float x, float y) {
    // The left and top edges belong to the box, the right and bottom ones do not, so a point on a
    // shared edge hits one box only.
    return x >= r.x && x < r.x + r.w && y <= r.y && y > r.y - r.h;
}

void hud_text_ink(float size, float* above, float* below) {
    *above = 0;
    *below = size;
    // Without a font entry the defaults stand: the ink is taken to fill exactly size downwards.
    const FontEntry* entry = font_find(size);
    if (!entry)
        return;
    // The pen's baseline lies 0.75 × the asked size below the top, whatever size the face
    // was baked at (the terminal face is baked larger).
    float top = 0, bottom = 0;
    for (int c = ' '; c < 127; c++) {
        const FontGlyph& g = entry->glyphs[font_glyph_index(entry, (uint32_t)c)];
        // Glyphs without height, such as the blank, have no ink to measure.
        if (g.y1 <= g.y0)
            continue;
        top = std::min(top, g.yoff);
        bottom = std::max(bottom, g.yoff + (float)(g.y1 - g.y0));
    }
    *above = -top - 0.75f * size;
    *below = 0.75f * size + bottom;
}

// Uses the menus' naming hook when one is set; otherwise printable keys show as themselves and the
// rest by number.
void hud_key_name(int action, char* out, size_t size) {
    if (size == 0)
        return;
    int key = config_key(action);
    if (key < 0) {
        snprintf(out, size, "-");
        return;
    }
    if (menu_hooks.key_name) {
        char name[32] = "";
        menu_hooks.key_name(key, name, sizeof(name));
        snprintf(out, size, "%s", name);
    } else if (key > ' ' && key < 127) {
        // The space key is excluded because its name would be invisible; it becomes "Key 32".
        snprintf(out, size, "%c", (char)key);
    } else {
        snprintf(out, size, "Key %d", key);
    }
}

namespace {

// The names of several actions' keys, one blank between them.
void key_names(const int* actions, int count, char* out, size_t size) {
    // Needs size of at least 1, since the terminator is written unconditionally.
    size_t used = 0;
    out[0] = 0;
    for (int i = 0; i < count && used + 1 < size; i++) {
        char name[32];
        hud_key_name(actions[i], name, sizeof(name));
        int n = snprintf(out + used, size - used, "%s%s", i ? " " : "", name);
        // snprintf returns the length it wanted, not what it wrote, so the sum is capped to keep
        // the next write inside the buffer.
        used = n < 0 ? used : std::min(size - 1, used + (size_t)n);
    }
}

// Compares pairwise: the same keys bound in another order do not match, and the short label is not
// used.
bool all_bound_to(const int* actions, const int* keys, int count) {
    for (int i = 0; i < count; i++)
        if (config_key(actions[i]) != keys[i])
            return false;
    return true;
}

} // namespace

void hud_controls_help(HudHelpRow rows[HUD_HELP_ROWS]) {
    struct Row {
        const char* action;
        int binding; // 0: the keys are fixed
        const char* fixed;
    };
    // Rows with neither a binding nor fixed text (0, 3 and 15) are filled by index after the loop,
    // so inserting or moving a row means changing those indices too.
    static const Row table[HUD_HELP_ROWS] = {
        {"Movement", 0, nullptr},       {"Fire", 0, "L. Mouse"},
        {"Gunsight", 0, "R. Mouse"},    {"Weapons", 0, nullptr},
        {"Reload", ACTION_RELOAD, nullptr},    {"Jump", ACTION_JUMP, nullptr},
        {"Crouch", ACTION_CROUCH, nullptr},    {"Sneak", ACTION_SNEAK, nullptr},
        {"Sprint", ACTION_SPRINT, nullptr},    {"View Score", ACTION_VIEW_SCORE, nullptr},
        {"Map", ACTION_VIEW_MAP, nullptr},     {"Change Team", ACTION_CHANGE_TEAM, nullptr},
        {"Change Weapon", ACTION_CHANGE_WEAPON, nullptr}, {"Global Chat", ACTION_CHAT_GLOBAL, nullptr},
        {"Team Chat", ACTION_CHAT_TEAM, nullptr}, {"Color Select", 0, nullptr},
        {"Grab Color", ACTION_CUBE_COLOR_SAMPLE, nullptr}, {"Quit", ACTION_QUIT_GAME, nullptr},
    };
    static const int movement[4] = {ACTION_MOVE_FORWARD, ACTION_MOVE_BACKWARD, ACTION_MOVE_LEFT, ACTION_MOVE_RIGHT};
    static const int tools[4] = {ACTION_TOOL_SPADE, ACTION_TOOL_BLOCK, ACTION_TOOL_GUN, ACTION_TOOL_GRENADE};
    static const int palette[4] = {ACTION_CUBE_COLOR_UP, ACTION_CUBE_COLOR_DOWN, ACTION_CUBE_COLOR_LEFT,
                                   ACTION_CUBE_COLOR_RIGHT};
    static const int arrows[4] = {265, 264, 263, 262}; // the toolkit's Up, Down, Left, Right
    static const int digits[4] = {'1', '2', '3', '4'};
    for (int i = 0; i < HUD_HELP_ROWS; i++) {
        HudHelpRow& row = rows[i];
        row.action = table[i].action;
        if (table[i].fixed)
            snprintf(row.keys, sizeof(row.keys), "%s", table[i].fixed);
        else if (table[i].binding)
            hud_key_name(table[i].binding, row.keys, sizeof(row.keys));
    }
    key_names(movement, 4, rows[0].keys, sizeof(rows[0].keys));
    if (all_bound_to(tools, digits, 4)) {
        snprintf(rows[3].keys, sizeof(rows[3].keys), "1-4/Wheel");
    } else {
        // At most 39 characters plus "/Wheel" and the terminator make 46 bytes, which fits the 48
        // of keys, so the suffix is never cut.
        char names[40];
        key_names(tools, 4, names, sizeof(names));
        snprintf(rows[3].keys, sizeof(rows[3].keys), "%s/Wheel", names);
    }
    if (all_bound_to(palette, arrows, 4))
        snprintf(rows[15].keys, sizeof(rows[15].keys), "Arrow Keys");
    else
        key_names(palette, 4, rows[15].keys, sizeof(rows[15].keys));
}

void hud_exit_question(char* out, size_t size) {
    char yes[32], no[32];
    hud_key_name(ACTION_YES, yes, sizeof(yes));
    hud_key_name(ACTION_NO, no, sizeof(no));
    snprintf(out, size, "EXIT GAME? %s/%s", yes, no);
}

HudExitButtons hud_exit_buttons(float width, float height) {
    // In an 800 x 600 window both buttons have their top at 239 and are 140 x 36; they span 250 to
    // 390 and 410 to 550, leaving a gap of 20 that hits neither.
    const float s = height / 600, top = height / 2 - (53 + 8) * s, w = 140 * s, h = 36 * s;
    return {{width / 2 - 10 * s - w, top, w, h}, {width / 2 + 10 * s, top, w, h}};
}

int hud_exit_button_at(float width, float height, double x, double y) {
    const HudExitButtons b = hud_exit_buttons(width, height);
    const float px = (float)x, py = height - (float)y;
    if (hud_rect_contains(b.leave, px, py))
        return HUD_EXIT_LEAVE;
    if (hud_rect_contains(b.stay, px, py))
        return HUD_EXIT_STAY;
    return HUD_EXIT_NONE;
}

namespace {

// Where the 3D overlay puts the choice models (eye space, 70 degree projection): the team
// figures 1.4 units to either side 3 ahead, the guns 1.5 apart 3.25 ahead and 1.25 below
// the eye. Offsets across scale with the height alone.
constexpr float OVERLAY_F = 1.4281480f; // 1 / tan(35 degrees)

// Projects a sideways offset at a given depth to pixels; 300 s is half the window height. At s =
// 1, 1.4 units at depth 3 come to about 200 pixels.
float overlay_across(float s, float ex, float depth) {
    return 300 * s * OVERLAY_F * ex / depth;
}

} // namespace

// Leaves out untouched when it returns false.
bool hud_choice_layout(float width, float height, int selection, int camera, HudChoiceLayout* out) {
    if (selection != SELECTION_TEAM && selection != SELECTION_WEAPON)
        return false;
    const float s = height / 600, mid = width / 2;
    const bool team = selection == SELECTION_TEAM;
    // The models' spacing and half widths: boxes of neighbours keep 8 s apart.
    const float spacing = team ? overlay_across(s, 1.4f, 3) : overlay_across(s, 1.5f, 3.25f);
    const float model_half = team ? overlay_across(s, 0.8f, 3) : overlay_across(s, 0.85f, 3.25f);
    // Capped so that neighbours cannot overlap: for teams at s = 1 the model would take about 114,
    // but half the spacing less 4 allows only 96.
    const float half = std::min(model_half, spacing / 2 - 4 * s);
    out->size = 18 * s;
    out->name_top = 0;
    float top, bottom;
    if (team && camera == CAMERA_OVERVIEW) {
        // Below the help, the prompts at the bottom under the figures.
        out->prompt_top = 61 * s;
        top = 229 * s;
        bottom = 39 * s;
    } else if (team) {
        // Over the heads, which the figures hold at 228 s.
        out->prompt_top = 252 * s;
        top = 256 * s;
        bottom = 0;
    } else {
        // The guns turn about 135 s, reaching about 46 s up and down: their names and the
        // prompts stand right above them.
        out->name_top = 203 * s;
        out->prompt_top = 223 * s;
        top = 227 * s;
        bottom = 85 * s;
    }
    // Left to right: rifle, SMG, shotgun; team 1, the spectator, team 2.
    const int place[3] = {0, team ? 2 : 1, team ? 1 : 2};
    for (int i = 0; i < 3; i++) {
        const float centre = mid + (float)(place[i] - 1) * spacing;
        out->box[i] = {centre - half, top, 2 * half, top - bottom};
    }
    if (team) {
        // The spectator's box, between the figures, holds its prompt only.
        const float prompt_bottom = out->prompt_top - out->size - 4 * s;
        // Replaces the full-height box from the loop. It reaches 4 s above the prompt and 4 s
        // below its 18 s line, 26 s in all.
        out->box[2] = {mid - half, out->prompt_top + 4 * s, 2 * half, out->prompt_top + 4 * s - prompt_bottom};
    }
    return true;
}

int hud_choice_at(float width, float height, double x, double y) {
    HudChoiceLayout layout;
    // The layout is filled only if the call succeeds, so the boxes may be read only past this
    // test.
    if (hud_exit_prompt || !hud_choice_layout(width, height, selection_state, camera_mode, &layout))
        return 0;
    const float px = (float)x, py = height - (float)y;
    for (int i = 0; i < 3; i++)
        if (hud_rect_contains(layout.box[i], px, py))
            return i + 1;
    return 0;
}

void hud_choice_prompt(int selection, int choice, char* out, size_t size) {
    if (size == 0)
        return;
    out[0] = 0;
    if (choice < 1 || choice > 3)
        return;
    char key[32];
    // Relies on the three choice actions having consecutive codes.
    hud_key_name(ACTION_CHOICE_1 + choice - 1, key, sizeof(key));
    if (selection == SELECTION_TEAM) {
        if (choice == 3)
            snprintf(out, size, "Press %s to spectate", key);
        else
            snprintf(out, size, "Press %s to join %s", key,
                     choice == 1 ? game_state.team_1.name : game_state.team_2.name);
    } else if (selection == SELECTION_WEAPON) {
        snprintf(out, size, "Press %s to select", key);
    }
}

const char* hud_weapon_name(int weapon) {
    switch (weapon) {
    case WEAPON_RIFLE: return "Rifle";
    case WEAPON_SMG: return "SMG";
    case WEAPON_SHOTGUN: return "Shotgun";
    default: return "";
    }
}
