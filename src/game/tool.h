// Tools: the block tool (single blocks and block lines), grenades, the spade, remote
// players' gunfire and spade swings, the choice of the held tool (the keys, the last tool,
// the wheel and the automatic change) and the mouse buttons that drive them. The in-game
// commands call these; the tools know nothing of the commands. Reports go out through weapon_send. State (button flags, the armed line,
// the grenade pin) is owned by the main thread.
#pragma once

#include <cstdint>

#include "game/hit.h"

struct Player;

// Screen buttons as the window layer maps them.
enum ToolButton {
    TOOL_BUTTON_PRIMARY = 0,   // left
    TOOL_BUTTON_MIDDLE = 1,
    TOOL_BUTTON_SECONDARY = 2, // right
};

struct ToolInput {
    bool primary;   // held
    bool secondary;
    bool middle;
    bool line_armed;      // a block line was started by a secondary press
    int32_t line_start[3]; // game-space cell
    bool pin_pulled;      // a grenade's pin is out, waiting for the throw
};
extern ToolInput tool_input;

// Reach of the block tool: squared distance from the camera to the cell corner.
constexpr float TOOL_BLOCK_REACH_SQUARED = 25;

// Installs the local rules into the physics hooks and initialises the weapons.
void tool_init();

// The build target and every rule for it: a cell above height 1, within reach of the
// camera, neither the camera's cell nor the one below it.
bool tool_block_target(int32_t out[3]);
// The cells a line from the armed start to the current target would fill (at most
// BLOCK_LINE_MAX, game space); 0 when there is no armed line or no target.
int tool_line_preview(int32_t cells[][3], int capacity);

// The view model comes up again (a tool change): firing waits for it.
void tool_raise(Player* p);
// The local player takes the tool (a tool key) with the switch sound, remembering the one it
// left; nothing when it holds it already.
void tool_select(uint8_t tool);
// Back to the tool held before the last change (no sound).
void tool_select_last();
// Tool reached by the wheel from tool (downwards for down), skipping tools without anything
// to use as the local counters say.
int tool_wheel_next(int tool, bool down);
// One wheel step of the local player's tool, with the switch sound; the tool left is
// remembered unless the view model was still coming up.
void tool_select_wheel(bool down);
// No button is held (entering the game).
void tool_release_buttons();

// Automatic change away from a tool that has run out (the physics hook, each update).
void tool_auto_change(Player* p);
// Sprint timing and the weapon_input bits from the buttons (the physics hook, each update).
void tool_sample_input(Player* p, float step);

// The local player's tool rules, once per frame in first-person mode.
void tool_update_local();
// Spade swings and remote gunfire of one connected player, once per frame.
void tool_update_player(int id);

// A mouse button of the in-game screen (button as ToolButton).
void tool_mouse_button(int button, bool released);
