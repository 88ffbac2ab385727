// Translation of toolkit input into the program's terms: action codes, the held state of
// every key-binding action, the order in which a key's bindings fire, mouse-button mapping
// and the text-input limits. Pure logic; the window layer feeds it. Main thread only.
#pragma once

#include <cstddef>

// Action codes passed to the game key handler.
enum InputAction {
    INPUT_PRESS = 0,
    INPUT_RELEASE = 1,
    INPUT_REPEAT = 2,
    INPUT_UNKNOWN = -1,
};

// Toolkit action (0 release, 1 press, 2 repeat) to the code above.
int input_translate_action(int toolkit_action);

// 2 when the control bit (value 2) is in the modifier mask, else 0.
int input_ctrl_flag(int mods);

// Screen button for a toolkit button: left 0, middle 1, right 2; every further button is left.
int input_map_button(int toolkit_button);

// Bit of a screen button in the UI mouse masks: left 1, right 2, middle 4.
int input_button_mask(int button);

// Held state of an action; toggle actions flip on press, others follow press and release.
bool input_key_down(int action_id);
void input_key_set(int action_id, bool down);
// Applies a translated action; the toggle flag comes from the action's binding.
void input_key_update(int action_id, int action);
// Releases every toggle action (the screen changes this way).
void input_release_toggles();
void input_release_all();

struct InputKeyTarget {
    // Called once per binding of the key, before the screen hears of it.
    void (*game_key)(int action_id, int action, int ctrl);
    // Called for every binding with its action id, or once with id 0 for an unbound key.
    void (*screen_key)(int action_id, int toolkit_action, int ctrl, int key);
};

// Dispatches a key event: all bindings of the key fire in the order of the sorted table.
void input_dispatch_key(const InputKeyTarget* target, int key, int toolkit_action, int mods);

// Appends a byte to a zero-terminated buffer of the given size, holding at most max_length
// characters; returns false (and changes nothing) when it is full.
bool input_append_char(char* buffer, size_t size, size_t max_length, char c);
