#include "render/world.h"

#include <GL/glew.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "core/clock.h"
#include "core/log.h"
#include "game/camera.h"
#include "game/debris.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/physics.h"
#include "game/player.h"
#include "game/tool.h"
#include "game/tracer.h"
#include "game/weapon.h"
#include "world/block.h"
#include "world/chunk.h"
#include "core/config.h"
#include "game/game_state.h"
#include "world/map.h"
#include "net/map_download.h"
#include "core/matrix.h"
#include "render/model.h"
#include "world/tesselator.h"
#include "render/texture.h"

namespace {

// Shared by draw_particles and draw_block_damage; each clears it, fills it and draws it before
// returning, so their work must not overlap.
Tesselator dynamic_float; // particles, as little cubes; grenades
Tesselator dynamic_int16; // block damage overlays

// Chunk slots beyond each map edge that can lie within the view distance.
constexpr int CHUNK_REACH = (int)((WORLD_VIEW_DISTANCE + 15) / 16 + 1);

// A chunk chosen for this frame together with the copy of the wrapped map it appears in.
struct VisibleChunk {
    Chunk* chunk;
    // -1, 0 or 1: how many map widths of 512 blocks the mesh is shifted along each axis.
    int copy_x, copy_z;
    float distance; // squared, to the grid chunk's own centre
};

// Has one entry for each slot that chunk_draw_visible scans, so its count can't run past the end.
// Both must change together.
VisibleChunk visible[(2 * CHUNK_REACH + CHUNK_GRID) * (2 * CHUNK_REACH + CHUNK_GRID)];

int compare_distance(const void* a, const void* b) {
    // The integer part of the difference: near-equal distances keep no defined order.
    return (int)(static_cast<const VisibleChunk*>(a)->distance - static_cast<const VisibleChunk*>(b)->distance);
}

// (x, y, z) is the cube's lowest corner, not its centre.
void add_cube(Tesselator* t, float x, float y, float z, float edge) {
    for (int face = 0; face < 6; face++)
        tesselator_cube_face(t, face, x, y, z, edge);
}

// Casings of weapon 0, 1 and 2 by particle kind.
Kv6Model* casing_model(uint8_t kind) {
    // Null tells draw_particles that the particle has no model and may be a plain cube.
    switch (kind) {
    case WEAPON_RIFLE: return &model_semicasing;
    case WEAPON_SMG: return &model_smgcasing;
    case WEAPON_SHOTGUN: return &model_shotguncasing;
    default: return nullptr;
    }
}

// The eye and the unit right and up axes of the loaded view matrix (it maps the world to
// the eye, which looks along -z).
void view_axes(float eye[3], float right[3], float up[3]) {
    const float(*v)[4] = matrix_view;
    for (int a = 0; a < 3; a++) {
        eye[a] = -(v[a][0] * v[3][0] + v[a][1] * v[3][1] + v[a][2] * v[3][2]);
        right[a] = v[a][0];
        up[a] = v[a][1];
    }
}

// Debris particles as shrinking cubes, batched into one draw of one square each facing the
// camera, as large as the cube (a burst of thousands costs a software rasteriser about a
// third of what their cubes did); casings as their models, tipping over onto the ground
// within their first half second.
void draw_particles(const Particle* list, uint32_t count) {
    const float now = clock_now();
    const float reach = WORLD_VIEW_DISTANCE * WORLD_VIEW_DISTANCE;
    float eye[3], right[3], up[3];
    view_axes(eye, right, up);
    tesselator_clear(&dynamic_float);
    for (uint32_t i = 0; i < count; i++) {
        const Particle& p = list[i];
        float dx = p.pos[0] - camera_x, dz = p.pos[2] - camera_z;
        if (dx * dx + dz * dz > reach)
            continue;
        if (Kv6Model* casing = casing_model(p.kind)) {
            float f = 1 - (now - p.created) * 2;
            if (!(f > 0))
                f = 0;
            matrix_push(matrix_model);
            matrix_identity(matrix_model);
            matrix_translate(matrix_model, p.pos[0], p.pos[1], p.pos[2]);
            matrix_point_at(matrix_model, p.velocity[0], f * p.velocity[1], p.velocity[2]);
            matrix_rotate(matrix_model, 90, 0, 1, 0);
            matrix_upload();
            kv6_render(casing, 255);
            matrix_pop(matrix_model);
            continue;
        }
        if (p.kind != PARTICLE_PLAIN)
            continue;
        float s = (1 - (now - p.created) * 0.5f) * p.size * 0.5f;
        if (s <= 0)
            continue;
        tesselator_set_color(&dynamic_float, p.color | 0xFF000000u);
        tesselator_cube_billboard(&dynamic_float, p.pos, s, eye, right, up);
    }
    matrix_upload();
    tesselator_draw(&dynamic_float);
}

// Tracers as their weapon's streak model, turned along their flight.
void draw_tracers(const Tracer* list, uint32_t count) {
    static Kv6Model* const models[3] = {&model_semitracer, &model_smgtracer, &model_shotguntracer};
    for (uint32_t i = 0; i < count; i++) {
        const Tracer& t = list[i];
        if (t.weapon > WEAPON_SHOTGUN)
            continue;
        matrix_push(matrix_model);
        matrix_identity(matrix_model);
        matrix_translate(matrix_model, t.pos[0], t.pos[1], t.pos[2]);
        matrix_point_at(matrix_model, t.velocity[0], t.velocity[1], t.velocity[2]);
        matrix_rotate(matrix_model, 90, 0, 1, 0);
        matrix_upload();
        kv6_render(models[t.weapon], 255);
        matrix_pop(matrix_model);
    }
}

// Grenades as their model, spinning while they move.
void draw_grenades(const Grenade* list, uint32_t count) {
    const Kv6Model& g_model = model_grenade;
    const float now = clock_now();
    for (uint32_t i = 0; i < count; i++) {
        const Grenade& g = list[i];
        const float* v = g.velocity;
        matrix_push(matrix_model);
        matrix_identity(matrix_model);
        // Grenade heights are 63 - map z, a block below the blocks' own: lift the model
        // onto the surface it lies on.
        matrix_translate(matrix_model, g.pos[0], g.pos[1] + (2.0f * g_model.zsiz + g_model.zpiv) * g_model.scale,
                         g.pos[2]);
        bool moving = fabsf(v[0]) > 0.05f || fabsf(v[1]) > 0.05f || fabsf(v[2]) > 0.05f;
        // Falling straight down leaves no axis to spin about.
        if (moving && (v[0] != 0 || v[2] != 0))
            matrix_rotate(matrix_model, now * -720, -v[2], 0, v[0]);
        matrix_upload();
        world_light_at(map_cell(g.pos[0]), map_cell(g.pos[1]), map_cell(g.pos[2]));
        kv6_render(&model_grenade, 0);
        matrix_pop(matrix_model);
    }
}

// A game-mode object standing on map cell (x, y, z).
void draw_object(Kv6Model* model, int team, const float cell[3]) {
    // Rejects NaN and infinity before the position is turned into whole map cells and a matrix.
    if (!std::isfinite(cell[0]) || !std::isfinite(cell[1]) || !std::isfinite(cell[2]))
        return;
    // Map heights count downwards and the map's y is the renderer's z. The extra 1 puts the object
    // on top of its cell: map z 62 gives a height of 2.
    const float x = cell[0], y = 63 - cell[2] + 1, z = cell[1];
    matrix_push(matrix_model);
    matrix_identity(matrix_model);
    matrix_translate(matrix_model, x, y, z);
    world_light_at(map_cell(x), map_cell(y), map_cell(z));
    matrix_upload();
    kv6_render(model, team);
    matrix_pop(matrix_model);
}

// The intel cases lying about and the bases (flag mode), or the territories.
void draw_game_objects() {
    if (game_state.gamemode == GAMEMODE_CTF) {
        const CtfState& ctf = game_state.gamemode_data.ctf;
        // The record is packed: its floats are copied out, never pointed at.
        const CtfIntel intel[2] = {ctf.team_1_intel, ctf.team_2_intel};
        const uint8_t carried[2] = {CTF_INTEL_TEAM_1_CARRIED, CTF_INTEL_TEAM_2_CARRIED};
        for (int team = 0; team < 2; team++) {
            // A carried case has no place of its own on the ground, so its position is not used.
            if (ctf.intel_flags & carried[team])
                continue;
            float pos[3];
            memcpy(pos, intel[team].pos, sizeof(pos));
            draw_object(&model_intel, team, pos);
        }
        float bases[2][3];
        memcpy(bases[0], ctf.team_1_base, sizeof(bases[0]));
        memcpy(bases[1], ctf.team_2_base, sizeof(bases[1]));
        for (int team = 0; team < 2; team++) {
            // A base with both horizontal coordinates at or below zero is taken as not placed.
            if (bases[team][0] <= 0 && bases[team][1] <= 0)
                continue;
            draw_object(&model_cp, team, bases[team]);
        }
    } else if (game_state.gamemode == GAMEMODE_TC) {
        const TcState& tc = game_state.gamemode_data.tc;
        // Clamped to the array's size, so a larger count in the record can't lead past its end.
        int count = tc.territory_count < GAME_TERRITORIES_MAX ? tc.territory_count : GAME_TERRITORIES_MAX;
        for (int i = 0; i < count; i++) {
            Territory t;
            memcpy(&t, &tc.territories[i], sizeof(t));
            // Team numbers above 2 are drawn as 2.
            draw_object(&model_cp, t.team > 2 ? 2 : t.team, t.pos);
        }
    }
}

// The damage overlays in dynamic_float over their blocks' own faces only (depth equal).
void draw_damage_overlays() {
    matrix_identity(matrix_model);
    matrix_upload();
    glDepthFunc(GL_EQUAL);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    tesselator_draw(&dynamic_float);
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_BLEND);
}

// Darkens damaged blocks. Entries 10 s after their last hit, or whose block is gone, are
// dropped here.
void draw_block_damage() {
    if (!weapon_block_damage.buckets || weapon_block_damage.count == 0)
        return;
    const float now = clock_now();
    uint32_t stale[64];
    int stale_count = 0;
    tesselator_clear(&dynamic_float);
    ht_for_each(&weapon_block_damage, [&](uint32_t key, const BlockDamage& d) {
        int32_t x = (int32_t)(key >> 8 & 0xFFF), y = (int32_t)(key & 0xFF), z = (int32_t)(key >> 20);
        bool solid;
        {
            std::shared_lock<std::shared_mutex> lock(map_lock);
            solid = map_is_solid(&map_world, x, z, 63 - y);
        }
        if (now - d.hit_time > 10 || !solid) {
            if (stale_count < 64)
                stale[stale_count++] = key;
            return;
        }
        uint32_t alpha = (uint32_t)(d.damage * 1.9125f);
        tesselator_set_color(&dynamic_float, alpha << 24);
        add_cube(&dynamic_float, (float)x, (float)y, (float)z, 1);
    });
    for (int i = 0; i < stale_count; i++)
        ht_remove(&weapon_block_damage, stale[i]);
    draw_damage_overlays();
}

// The twelve edges of a unit cell.
void outline_cell(const int32_t c[3]) {
    // Corner offsets in pairs: four edges along x, four along y, four along z.
    static const int8_t edges[12][2][3] = {
        {{0, 0, 0}, {1, 0, 0}}, {{0, 1, 0}, {1, 1, 0}}, {{0, 0, 1}, {1, 0, 1}}, {{0, 1, 1}, {1, 1, 1}},
        {{0, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {1, 1, 0}}, {{0, 0, 1}, {0, 1, 1}}, {{1, 0, 1}, {1, 1, 1}},
        {{0, 0, 0}, {0, 0, 1}}, {{1, 0, 0}, {1, 0, 1}}, {{0, 1, 0}, {0, 1, 1}}, {{1, 1, 0}, {1, 1, 1}},
    };
    // Emits 24 vertices, two per edge, and so must run between glBegin(GL_LINES) and glEnd.
    for (const auto& edge : edges) {
        for (const auto& corner : edge)
            glVertex3s((GLshort)(c[0] + corner[0]), (GLshort)(c[1] + corner[1]), (GLshort)(c[2] + corner[2]));
    }
}

void draw_outlines(const int32_t (*cells)[3], int count, bool enough);

// A falling structure at its pivot and angles (degrees about x, then y), drawn depth first
// and then in colour, so that only its nearest surface is blended.
void draw_debris(const MeshBuffer& buffer, const float position[3], const float rotation[2]) {
    matrix_identity(matrix_model);
    matrix_translate(matrix_model, position[0], position[1], position[2]);
    matrix_rotate(matrix_model, rotation[0], 1, 0, 0);
    matrix_rotate(matrix_model, rotation[1], 0, 1, 0);
    matrix_upload();
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    mesh_buffer_draw(&buffer, VERTEX_FLOAT);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    mesh_buffer_draw(&buffer, VERTEX_FLOAT);
}

} // namespace

void world_render_build_target() {
    const Player* p = nullptr;
    bool local = false;
    if (camera_mode == CAMERA_FIRST_PERSON) {
        p = &players[local_player_id];
        local = true;
    } else if ((camera_mode == CAMERA_SPECTATOR || camera_mode == CAMERA_FOLLOW) && camera_follow_eyes) {
        p = &players[camera_follow_id & (PLAYERS_MAX - 1)];
    }
    if (!p || p->held_tool != TOOL_BLOCK || (p->input_keys & PLAYER_KEY_SPRINT))
        return;

    static int32_t cells[BLOCK_LINE_MAX][3];
    int count = 0;
    bool enough = false;
    if (local && tool_input.line_armed && tool_input.secondary) {
        count = tool_line_preview(cells, BLOCK_LINE_MAX);
        enough = local_player.blocks >= count;
    } else {
        MapRayCell ray;
        float o[3] = {camera_x, camera_y, camera_z}, d[3];
        if (local)
            camera_direction(camera_yaw, camera_pitch, d);
        else
            for (int a = 0; a < 3; a++)
                d[a] = p->orientation[a];
        if (map_ray(MAP_RAY_EMPTY, o, d, &ray) && ray.cell[1] > 1) {
            float dx = ray.cell[0] - camera_x, dy = ray.cell[1] - camera_y, dz = ray.cell[2] - camera_z;
            if (dx * dx + dy * dy + dz * dz < TOOL_BLOCK_REACH_SQUARED) {
                for (int a = 0; a < 3; a++)
                    cells[0][a] = ray.cell[a];
                count = 1;
            }
        }
    }
    if (count > 0)
        draw_outlines(cells, count, enough);
}

namespace {

// Plain lines in their own colour, over everything: white with enough blocks, else red.
void draw_outlines(const int32_t (*cells)[3], int count, bool enough) {
    matrix_upload();
    glPushAttrib(GL_ENABLE_BIT);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_FOG);
    if (enough)
        glColor3f(1, 1, 1);
    else
        glColor3f(1, 0, 0);
    glLineWidth(1);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glBegin(GL_LINES);
    for (int i = 0; i < count; i++)
        outline_cell(cells[i]);
    glEnd();
    glPopAttrib();
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
}

// A software rasteriser (llvmpipe) compiles the shaders of each combination of drawing
// state at its first draw, on the calling thread: the first collapse seen, shot fired or
// block hit would hold its frame 50 ms. The world pass therefore draws one of each thing
// it draws, in the same state as the real ones but behind the camera, where all of it is
// clipped and no pixel changes: on the first frame of the world, and again after the
// settings that change that state or the models.
struct WarmUp {
    bool world_due;  // this frame's world pass draws the samples
    bool done;
    int key;         // the settings they were drawn under
    MeshBuffer cube; // a falling structure of one block
    float at[3];     // behind the camera
    std::chrono::steady_clock::time_point started;
};
WarmUp warm_up;

int warm_up_key() {
    return (settings.smooth_fog ? 1 : 0) | (settings.ambient_occlusion ? 2 : 0) | (settings.voxlap_models ? 4 : 0) |
           (settings.force_displaylist ? 8 : 0) | (settings.greedy_meshing ? 16 : 0) | settings.multisamples << 5;
}

Kv6Model* const warm_up_models[] = {&model_semicasing, &model_smgcasing, &model_shotguncasing, &model_semitracer,
                                    &model_smgtracer, &model_shotguntracer, &model_grenade, &model_intel,
                                    &model_cp};

// Saving the settings unbuilds every model: a model not built is built at its first draw.
bool warm_up_due() {
    if (world_warm_up != WORLD_WARM_UP_AS_NEEDED)
        return world_warm_up == WORLD_WARM_UP_EVERY_FRAME;
    if (!warm_up.done || warm_up.key != warm_up_key())
        return true;
    for (const Kv6Model* m : warm_up_models)
        if (!m->built && m->voxel_count > 0)
            return true;
    return false;
}

// 16 blocks behind the eye.
void warm_up_place() {
    float eye[3], right[3], up[3];
    view_axes(eye, right, up);
    for (int a = 0; a < 3; a++)
        warm_up.at[a] = eye[a] + 16 * matrix_view[a][2];
}

// The samples of the world pass proper, in its order; twice, since a model is built by its
// first draw and drawn only from the next.
void warm_up_world() {
    warm_up.started = std::chrono::steady_clock::now();
    warm_up_place();
    const float* at = warm_up.at;
    const float now = clock_now();
    Particle samples[4] = {};
    for (int i = 0; i < 4; i++) {
        memcpy(samples[i].pos, at, sizeof(samples[i].pos));
        samples[i].velocity[0] = 1;
        samples[i].kind = i < 3 ? (uint8_t)i : PARTICLE_PLAIN;
        samples[i].size = 0.25f;
        samples[i].created = now;
        samples[i].color = 0x808080;
    }
    Tracer shots[3] = {};
    for (int i = 0; i < 3; i++) {
        memcpy(shots[i].pos, at, sizeof(shots[i].pos));
        shots[i].velocity[0] = 1;
        shots[i].weapon = (uint8_t)i;
        shots[i].created = now;
    }
    Grenade grenade = {};
    memcpy(grenade.pos, at, sizeof(grenade.pos));
    grenade.velocity[0] = 1;
    grenade.created = now;
    int32_t cell[1][3] = {{map_cell(at[0]), map_cell(at[1]), map_cell(at[2])}};
    for (int pass = 0; pass < 2; pass++) {
        draw_particles(samples, 4);
        draw_tracers(shots, 3);
        draw_grenades(&grenade, 1);
        tesselator_clear(&dynamic_float);
        tesselator_set_color(&dynamic_float, 0x80000000u);
        add_cube(&dynamic_float, (float)cell[0][0], (float)cell[0][1], (float)cell[0][2], 1);
        draw_damage_overlays();
        const float object[3] = {at[0], at[2], 63 - at[1] + 1};
        draw_object(&model_intel, 0, object);
        draw_object(&model_cp, 0, object);
    }
    draw_outlines(cell, 1, true);
}

// The falling structure's sample, with the blending of the real ones on.
void warm_up_debris() {
    if (!warm_up.cube.list && !warm_up.cube.buffer) {
        Tesselator cube;
        tesselator_create(&cube, VERTEX_FLOAT, 0);
        tesselator_set_color(&cube, 0xFF808080u);
        add_cube(&cube, -0.5f, -0.5f, -0.5f, 1);
        mesh_buffer_create(&warm_up.cube, false, true);
        mesh_buffer_upload_tesselator(&warm_up.cube, &cube);
        tesselator_free(&cube);
    }
    const float rotation[2] = {30, 30};
    matrix_push(matrix_model);
    draw_debris(warm_up.cube, warm_up.at, rotation);
    matrix_pop(matrix_model);
    warm_up.world_due = false;
    if (world_warm_up == WORLD_WARM_UP_AS_NEEDED) {
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - warm_up.started;
        log_info("Drew one of each effect out of sight for the driver's shaders in %.1f ms", took.count());
    }
    warm_up.done = true;
    warm_up.key = warm_up_key();
}

} // namespace

WorldWarmUp world_warm_up = WORLD_WARM_UP_AS_NEEDED;

// Must run before the first particle or damage batch is filled. The debris hook receives the
// function that destroys the buffers world_render_debris creates.
void world_init() {
    tesselator_create(&dynamic_float, VERTEX_FLOAT, 0);
    tesselator_create(&dynamic_int16, VERTEX_INT16, 0);
    debris_buffer_release = mesh_buffer_destroy;
}

// Outside map loading this must equal the fog colour: chunk_draw_visible leaves out fully fogged
// chunks on the assumption that the background looks the same.
void world_clear_color(float out[4]) {
    if (map_download.loading) {
        out[0] = out[1] = out[2] = 0;
    } else {
        out[0] = fog_color[0];
        out[1] = fog_color[1];
        out[2] = fog_color[2];
    }
    out[3] = 1;
}

// Sets up one of two fogs, by lighting or by a second texture unit. OpenGL transforms light
// positions and eye planes with the matrix loaded at the time of the call, so the view must be in
// place already.
void world_pass_begin() {
    kv6_world_pass = true;
    // A directional light fixed in world space: the view matrix is loaded, model identity.
    const float light_position[4] = {0, -1, 1, 0};
    glLightfv(GL_LIGHT0, GL_POSITION, light_position);

    const float fog[4] = {fog_color[0], fog_color[1], fog_color[2], 1};
    // world_pass_end tests the same setting to choose what to undo, so it must not change between
    // the two calls.
    if (settings.smooth_fog) {
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT1);
        glEnable(GL_COLOR_MATERIAL);
        glColorMaterial(GL_FRONT, GL_DIFFUSE);
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, fog);
        // The spot hangs four view distances up, right above the camera. With the cutoff of about
        // 14.63 degrees its cone is roughly 1.04 view distances wide in radius at height 0.
        const float spot_position[4] = {camera_x, WORLD_VIEW_DISTANCE * 64 * 0.0625f, camera_z, 1};
        const float spot_direction[3] = {0, -1, 0};
        const float white[4] = {1, 1, 1, 1};
        // Negative on purpose: the spot's falloff scales it together with the white diffuse light,
        // so near the axis it cancels the fog-coloured global ambient, and towards the rim that
        // ambient takes over.
        const float ambient[4] = {-fog_color[0], -fog_color[1], -fog_color[2], 1};
        glLightfv(GL_LIGHT1, GL_POSITION, spot_position);
        glLightfv(GL_LIGHT1, GL_SPOT_DIRECTION, spot_direction);
        glLightfv(GL_LIGHT1, GL_DIFFUSE, white);
        glLightfv(GL_LIGHT1, GL_AMBIENT, ambient);
        glLightf(GL_LIGHT1, GL_SPOT_CUTOFF, 14.6304455f);
        glLightf(GL_LIGHT1, GL_SPOT_EXPONENT, 128);
        // Vertices without a normal of their own use this one, which points up towards the spot.
        glNormal3f(0, 1, 0);
        return;
    }

    // Texture unit 1 blends every fragment towards the fog colour by its horizontal
    // distance from the camera, fully at the view distance.
    const float d2 = 2 * WORLD_VIEW_DISTANCE;
    glActiveTexture(GL_TEXTURE1);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, fog_texture.id);
    // upload sets GL_REPEAT, which would start the gradient again beyond the view distance;
    // clamping holds the edge value there.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // In this mode a texel of 0 keeps the fragment's colour and a texel of 1 replaces it with the
    // environment colour, here the fog.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_BLEND);
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, fog);
    // Gives 0.5 at the camera, 1 one view distance further along x and 0 one behind it. As the
    // plane is fixed in world space, it also holds for models drawn with their own matrix.
    const float plane_t[4] = {1 / d2, 0, 0, 0.5f - camera_x / d2};
    const float plane_s[4] = {0, 0, 1 / d2, 0.5f - camera_z / d2};
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
    glTexGenfv(GL_T, GL_EYE_PLANE, plane_t);
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
    glTexGenfv(GL_S, GL_EYE_PLANE, plane_s);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
    // Other code binds its textures without choosing a unit, so unit 0 has to be active again.
    glActiveTexture(GL_TEXTURE0);
}

// Collects the slots in reach and in the frustum, sorts them by distance and draws the face groups
// turned to the camera. Returns the number of chunks drawn, which can be smaller than the number
// collected.
int chunk_draw_visible() {
    const int n = CHUNK_REACH;
    // The texture fog is complete at the view distance (a block more covers its filtering):
    // a chunk wholly beyond it would draw only the fog colour over the same clear colour.
    // The smooth fog never quite completes, so it keeps the wider reach.
    const bool fog_complete = !settings.smooth_fog;
    // Measured to chunk centres, so the view distance is widened by about the diagonal of a 16 ×
    // 16 chunk to keep those that only partly reach in.
    const float reach = (WORLD_VIEW_DISTANCE + 22.624f) * (WORLD_VIEW_DISTANCE + 22.624f);
    int count = 0;
    // Slots outside 0 to CHUNK_GRID - 1 are copies of the wrapped map beyond its edges.
    for (int j = -n; j < CHUNK_GRID + n; j++) {
        for (int i = -n; i < CHUNK_GRID + n; i++) {
            if (fog_complete) {
                if (!chunk_slot_within(i, j, camera_x, camera_z, WORLD_VIEW_DISTANCE + 1))
                    continue;
            } else {
                float cx = (i + 0.5f) * 16, cz = (j + 0.5f) * 16;
                float dx = camera_x - cx, dz = camera_z - cz;
                if (dx * dx + dz * dz > reach)
                    continue;
            }
            // % keeps the sign in C++, hence the addition and second modulo: with a grid of 32,
            // slot -1 becomes 31 and slot 32 becomes 0.
            Chunk* chunk = &chunk_grid[(j % CHUNK_GRID + CHUNK_GRID) % CHUNK_GRID][(i % CHUNK_GRID + CHUNK_GRID) % CHUNK_GRID];
            // Uses the slot's position, not the chunk's, so that a copy is tested where it will
            // appear.
            if (!frustum_box_visible(16.0f * i, 16.0f * i + 16, -8, (float)chunk->top_height, 16.0f * j, 16.0f * j + 16))
                continue;
            float ox = camera_x - (16.0f * chunk->chunk_x + 8), oz = camera_z - (16.0f * chunk->chunk_y + 8);
            visible[count++] = {chunk, i < 0 ? -1 : (i >= CHUNK_GRID ? 1 : 0), j < 0 ? -1 : (j >= CHUNK_GRID ? 1 : 0),
                                ox * ox + oz * oz};
        }
    }
    // Near chunks first, so the depth test can discard hidden fragments of the farther ones before
    // they are shaded.
    qsort(visible, (size_t)count, sizeof(VisibleChunk), compare_distance);
    int drawn = 0;
    int32_t unflushed = 0; // vertices drawn since the last flush
    // The copy whose offset the driver's model-view matrix holds: each load of it costs the
    // driver a state change, and most chunks drawn are no copies.
    int loaded_x = 2, loaded_z = 2;
    for (int k = 0; k < count; k++) {
        const VisibleChunk& v = visible[k];
        // Its slot is in view but there is no mesh to draw yet.
        if (!v.chunk->created)
            continue;
        // Only the face groups that can face the camera, which sits at camera - copy
        // offset relative to the mesh; neighbouring groups join into one range.
        const float copy_x = v.copy_x * 512.0f, copy_z = v.copy_z * 512.0f;
        const ChunkFaceGroups& g = v.chunk->groups;
        // The camera is moved the opposite way to the copy: at x 10 with copy_x -1 it stands at
        // 522 relative to the mesh.
        const uint32_t facing = chunk_groups_facing(&g, camera_x - copy_x, camera_y, camera_z - copy_z);
        int32_t first[6], vertices[6];
        const int ranges = chunk_group_ranges(&g, facing, first, vertices);
        if (ranges == 0)
            continue;
        // Checked before the chunk is added, so a batch may exceed the limit by one chunk's
        // vertices.
        if (unflushed >= WORLD_FLUSH_VERTICES) {
            world_flush();
            unflushed = 0;
        }
        for (int r = 0; r < ranges; r++)
            unflushed += vertices[r];
        // The starting value 2 matches no copy, so the first chunk drawn always loads its matrix.
        if (v.copy_x != loaded_x || v.copy_z != loaded_z) {
            matrix_push(matrix_model);
            matrix_translate(matrix_model, copy_x, 0, copy_z);
            matrix_upload();
            // Restores matrix_model only; the driver keeps the shifted matrix for the next chunks
            // of this copy. Whatever is drawn after the loop must upload its own.
            matrix_pop(matrix_model);
            loaded_x = v.copy_x;
            loaded_z = v.copy_z;
        }
        mesh_buffer_draw_ranges(&v.chunk->mesh, VERTEX_INT16, first, vertices, ranges);
        drawn++;
    }
    return drawn;
}

void world_render() {
    glShadeModel(settings.ambient_occlusion ? GL_SMOOTH : GL_FLAT);
    matrix_upload();
    chunk_draw_visible();
    // The terrain fills while the things in the world and the players are binned.
    world_flush();

    if (settings.smooth_fog) {
        const float fog[4] = {fog_color[0], fog_color[1], fog_color[2], 1};
        glFogi(GL_FOG_MODE, GL_EXP2);
        glFogf(GL_FOG_DENSITY, 0.015f);
        glFogfv(GL_FOG_COLOR, fog);
        glEnable(GL_FOG);
    }

    glShadeModel(GL_FLAT);
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
    glLightfv(GL_LIGHT0, GL_AMBIENT, grey);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, grey);
    {
        std::lock_guard<std::mutex> guard(particles.mutex);
        draw_particles(particles.data, particles.count);
    }
    {
        std::lock_guard<std::mutex> guard(tracers.mutex);
        draw_tracers(tracers.data, tracers.count);
    }
    {
        std::lock_guard<std::mutex> guard(grenades.mutex);
        draw_grenades(grenades.data, grenades.count);
    }
    draw_block_damage();
    draw_game_objects();
    warm_up.world_due = warm_up_due();
    if (warm_up.world_due)
        warm_up_world();
}

void world_render_debris() {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    {
        std::lock_guard<std::mutex> guard(falling_debris.mutex);
        matrix_push(matrix_model);
        for (uint32_t i = 0; i < falling_debris.count; i++) {
            FallingDebris& d = falling_debris.data[i];
            if (!d.buffer_created) {
                mesh_buffer_create(&d.buffer, false, true);
                mesh_buffer_upload_tesselator(&d.buffer, &d.mesh);
                tesselator_free(&d.mesh);
                d.buffer_created = 1;
            }
            draw_debris(d.buffer, d.position, d.rotation);
        }
        matrix_pop(matrix_model);
    }
    if (warm_up.world_due)
        warm_up_debris();
    glDisable(GL_BLEND);
}

// Hands the queued commands to the GPU without waiting for them to finish.
void world_flush() {
    glFlush();
}

// Takes renderer cells, height upwards, and sets light 0 from the sunlight there. Positions
// failing the range test get the full 0.5.
void world_light_at(int x, int y, int z) {
    float s = 0.5f;
    if (y >= 0 && y <= 63 && x >= 0 && z >= 0) {
        std::shared_lock<std::shared_mutex> lock(map_lock);
        // Heights above the map's top come out as negative map z; they count as open and are
        // answered before the map is read.
        int level = chunk_sunlight(x, z, 63 - y, [](int sx, int sy, int sz) {
            return sz >= 0 && map_is_solid(&map_world, sx, sy, sz);
        });
        // Full sunlight, 127, gives 0.5 and level 64 about 0.25.
        s = level / 127.0f * 0.5f;
    }
    const float light[4] = {s, s, s, 1};
    glLightfv(GL_LIGHT0, GL_AMBIENT, light);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, light);
}

// Counterpart of world_pass_begin; call it with the same fog setting and after everything that
// should be fogged.
void world_pass_end() {
    kv6_world_pass = false;
    // Declared outside the block so that the map lock is released before any drawing.
    bool inside;
    {
        std::shared_lock<std::shared_mutex> lock(map_lock);
        inside = map_is_solid(&map_world, map_cell(camera_x), map_cell(camera_z), 63 - map_cell(camera_y));
    }
    // A camera inside a block sees only the clear colour.
    if (inside)
        glClear(GL_COLOR_BUFFER_BIT);

    if (settings.smooth_fog) {
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHT1);
        glDisable(GL_LIGHTING);
        // OpenGL's default global ambient, in place of the fog colour set for the pass.
        const float ambient[4] = {0.2f, 0.2f, 0.2f, 1};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
        glDisable(GL_FOG);
    } else {
        glActiveTexture(GL_TEXTURE1);
        glDisable(GL_TEXTURE_GEN_S);
        glDisable(GL_TEXTURE_GEN_T);
        glBindTexture(GL_TEXTURE_2D, 0);
        // Back to OpenGL's default mode, so a later user of unit 1 doesn't blend towards the fog
        // colour.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glDisable(GL_TEXTURE_2D);
        glActiveTexture(GL_TEXTURE0);
    }
}
