// The settings and controls screens beside the server browser: the settings screen edits a
// working copy of the settings (settings_edit, config.h) and applies it as a whole on "Apply
// changes"; the controls screen rebinds a key by its button and the next key pressed, saving
// at once. Their widgets are built here; the client draws the background and the commands.
// Main thread only.
#pragma once

struct ConfigKeyPair;
struct UiContext;

// The binding waiting for a key, or null.
extern ConfigKeyPair* controls_capture;
// What the last binding did to others ("F was Sneak's key: swapped, ..."), or empty.
extern char controls_notice[160];

// The screens become active: the working copy shows the live settings but for the edits
// not applied yet; no binding waits and the controls' notice is gone. A tab clicked with
// settings not applied opens a modal question: Apply, Discard or Cancel (Escape).
void hud_settings_enter();
void hud_controls_enter();

// One frame of each screen for a width x height window.
void hud_settings_build(UiContext* ui, int width, int height);
void hud_controls_build(UiContext* ui, int width, int height);

// Copies the working copy over the live settings and applies them: multisampling hint,
// window size (kept within what the window system can hold), swap interval, full screen or a
// window centred on the primary monitor, the volume, then config.ini. What the window system
// or the file refuses is logged; the new values stay in memory.
void settings_apply();

// Keyboard input of the controls screen: any key event (press, repeat or release) binds the
// waiting binding to that key and saves; a rebindable action that had the key gets the
// binding's old one (both Reset and this swap). Events of keys without a key code are ignored.
void controls_keyboard(int action_id, int action, int ctrl, int key);

// Where the slider of a preset setting stands: the index of the largest preset not above the
// value, 0 when the value is below every preset.
int settings_preset_index(const int* presets, int count, int value);
