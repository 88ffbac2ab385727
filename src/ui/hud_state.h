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
// The scoreboard: the teams' scores and names, and with players_list the player columns;
// team names keep clear_middle pixels from the middle (the logo of the overview).
void hud_scoreboard_render(float width, float height, bool players_list, float clear_middle);
void hud_progress_render(float width, float height);
void hud_minimap_render(float width, float height);
void hud_bigmap_render(float width, float height);

// Test aid: the boxes (top-left corner, y up, width, height in window pixels) of the texts
// and the panels the in-game 2D pass drew in its last frame, kept while recording is on.
struct HudBox {
    float x, y, w, h;
    char what[48];
};
constexpr int HUD_BOXES_MAX = 512;
extern bool hud_boxes_recording;
void hud_boxes_clear();
void hud_box_add(float x, float y, float w, float h, const char* what);
int hud_boxes(const HudBox** boxes);
