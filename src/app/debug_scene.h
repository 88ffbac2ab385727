// A test aid that stages players for screenshots and benchmarks without a game server's
// help, read from the environment at start-up and put back in place before every frame
// (so physics and messages cannot move them). Main thread.
//
// KESTRAVA_PLAYERS="team,x,z,yaw,pose,tool,weapon;..." places other players, from slot 1 on,
// standing on the ground of column (x, z) and facing yaw (radians, as the camera's):
// pose s standing, c crouching, w walking, r sprinting, d dead, and S, C, W the same
// carrying the other team's intel; team 0 or 1, tool and weapon as the protocol's codes.
// KESTRAVA_VIEW_MODEL="tool,weapon[,kick]" puts the local player of team 0 under the pinned
// camera (KESTRAVA_CAMERA) in first-person mode holding the tool; with "kick" its gun was
// fired in this very frame; KESTRAVA_VIEW_MODEL=none draws no first-person view model at all.
// KESTRAVA_HIDE_HUD=1 holds the hide-HUD toggle down and hides the 3D overlay, so frames
// show the world alone; KESTRAVA_HIDE_HUD=key holds the toggle only, as its key does.
// KESTRAVA_EDITS=blocks builds and digs blocks at 20 a second 12 blocks in front of the
// pinned camera, as a busy server's block messages would; KESTRAVA_EDITS=collapse builds a
// 2,000-block structure there on a single pillar and cuts the pillar a second later, so
// that the whole structure falls. Both begin once the map is meshed, for frame timing.
// KESTRAVA_PARTICLES=n stages n plain particles (at most the list's room) in front of the
// pinned camera, half in the air and half on the ground, the same ones, still and at full
// size, in every frame.
#pragma once

void debug_scene_read();
// False while KESTRAVA_VIEW_MODEL=none is set.
bool debug_scene_view_model_shown();
// Right before the first-person view model is drawn.
void debug_scene_view_model_begin();
// Before the world pass of each frame; nothing without the variables.
void debug_scene_apply();

// Whether KESTRAVA_EDITS is set and its edits have begun.
bool debug_scene_editing();
// The first frame of a settled map: the staged edits begin.
void debug_scene_edits_begin();
// Before the world pass of each frame: the edits due by now.
void debug_scene_edit_step();
