#include "game/camera.h"

#include <cmath>

#include "core/config.h"
#include "render/matrix.h"

int camera_mode = CAMERA_SPECTATOR;
float camera_x = 256, camera_y = 60, camera_z = 256;
float camera_yaw = 2.04f;
float camera_pitch = 1.79f;
float camera_velocity[3];
int camera_follow_id = 0;
bool camera_follow_eyes = false;
float camera_distance = 0;
bool camera_pinned = false;

void camera_direction(float yaw, float pitch, float out[3]) {
    out[0] = sinf(yaw) * sinf(pitch);
    out[1] = cosf(pitch);
    out[2] = cosf(yaw) * sinf(pitch);
}

void camera_update(float step) {
    (void)step;
    if (camera_pinned)
        return;
    if (camera_mode == CAMERA_OVERVIEW) {
        camera_x = 256;
        camera_y = 79;
        camera_z = 256;
        camera_velocity[0] = camera_velocity[1] = camera_velocity[2] = 0;
    }
}

void camera_view() {
    matrix_identity(matrix_view);
    if (camera_mode == CAMERA_OVERVIEW && !camera_pinned) {
        matrix_rotate(matrix_view, 90.0f, 1, 0, 0);
        matrix_translate(matrix_view, -camera_x, -camera_y, -camera_z);
        return;
    }
    float d[3];
    camera_direction(camera_yaw, camera_pitch, d);
    vec3 eye = {camera_x, camera_y, camera_z};
    vec3 centre = {camera_x + d[0], camera_y + d[1], camera_z + d[2]};
    vec3 up = {0, 1, 0};
    matrix_lookat(eye, centre, up);
}

float camera_field_of_view() {
    return settings.camera_fov * GLM_PIf / 180.0f;
}

void camera_death_start(const float look_at[3]) {
    camera_mode = CAMERA_DEATH_FALL;
}
