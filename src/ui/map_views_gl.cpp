// The match as a whole inside the in-game 2D pass: the scoreboard, the capture bar of the
// territory mode, the minimap in the upper-right corner and the large map with its grid.
// Layout units as in the HUD: s = height / 600, y up, rectangles placed by their top-left.
#include <GL/glew.h>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "core/clock.h"
#include "game/camera.h"
#include "game/game_state.h"
#include "game/player.h"
#include "game/tracer.h"
#include "net/network.h"
#include "render/texture.h"
#include "ui/font.h"
#include "ui/hud_layout.h"
#include "ui/hud_state.h"

namespace {

constexpr float PI_APPROX = 3.1415f;
constexpr float HALF_PI_APPROX = 1.57075f;

void text_centered(float c, float y, float size, const char* text) {
    font_render(c - font_length(size, text) / 2, y, size, text);
}

const uint8_t* team_rgb(int team) {
    static const uint8_t black[3] = {0, 0, 0};
    if (team == TEAM_1)
        return game_state.team_1.color;
    if (team == TEAM_2)
        return game_state.team_2.color;
    return black;
}

void color_team(int team, float factor = 1) {
    const uint8_t* c = team_rgb(team);
    glColor3f(c[0] * factor / 255.0f, c[1] * factor / 255.0f, c[2] * factor / 255.0f);
}

// A marker: the texture as a size × size square centred on (x, y), turned by angle.
void marker(const Texture* texture, float x, float y, float size, float angle = 0) {
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, texture->id);
    texture_draw_empty_rotated(x, y, size, size, angle);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
}

// Orientation of another player's marker: its facing on the map, the image pointing up.
float facing_angle(const Player& p) {
    return -atan2f(p.orientation[2], p.orientation[0]) - HALF_PI_APPROX;
}

// Where a map or game position lands on one of the two views.
struct MapView {
    bool minimap;
    HudMapWindow window; // minimap only
    float width, s;
    float left, top;     // large map only

    void place(float px, float pz, float* x, float* y) const {
        if (minimap) {
            hud_minimap_point(window, px, pz, width, s, x, y);
        } else {
            *x = left + px * s;
            *y = top - pz * s;
        }
    }
};

void draw_tracers(const MapView& view) {
    std::lock_guard<std::mutex> guard(tracers.mutex);
    glColor3f(1, 1, 1);
    for (uint32_t i = 0; i < tracers.count; i++) {
        const Tracer& t = tracers.data[i];
        if (view.minimap && !hud_minimap_inside(view.window, t.pos[0], t.pos[2]))
            continue;
        float x, y;
        view.place(t.pos[0], t.pos[2], &x, &y);
        marker(&texture_tracer, x, y, 15 * view.s, -atan2f(t.velocity[2], t.velocity[0]) - HALF_PI_APPROX);
    }
}

// Bases, intels and territories; clamped onto the minimap's edge when outside it.
void draw_objectives(const MapView& view) {
    float s = view.s;
    auto place = [&](float px, float pz, float* x, float* y) {
        if (view.minimap)
            hud_minimap_clamp(view.window, &px, &pz);
        view.place(px, pz, x, y);
    };
    if (game_state.gamemode == GAMEMODE_CTF) {
        const CtfState& ctf = game_state.gamemode_data.ctf;
        for (int team = 0; team < 2; team++) {
            float bx = team == 0 ? ctf.team_1_base[0] : ctf.team_2_base[0];
            float by = team == 0 ? ctf.team_1_base[1] : ctf.team_2_base[1];
            float x, y;
            if (hud_base_known(bx, by)) {
                place(bx, by, &x, &y);
                color_team(team, 0.94f);
                texture_draw_empty(x - 6 * s, y + 6 * s, 12 * s, 12 * s);
                glColor3f(1, 1, 1);
                marker(&texture_medical, x, y, 12 * s);
            }
            uint8_t carried = team == 0 ? CTF_INTEL_TEAM_1_CARRIED : CTF_INTEL_TEAM_2_CARRIED;
            if (!(ctf.intel_flags & carried)) {
                const CtfIntel intel = team == 0 ? ctf.team_1_intel : ctf.team_2_intel;
                place(intel.pos[0], intel.pos[1], &x, &y);
                color_team(team);
                marker(&texture_intel, x, y, 12 * s);
            }
        }
    } else if (game_state.gamemode == GAMEMODE_TC) {
        const TcState& tc = game_state.gamemode_data.tc;
        int count = tc.territory_count < GAME_TERRITORIES_MAX ? tc.territory_count : GAME_TERRITORIES_MAX;
        for (int i = 0; i < count; i++) {
            const Territory t = tc.territories[i];
            float x, y;
            place(t.pos[0], t.pos[1], &x, &y);
            color_team(t.team, 0.94f);
            marker(&texture_command, x, y, 12 * s);
        }
    }
    glColor3f(1, 1, 1);
}

// Players the local player may see on the map: team mates, or both teams from the free
// spectator camera.
bool shown_on_map(int id) {
    const Player& p = players[id];
    if (!p.connected || !p.alive)
        return false;
    int own = players[local_player_id].team;
    bool on_team = p.team == TEAM_1 || p.team == TEAM_2;
    return p.team == own || (on_team && camera_mode == CAMERA_SPECTATOR);
}

// An intel icon before a carrier's name in the scoreboard, in the row's colour.
struct CarrierIcon {
    float x, y, size;
    GLfloat color[4];
};

// The scoreboard's texts; the carriers' icons go to icons, to be drawn after them.
int scoreboard_texts(float width, float height, bool players_list, float clear_middle, CarrierIcon* icons) {
    float W = width, H = height, s = height / 600;
    int icon_count = 0;
    char text[64];
    if (network_connected && network_logged_in) {
        font_select(FONT_TERMINAL);
        glColor3f(1, 0, 0);
        snprintf(text, sizeof(text), "PING: %ims", (int)network_stats[0].ping);
        // Beside whatever fills the middle (the logo), in the upper-right corner.
        if (clear_middle > 0)
            font_render(W - 4 * s - (font_length(8 * s, text) - 1 * s), H - 2 * s, 8 * s, text);
        else
            text_centered(W / 2, 0.92f * H, 8 * s, text);
        font_select(FONT_FIXEDSYS);
    }

    for (int team = 0; team < 2; team++) {
        float xt = team == 0 ? W / 4 : 3 * W / 4;
        color_team(team);
        hud_score_text(team, text, sizeof(text));
        float score_width = font_length(53 * s, text);
        font_render(xt - score_width / 2, 487 * s, 53 * s, text);
        // The name ends where the score begins; a long one is set smaller rather than run
        // into the middle of the screen (and the logo there).
        const char* name = game_state_team_name(team);
        float end = xt - score_width / 2, start = (team == 0 ? 0 : W / 2 + clear_middle) + 4 * s;
        if (font_length(18 * s, name) - 2.25f * s <= end - start) {
            font_render(end - font_length(18 * s, name), 460 * s, 18 * s, name);
        } else {
            // No room before the score: the name goes under it.
            float size = hud_fit_size(18 * s, name, W / 2 - clear_middle - 8 * s, 8 * s);
            text_centered(xt, (487 - 53 - 2) * s, size, name);
        }
    }
    if (!players_list)
        return 0;

    static HudScoreEntry entries[PLAYERS_MAX];
    int n = hud_score_entries(entries);
    const CtfState& ctf = game_state.gamemode_data.ctf;
    // Rows are set smaller when the longest names would run into the next column.
    float needed = 0;
    for (int i = 0; i < n; i++) {
        const Player& p = players[entries[i].id];
        char name[PLAYER_NAME_SIZE];
        snprintf(name, sizeof(name), "%.*s", PLAYER_NAME_SIZE - 1, p.name);
        snprintf(text, sizeof(text), "%i", (int)p.score);
        // The intel icon of a carrier goes before its name.
        float icon = game_state.gamemode == GAMEMODE_CTF ? 27 * s : 0;
        needed = fmaxf(needed, icon + font_length(18 * s, name) + 44.1f * s + font_length(18 * s, text));
    }
    const float k = needed > W / 4 - 6 * s ? (W / 4 - 6 * s) / needed : 1;
    const float row_size = fmaxf(floorf(18 * s * k), 1);
    for (int i = 0; i < n; i++) {
        const HudScoreEntry& e = entries[i];
        const Player& p = players[e.id];
        float x0 = e.column == 0 ? W / 4 : e.column == 1 ? W / 2 : 3 * W / 4;
        float y = (427 - 18.0f * e.row) * s;
        if (e.id == local_player_id)
            glColor3f(1, 1, 0);
        else if (p.alive)
            glColor3f(1, 1, 1);
        else
            glColor3f(0.6f, 0.6f, 0.6f);
        // The slot's name is cut to its field when received; this keeps it terminated.
        char name[PLAYER_NAME_SIZE];
        snprintf(name, sizeof(name), "%.*s", PLAYER_NAME_SIZE - 1, p.name);
        float name_width = font_length(row_size, name);
        font_render(x0 - name_width, y, row_size, name);
        snprintf(text, sizeof(text), "#%i", e.id);
        font_render(x0 + 8.82f * s * k, y, row_size, text);
        if (e.column != 1) {
            snprintf(text, sizeof(text), "%i", (int)p.score);
            font_render(x0 + 44.1f * s * k, y, row_size, text);
        }
        if (game_state.gamemode == GAMEMODE_CTF) {
            bool carries = ((ctf.intel_flags & CTF_INTEL_TEAM_1_CARRIED) && ctf.team_1_intel.carrier == e.id) ||
                           ((ctf.intel_flags & CTF_INTEL_TEAM_2_CARRIED) && ctf.team_2_intel.carrier == e.id);
            if (carries) {
                CarrierIcon& icon = icons[icon_count++];
                icon = {x0 - name_width - 27 * s * k, y, row_size, {}};
                glGetFloatv(GL_CURRENT_COLOR, icon.color);
                hud_box_add(icon.x, icon.y, icon.size, icon.size, "[intel icon]");
            }
        }
    }
    return icon_count;
}

} // namespace

void hud_scoreboard_render(float width, float height, bool players_list, float clear_middle) {
    static CarrierIcon icons[PLAYERS_MAX];
    int count;
    {
        FontBatch batch;
        count = scoreboard_texts(width, height, players_list, clear_middle, icons);
    }
    for (int i = 0; i < count; i++) {
        glColor4fv(icons[i].color);
        texture_draw(&texture_intel, icons[i].x, icons[i].y, icons[i].size, icons[i].size);
    }
    glColor3f(1, 1, 1);
}

void hud_progress_render(float width, float height) {
    float p;
    if (!hud_capture_progress(clock_now(), players[local_player_id].pos, &p))
        return;
    float s = height / 600, A = 440 * s, left = (width - A) / 2, y = 0.25f * height;
    const ProgressBar& bar = game_state.progressbar;
    int owner = game_state.gamemode_data.tc.territories[bar.territory].team;
    color_team(owner);
    texture_draw(&texture_white, left + p * A, y, (1 - p) * A, 20 * s);
    color_team(bar.team);
    texture_draw(&texture_white, left, y, p * A, 20 * s);
    glColor3f(1, 1, 1);
}

void hud_minimap_render(float width, float height) {
    float W = width, s = height / 600;
    MapView view{true, hud_minimap_window(camera_x, camera_z), W, s, 0, 0};

    char label[3];
    hud_grid_label(camera_x, camera_z, label);
    color_team(players[local_player_id].team);
    text_centered(W - 79 * s, 456 * s, 20 * s, label);

    glColor3f(0, 0, 0);
    texture_draw_empty(W - 144 * s, 586 * s, 130 * s, 130 * s);
    hud_box_add(W - 144 * s, 586 * s, 130 * s, 130 * s, "[minimap]");
    glColor3f(1, 1, 1);
    // Texture coordinates past 0 or 1 near the map's edge repeat the opposite side.
    texture_draw_sector(&minimap_texture, W - 143 * s, 585 * s, 128 * s, 128 * s, view.window.mx / 512,
                        view.window.mz / 512, 0.25f, 0.25f);

    draw_tracers(view);
    draw_objectives(view);

    for (int id = 0; id < PLAYERS_MAX; id++) {
        const Player& p = players[id];
        if (!shown_on_map(id) || !hud_minimap_inside(view.window, p.pos[0], p.pos[2]))
            continue;
        float x, y;
        view.place(p.pos[0], p.pos[2], &x, &y);
        if (id == local_player_id) {
            glColor3ub(0, 255, 255);
            marker(&texture_player, x, y, 12 * s, camera_yaw + PI_APPROX);
        } else {
            color_team(p.team);
            marker(&texture_player, x, y, 12 * s, facing_angle(p));
        }
    }
    glColor3f(1, 1, 1);
}

void hud_bigmap_render(float width, float height) {
    float s = height / 600, left, top;
    hud_bigmap_origin(width, s, &left, &top);
    MapView view{false, {}, width, s, left, top};

    glColor3f(1, 1, 1);
    texture_draw(&minimap_texture, left, top, 512 * s, 512 * s);

    font_select(FONT_TERMINAL);
    for (int i = 0; i < 8; i++) {
        char letter[2] = {(char)('A' + i), 0}, digit[2] = {(char)('1' + i), 0};
        text_centered(left + (32 + 64 * i) * s, top + 8 * s, 8 * s, letter);
        text_centered(left - 8 * s, top - (28 + 64 * i) * s, 8 * s, digit);
    }
    font_select(FONT_FIXEDSYS);

    draw_tracers(view);
    draw_objectives(view);

    for (int id = 0; id < PLAYERS_MAX; id++) {
        const Player& p = players[id];
        if (id == local_player_id || (p.team != TEAM_1 && p.team != TEAM_2) || !shown_on_map(id))
            continue;
        float x, y;
        view.place(p.pos[0], p.pos[2], &x, &y);
        color_team(p.team);
        marker(&texture_player, x, y, 12 * s, facing_angle(p));
    }
    float x, y;
    view.place(camera_x, camera_z, &x, &y);
    glColor3f(0, 1, 1);
    marker(&texture_player, x, y, 12 * s, camera_yaw + PI_APPROX);
    glColor3f(1, 1, 1);
}
