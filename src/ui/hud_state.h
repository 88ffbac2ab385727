// In-game state the HUD reads that other subsystems own. The in-game input fills the exit
// prompt and the player renderer the crosshair target, each once per frame before the 2D
// pass. Owned by the main thread.
#pragma once

// The exit prompt ("EXIT GAME? Y/N") is open.
extern bool hud_exit_prompt;

// The body part under the crosshair in this frame: player -1 for none, part 0..3.
struct HudTarget {
    int player;
    int part;
};
extern HudTarget hud_target;

// Frames per second of the main loop (defined there).
extern int main_fps;

// Drawing, in the client only (hud_ingame_gl.cpp, map_views_gl.cpp).
// The in-game screen's 2D pass (hud_ingame's render_2d).
struct UiContext;
void hud_ingame_render_2d(UiContext* ui, float scalex, float scaley);

// The map views' pieces inside that pass, for a window of width × height pixels.
void hud_scoreboard_render(float width, float height);
void hud_progress_render(float width, float height);
void hud_minimap_render(float width, float height);
void hud_bigmap_render(float width, float height);
