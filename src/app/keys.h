// The game key handler: every key binding's event passes here before the active screen
// hears of it. Keeps each action's held state and does the press-time work that applies
// on every screen (screenshots, map saving, full screen).
#pragma once

struct GLFWwindow;

// action: 0 press, 1 release, 2 repeat, -1 other; ctrl: 2 with the control key, else 0.
void keys(GLFWwindow* window, int action_id, int action, int ctrl);

// Writes the framebuffer as an RGBA PNG; returns false when encoding or writing failed.
bool keys_save_screenshot(const char* path);
