#include "app/debug_scene.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "core/clock.h"
#include "core/config.h"
#include "core/input.h"
#include "core/log.h"
#include "game/camera.h"
#include "game/game_state.h"
#include "game/physics.h"
#include "game/player.h"
#include "game/weapon.h"
#include "ui/hud.h"
#include "ui/overlay_3d.h"
#include "world/map.h"

namespace {

struct StagedPlayer {
    int team;
    float x, z, yaw;
    char pose;
    int tool, weapon;
};

constexpr int STAGED_MAX = 64;
StagedPlayer staged[STAGED_MAX];
int staged_count = 0;
bool view_model = false;
bool view_kick = false;
bool view_model_hidden = false;
bool hide_hud = false;
int view_tool = 0, view_weapon = 0;

// Height of a player on the top block of the column: the feet reach 2.25 below the eye
// (1.35 crouching), a game-space point a block below the drawn surface; a corpse's small
// box rests on the surface itself.
float ground_height(float x, float z, char pose) {
    int top = 63;
    {
        std::shared_lock<std::shared_mutex> lock(map_lock);
        for (int mz = 0; mz < 64; mz++) {
            if (map_is_solid(&map_world, (int)x, (int)z, mz)) {
                top = mz;
                break;
            }
        }
    }
    if (pose == 'd')
        return 64 - top + 0.075f;
    return 63 - top + (pose == 'c' ? 1.35f : 2.25f);
}

void face(Player* p, float yaw, float pitch) {
    float d[3];
    camera_direction(yaw, pitch, d);
    for (int a = 0; a < 3; a++)
        p->orientation[a] = p->orientation_smooth[a] = d[a];
}

} // namespace

void debug_scene_read() {
    if (const char* list = getenv("KESTRAVA_PLAYERS")) {
        const char* s = list;
        while (*s && staged_count < STAGED_MAX) {
            StagedPlayer p = {};
            int used = 0;
            if (sscanf(s, "%d,%f,%f,%f,%c,%d,%d%n", &p.team, &p.x, &p.z, &p.yaw, &p.pose, &p.tool, &p.weapon, &used) != 7 ||
                !strchr("scwrdSCW", p.pose) || (p.team != TEAM_1 && p.team != TEAM_2) || p.x < 0 || p.x >= 512 ||
                p.z < 0 || p.z >= 512) {
                log_error("KESTRAVA_PLAYERS: cannot read '%s'", s);
                break;
            }
            staged[staged_count++] = p;
            s += used;
            if (*s == ';')
                s++;
        }
    }
    if (const char* hide = getenv("KESTRAVA_HIDE_HUD")) {
        // "1" shows the world alone; "key" holds the toggle as its key does, which leaves
        // the 3D overlay.
        hide_hud = !strcmp(hide, "1") || !strcmp(hide, "key");
        overlay_3d_hidden = !strcmp(hide, "1");
    }
    if (const char* item = getenv("KESTRAVA_VIEW_MODEL")) {
        char kick[8] = "";
        if (!strcmp(item, "none"))
            view_model_hidden = true;
        else if (sscanf(item, "%d,%d,%7s", &view_tool, &view_weapon, kick) >= 2) {
            view_model = true;
            view_kick = !strcmp(kick, "kick");
        } else {
            log_error("KESTRAVA_VIEW_MODEL: cannot read '%s'", item);
        }
    }
}

bool debug_scene_view_model_shown() {
    return !view_model_hidden;
}

void debug_scene_view_model_begin() {
    // The kick's pose moves with the time since the shot, and drawing the world in between
    // takes long in a slow (sanitizer) build: the shot is put just before the view model.
    if (view_kick)
        weapon_local.last_shot = clock_now();
}

void debug_scene_apply() {
    // Screens release their toggles when they change, so the toggle is held again every frame.
    if (hide_hud)
        input_key_set(ACTION_HIDE_HUD, true);
    const float now = clock_now();
    int slot = 1;
    for (int i = 0; i < staged_count; i++, slot++) {
        if (slot == local_player_id)
            slot++;
        if (slot >= PLAYERS_MAX)
            break;
        StagedPlayer s = staged[i];
        Player* p = &players[slot];
        if (s.pose >= 'A' && s.pose <= 'Z') {
            // Carrying the other team's intel.
            s.pose = (char)(s.pose - 'A' + 'a');
            CtfState& ctf = game_state.gamemode_data.ctf;
            game_state.gamemode = GAMEMODE_CTF;
            if (s.team == TEAM_1) {
                ctf.intel_flags |= CTF_INTEL_TEAM_2_CARRIED;
                ctf.team_2_intel.carrier = (uint8_t)slot;
            } else {
                ctf.intel_flags |= CTF_INTEL_TEAM_1_CARRIED;
                ctf.team_1_intel.carrier = (uint8_t)slot;
            }
        }
        snprintf(p->name, sizeof(p->name), "Player%d", slot);
        p->connected = 1;
        p->alive = s.pose != 'd';
        p->team = (int8_t)s.team;
        p->held_tool = (uint8_t)s.tool;
        p->weapon = (uint8_t)s.weapon;
        p->color[0] = 200;
        p->color[1] = 120;
        p->color[2] = 40;
        p->input_keys = s.pose == 'c' ? PLAYER_KEY_CROUCH : s.pose == 'r' ? PLAYER_KEY_SPRINT : 0;
        p->weapon_input = 0;
        p->spade_action = 0;
        p->item_raise_time = now - 1;
        face(p, s.yaw, 1.5707964f);
        float y = ground_height(s.x, s.z, s.pose);
        const float position[3] = {s.x, y, s.z};
        for (int a = 0; a < 3; a++) {
            p->pos[a] = position[a];
            p->eye_pos[a] = position[a];
            p->velocity[a] = 0;
        }
        if (s.pose == 'w' || s.pose == 'r') {
            // A quarter into a step, so the legs stand apart the same way in every frame.
            float speed = s.pose == 'r' ? 0.2f : 0.12f;
            p->velocity[0] = p->orientation[0] * speed;
            p->velocity[2] = p->orientation[2] * speed;
            p->walk_anim_phase = 1;
            p->walk_anim_time = now - 0.25f * (s.pose == 'r' ? 0.3846154f : 0.5f);
        }
    }
    if (!view_model)
        return;
    Player* p = &players[local_player_id];
    camera_mode = CAMERA_FIRST_PERSON;
    hud_ingame.render_local_player = true;
    p->connected = 1;
    p->alive = 1;
    p->team = TEAM_1;
    p->held_tool = (uint8_t)view_tool;
    p->weapon = (uint8_t)view_weapon;
    p->color[0] = 200;
    p->color[1] = 120;
    p->color[2] = 40;
    p->input_keys = 0;
    p->weapon_input = 0;
    p->item_raise_time = now - 1;
    face(p, camera_yaw, camera_pitch);
    const float eye[3] = {camera_x, camera_y - 1.1f, camera_z};
    for (int a = 0; a < 3; a++) {
        p->pos[a] = p->eye_pos[a] = eye[a];
        p->velocity[a] = 0;
    }
    view_eye_height = eye[1];
    local_player.ammo_clip = 6;
    weapon_local.last_shot = view_kick ? now : now - 100;
}
