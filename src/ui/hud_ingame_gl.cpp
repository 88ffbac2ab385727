// The in-game screen's 2D pass: everything drawn over the world, in a fixed order, laid out
// for a virtual 800 × 600 screen. s = height / 600 scales nearly every size and position,
// sx = width / 800 the few left edges; y grows upwards and a rectangle or a text is placed
// by its top-left corner.
#include <GL/glew.h>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio/sound.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/input.h"
#include "game/weapon.h"
#include "game/camera.h"
#include "game/game_state.h"
#include "game/player.h"
#include "net/join.h"
#include "net/map_download.h"
#include "net/network.h"
#include "render/texture.h"
#include "game/chat.h"
#include "ui/commands.h"
#include "ui/font.h"
#include "ui/hud.h"
#include "ui/hud_layout.h"
#include "ui/hud_state.h"

namespace {

constexpr float CHAT_VISIBLE_SECONDS = 10;
constexpr int CHAT_SHOWN_LINES = 6;
// Wrapped rows of the chat: the six newest lines, each of them one to a few rows.
constexpr int CHAT_MAX_ROWS = 8;
// A row of the small terminal-face texts (chat, kill feed, network figures) in units of s:
// the face is baked at 1.5 times its size and its glyphs reach 13 / 8 of it from the
// highest to the lowest; with the shadow below them and a pixel between, rows of 8 s stand
// 15 s apart.
constexpr float SMALL_ROW = 15;
// Top of the chat with its input line open (0.15 H + two rows + 6 s), in units of s: what
// sits above the chat over the game starts a little higher.
constexpr float CHAT_TOP = 0.15f * 600 + 2 * SMALL_ROW + 6;

// Measures of one pass, rebuilt for each by pass_2d: W and H in pixels, both scales, and one time
// that the timed elements share. At 1600 × 900 sx is 2 and s is 1.5, so the two are not
// interchangeable.
struct Frame {
    float W, H, sx, s, now;
};

// Red sits in the lowest byte and the top byte is ignored: 0x00FF8040 gives red 64, green 128,
// blue 255.
void color_u32(uint32_t c) {
    glColor3ub((GLubyte)(c & 0xFF), (GLubyte)(c >> 8 & 0xFF), (GLubyte)(c >> 16 & 0xFF));
}

void text_centered(float c, float y, float size, const char* text) {
    font_render(c - font_length(size, text) / 2, y, size, text);
}

// font_length counts a trailing space of 0.125 × size, so the last glyph ends that much before c.
// This keeps the health figure, 53 s high, about 6.6 s away from the icon that starts at c.
void text_right(float c, float y, float size, const char* text) {
    font_render(c - font_length(size, text), y, size, text);
}

// Fills a rectangle in the current colour, y being its top edge. Texturing is switched off first,
// since otherwise a texture would be sampled into the fill.
void rect(float x, float y, float w, float h) {
    glDisable(GL_TEXTURE_2D);
    texture_draw_empty(x, y, w, h);
}

void network_graph(const Frame& f) {
    float sx = f.sx, s = f.s;
    if (map_download.loading)
        glColor3f(1, 1, 1);
    else
        glColor3f(0, 0, 0);
    // The first fill marks the graph's area in the depth buffer; the second, drawn where
    // the depth differs, leaves a one-unit frame around it.
    glEnable(GL_DEPTH_TEST);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    rect(8 * sx, 380 * s, 160 * s, 160 * s);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthFunc(GL_NOTEQUAL);
    rect(7 * sx, 381 * s, 162 * s, 162 * s);
    hud_box_add(7 * sx, 381 * s, 162 * s, 162 * s, "[network graph]");
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_DEPTH_TEST);

    font_select(FONT_TERMINAL);
    double m = 0;
    for (const NetworkStats& n : network_stats)
        m = fmax(m, (double)n.sent + n.received);
    for (int i = 0; i < NETWORK_STATS_SIZE; i++) {
        const NetworkStats& n = network_stats[NETWORK_STATS_SIZE - 1 - i];
        float x = 8 * sx + 4 * i * s, base = 220 * s;
        float total = m > 0 ? (float)(((double)n.sent + n.received) / m) * 160 * s : 0;
        float in = m > 0 ? (float)(n.received / m) * 160 * s : 0;
        float ping = fminf((float)n.ping / 25, 160) * s;
        glColor3f(0, 0, 1);
        rect(x, base + total, 4 * s, total);
        glColor3f(0, 1, 0);
        rect(x, base + in, 4 * s, in);
        glColor3f(1, 0, 0);
        rect(x, base + ping, 4 * s, ping);
        if (i == 0) {
            char text[48];
            const NetworkStats& last = network_stats[1];
            // "out" follows "in" on the same row, after however wide the figure is.
            char in_text[48];
            glColor3f(0, 1, 0);
            snprintf(in_text, sizeof(in_text), "in: %i b/s", (int)last.received);
            font_render(8 * sx, 212 * s, 8 * s, in_text);
            glColor3f(0, 0, 1);
            snprintf(text, sizeof(text), "out: %i b/s", (int)last.sent);
            font_render(fmaxf(8 * sx + 80 * s, 8 * sx + font_length(8 * s, in_text) + 4 * s), 212 * s, 8 * s, text);
            glColor3f(1, 0, 0);
            snprintf(text, sizeof(text), "ping: %i", (int)last.ping);
            font_render(8 * sx, (212 - SMALL_ROW) * s, 8 * s, text);
        }
    }
    font_select(FONT_FIXEDSYS);
    glColor3f(1, 1, 1);
}

void download_screen(const Frame& f) {
    float W = f.W, H = f.H, s = f.s;
    glColor3f(1, 1, 1);
    float h = 0.7f * H, w = h * 4 / 3;
    texture_draw(&texture_splash, (W - w) / 2, 560 * s, w, h);

    float p = map_download.expected_size > 0
                  ? (float)map_download.size_received / (float)map_download.expected_size
                  : 0;
    // An announced size is an estimate: more may arrive than was announced.
    p = fminf(fmaxf(p, 0), 1);
    float A = 440 * s, left = (W - A) / 2, y = 0.25f * H;
    glColor3ub(68, 68, 68);
    texture_draw(&texture_white, left + p * A, y, (1 - p) * A, 20 * s);
    glColor3ub(255, 255, 50);
    texture_draw(&texture_white, left, y, p * A, 20 * s);

    char text[64];
    glColor3ub(69, 69, 69);
    snprintf(text, sizeof(text), "Loading Map %iKB/%iKB", (int)(map_download.size_received / 1024),
             (int)(map_download.expected_size / 1024));
    text_centered(W / 2, 130 * s, 27 * s, text);

    font_select(FONT_TERMINAL);
    glColor3f(1, 1, 0);
    font_render(0, 8 * s, 8 * s, "Kestrava " KESTRAVA_VERSION " - fonts DejaVu Sans Mono and ProggyTiny, sounds and pictures made by our own tools");
    font_select(FONT_FIXEDSYS);
    glColor3f(1, 1, 1);
}

// A box that takes clicks: a frame, brighter under the pointer. A filled one (the prompt's
// buttons) lies on a dark pane; the others, around what they offer, are only lit a little.
void click_box(const Frame& f, const HudRect& r, bool hover, bool filled) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (filled)
        glColor4f(0, 0, 0, hover ? 0.65f : 0.4f);
    else
        glColor4f(1, 1, 1, hover ? 0.08f : 0);
    rect(r.x, r.y, r.w, r.h);
    const float t = fmaxf(1, floorf(f.s)) * (hover ? 2 : 1);
    glColor4f(1, 1, 1, hover ? 0.9f : 0.45f);
    rect(r.x, r.y, r.w, t);
    rect(r.x, r.y - r.h + t, r.w, t);
    rect(r.x, r.y, t, r.h);
    rect(r.x + r.w - t, r.y, t, r.h);
    glDisable(GL_BLEND);
    glColor3f(1, 1, 1);
}

// The team and weapon menus: a box per choice with its prompt, the guns named. Hidden
// under the exit prompt, which takes the clicks then.
void choice_menu(const Frame& f) {
    HudChoiceLayout layout;
    if (hud_exit_prompt || !hud_choice_layout(f.W, f.H, selection_state, camera_mode, &layout))
        return;
    const int hover = hud_choice_at(f.W, f.H, commands_pointer_x, commands_pointer_y);
    char prompts[3][64];
    float size = layout.size;
    for (int i = 0; i < 3; i++) {
        click_box(f, layout.box[i], hover == i + 1, false);
        hud_choice_prompt(selection_state, i + 1, prompts[i], sizeof(prompts[i]));
        // One size for all three, the largest at which each fits its box.
        size = fminf(size, hud_fit_size(layout.size, prompts[i], layout.box[i].w - 8 * f.s, 8 * f.s));
    }
    FontBatch batch;
    for (int i = 0; i < 3; i++) {
        const HudRect& box = layout.box[i];
        const float centre = box.x + box.w / 2;
        glColor3f(1, 0, 0);
        text_centered(centre, layout.prompt_top, size, prompts[i]);
        if (selection_state == SELECTION_WEAPON) {
            glColor3f(1, 1, 1);
            text_centered(centre, layout.name_top, layout.size, hud_weapon_name(i));
        }
    }
    glColor3f(1, 1, 1);
}

// The respawn countdown sits above the chat and its input line, clear of the counters at
// the bottom.
constexpr float COUNTDOWN_TOP = CHAT_TOP + 4 + 53;

// Draws what a spectator sees over the view: the followed player's name, the hint to switch
// players and the respawn countdown with its beeps.
void spectator_hints(const Frame& f) {
    float W = f.W, H = f.H, s = f.s;
    int v;
    // Worked out before anything is drawn because the name moves up while the countdown shows. v
    // is used only when this returns true.
    bool counting = hud_countdown_value(local_player.respawn_seconds, local_player.respawn_time, f.now, &v);
    FontBatch batch;
    int followed = camera_follow_id;
    // The id may be outside the table, so it is checked before indexing. The local player's own
    // name is left out.
    if (followed >= 0 && followed < PLAYERS_MAX && followed != local_player_id) {
        const Player& p = players[followed];
        font_select(FONT_TERMINAL);
        if (p.team == TEAM_1 || p.team == TEAM_2)
            color_u32(game_state_team_color(p.team));
        else
            glColor3f(1, 1, 1);
        char name[PLAYER_NAME_SIZE];
        // The precision limits how much of the name is read, so a name without a terminator cannot
        // run past its field.
        snprintf(name, sizeof(name), "%.*s", PLAYER_NAME_SIZE - 1, p.name);
        // Above the countdown while it shows.
        text_centered(W / 2, counting ? (COUNTDOWN_TOP + 12) * s : 0.25f * H, 8 * s, name);
    }
    font_select(FONT_FIXEDSYS);
    glColor3f(1, 1, 0);
    text_centered(W / 2, H, 18 * s, "Click to switch players");

    if (counting) {
        char text[32];
        glColor3f(1, 0, 0);
        snprintf(text, sizeof(text), "INSERT COIN:%i", v);
        // COUNTDOWN_TOP works out at 116 + 4 + 53 = 173, so the digits end at 120, 4 above the
        // chat's panel. The name, starting at 185 and 8 high, ends 4 above the digits.
        text_centered(W / 2, COUNTDOWN_TOP * s, 53 * s, text);
        // Asked even when sound is off, so that whatever it keeps in respawn_countdown goes on as
        // usual. Zero means no beep, 1 picks the first sound and other values the second.
        int beep = hud_countdown_beep(v, &local_player.respawn_countdown);
        if (beep && sound_enabled)
            sound_create(true, beep == 1 ? &sound_beep1 : &sound_beep2, -1, 0, 0, 0);
    }
    glColor3f(1, 1, 1);
}

const Texture* scope_texture(int weapon) {
    switch (weapon) {
    case WEAPON_RIFLE: return &texture_semi;
    case WEAPON_SMG: return &texture_smg;
    case WEAPON_SHOTGUN: return &texture_shotgun;
    default: return nullptr;
    }
}

const Texture* ammo_texture(int weapon) {
    switch (weapon) {
    case WEAPON_RIFLE: return &texture_semiammo;
    case WEAPON_SMG: return &texture_smgammo;
    case WEAPON_SHOTGUN: return &texture_shotgunammo;
    default: return nullptr;
    }
}

// Draws the scope picture while a living player holds the gun with bit 2 of weapon_input set,
// otherwise the crosshair.
void scope_or_crosshair(const Frame& f, const Player& p, bool own) {
    float W = f.W, H = f.H;
    glColor3f(1, 1, 1);
    if (p.held_tool == TOOL_GUN && (p.weapon_input & 2) && p.alive) {
        const Texture* scope = scope_texture(p.weapon);
        // An unknown weapon has no picture, and one without a size would cause divisions by zero
        // below; neither scope nor crosshair is drawn then.
        if (!scope || scope->width <= 0 || scope->height <= 0)
            return;
        // The local player's shots are timed in weapon_local, everyone else's in the player
        // record.
        float t = own ? weapon_local.last_shot : p.last_shot_time;
        float k = hud_scope_zoom(f.now, t, weapon_delay(p.weapon));
        float iw = (float)scope->width, ih = (float)scope->height;
        // The picture grows about the screen's centre, its width following from the aspect ratio.
        // With H = 600 and k = 1.2 it is 720 high with its top at 660, so 60 pixels are cut off at
        // each end.
        float h = H * k, w = iw / ih * h, left = (W - w) / 2, top = H * (k / 2 + 0.5f);
        texture_draw(scope, left, top, w, h);
        // The strips beside the image repeat its outermost texel columns.
        texture_draw_sector(scope, 0, top, left, h, 0, 0, 1 / iw, 1);
        texture_draw_sector(scope, left + w, top, left, h, (iw - 1) / iw, 0, 1 / iw, 1);
    } else {
        // 16 pixels at 800 × 600, growing with the HUD.
        float size = 16 * f.s;
        texture_draw(&texture_target, (W - size) / 2, (H + size) / 2, size, size);
    }
}

void damage_indicator(const Frame& f) {
    if (f.now - local_player.damage_time > 0.5f)
        return;
    const Player& own = players[local_player_id];
    // The second atan2 gives the direction from the damage source to the camera, and adding half a
    // turn reverses it. The result is the view's heading relative to the source: with the camera
    // at (10, 10), the source at (20, 10) and the view along +x, it is 0 - 3.1416 + 3.1415, about
    // 0. damage_source holds x and then z.
    float angle = atan2f(own.orientation[2], own.orientation[0]) -
                  atan2f(camera_z - local_player.damage_source[1], camera_x - local_player.damage_source[0]) +
                  3.1415f;
    glColor3f(1, 1, 1);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The rotated quad is drawn without being handed a texture, so texture and blending are set up
    // by hand here and undone afterwards for the drawing that follows.
    glBindTexture(GL_TEXTURE_2D, texture_indicator.id);
    texture_draw_empty_rotated(f.W / 2, f.H / 2, 200 * f.s, 200 * f.s, angle);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
}

// Only the local player's health is used as a number; another player shows 100 while alive and 0
// when dead. The figure ends at the middle of the screen and the icon begins there.
void health(const Frame& f, const Player& p, bool own) {
    float W = f.W, s = f.s;
    int value;
    bool red;
    if (own) {
        value = p.alive ? local_player.health : 0;
        red = !p.alive || value <= 30;
    } else {
        value = p.alive ? 100 : 0;
        red = !p.alive;
    }
    char text[16];
    snprintf(text, sizeof(text), "%i", value);
    if (red)
        glColor3f(1, 0, 0);
    else
        glColor3f(1, 1, 1);
    text_right(W / 2, 53 * s, 53 * s, text);
    glColor3f(1, 1, 1);
    texture_draw(&texture_health, W / 2, 44 * s, 32 * s, 32 * s);
    hud_box_add(W / 2, 44 * s, 32 * s, 32 * s, "[health icon]");
}

// Shows the amount left for the held tool with its icon at the bottom right. A tool outside the
// cases leaves the text empty and the icon null, so nothing appears.
void tool_counter(const Frame& f, const Player& p, bool own) {
    float W = f.W, s = f.s;
    char text[32] = "";
    const Texture* icon = nullptr;
    bool empty_clip = false;
    switch (p.held_tool) {
    case TOOL_GUN: {
        unsigned clip = own ? local_player.ammo_clip : p.ammo_clip;
        unsigned reserve = own ? local_player.ammo_reserve : p.ammo_reserve;
        snprintf(text, sizeof(text), "%u-%u", clip, reserve);
        icon = ammo_texture(p.weapon);
        // Red depends on the clip alone, even when the reserve still has rounds.
        empty_clip = clip == 0;
        break;
    }
    case TOOL_GRENADE:
        // For other players the grenade and block counts are the fixed figures 3 and 50; only
        // their ammunition is read from the record.
        snprintf(text, sizeof(text), "%i", own ? (int)local_player.grenades : 3);
        icon = &texture_grenade;
        break;
    case TOOL_SPADE:
    case TOOL_BLOCK:
        snprintf(text, sizeof(text), "%i", own ? (int)local_player.blocks : 50);
        icon = &texture_block;
        break;
    default: break;
    }
    // The palette fills the corner while blocks are held, so icon and figure move left by its 64
    // units.
    float M = p.held_tool == TOOL_BLOCK ? truncf(64 * s) : 0;
    if (empty_clip)
        glColor3f(1, 0, 0);
    else
        glColor3f(1, 1, 0);
    if (icon) {
        texture_draw(icon, W - 44 * s - M, 44 * s, 32 * s, 32 * s);
        hud_box_add(W - 44 * s - M, 44 * s, 32 * s, 32 * s, "[tool icon]");
    }
    text_right(W - 44 * s - M, 53 * s, 53 * s, text);
    glColor3f(1, 1, 1);
}

void palette(const Frame& f, const Player& p) {
    if (p.held_tool != TOOL_BLOCK)
        return;
    float W = f.W, s = f.s;
    int c, r;
    // A colour that is not in the palette has no cell, and then no frame is drawn.
    if (hud_palette_cell(p.color, &c, &r)) {
        // The frame blinks four times a second.
        float grey = (long)(f.now * 4) % 2 ? 1.0f : 0.0f;
        // At now = 2.3 the product 9.2 is cut to 9, which is odd and gives white; a quarter of a
        // second later it is 10 and black.
        glColor3f(grey, grey, grey);
        // Cells are 8 units wide and this square lies one unit left of and above its cell: column
        // 2, row 3 gives x = W - 49 and top 41. The palette picture is drawn afterwards, on top of
        // it.
        rect(W + (8 * c - 65) * s, (65 - 8 * r) * s, 8 * s, 8 * s);
    }
    glColor3f(1, 1, 1);
    texture_draw(&texture_palette, W - 64 * s, 64 * s, 64 * s, 64 * s);
    hud_box_add(W - 64 * s, 64 * s, 64 * s, 64 * s, "[palette]");
}

// Picks whose eyes the view is seen through and draws that player's scope, health, tool and
// palette. Other camera modes, or following a player from outside, draw none of it.
void weapon_view(const Frame& f) {
    int viewed;
    if (camera_mode == CAMERA_FIRST_PERSON)
        viewed = local_player_id;
    else if ((camera_mode == CAMERA_SPECTATOR || camera_mode == CAMERA_FOLLOW) && camera_follow_eyes)
        viewed = camera_follow_id;
    else
        return;
    if (viewed < 0 || viewed >= PLAYERS_MAX)
        return;
    const Player& p = players[viewed];
    bool own = viewed == local_player_id;
    // The scope covers much of the screen, so it goes first and the figures land on top of it.
    scope_or_crosshair(f, p, own);
    if (own)
        damage_indicator(f);
    health(f, p, own);
    tool_counter(f, p, own);
    palette(f, p);
}

// One column of help rows: each action right-aligned at split, its keys after a blank.
void help_column(const HudHelpRow* rows, int count, float split, float top, float s) {
    float space = font_length(18 * s, " ");
    for (int i = 0; i < count; i++) {
        float y = top - 18.0f * i * s;
        text_right(split, y, 18 * s, rows[i].action);
        font_render(split + space, y, 18 * s, rows[i].keys);
    }
}

// Widest action and widest keys of some rows, at size.
void help_widths(const HudHelpRow* rows, int count, float size, float* action, float* keys) {
    *action = *keys = 0;
    for (int i = 0; i < count; i++) {
        *action = fmaxf(*action, font_length(size, rows[i].action));
        *keys = fmaxf(*keys, font_length(size, rows[i].keys));
    }
}

void controls(const Frame& f) {
    float W = f.W, s = f.s;
    glColor3f(1, 1, 1);
    // At the very top, so that it ends where "CONTROLS" begins.
    texture_draw(&texture_splash, (W - 240 * s) / 2, 600 * s, 240 * s, 180 * s);
    hud_box_add((W - 240 * s) / 2, 600 * s, 240 * s, 180 * s, "[logo]");
    HudHelpRow rows[HUD_HELP_ROWS];
    hud_controls_help(rows);
    FontBatch batch;
    glColor3f(1, 1, 0);
    text_centered(W / 2, 420 * s, 27 * s, "CONTROLS");
    if (selection_state == SELECTION_NONE) {
        help_column(rows, HUD_HELP_ROWS, W / 2, 393 * s, s);
    } else {
        // Over an open menu the help takes two columns of half the rows, ending above the
        // figures and guns to choose from; the whole is centred.
        const int half = HUD_HELP_ROWS / 2;
        const float size = 18 * s, space = font_length(size, " "), gap = 16 * s;
        float a1, k1, a2, k2;
        help_widths(rows, half, size, &a1, &k1);
        help_widths(rows + half, HUD_HELP_ROWS - half, size, &a2, &k2);
        const float total = a1 + space + k1 + gap + a2 + space + k2;
        const float split_1 = W / 2 - total / 2 + a1, split_2 = split_1 + space + k1 + gap + a2;
        const float top = (HUD_HELP_TWO_COLUMN_BOTTOM + 18 * half) * s;
        help_column(rows, half, split_1, top, s);
        help_column(rows + half, HUD_HELP_ROWS - half, split_2, top, s);
    }
    glColor3f(1, 1, 1);
}

// A line shows for ten seconds after its time. While the input line is open, channel 0 shows its
// older lines too; empty slots stay hidden.
bool chat_visible(int channel, int line, float now, bool input_open) {
    const ChatLine& l = chat_lines[channel][line];
    if (!l.text[0])
        return false;
    return now - l.time < CHAT_VISIBLE_SECONDS || (channel == 0 && input_open);
}

// Rows of one channel's newest visible lines, each wrapped to width, newest first, at most
// max_rows in all.
struct ChatRow {
    // Points into chat_lines and copies nothing; row gives the start and length of the piece
    // within its text.
    const ChatLine* line;
    HudRow row;
};
// Returns the number of rows written to out. Lines go from newest to oldest, but the rows of one
// line keep their reading order. max_rows must not exceed CHAT_MAX_ROWS, the size of the local
// array.
int chat_rows(int channel, const Frame& f, bool open, float size, float width, ChatRow* out, int max_rows) {
    int n = 0;
    for (int j = 0; j < CHAT_SHOWN_LINES && n < max_rows; j++) {
        if (!chat_visible(channel, j, f.now, channel == 0 && open))
            continue;
        const ChatLine& line = chat_lines[channel][j];
        HudRow rows[CHAT_MAX_ROWS];
        // Only the space still left is offered, so the oldest line is cut short when rows run out:
        // three lines of three rows with a limit of 8 give 3, 3 and 2.
        int count = hud_wrap(size, line.text, width, rows, max_rows - n);
        for (int r = 0; r < count; r++)
            out[n++] = {&line, rows[r]};
    }
    return n;
}

void chat(const Frame& f) {
    float W = f.W, H = f.H, s = f.s, L = SMALL_ROW * s, size = 8 * s;
    bool open = chat_input_mode != 0;
    font_select(FONT_TERMINAL);
    // Every row, a wrapped line's too, takes the full height of its glyphs; no more rows
    // than end above the window's bottom.
    float above, below;
    hud_text_ink(size, &above, &below);
    const int chat_fit = (int)floorf((0.15f * H - below) / L) + 1;
    // The chat wraps before the health figure at the bottom (it reaches down there), the
    // kill feed before the minimap.
    const float chat_width = W / 2 - font_length(53 * s, "100") - 8 * s - 11 * s;
    const float feed_width = W - 144 * s - 8 * s - 11 * s;
    ChatRow chat[CHAT_MAX_ROWS], feed[CHAT_SHOWN_LINES];
    int chat_n = chat_rows(0, f, open, size, chat_width, chat, std::clamp(chat_fit, 0, CHAT_MAX_ROWS));
    int feed_n = chat_rows(1, f, open, size, feed_width, feed, CHAT_SHOWN_LINES);
    if (settings.chat_shadow) {
        int n = chat_n;
        float w = 0;
        for (int j = 0; j < chat_n; j++)
            w = fmaxf(w, font_length_n(size, chat[j].line->text + chat[j].row.start, chat[j].row.length));
        if (open) {
            n += 2;
            w = fmaxf(w, W / 2);
        }
        if (n > 0) {
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glColor4f(0, 0, 0, 0.5f);
            rect(3 * s, 0.15f * H + (open ? 2 * L : 0) + 6 * s, 16 * s + w, 6 * s + L * n);
            glDisable(GL_BLEND);
        }
    }
    FontBatch batch;
    glColor3f(1, 1, 1);
    if (open) {
        font_render(11 * s, 0.15f * H + 2 * L, size, chat_input_mode == 2 ? "Team:" : "Global:");
        // A long line scrolls: its end, where the cursor is, stays in view.
        char line[sizeof(chat_input) + 2];
        snprintf(line, sizeof(line), "%.*s_", (int)sizeof(chat_input) - 1, chat_input);
        size_t start = hud_fit_tail(size, line, W - 22 * s);
        font_render(11 * s, 0.15f * H + L, size, line + start);
    }
    char text[CHAT_TEXT_SIZE];
    auto draw_rows = [&](const ChatRow* rows, int n, float top) {
        for (int r = 0; r < n; r++) {
            snprintf(text, sizeof(text), "%.*s", (int)rows[r].row.length, rows[r].line->text + rows[r].row.start);
            color_u32(rows[r].line->color);
            font_render(11 * s, top - L * r, size, text);
        }
    };
    draw_rows(chat, chat_n, 0.15f * H);
    draw_rows(feed, feed_n, H - 22 * s);
    font_select(FONT_FIXEDSYS);
    glColor3f(1, 1, 1);
}

void target_name(const Frame& f) {
    int id = hud_target.player;
    if (id < 0 || id >= PLAYERS_MAX || hud_target.part < 0 || hud_target.part > 3)
        return;
    const Player& p = players[id];
    int own = players[local_player_id].team;
    if (own != TEAM_SPECTATOR && own != p.team)
        return;
    font_select(FONT_TERMINAL);
    if (p.team == TEAM_1 || p.team == TEAM_2)
        color_u32(game_state_team_color(p.team));
    else
        glColor3f(1, 1, 1);
    char text[PLAYER_NAME_SIZE + 32];
    snprintf(text, sizeof(text), "%.*s's %s", PLAYER_NAME_SIZE - 1, p.name, hud_body_part_name(hud_target.part));
    text_centered(f.W / 2, 0.2f * f.H, 8 * f.s, text);
    font_select(FONT_FIXEDSYS);
    glColor3f(1, 1, 1);
}

void exit_prompt(const Frame& f) {
    float W = f.W, H = f.H, s = f.s;
    char question[80];
    hud_exit_question(question, sizeof(question));
    const HudExitButtons buttons = hud_exit_buttons(W, H);
    const int hover = hud_exit_button_at(W, H, commands_pointer_x, commands_pointer_y);
    click_box(f, buttons.leave, hover == HUD_EXIT_LEAVE, true);
    click_box(f, buttons.stay, hover == HUD_EXIT_STAY, true);
    hud_box_add(buttons.leave.x, buttons.leave.y, buttons.leave.w, buttons.leave.h, "[button] Leave");
    hud_box_add(buttons.stay.x, buttons.stay.y, buttons.stay.w, buttons.stay.h, "[button] Stay");
    FontBatch batch;
    glColor3f(1, 0, 0);
    text_centered(W / 2, H / 2 + 53 * s, 53 * s, question);
    char text[48];
    int t = (int)clock_now();
    snprintf(text, sizeof(text), "Playing for %im%is", t / 60, t % 60);
    // Right above the question: the corner belongs to the minimap.
    text_centered(W / 2, H / 2 + (53 + 27 + 4) * s, 27 * s, text);
    glColor3f(1, 1, 1);
    const float label = 27 * s;
    auto button_label = [&](const HudRect& r, const char* name) {
        text_centered(r.x + r.w / 2, r.y - (r.h - label) / 2, label, name);
    };
    button_label(buttons.leave, "Leave");
    button_label(buttons.stay, "Stay");
}

void centered_message(const Frame& f) {
    // The message disappears once its age reaches its duration, so a duration of 0 ends it at
    // once.
    if (!(center_message.duration > f.now - center_message.start))
        return;
    color_u32(center_message.color);
    // A long message is set smaller to fit the window, and below the smallest size that
    // reads well it wraps.
    // Clear of the network graph at the left when it shows, on both sides to stay centred.
    const float margin = input_key_down(ACTION_NETWORK_STATS) ? 8 * f.sx + 170 * f.s : 11 * f.s;
    // At 800 × 600 the width is 778, or 444 with the network graph showing, as its margin of 178
    // is taken off both sides.
    const float width = f.W - 2 * margin, smallest = 18 * f.s;
    float size = hud_fit_size(53 * f.s, center_message.text, width, smallest);
    HudRow rows[8];
    // At most eight rows are kept, the size of the array; text beyond them is not shown.
    int n = hud_wrap(size, center_message.text, width, rows, 8);
    char text[CHAT_TEXT_SIZE];
    for (int r = 0; r < n; r++) {
        snprintf(text, sizeof(text), "%.*s", (int)rows[r].length, center_message.text + rows[r].start);
        // The first row starts at the middle of the screen and the others follow downwards, one
        // text size apart.
        text_centered(f.W / 2, f.H / 2 - size * (float)r, size, text);
    }
    glColor3f(1, 1, 1);
}

void fps_readout(const Frame& f) {
    if (!settings.show_fps)
        return;
    char text[32];
    FontBatch batch;
    glColor3f(1, 1, 1);
    font_select(FONT_FIXEDSYS);
    // Below the network graph's figures when they show.
    float top = 0.33f * f.H;
    if (input_key_down(ACTION_NETWORK_STATS))
        top = fminf(top, (212 - 2 * SMALL_ROW) * f.s);
    snprintf(text, sizeof(text), "%ims", network_connected ? (int)network_stats[0].ping : 0);
    font_render(11 * f.s, top, 20 * f.s, text);
    snprintf(text, sizeof(text), "%i", main_fps);
    font_render(11 * f.s, top - 20 * f.s, 20 * f.s, text);
}

} // namespace

namespace {

void pass_2d(float scalex, float scaley) {
    Frame f{800 * scalex, 600 * scaley, scalex, scaley, clock_now()};
    const Player& local = players[local_player_id];
    hud_ingame.render_local_player =
        local.team != TEAM_SPECTATOR && (selection_state == SELECTION_NONE || camera_mode != CAMERA_FIRST_PERSON);
    // A minimised window has nothing to draw into.
    if (f.W < 1 || f.H < 1)
        return;

    font_select(FONT_FIXEDSYS);
    glColor3f(1, 1, 1);
    if (input_key_down(ACTION_NETWORK_STATS))
        network_graph(f);
    if (map_download.loading) {
        download_screen(f);
    } else {
        if (input_key_down(ACTION_HIDE_HUD))
            return;
        choice_menu(f);
        // The overview shows the controls where the player columns would be: they come
        // while the score key is held, in place of the controls.
        const bool score_key = input_key_down(ACTION_VIEW_SCORE);
        const bool overview = camera_mode == CAMERA_OVERVIEW;
        if (score_key || overview)
            hud_scoreboard_render(f.W, f.H, score_key, overview && !score_key ? 120 * f.s : 0);
        if (camera_mode == CAMERA_FOLLOW || (camera_mode == CAMERA_SPECTATOR && camera_follow_eyes))
            spectator_hints(f);
        weapon_view(f);
        if (!overview)
            chat(f);
        else if (!score_key)
            controls(f);
        hud_progress_render(f.W, f.H);
        if (camera_mode != CAMERA_OVERVIEW) {
            if (input_key_down(ACTION_VIEW_MAP))
                hud_bigmap_render(f.W, f.H);
            else
                hud_minimap_render(f.W, f.H);
        }
        target_name(f);
        if (hud_exit_prompt)
            exit_prompt(f);
        centered_message(f);
    }
    // Said as soon as the server falls silent, long before the transport gives up on it:
    // over everything, between the top corners' texts.
    if (network_interrupted()) {
        glColor3f(1, 0.2f, 0.2f);
        text_centered(f.W / 2, f.H - 8 * f.s, 27 * f.s, "Connection interrupted");
        glColor3f(1, 1, 1);
    }
    fps_readout(f);
}

} // namespace

void hud_ingame_render_2d(UiContext*, float scalex, float scaley) {
    // Everything drawn over the world gets a dark edge; menus, drawn on their own panels,
    // do not.
    font_shadow = true;
    if (hud_boxes_recording) {
        hud_boxes_clear();
        // A text's box is its ink: the terminal face, baked larger than it is laid out,
        // reaches past its nominal lines.
        font_drawn = [](float x, float y, float w, float h, const char* text) {
            int lines = 1;
            for (const char* c = text; *c; c++)
                lines += *c == '\n';
            float size = h / (float)lines, above, below;
            hud_text_ink(size, &above, &below);
            hud_box_add(x, y + above, w, above + size * (float)(lines - 1) + below, text);
        };
    }
    pass_2d(scalex, scaley);
    font_shadow = false;
    font_drawn = nullptr;
    glColor3f(1, 1, 1);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
}
