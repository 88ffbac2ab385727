#include "render/player_render.h"

#include <GL/glew.h>
#include <cfloat>
#include <cmath>

#include "core/clock.h"
#include "game/camera.h"
#include "game/game_state.h"
#include "game/hit.h"
#include "game/physics.h"
#include "game/player.h"
#include "game/player_pose.h"
#include "game/weapon.h"
#include "core/matrix.h"
#include "render/model.h"
#include "render/world.h"
#include "world/map.h"

CameraTarget camera_target = {-1, 0, FLT_MAX};
void (*player_name_text)(const char* name) = nullptr;

namespace {

// The held gun's kick in the first-person view: offset along the gun's Z at the shot,
// back to rest within the weapon's interval.
struct GunKick {
    float interval; // seconds
    float kick;     // world units
};
constexpr GunKick GUN_KICKS[3] = {
    {0.5f, 0.3f},   // rifle
    {0.1f, 0.125f}, // SMG
    {1.0f, 0.75f},  // shotgun
};

constexpr float RAISE_TIME = 0.5f; // seconds an item takes to come up

float fract(float v) {
    return v - floorf(v);
}

// -1 .. 1 and back over one unit of phi.
float triangle(float phi) {
    return phi < 0.5f ? 4 * phi - 1 : 3 - 4 * phi;
}

// Draws a model under a part's pose: push, the pose as the model matrix, upload, pop.
void draw_posed(mat4 pose, Kv6Model* model, int team) {
    matrix_push(matrix_model);
    glm_mat4_copy(pose, matrix_model);
    matrix_upload();
    kv6_render(model, team);
    matrix_pop(matrix_model);
}

void name_tag(const Player* p) {
    const float h = player_crouching(p) ? 1.05f : 1.1f;
    matrix_push(matrix_model);
    matrix_identity(matrix_model);
    matrix_translate(matrix_model, p->pos[0], p->eye_pos[1] + h + 1.25f, p->pos[2]);
    // The angles are turned into degrees with 3.1415, as the tags have always been drawn.
    matrix_rotate(matrix_model, camera_yaw / 3.1415f * 180 + 180, 0, 1, 0);
    matrix_rotate(matrix_model, -camera_pitch / 3.1415f * 180 + 90, 1, 0, 0);
    matrix_scale(matrix_model, 0.010869565f, 0.010869565f, 0.010869565f);
    matrix_upload();
    const TeamInfo& team = p->team == TEAM_1 ? game_state.team_1 : game_state.team_2;
    glColor3ub(team.color[0], team.color[1], team.color[2]);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.5f);
    glDisable(GL_DEPTH_TEST);
    if (player_name_text)
        player_name_text(p->name);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_ALPHA_TEST);
    matrix_pop(matrix_model);
}

void corpse(const Player* p) {
    float d[3];
    player_pose_facing(p, d);
    matrix_push(matrix_model);
    matrix_identity(matrix_model);
    matrix_translate(matrix_model, p->pos[0], p->pos[1] + 0.25f, p->pos[2]);
    player_pose_turn(matrix_model, d[0], 0, d[2]);
    // Lying in water: the body bobs on the surface.
    if (p->velocity[1] < 0.05f && p->pos[1] < 1.5f) {
        float t = clock_now();
        matrix_translate(matrix_model, 0, (sinf(1.5f * t) - 1) * 0.15f, 0);
        matrix_rotate(matrix_model, sinf(1.5f * t) * 5, 1, 0, 0);
    }
    matrix_upload();
    kv6_render(&model_playerdead, p->team);
    matrix_pop(matrix_model);
}

// The intel on the back of a carrier, under the torso's pose.
void carried_intel(const Player* p, int id, float h, const Kv6Model* torso) {
    if (game_state.gamemode != GAMEMODE_CTF)
        return;
    const CtfState& ctf = game_state.gamemode_data.ctf;
    int intel_team = -1;
    if ((ctf.intel_flags & CTF_INTEL_TEAM_1_CARRIED) && ctf.team_1_intel.carrier == id)
        intel_team = 0;
    else if ((ctf.intel_flags & CTF_INTEL_TEAM_2_CARRIED) && ctf.team_2_intel.carrier == id)
        intel_team = 1;
    if (intel_team < 0)
        return;
    const Kv6Model& t = *torso;
    const Kv6Model& i = model_intel;
    const bool crouch = player_crouching(p);
    const float k = crouch ? 0.125f : 0.25f;
    mat4 m;
    player_pose_torso(m, p, h);
    // Models face +Z, so the back is towards -Z: the case's front then lies flush on the
    // torso's back at -ypiv.
    matrix_translate(m, (t.xsiz - i.xsiz) * 0.5f * t.scale, -(i.zsiz * k + t.zpiv - t.zsiz * 0.5f) * t.scale,
                     -(t.ypiv + i.ypiv) * t.scale);
    float s = i.scale > 0 ? t.scale / i.scale : 1;
    matrix_scale(m, s, s, s);
    if (crouch)
        matrix_rotate(m, -45, 1, 0, 0);
    draw_posed(m, &model_intel, intel_team);
}

// The first-person offsets of the held item: the gun's kick, the spade's dig push and the
// grenade drawn back while the pin is out. Only the local player's own view has them.
void held_offsets(const Player* p, float now, float* ox, float* oy, float* oz) {
    *ox = *oy = *oz = 0;
    if (p != &players[local_player_id] || camera_mode != CAMERA_FIRST_PERSON || now - p->item_raise_time < RAISE_TIME)
        return;
    switch (p->held_tool) {
    case TOOL_GUN: {
        if (p->weapon > WEAPON_SHOTGUN || local_player.ammo_clip == 0)
            break;
        const GunKick& g = GUN_KICKS[p->weapon];
        float e = now - weapon_local.last_shot;
        if (e >= 0 && e < g.interval)
            *oz = -g.kick * (g.interval - e) / g.interval;
        break;
    }
    case TOOL_SPADE: {
        if (p->spade_action != 2)
            break;
        float e = now - p->spade_time;
        if (e > 0.4f && e <= 0.7f)
            *oz = 0.8f * (e - 0.4f) / 0.3f;
        else if (e > 0.7f && e <= 1)
            *oz = 0.8f * (0.3f - (e - 0.7f)) / 0.3f;
        break;
    }
    case TOOL_GRENADE:
        if (p->weapon_input & 1) {
            *oy = 1.3f * (now - p->primary_time);
            *ox = -*oy;
        }
        break;
    default: break;
    }
}

Kv6Model* held_model(Player* p, bool first_person) {
    switch (p->held_tool) {
    case TOOL_SPADE: return &model_spade;
    case TOOL_BLOCK:
        for (int c = 0; c < 3; c++)
            model_block.tint[c] = p->color[c] / 255.0f;
        return &model_block;
    case TOOL_GUN:
        // Aiming down the sight shows no gun of one's own.
        if (first_person && (p->weapon_input & 2))
            return nullptr;
        switch (p->weapon) {
        case WEAPON_RIFLE: return &model_semi;
        case WEAPON_SMG: return &model_smg;
        case WEAPON_SHOTGUN: return &model_shotgun;
        default: return nullptr;
        }
    case TOOL_GRENADE: return &model_grenade;
    default: return nullptr;
    }
}

// Arms and the held item, and the muzzle written back into the player.
void arms_and_item(Player* p, int id, float h, bool first_person) {
    const float now = clock_now();
    const bool crouch = player_crouching(p);
    float d[3];
    player_pose_facing(p, d);
    mat4 m;
    if (first_person) {
        matrix_identity(m);
        matrix_translate(m, p->eye_pos[0], p->eye_pos[1] + h, p->eye_pos[2]);
        player_pose_turn(m, d[0], d[1], d[2]);
        matrix_translate(m, 0, -0.2f, -0.2f);
        if (p->alive) {
            float speed = sqrtf(p->velocity[0] * p->velocity[0] + p->velocity[2] * p->velocity[2]);
            float bob = 4 * speed * triangle(fract(now)) * 0.1f;
            float ox, oy, oz;
            held_offsets(p, now, &ox, &oy, &oz);
            matrix_translate(m, ox, oy, oz + bob);
        }
        if (player_sprinting(p) && !crouch)
            matrix_rotate(m, 45, 1, 0, 0);
        float raised = now - p->item_raise_time;
        if (raised < RAISE_TIME)
            matrix_rotate(m, 45 - raised * 90, 1, 0, 0);
        if (p->held_tool == TOOL_SPADE) {
            float a, b;
            tool_swing_angles(p, now, &a, &b);
            matrix_rotate(m, a, 1, 0, 0);
            matrix_rotate(m, b, 0, 1, 0);
        }
    } else {
        // Lowered body offset, facing, sprint tilt and spade swing, as the hit test has them.
        player_pose_arms(m, p, h, now);
    }

    // No arms of one's own in one's own view.
    if (!first_person)
        draw_posed(m, &model_playerarms, p->team);

    matrix_translate(m, -0.34f, 0, 1);
    if (first_person && p->held_tool == TOOL_SPADE && now - p->item_raise_time >= RAISE_TIME) {
        float a, b;
        tool_swing_angles(p, now, &a, &b);
        const float lift = (model_spade.zpiv - model_spade.zsiz) * 0.05f;
        matrix_translate(m, 0, lift, 0);
        matrix_rotate(m, a, 1, 0, 0);
        matrix_rotate(m, b, 0, 1, 0);
        matrix_translate(m, 0, -lift, 0);
    }
    if (Kv6Model* item = held_model(p, first_person))
        draw_posed(m, item, p->team);

    vec4 a = {0.1f, 0, -0.3f, 1}, b = {1.1f, 0, -0.3f, 1}, p1, p2;
    matrix_transform_point(m, a, p1);
    matrix_transform_point(m, b, p2);
    if (p1[3] != 0 && p2[3] != 0) {
        for (int c = 0; c < 3; c++) {
            p->gun_pos[c] = p1[c] / p1[3];
            p->gun_dir[c] = p1[c] / p1[3] - p2[c] / p2[3];
        }
    }
}

} // namespace

bool player_first_person(int id) {
    if (id == local_player_id && camera_mode == CAMERA_FIRST_PERSON)
        return true;
    return (camera_mode == CAMERA_SPECTATOR || camera_mode == CAMERA_FOLLOW) && camera_follow_eyes &&
           id == camera_follow_id;
}

void player_render(Player* p, int id) {
    world_light_at(map_cell(p->pos[0]), map_cell(p->pos[1]), map_cell(p->pos[2]));

    if (camera_mode == CAMERA_SPECTATOR && !camera_follow_eyes && (p->team == TEAM_1 || p->team == TEAM_2)) {
        // The tag's text needs the texture stage the models hold during a batch.
        kv6_release_state();
        name_tag(p);
    }

    if (!p->alive) {
        if (id == local_player_id && camera_mode == CAMERA_DEATH_FALL)
            return;
        corpse(p);
        return;
    }

    const bool first_person = player_first_person(id);
    const float h = player_body_height(p, id == local_player_id);
    if (!first_person) {
        const bool crouch = player_crouching(p);
        Kv6Model* torso = crouch ? &model_playertorsoc : &model_playertorso;
        Kv6Model* leg = crouch ? &model_playerlegc : &model_playerleg;
        mat4 m;
        player_pose_head(m, p, h, model_playerhead.scale, model_playerhead.zpiv);
        draw_posed(m, &model_playerhead, p->team);
        player_pose_torso(m, p, h);
        draw_posed(m, torso, p->team);
        carried_intel(p, id, h, torso);
        for (int i = 0; i < 2; i++) {
            player_pose_leg(m, p, h, i, torso->xsiz, torso->zsiz, leg->xsiz, clock_now());
            draw_posed(m, leg, p->team);
        }
    }
    arms_and_item(p, id, h, first_person);
}

void players_render() {
    camera_target.player = -1;
    camera_target.part = 0;
    camera_target.distance = FLT_MAX;

    float aim[3];
    camera_direction(camera_yaw, camera_pitch, aim);
    const float eye[3] = {camera_x, camera_y, camera_z};
    const float reach = WORLD_VIEW_DISTANCE + 2;
    // Where the view matrix puts the eye, whatever the camera mode.
    mat4 view_inverse;
    glm_mat4_inv(matrix_view, view_inverse);
    const float view_eye[3] = {view_inverse[3][0], view_inverse[3][1], view_inverse[3][2]};
    kv6_cull_eye = view_eye;
    kv6_batch_begin();
    for (int id = 0; id < PLAYERS_MAX; id++) {
        Player* p = &players[id];
        if (!p->connected || (p->team != TEAM_1 && p->team != TEAM_2) || id == local_player_id)
            continue;
        const float* pos = p->pos;
        if (!frustum_box_visible(pos[0] - 1, pos[0] + 1, pos[1] - 1, pos[1] + 2, pos[2] - 1, pos[2] + 1))
            continue;
        float dx = pos[0] - camera_x, dz = pos[2] - camera_z;
        if (dx * dx + dz * dz > reach * reach)
            continue;
        player_render(p, id);
        if (!p->alive)
            continue;

        PlayerHits hits;
        player_hit_test(p, eye, aim, clock_now(), &hits);
        static const int PART_CODES[PLAYER_HIT_PARTS] = {HIT_PART_HEAD, HIT_PART_TORSO, HIT_PART_LEGS,
                                                         HIT_PART_LEGS, HIT_PART_ARMS};
        int nearest = -1;
        for (int part = 0; part < PLAYER_HIT_PARTS; part++) {
            if (hits.hit[part] && (nearest < 0 || hits.distance[part] < hits.distance[nearest]))
                nearest = part;
        }
        if (nearest >= 0 && hits.distance[nearest] < camera_target.distance) {
            camera_target.player = id;
            camera_target.part = PART_CODES[nearest];
            camera_target.distance = hits.distance[nearest];
        }
    }
    kv6_batch_end();
    kv6_cull_eye = nullptr;
}

void player_render_local() {
    Player* p = &players[local_player_id];
    if (camera_mode != CAMERA_FIRST_PERSON) {
        player_render(p, local_player_id);
        return;
    }
    // The view model is drawn in front of the world, a little below the view's centre.
    glDepthRange(0, 0.05);
    matrix_push(matrix_projection);
    matrix_translate(matrix_projection, 0, -0.25f, 0);
    matrix_upload_projection();
    const float eye_y = p->eye_pos[1];
    p->eye_pos[1] = view_eye_height;
    player_render(p, local_player_id);
    p->eye_pos[1] = eye_y;
    matrix_pop(matrix_projection);
    matrix_upload_projection();
    glDepthRange(0, 1);
}
