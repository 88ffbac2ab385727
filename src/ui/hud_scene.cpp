#include "ui/hud_scene.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/cp437.h"
#include "core/input.h"
#include "game/weapon.h"
#include "game/camera.h"
#include "game/game_state.h"
#include "game/player.h"
#include "net/join.h"
#include "net/network.h"
#include "render/texture.h"
#include "game/chat.h"
#include "ui/chat_input.h"
#include "ui/hud.h"
#include "ui/hud_state.h"

namespace {

void put_player(int id, const char* name, int team, float x, float z, int score, bool alive, float facing) {
    Player* p = &players[id];
    snprintf(p->name, sizeof(p->name), "%s", name);
    p->connected = 1;
    p->alive = alive;
    p->team = (int8_t)team;
    p->score = score;
    p->pos[0] = x;
    p->pos[1] = 10;
    p->pos[2] = z;
    // At rest: kept in the air, a player would otherwise gather speed frame after frame and,
    // in slow frames, fall far between two applications of the scene.
    memset(p->velocity, 0, sizeof(p->velocity));
    p->orientation[0] = cosf(facing);
    p->orientation[1] = 0;
    p->orientation[2] = sinf(facing);
}

void fill_chat(float now, int lines) {
    static const char* const chat[] = {
        "Deuce: push left, their intel is open",
        "Alpha: on my way",
        "Bravo: sniper on the hill \xc3\xa9 \xe2\x95\x94 (all drawn)",
        "Charlie: building a bridge at D4",
        "Delta: need blocks",
        "Echo: gg",
    };
    // Red in the low byte.
    static const uint32_t colors[] = {CHAT_RED, 0x00FF00u, CHAT_WHITE, 0xFF0000u, 0x00FF00u, CHAT_YELLOW};
    static const char* const kills[] = {
        "Alpha killed Bravo (Rifle)",   "Charlie killed Delta (Headshot)", "Echo killed Foxtrot (SMG)",
        "Golf fell too far",            "Hotel killed India (Grenade)",    "Juliet killed Kilo (Spade)",
    };
    for (int j = 0; j < CHAT_LINES; j++) {
        for (int c = 0; c < CHAT_CHANNELS; c++) {
            ChatLine& line = chat_lines[c][j];
            if (j < lines) {
                snprintf(line.text, sizeof(line.text), "%s", c == 0 ? chat[j % 6] : kills[j % 6]);
                line.color = c == 0 ? colors[j % 6] : CHAT_WHITE;
                line.time = now;
            } else {
                line.text[0] = 0;
            }
        }
    }
    if (lines >= 6) {
        // A server's worst: a line as long as it goes of control bytes and bytes from 128
        // up, more text than the screen holds, held as the client holds it.
        char wire[CHAT_TEXT_LENGTH];
        for (int i = 0; i < CHAT_TEXT_LENGTH; i++)
            wire[i] = (char)(i % 3 == 0 ? 'W' : i % 3 == 1 ? 1 + i % 30 : 128 + i % 128);
        cp437_wire_to_utf8(wire, sizeof(wire), chat_lines[1][5].text, sizeof(chat_lines[1][5].text));
    }
}

// The longest texts the game shows: names of 15 characters, team names of 10, chat lines
// of the most a server sends, a full input line, a long centred message and the network
// figures of a busy server.
void crowd(float now, bool team_menu) {
    snprintf(game_state.team_1.name, sizeof(game_state.team_1.name), "%s", "Mightymoes");
    snprintf(game_state.team_2.name, sizeof(game_state.team_2.name), "%s", "Wandering1");
    for (int i = 0; i < PLAYERS_MAX; i++) {
        if (players[i].connected)
            snprintf(players[i].name, sizeof(players[i].name), "%.10s_%04d", "WWWWWWWWWW", i * 37 % 10000);
        players[i].score = -(i * 7 % 100);
    }
    if (team_menu)
        return;
    static const char* const words = "MMMM wwww WWWW mmmm ";
    for (int j = 0; j < CHAT_LINES; j++) {
        for (int c = 0; c < CHAT_CHANNELS; c++) {
            ChatLine& line = chat_lines[c][j];
            int length = c == 1 ? 70 : j == 0 ? CHAT_TEXT_LENGTH : 40 + 20 * j;
            for (int i = 0; i < length; i++)
                line.text[i] = words[(i + j) % 20];
            line.text[length] = 0;
            line.color = c == 0 ? CHAT_YELLOW : CHAT_WHITE;
            line.time = now;
        }
    }
    chat_input_open(1, "");
    for (int i = 0; i < CHAT_INPUT_MAX; i++)
        chat_input[i] = words[i % 20];
    chat_input[CHAT_INPUT_MAX] = 0;
    center_message_show("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", 10, CHAT_YELLOW);
    for (NetworkStats& n : network_stats)
        n = {999999, 999999, 9999};
}

} // namespace

bool hud_scene_apply(const char* name, float now) {
    bool gun = !strcmp(name, "gun"), block = !strcmp(name, "block"), score = !strcmp(name, "score"),
         edge = !strcmp(name, "edge"), map = !strcmp(name, "map"), full = !strcmp(name, "full"),
         follow = !strcmp(name, "follow"), capture = !strcmp(name, "capture"), scope = !strcmp(name, "scope"),
         team = !strcmp(name, "team"), weapon = !strcmp(name, "weapon"), belt = !strcmp(name, "belt"),
         intel = !strcmp(name, "intel"), crowd_play = !strcmp(name, "crowd"),
         crowd_team = !strcmp(name, "crowdteam"), crowd_score = !strcmp(name, "crowdscore"),
         hurt = !strcmp(name, "hurt"), over_weapon = !strcmp(name, "overweapon"),
         letters = !strcmp(name, "letters");
    if (over_weapon)
        weapon = true;
    if (hurt || letters)
        gun = true;
    if (crowd_play)
        follow = true;
    if (crowd_team)
        full = team = true;
    if (crowd_score)
        full = true;
    if (!gun && !block && !score && !edge && !map && !full && !follow && !capture && !scope && !team && !weapon &&
        !belt && !intel)
        return false;

    int me = local_player_id;
    float x = edge ? 20.5f : 256.5f, z = edge ? 30.5f : 256.5f;
    put_player(me, "DEV_CLIENT", TEAM_1, x, z, 7, true, 0);
    Player* p = &players[me];
    p->weapon = WEAPON_RIFLE;
    p->held_tool = block || belt ? TOOL_BLOCK : TOOL_GUN;
    // Raising the block for ever keeps the belt up; no other scene raises anything.
    p->item_raising = belt;
    if (belt)
        p->item_raise_time = now;
    p->weapon_input = scope ? 2 : 0; // aiming
    weapon_local.last_shot = -100;
    // Shade 3 of the orange hue: the palette frame blinks around its cell.
    uint32_t color = palette_color(3, 2);
    p->color[0] = color & 0xFF;
    p->color[1] = color >> 8 & 0xFF;
    p->color[2] = color >> 16 & 0xFF;
    local_player.health = 100;
    local_player.blocks = 42;
    local_player.grenades = belt ? 0 : 3; // the belt leaves out what is used up
    local_player.ammo_clip = 8;
    local_player.ammo_reserve = 50;
    selection_state = team ? SELECTION_TEAM : weapon ? SELECTION_WEAPON : SELECTION_NONE;
    camera_mode = CAMERA_FIRST_PERSON;
    camera_pitch = 0.35f; // up into the sky: a plain background behind the HUD
    camera_yaw = 0.5f;

    // Team mates and enemies around the local player, for the maps and the scoreboard.
    int others = full ? 31 : 6;
    static const char* const names[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot", "Golf",
                                        "Hotel", "India", "Juliet", "Kilo",  "Lima",  "Mike",    "November"};
    for (int i = 0; i < others; i++) {
        int id = (me + 1 + i) % PLAYERS_MAX;
        int team = full ? (i % 3 == 2 ? TEAM_SPECTATOR : i % 3) : (i < 3 ? TEAM_1 : i < 5 ? TEAM_2 : TEAM_SPECTATOR);
        if (full && i >= 27)
            team = TEAM_SPECTATOR;
        char label[PLAYER_NAME_SIZE];
        snprintf(label, sizeof(label), "%s%s", names[i % 14], i >= 14 ? "_2" : "");
        float angle = (float)i * 0.9f;
        put_player(id, label, team, x + 30 * cosf(angle), z + 30 * sinf(angle), 20 - 3 * i, i != 1, angle);
    }

    game_state.gamemode = GAMEMODE_CTF;
    CtfState& ctf = game_state.gamemode_data.ctf;
    ctf.team_1_score = 3;
    ctf.team_2_score = 1;
    ctf.capture_limit = 10;
    // Team 2's intel is carried by Charlie (a team-1 player); team 1's lies near its base.
    ctf.intel_flags = CTF_INTEL_TEAM_2_CARRIED;
    CtfIntel carried{};
    carried.carrier = (uint8_t)(intel ? me : (me + 3) % PLAYERS_MAX);
    ctf.team_2_intel = carried;
    CtfIntel lying{};
    lying.pos[0] = x - 40;
    lying.pos[1] = z + 10;
    lying.pos[2] = 50;
    ctf.team_1_intel = lying;
    float base_1[3] = {x - 45, z + 15, 50}, base_2[3] = {x + 200, z - 20, 50};
    memcpy(ctf.team_1_base, base_1, sizeof(base_1));
    memcpy(ctf.team_2_base, base_2, sizeof(base_2));

    if (capture) {
        // Territory mode: four territories around the local player, who stands on the
        // second while its own team takes it from the other at 40 %.
        game_state.gamemode = GAMEMODE_TC;
        TcState& tc = game_state.gamemode_data.tc;
        tc.territory_count = 4;
        const float spots[4][2] = {{x - 50, z - 20}, {x, z}, {x + 40, z + 30}, {x + 300, z}};
        const uint8_t owners[4] = {0, 1, 2, 1};
        for (int i = 0; i < 4; i++) {
            Territory t{};
            t.pos[0] = spots[i][0];
            t.pos[1] = spots[i][1];
            t.pos[2] = 63 - p->pos[1];
            t.team = owners[i];
            tc.territories[i] = t;
        }
        game_state.progressbar = ProgressBar{1, 0, 0, 0.4f, now};
    }

    fill_chat(now, full ? 6 : 4);
    input_key_set(ACTION_VIEW_SCORE, score || full);
    input_key_set(ACTION_VIEW_MAP, map);
    input_key_set(ACTION_NETWORK_STATS, follow);
    hud_target = {-1, 0};
    hud_exit_prompt = follow;

    if (follow) {
        // Dead, waiting 5 s (4 to go), seeing through the eyes of Alpha, who holds a
        // grenade; Bravo's head under the crosshair; a centred message.
        p->alive = 0;
        local_player.respawn_seconds = 5;
        local_player.respawn_time = now - 1.5f;
        local_player.respawn_countdown = 4; // shown already: no beep from a test
        camera_mode = CAMERA_FOLLOW;
        camera_follow_eyes = true;
        camera_follow_id = (me + 1) % PLAYERS_MAX;
        players[camera_follow_id].held_tool = TOOL_GRENADE;
        hud_target = {(me + 2) % PLAYERS_MAX, 1};
        center_message_show("Blue Team Wins!", 10, CHAT_YELLOW);
    }
    if (crowd_team || over_weapon) {
        // The overview of a match that starts: scores, controls and the team prompts, or
        // the guns once a team is picked.
        camera_mode = CAMERA_OVERVIEW;
        input_key_set(ACTION_VIEW_SCORE, false);
    }
    if (hurt) {
        // Hit a moment ago from the local player's left.
        local_player.damage_time = now;
        local_player.damage_source[0] = x;
        local_player.damage_source[1] = z - 20;
    } else {
        local_player.damage_time = -100;
    }
    if (crowd_play || crowd_team || crowd_score)
        crowd(now, !crowd_play);
    if (letters) {
        // One chat line of code page 437 letters and box drawing, in white, and nothing else.
        chat_clear();
        ChatLine& line = chat_lines[0][0];
        snprintf(line.text, sizeof(line.text), "%s", HUD_SCENE_LETTERS);
        line.color = CHAT_WHITE;
        line.time = now;
    }
    return true;
}
