// In-game input: what keys, mouse buttons and the wheel do while the in-game screen is
// active (the chat line, the closed-chat rules, the team and weapon menus, the exit prompt,
// the volume, tool selection and the spectator's choice of whom to follow). Pure: the
// window side (cursor, clipboard, leaving the game) is reached through commands_hooks.
// State is owned by the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/hud_state.h" // hud_exit_prompt: while open the cursor is free

struct CommandHooks {
    void (*cursor_capture)(bool captured); // captures (true) or frees the cursor
    bool (*cursor_captured)();
    const char* (*clipboard)(); // null when it holds no text
    void (*leave_game)();       // back to the server browser
};
// Every entry may be null; the window layer installs its own.
extern CommandHooks commands_hooks;

// The in-game screen becomes active: chat and exit prompt closed, cursor captured.
void commands_init();

// The cursor is free while the exit prompt or a menu is open (their buttons and boxes take
// clicks) and captured otherwise. Run whenever they may have changed; the in-game screen
// also runs it every frame, since the state message opens the team menu.
void commands_cursor_sync();

// Mouse motion: the pointer position (window pixels from the top-left) is kept for the
// buttons' hover, and the view turns (camera_mouse_look).
void commands_mouse_move(double x, double y);
extern double commands_pointer_x, commands_pointer_y;

// The in-game screen's keyboard input: toolkit action 0 release, 1 press, 2 repeat; ctrl is
// 2 with the control key held.
void commands_keyboard(int action_id, int action, int ctrl, int key);
// Mouse buttons: 0 left, 1 middle, 2 right; released 1 on release. While the exit prompt is
// open it is modal: a left press on "Leave" leaves, on "Stay" closes it, and no press
// reaches the game; the keys answer it likewise (yes, no, Esc) and the wheel does nothing.
// In an open menu a left press on a choice's box picks it, and no press fires.
void commands_mouse_button(double x, double y, int button, int released, int ctrl);
void commands_scroll(double yoffset);

// The volume setting moved by delta within 0..10, applied, and the notice shown.
void commands_volume_change(int delta);

// Steps camera_follow_id by -1 or +1 (wrapping) to the next slot that may be followed, at
// most 512 steps; then the orbit starts from distance 0.
void commands_follow_step(int direction);
// Follows the nearest live player that may be followed other than the one followed now;
// nothing changes when there is none.
void commands_follow_nearest();

// Palette move of the block colour: left, right (shade) and up, down (hue) with wrapping;
// a colour outside the palette becomes (111, 111, 111). action is a cube_color action id.
void commands_palette_move(const uint8_t color[3], int action, uint8_t out[3]);
