#include "game/physics.h"

float view_eye_height = 0.0f;

bool physics_clip(float x, float y, float z) { return false; }
bool physics_box_test(const float min[3], const float max[3]) { return false; }
void physics_step_players() {}
void player_smooth_orientations(float step) {}
void player_local_update(float step) {}
