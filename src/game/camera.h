// The one camera: where the world is seen and heard from. Game space (y up). Owned by
// the main thread; moved once per update step, read when the frame is set up.
#pragma once

struct Player;

enum CameraMode {
    CAMERA_OVERVIEW = 0,
    CAMERA_FIRST_PERSON = 1,
    CAMERA_SPECTATOR = 2,
    CAMERA_FOLLOW = 3,
    CAMERA_DEATH_FALL = 4,
};

// Field of view while aiming down the sights, radians (about 47.1 degrees).
constexpr float CAMERA_AIM_FOV = 0.8228485f;

extern int camera_mode;
extern float camera_x, camera_y, camera_z;
extern float camera_yaw;   // radians, heading; horizontal view (sin yaw, cos yaw) on (x, z); [0, 6.283)
extern float camera_pitch; // radians from straight up: 0 up, pi/2 level, pi down; [0.005, 3.14]
extern float camera_velocity[3]; // for the sound listener
extern int camera_follow_id;     // slot followed in modes 2 and 3
extern bool camera_follow_eyes;  // modes 2 and 3: see through the followed player's eyes
extern bool camera_follow_anyone; // playback: every player on a team may be followed, and the
                                  // free camera flies through walls
extern float camera_distance;    // current orbit distance in mode 3
extern float camera_displacement[3];  // mode 2: blocks moved per update step
extern float camera_fall_velocity[3]; // mode 4: blocks per second

// Set while the in-game cursor is free (the exit prompt is open): mouse look then only
// records the cursor position. The window layer keeps it in step with the cursor mode.
extern bool camera_cursor_released;

// A fixed viewpoint for tests and debugging; while set the camera stays where it is put
// and looks along its angles whatever the mode.
extern bool camera_pinned;

// The local player's death: the free fall of mode 4 from where the camera is, looking
// towards the killer's position (game space), ending in an orbit of the local body.
void camera_death_start(const float look_at[3]);

// View direction for the given angles.
void camera_direction(float yaw, float pitch, float out[3]);

void camera_update(float step);

// First-person mode's update step: the local player's input (player_local_input), the
// camera at its eye, the body turned towards where the camera looks, the camera's velocity
// the body's.
void player_local_update(float step);

// The local player's tool rules run from inside player_local_update, installed by the
// weapons code (a null entry is skipped): the automatic change away from a tool that has run
// out, before the keys are read; the weapon-raise timing and the weapon_input sampling,
// after the camera is placed and before an open chat line clears the inputs.
struct PlayerLocalToolHooks {
    void (*auto_tool_change)(Player* p);
    void (*weapon_update)(Player* p, float step);
};
extern PlayerLocalToolHooks player_local_tool_hooks;
// Builds matrix_view for the current mode.
void camera_view();
// Vertical field of view in radians.
float camera_field_of_view();
// Mouse look from a cursor position in window pixels: the in-game screen's mouse-move input.
void camera_mouse_look(double x, double y);
// Moves camera_follow_id to the first slot from it on that may be followed (at most 512 tests).
void camera_next_followed();

// Makes the sound output follow the camera (the listener) and the players (their sources),
// and the local player's own movement be heard at the listener in first-person mode.
void camera_sound_follow();
// A slot may be followed when it is connected and on the local player's team, or on either
// team when the local player is a spectator.
bool camera_follow_qualifies(int slot);
