/*
 * Works out what the HUD draws from times, camera positions, sizes and the game's global state,
 * and hands the numbers back through return values and pointers. The minimap helpers share one
 * window built from the camera, and the text helpers measure with the font functions. Recorded
 * boxes are the state kept here: they are cleared, added while recording is on, then read back as
 * one array.
 */
#include "ui/hud_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "game/game_state.h"
#include "game/player.h"
#include "render/texture.h"
#include "ui/font.h"
#include "ui/hud_state.h"

bool hud_exit_prompt = false;
HudTarget hud_target = {-1, 0};
bool hud_boxes_recording = false;

namespace {
HudBox hud_box_list[HUD_BOXES_MAX];
int hud_box_count = 0;
} // namespace

void hud_boxes_clear() {
    hud_box_count = 0;
}

void hud_box_add(float x, float y, float w, float h, const char* what) {
    if (!hud_boxes_recording || hud_box_count == HUD_BOXES_MAX)
        return;
    HudBox& b = hud_box_list[hud_box_count++];
    b = {x, y, w, h, ""};
    // The label is copied and cut to the box's own buffer, so the caller's string need not outlive
    // the call.
    snprintf(b.what, sizeof(b.what), "%s", what ? what : "");
}

// The pointer leads into the shared array, so boxes added after a clear overwrite what it shows.
int hud_boxes(const HudBox** boxes) {
    *boxes = hud_box_list;
    return hud_box_count;
}

bool hud_countdown_value(int seconds, float death_time, float now, int* value) {
    float waited = now - death_time;
    // Negated so that a NaN wait also ends the countdown. With 5 seconds and 1.5 waited the value
    // is 5 - 1 = 4; at exactly 5 waited it is still shown, as 0.
    if (!((float)seconds >= waited))
        return false;
    *value = seconds - (int)waited;
    return true;
}

int hud_countdown_beep(int value, uint8_t* last) {
    if (value == *last)
        return 0;
    *last = (uint8_t)value;
    // Values outside 0..3 are silent but already stored, so the step from 4 to 3 counts as a
    // change and beeps.
    if (value > 3 || value < 0)
        return 0;
    return value == 1 ? 1 : 2;
}

float hud_scope_zoom(float now, float last_shot, float interval) {
    if (!(interval > 0))
        return 1;
    // Halfway through the interval this gives 1 + 0.5 * 0.25 = 1.125; the lower bound holds it at
    // 1 afterwards.
    return std::max(1 + (1 - (now - last_shot) / interval) * 0.25f, 1.0f);
}

bool hud_palette_cell(const uint8_t color[3], int* shade, int* hue) {
    uint32_t packed = (uint32_t)color[0] | (uint32_t)color[1] << 8 | (uint32_t)color[2] << 16;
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
    out[0] = 0;
    if (team != 0 && team != 1)
        return;
    if (game_state.gamemode == GAMEMODE_CTF) {
        const CtfState& ctf = game_state.gamemode_data.ctf;
        snprintf(out, size, "%i-%i", team == 0 ? ctf.team_1_score : ctf.team_2_score, ctf.capture_limit);
    } else if (game_state.gamemode == GAMEMODE_TC) {
        const TcState& tc = game_state.gamemode_data.tc;
        // Bounds the loop to the array whatever count the state holds.
        int count = std::min<int>(tc.territory_count, GAME_TERRITORIES_MAX);
        int held = 0;
        for (int i = 0; i < count; i++)
            held += tc.territories[i].team == team;
        snprintf(out, size, "%i-%i", held, (int)tc.territory_count);
    }
}

int hud_score_entries(HudScoreEntry* out) {
    int n = 0;
    for (int i = 0; i < PLAYERS_MAX; i++)
        if (players[i].connected)
            out[n++] = {(uint8_t)i, 0, 0};
    // A stable sort keeps equal scores in slot order, so tied players don't swap rows between
    // calls.
    std::stable_sort(out, out + n,
                     [](const HudScoreEntry& a, const HudScoreEntry& b) { return players[a.id].score > players[b.id].score; });
    uint8_t rows[3] = {0, 0, 0};
    for (int i = 0; i < n; i++) {
        int team = players[out[i].id].team;
        uint8_t column = team == TEAM_1 ? 0 : team == TEAM_2 ? 2 : 1;
        out[i].column = column;
        out[i].row = rows[column]++;
    }
    return n;
}

HudMapWindow hud_minimap_window(float camera_x, float camera_z) {
    return {camera_x - 64, camera_z - 64};
}

bool hud_minimap_inside(const HudMapWindow& w, float px, float pz) {
    float dx = px - w.mx, dz = pz - w.mz;
    // A point moved onto the edge by hud_minimap_clamp fails this test, so test the original
    // position first.
    return dx > 0 && dx < 128 && dz > 0 && dz < 128;
}

void hud_minimap_clamp(const HudMapWindow& w, float* px, float* pz) {
    *px = std::clamp(*px, w.mx, w.mx + 128);
    *pz = std::clamp(*pz, w.mz, w.mz + 128);
}

// The window's left edge lies 143 * s from the screen's right, and y falls as z grows: from 585 *
// s at mz to 457 * s at mz + 128.
void hud_minimap_point(const HudMapWindow& w, float px, float pz, float width, float s, float* x, float* y) {
    *x = width - 143 * s + (px - w.mx) * s;
    *y = (585 - (pz - w.mz)) * s;
}

void hud_grid_label(float camera_x, float camera_z, char out[3]) {
    // A camera off the map (a free spectator camera may leave it) still names a printable
    // character; the clamp comes before the conversion, which is undefined out of range.
    auto cell = [](float v, float low, float high) { return std::isfinite(v) ? (int)std::clamp(v / 64, low, high) : 0; };
    // The limits keep the character between '!' (65 - 32) and '~' (65 + 61); x = 256 gives 4, so
    // 'E'.
    out[0] = (char)('A' + cell(camera_x, -32, 61));
    out[1] = (char)('1' + cell(camera_z, -16, 77));
    out[2] = 0;
}

void hud_bigmap_origin(float width, float s, float* left, float* top) {
    *left = (width - 513 * s) / 2;
    *top = 556.5f * s;
}

bool hud_base_known(float x, float y) {
    return x > 0 || y > 0;
}

bool hud_capture_progress(float now, const float player_pos[3], float* p) {
    if (game_state.gamemode != GAMEMODE_TC)
        return false;
    const TcState& tc = game_state.gamemode_data.tc;
    const ProgressBar& bar = game_state.progressbar;
    int count = std::min<int>(tc.territory_count, GAME_TERRITORIES_MAX);
    // Must precede the lookup below, which uses the index unchecked.
    if (bar.territory >= count)
        return false;
    const Territory& t = tc.territories[bar.territory];
    if (t.team == bar.team)
        return false;
    // Carries the last reported progress forward: 0.4 at rate 2 becomes 0.7 after 3 seconds.
    float value = bar.progress + (now - bar.time) * bar.rate * 0.05f;
    if (!(value < 1))
        return false;
    float tx = t.pos[0], ty = t.pos[1], tz = t.pos[2];
    // Territories keep height third and inverted, players second: a stored 53 matches a player
    // height of 10.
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

int hud_wrap(float size, const char* text, float width, HudRow* rows, int max) {
    int n = 0;
    size_t length = strlen(text), at = 0;
    while (at < length && n < max) {
        // Skipping blanks here keeps the one at a break out of both rows, and trailing blanks make
        // no empty row.
        while (at < length && text[at] == ' ')
            at++;
        if (at >= length)
            break;
        size_t fits = font_fit(size, text + at, length - at, width);
        size_t take = fits;
        if (at + fits < length) {
            // Break after the last blank that fits; a word longer than a row is cut.
            size_t blank = fits;
            // The search starts at the byte just past the fit, so a word ending exactly at the
            // edge stays whole. For "push left" with 7 bytes fitting, it walks back to 4 and takes
            // "push".
            while (blank > 0 && text[at + blank] != ' ')
                blank--;
            if (blank > 0)
                take = blank;
            if (take == 0)
                take = 1; // not even one glyph fits: still move on
        }
        rows[n++] = {at, take};
        at += take;
    }
    return n;
}

size_t hud_fit_tail(float size, const char* text, float width) {
    size_t length = strlen(text), start = 0;
    // Drops one byte at a time; when nothing fits, the result is the text's length, an empty tail.
    while (start < length && font_length(size, text + start) - 0.125f * size > width)
        start++;
    return start;
}

float hud_fit_size(float size, const char* text, float width, float min_size) {
    float length = font_length(size, text) - 0.125f * size;
    if (length <= width)
        return size;
    // Text widths grow with the size, near enough in proportion; the last step checks.
    float fitted = floorf(size * width / length);
    while (fitted > min_size && font_length(fitted, text) - 0.125f * fitted > width)
        fitted -= 1;
    // At min_size the text may still be wider than width.
    return std::max(fitted, min_size);
}
