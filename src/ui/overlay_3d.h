// The in-game screen's 3D overlay: small models drawn over the world after the world pass
// (the tool belt while a tool comes up, the team and weapon choice figures, the carried
// intel or the nearby territory). This half picks what is shown from the game state; the
// drawing is client-only (overlay_3d_gl.cpp). No state of its own; main thread.
#pragma once

struct Kv6Model;

// One tool of the belt: slot k = 0..3 (the tool code) places it 1.5 units right of slot 0.
struct OverlayBeltItem {
    Kv6Model* model;
    int slot;
    bool held; // drawn lower and larger
};

// The tools the local player has, while it raises one in the first-person view; 0 otherwise.
// The block's tint is set to the player's colour. While the belt is shown the aim
// (secondary) bit of the local player's input is cleared, so aiming stops during a tool
// change.
int overlay_tool_belt(OverlayBeltItem items[4]);

// The objective model of the upper-left corner: the other team's intel the local player
// carries (flag mode) or the first territory within 20 blocks (territory mode), with the
// team whose colour it is drawn in. False when there is none.
struct OverlayObjective {
    Kv6Model* model;
    int team;
};
bool overlay_objective(OverlayObjective* out);

// hud_ingame's render_3d (client only): depth range 0..0.05, its own projection, the
// models above by the selection state (none while the map downloads; hiding the HUD does
// not hide them); the depth range is 0..1 again afterwards.
void overlay_3d_render();
// Test aid: frames of the world alone draw no overlay either.
extern bool overlay_3d_hidden;
