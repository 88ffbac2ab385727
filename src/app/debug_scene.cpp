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
#include "game/particle.h"
#include "game/physics.h"
#include "game/player.h"
#include "game/weapon.h"
#include "ui/hud.h"
#include "ui/overlay_3d.h"
#include "world/block.h"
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
long staged_particles = 0; // KESTRAVA_PARTICLES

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

namespace {

enum EditScene { EDITS_NONE, EDITS_BLOCKS, EDITS_COLLAPSE };
EditScene edit_scene = EDITS_NONE;
bool edits_begun = false;
float edits_next = 0; // time of the next edit
int edits_done = 0;
int edit_x, edit_z, edit_ground; // game space: the column and the height of its top block

// Height of the top solid block of game column (x, z).
int top_height(int x, int z) {
    std::shared_lock<std::shared_mutex> lock(map_lock);
    int h = 63;
    while (h > 0 && !map_is_solid(&map_world, x, z, 63 - h))
        h--;
    return h;
}

void read_edits() {
    const char* edits = getenv("KESTRAVA_EDITS");
    if (!edits)
        return;
    if (!strcmp(edits, "blocks"))
        edit_scene = EDITS_BLOCKS;
    else if (!strcmp(edits, "collapse"))
        edit_scene = EDITS_COLLAPSE;
    else
        log_error("KESTRAVA_EDITS: cannot read '%s'", edits);
}

} // namespace

bool debug_scene_editing() {
    return edits_begun;
}

void debug_scene_edits_begin() {
    if (edit_scene == EDITS_NONE || edits_begun)
        return;
    edits_begun = true;
    edit_x = (int)(camera_x + sinf(camera_yaw) * 12) & 511;
    edit_z = (int)(camera_z + cosf(camera_yaw) * 12) & 511;
    edit_ground = top_height(edit_x, edit_z);
    edits_next = clock_now();
    if (edit_scene != EDITS_COLLAPSE)
        return;
    // A pillar of five, and on it 20 x 10 blocks in 10 layers (or fewer under the sky).
    for (int h = edit_ground + 1; h <= edit_ground + 5 && h < 63; h++)
        block_set(edit_x, h, edit_z, 0x3050A0);
    for (int h = edit_ground + 6; h < edit_ground + 16 && h < 63; h++)
        for (int dx = -10; dx < 10; dx++)
            for (int dz = -5; dz < 5; dz++)
                block_set((edit_x + dx) & 511, h, (edit_z + dz) & 511, 0x2080C0 + (uint32_t)(h * 5));
    edits_next = clock_now() + 1;
}

void debug_scene_edit_step() {
    if (!edits_begun)
        return;
    const float now = clock_now();
    if (edit_scene == EDITS_COLLAPSE) {
        if (edits_done == 0 && now >= edits_next) {
            block_remove(edit_x, edit_ground + 1, edit_z);
            block_check_support(edit_x, edit_ground + 1, edit_z);
            edits_done = 1;
        }
        return;
    }
    // Alternately builds and digs along a row of eight columns, at 20 edits a second.
    for (; now >= edits_next; edits_next += 0.05f, edits_done++) {
        const int x = (edit_x + edits_done / 2 % 8) & 511, h = edit_ground + 1;
        if (h >= 63)
            return;
        if (edits_done % 2 == 0) {
            block_set(x, h, edit_z, 0x40C040);
        } else {
            block_remove(x, h, edit_z);
            block_check_support(x, h, edit_z);
        }
    }
}

void debug_scene_read() {
    read_edits();
    if (const char* count = getenv("KESTRAVA_PARTICLES"))
        staged_particles = strtol(count, nullptr, 10);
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

namespace {

// The same particles every frame, at full size and still: 4 to 16 blocks in front of the
// camera, 7 to either side, from 3 below the eye to 1 above it, or on the ground there.
void stage_particles() {
    static const uint32_t colors[8] = {0x2040C0, 0x30A0E0, 0x20C040, 0xC0C0C0,
                                       0x4080FF, 0xA060C0, 0x202020, 0x60E0E0};
    float d[3];
    camera_direction(camera_yaw, 1.5707964f, d);
    const float right[3] = {-d[2], 0, d[0]};
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (float)(seed >> 8 & 0xFFFF) / 65535.0f;
    };
    {
        std::lock_guard<std::mutex> guard(particles.mutex);
        particles.count = 0;
    }
    const float still[3] = {0, 0, 0};
    for (long i = 0; i < staged_particles && i < (long)PARTICLES_MAX; i++) {
        const float ahead = 4 + 12 * next(), side = 14 * next() - 7, up = 4 * next() - 3;
        float pos[3] = {camera_x + d[0] * ahead + right[0] * side, camera_y + up,
                        camera_z + d[2] * ahead + right[2] * side};
        const float size = 0.1f + 0.3f * next();
        // Every other one lies on the ground, as a burst's come to rest.
        if (i % 2)
            pos[1] = ground_height(pos[0], pos[2], 'd') - 0.075f + size / 2;
        particle_add(colors[i % 8], pos, still, size);
    }
}

} // namespace

void debug_scene_apply() {
    // Screens release their toggles when they change, so the toggle is held again every frame.
    if (hide_hud)
        input_key_set(ACTION_HIDE_HUD, true);
    const float now = clock_now();
    if (staged_particles > 0)
        stage_particles();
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
