// Player and item rendering: every player put together from the body-part models under the
// poses of game/player_pose.h (so what is drawn is what is hit), the held items with their
// kicks and swings, the first-person view model, and the aim test that fills camera_target.
// Main thread only; camera_target and the players' muzzles are written once per frame.
#pragma once

#include <cstdint>

struct Player;

// The nearest body part under the crosshair in this frame; distance along the camera's
// aim, FLT_MAX and player -1 when no player is aimed at.
struct CameraTarget {
    int player;
    int part; // HitPart: torso 0, head 1, arms 2, legs 3
    float distance;
};
extern CameraTarget camera_target;

// Draws a name tag's text centred on the origin at size 64 under the current model matrix
// (already uploaded), in the current colour: font_select of the fixed face, then
// font_render at (-font_length(64, name) / 2, 0). Installed by the frame code at start-up;
// null draws no text (the tag's transforms and state changes still run).
extern void (*player_name_text)(const char* name);

// Every other connected player on a team: culled, drawn, and tested against the camera's
// aim into camera_target (reset first).
void players_render();

// One player (id is its slot), lit by the map at its position.
void player_render(Player* p, int id);

// The local player drawn by the frame loop: in first-person mode only its held item, in
// front of the world (depth range 0..0.05, projection lowered by 0.25, eye at
// view_eye_height); in other modes the whole body.
void player_render_local();

// Whether player id is seen through its own eyes this frame (the local player in
// first-person mode, or the followed player with the camera in its eyes).
bool player_first_person(int id);
