// Translation of toolkit input into the program's terms: action codes, the held state of
// every key-binding action, the order in which a key's bindings fire, mouse-button mapping
// and the text-input limits. Pure logic; the window layer feeds it. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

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
    // True while a text line takes the typing (may be null: never).
    bool (*typing)() = nullptr;
};

// Dispatches a key event: all bindings of the key fire in the order of the sorted table.
// A key pressed while the text line takes the typing belongs to the line until its release:
// the screen hears of it while the line is open, the game key handler never (no held state,
// no toggle), and a release after the line has closed reaches nobody.
void input_dispatch_key(const InputKeyTarget* target, int key, int toolkit_action, int mods);
// Forgets which keys the text line owns (a new test, a new window).
void input_reset_typing();

// One event of a toolkit poll that is held back or handed on.
enum InputEventKind {
    INPUT_EVENT_KEY,
    INPUT_EVENT_BUTTON,
    INPUT_EVENT_CHAR,
};
struct InputEvent {
    int kind;
    int code;   // toolkit key, toolkit button or code point
    int action; // toolkit action: 0 release, 1 press, 2 repeat
    int mods;
};
constexpr int INPUT_HELD_MAX = 64;

// A press and its release can come in one poll, before any frame has looked at the held
// state: the release, and every key, button and character event after it in that poll, is
// held back for the next poll, so that one frame sees the press. True when e is held back;
// the caller hands on the others at once.
bool input_hold(const InputEvent& e);
// Starts a poll: moves the events held back by the last one into out (at most max, in
// order) for handing on through input_hold again, before the poll's own events.
int input_take_held(InputEvent* out, int max);

// Appends a typed character as UTF-8 to a zero-terminated buffer of the given size, holding at
// most max_chars characters; returns false (and changes nothing) when it is full or the code
// point is a control character or no character at all.
bool input_append_char(char* buffer, size_t size, size_t max_chars, uint32_t code_point);
