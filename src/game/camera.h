// The one camera: where the world is seen and heard from. Game space (y up). Owned by
// the main thread; moved once per update step, read when the frame is set up.
#pragma once

enum CameraMode {
    CAMERA_OVERVIEW = 0,
    CAMERA_FIRST_PERSON = 1,
    CAMERA_SPECTATOR = 2,
    CAMERA_FOLLOW = 3,
    CAMERA_DEATH_FALL = 4,
};

extern int camera_mode;
extern float camera_x, camera_y, camera_z;
extern float camera_yaw;   // radians, heading; horizontal view (sin yaw, cos yaw) on (x, z)
extern float camera_pitch; // radians from straight up: 0 up, pi/2 level, pi down
extern float camera_velocity[3];
extern int camera_follow_id;
extern bool camera_follow_eyes;
extern float camera_distance;

// A fixed viewpoint for tests and debugging; while set the camera stays where it is put.
extern bool camera_pinned;

// The local player's death: the free fall of mode 4, looking at the killer's position.
void camera_death_start(const float look_at[3]);

// View direction for the given angles.
void camera_direction(float yaw, float pitch, float out[3]);

void camera_update(float step);
// Builds matrix_view for the current mode.
void camera_view();
// Vertical field of view in radians.
float camera_field_of_view();
