/*
 * Turns toolkit key and button events into action states and callbacks. input_dispatch_key looks
 * up the actions bound to a key and sends them to the text line or to the game and screen
 * handlers, remembering which presses were typed. Separately, input_hold delays a release that
 * arrives in the same poll as its press, and input_take_held hands the delayed events over and
 * starts the next poll. The state is shared by the whole program and has no lock here.
 */
#include "core/input.h"

#include <cstring>

#include "core/config.h"
#include "core/cp437.h"

namespace {
// Indexed by action id. Id 0 stands for no action: the accessors refuse it, and input_dispatch_key
// passes it for an unbound key.
bool key_state[ACTION_COUNT];

// Toolkit key codes stay below this; larger ones are dispatched but not tracked.
constexpr int TRACKED_KEYS = 1024;
constexpr int TRACKED_BUTTONS = 32;

// Keys whose press went to the text line.
bool typed_keys[TRACKED_KEYS];

// The current poll: what was pressed in it, and what is held back for the next one.
bool poll_pressed_keys[TRACKED_KEYS];
bool poll_pressed_buttons[TRACKED_BUTTONS];
InputEvent held[INPUT_HELD_MAX];
int held_count = 0;

// The pressed mark of an event, or null for a negative code, one beyond the tracked range or
// another kind of event. input_hold does not start holding on such events.
bool* poll_pressed(const InputEvent& e) {
    if (e.code < 0)
        return nullptr;
    if (e.kind == INPUT_EVENT_KEY && e.code < TRACKED_KEYS)
        return &poll_pressed_keys[e.code];
    if (e.kind == INPUT_EVENT_BUTTON && e.code < TRACKED_BUTTONS)
        return &poll_pressed_buttons[e.code];
    return nullptr;
}
} // namespace

int input_translate_action(int toolkit_action) {
    switch (toolkit_action) {
    case 0: return INPUT_RELEASE;
    case 1: return INPUT_PRESS;
    case 2: return INPUT_REPEAT;
    default: return INPUT_UNKNOWN;
    }
}

int input_ctrl_flag(int mods) {
    return (mods & 2) ? 2 : 0;
}

// Swaps the toolkit's 1 and 2. Passing the result to input_button_mask gives toolkit button 1 -> 2
// -> mask 2, and toolkit button 2 -> 1 -> mask 4.
int input_map_button(int toolkit_button) {
    switch (toolkit_button) {
    case 1: return 2; // right
    case 2: return 1; // middle
    default: return 0;
    }
}

int input_button_mask(int button) {
    switch (button) {
    case 1: return 4;
    case 2: return 2;
    default: return 1;
    }
}

bool input_key_down(int action_id) {
    return action_id > 0 && action_id < ACTION_COUNT && key_state[action_id];
}

void input_key_set(int action_id, bool down) {
    if (action_id > 0 && action_id < ACTION_COUNT)
        key_state[action_id] = down;
}

void input_key_update(int action_id, int action) {
    if (action_id <= 0 || action_id >= ACTION_COUNT)
        return;
    // The first configured pair for the action decides whether it toggles; an action without a
    // pair acts as a plain held key.
    bool toggle = false;
    for (int i = 0; i < list_size(&config_keys); i++) {
        const ConfigKeyPair* pair = list_get(&config_keys, i);
        if (pair->action == action_id) {
            toggle = pair->toggle != 0;
            break;
        }
    }
    // A toggling action flips on a press and ignores repeats and releases; otherwise holding the
    // key would flicker it and letting go would end it.
    if (toggle) {
        if (action == INPUT_PRESS)
            key_state[action_id] = !key_state[action_id];
    } else if (action == INPUT_PRESS || action == INPUT_REPEAT) {
        key_state[action_id] = true;
    } else if (action == INPUT_RELEASE) {
        key_state[action_id] = false;
    }
}

// Letting go of the key does not end a toggled action, so this does. Actions that have no toggling
// pair keep their state.
void input_release_toggles() {
    for (int i = 0; i < list_size(&config_keys); i++) {
        const ConfigKeyPair* pair = list_get(&config_keys, i);
        if (pair->toggle)
            input_key_set(pair->action, false);
    }
}

void input_release_all() {
    memset(key_state, 0, sizeof(key_state));
}

void input_reset_typing() {
    memset(typed_keys, 0, sizeof(typed_keys));
}

void input_dispatch_key(const InputKeyTarget* target, int key, int toolkit_action, int mods) {
    int ctrl = input_ctrl_flag(mods);
    int ids[64];
    int n = config_key_actions(key, ids, 64);
    bool typing = target->typing && target->typing();
    bool* typed = key >= 0 && key < TRACKED_KEYS ? &typed_keys[key] : nullptr;
    // The press settles where the key belongs. If typing ends while it is down, its repeats and
    // release are swallowed below instead of reaching the game.
    if (typed && toolkit_action == 1)
        *typed = typing;
    // Read before the release clears the mark, or the release itself would be taken for a game
    // key.
    bool to_line = typing || (typed && *typed);
    if (typed && toolkit_action == 0)
        *typed = false;
    if (to_line) {
        if (!typing || !target->screen_key)
            return;
        if (n == 0)
            target->screen_key(0, toolkit_action, ctrl, key);
        for (int i = 0; i < n; i++)
            target->screen_key(ids[i], toolkit_action, ctrl, key);
        return;
    }
    if (n == 0) {
        if (target->screen_key)
            target->screen_key(0, toolkit_action, ctrl, key);
        return;
    }
    int action = input_translate_action(toolkit_action);
    // A key may carry several actions; for each one the game hears of it before the screen does.
    for (int i = 0; i < n; i++) {
        if (target->game_key)
            target->game_key(ids[i], action, ctrl);
        if (target->screen_key)
            target->screen_key(ids[i], toolkit_action, ctrl, key);
    }
}

bool input_append_char(char* buffer, size_t size, size_t max_chars, uint32_t code_point) {
    if (utf8_is_control(code_point))
        return false;
    char seq[4];
    size_t n = (size_t)utf8_encode(code_point, seq);
    size_t length = strnlen(buffer, size);
    // The NUL needs a place too: with size 8 and 6 bytes used, a two-byte character is refused and
    // a one-byte character fits. A refused character leaves the buffer unchanged.
    if (n == 0 || utf8_length(buffer, length) >= max_chars || length + n >= size)
        return false;
    memcpy(buffer + length, seq, n);
    buffer[length + n] = 0;
    return true;
}

bool input_hold(const InputEvent& e) {
    if (held_count > 0) {
        // Everything after a held-back release waits with it, so the order stays.
        if (held_count == INPUT_HELD_MAX)
            return false;
        held[held_count++] = e;
        return true;
    }
    // A press is marked and left to the caller; a release in the same poll finds the mark and is
    // held, so the key is seen down for one poll. A release without a mark passes at once.
    bool* pressed = poll_pressed(e);
    if (!pressed)
        return false;
    if (e.action == 1) {
        *pressed = true;
    } else if (e.action == 0 && *pressed) {
        // The queue is empty at this point, so there is room without a check.
        held[held_count++] = e;
        return true;
    }
    return false;
}

int input_take_held(InputEvent* out, int max) {
    // The queue is emptied whatever max is, so the caller should offer room for INPUT_HELD_MAX
    // events.
    int n = held_count < max ? held_count : max;
    memcpy(out, held, sizeof(InputEvent) * (size_t)n);
    held_count = 0;
    // Clearing the marks is what begins a new poll; if they stayed, a release would be held for a
    // press from an earlier poll.
    memset(poll_pressed_keys, 0, sizeof(poll_pressed_keys));
    memset(poll_pressed_buttons, 0, sizeof(poll_pressed_buttons));
    return n;
}
