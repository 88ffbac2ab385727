// Player movement: the deterministic box-clipping model every connected slot moves by in
// fixed 1/60 s steps (local prediction and remote extrapolation alike), the local player's
// input sampling, orientation smoothing and the sounds tied to movement. Pure logic: the
// loopback server runs the same steps.
#pragma once

// Height at which the local first-person view model is drawn (game space y).
extern float view_eye_height;

// Map space (z down): whether the point is inside something solid.
bool physics_clip(float x, float y, float z);
// Game space box (y up): whether it touches any solid block, touching faces included.
bool physics_box_test(const float min[3], const float max[3]);

// One fixed step for all 256 slots in id order.
void physics_step_players();
// Eases remote players' displayed orientations.
void player_smooth_orientations(float step);
// The local player's input, crouching, camera placement and orientation; once per update
// step while the camera is in first-person mode.
void player_local_update(float step);
