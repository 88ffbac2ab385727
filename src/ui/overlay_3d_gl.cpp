// The drawing of the 3D overlay: an eye-space pass of its own (view identity, 70 degree
// projection, far 128) whose depths sit in 0..0.05, in front of everything the world left
// in the depth buffer.
#include <GL/glew.h>
#include <cmath>
#include <cstring>

#include "core/clock.h"
#include "core/config.h"
#include "game/camera.h"
#include "game/player.h"
#include "net/join.h"
#include "net/map_download.h"
#include "core/matrix.h"
#include "render/model.h"
#include "render/player_render.h"
#include "render/world.h"
#include "world/map.h"
#include "ui/overlay_3d.h"

namespace {

constexpr float OVERLAY_FOV = 1.2217305f; // 70 degrees
constexpr float RAD_TO_DEG = 180 / 3.14159265f;

// Moves m by scale × (xpiv − xsiz / 2, zpiv − zsiz / 2, ypiv − ysiz / 2): with the draw's
// own pivot shift this puts the model's centre at m's origin.
void centre(mat4 m, const Kv6Model* model, float scale) {
    matrix_translate(m, scale * (model->xpiv - model->xsiz / 2.0f), scale * (model->zpiv - model->zsiz / 2.0f),
                     scale * (model->ypiv - model->ysiz / 2.0f));
}

void tool_belt(int team, float now) {
    OverlayBeltItem items[4];
    const int count = overlay_tool_belt(items);
    for (int i = 0; i < count; i++) {
        const OverlayBeltItem& item = items[i];
        matrix_identity(matrix_model);
        matrix_translate(matrix_model, -2.25f, item.held ? -2.0f : -1.5f, -6);
        matrix_translate(matrix_model, 1.5f * item.slot, 0, 0);
        matrix_rotate(matrix_model, now * 57.4f, 0, 1, 0);
        centre(matrix_model, item.model, 0.05f);
        if (item.held)
            matrix_scale(matrix_model, 1.5f, 1.5f, 1.5f);
        matrix_upload();
        kv6_render(item.model, team);
    }
}

// Both teams' figures, standing and turned towards the middle. The player renderer builds
// every part's model matrix from identity, so the figure's place goes into the view.
void team_figures() {
    const struct {
        float x;
        float turn; // radians about y
    } figures[2] = {{-1.4f, -1.1780972f}, {1.4f, -1.9634954f}};
    for (int team = 0; team < 2; team++) {
        Player figure;
        memset(&figure, 0, sizeof(figure));
        figure.alive = 1;
        figure.team = (int8_t)team;
        figure.orientation[0] = figure.orientation_smooth[0] = 1;
        matrix_identity(matrix_view);
        matrix_translate(matrix_view, figures[team].x, -2.0f, -3.0f);
        matrix_rotate(matrix_view, figures[team].turn * RAD_TO_DEG, 0, 1, 0);
        // Id 256 is no slot: neither the local player nor anyone followed or carrying.
        player_render(&figure, PLAYERS_MAX);
    }
    matrix_identity(matrix_view);
}

void weapon_choice(float now) {
    Kv6Model* guns[3] = {&model_semi, &model_smg, &model_shotgun};
    for (int i = 0; i < 3; i++) {
        matrix_identity(matrix_model);
        matrix_translate(matrix_model, -1.5f + 1.5f * i, -1.25f, -3.25f);
        matrix_rotate(matrix_model, now * 90, 0, 1, 0);
        centre(matrix_model, guns[i], guns[i]->scale);
        matrix_upload();
        kv6_render(guns[i], 255);
    }
}

void objective(int width, int height, float now) {
    OverlayObjective o;
    if (!overlay_objective(&o))
        return;
    matrix_identity(matrix_model);
    matrix_translate(matrix_model, 0, -(o.model->zsiz / 2.0f + o.model->zpiv) * o.model->scale, -10);
    matrix_rotate(matrix_model, now * 90, 0, 1, 0);
    matrix_upload();
    // The whole view shifted left and up puts the model in the upper-left part of the screen.
    glViewport((int)(-0.4f * width), (int)(0.2f * height), width, height);
    kv6_render(o.model, o.team);
    glViewport(0, 0, width, height);
}

} // namespace

bool overlay_3d_hidden = false;

void overlay_3d_render() {
    const int width = settings.xres, height = settings.yres;
    glDepthRange(0, 0.05);
    matrix_perspective(OVERLAY_FOV, height > 0 ? (float)width / (float)height : 1.0f, 0.1f, 128);
    matrix_upload_projection();
    matrix_identity(matrix_view);
    matrix_identity(matrix_model);
    // Not hidden with the HUD: the belt is also what stops aiming while a tool comes up.
    if (!map_download.loading && !overlay_3d_hidden && width > 0 && height > 0) {
        const float now = clock_now();
        const Player& local = players[local_player_id];
        // Lit as the ground the player stands on; the figures light themselves.
        world_light_at(map_cell(camera_x), map_cell(camera_y), map_cell(camera_z));
        tool_belt(local.team, now);
        if (selection_state == SELECTION_TEAM)
            team_figures();
        else if (selection_state == SELECTION_WEAPON)
            weapon_choice(now);
        else
            objective(width, height, now);
    }
    matrix_identity(matrix_model);
    glDepthRange(0, 1);
}
