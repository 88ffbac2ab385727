#include "core/input.h"

#include <cstring>

#include "core/config.h"

namespace {
bool key_state[ACTION_COUNT];
}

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
    bool toggle = false;
    for (int i = 0; i < list_size(&config_keys); i++) {
        const ConfigKeyPair* pair = list_get(&config_keys, i);
        if (pair->action == action_id) {
            toggle = pair->toggle != 0;
            break;
        }
    }
    if (toggle) {
        if (action == INPUT_PRESS)
            key_state[action_id] = !key_state[action_id];
    } else if (action == INPUT_PRESS || action == INPUT_REPEAT) {
        key_state[action_id] = true;
    } else if (action == INPUT_RELEASE) {
        key_state[action_id] = false;
    }
}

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

void input_dispatch_key(const InputKeyTarget* target, int key, int toolkit_action, int mods) {
    int ctrl = input_ctrl_flag(mods);
    int ids[64];
    int n = config_key_actions(key, ids, 64);
    if (n == 0) {
        if (target->screen_key)
            target->screen_key(0, toolkit_action, ctrl, key);
        return;
    }
    int action = input_translate_action(toolkit_action);
    for (int i = 0; i < n; i++) {
        if (target->game_key)
            target->game_key(ids[i], action, ctrl);
        if (target->screen_key)
            target->screen_key(ids[i], toolkit_action, ctrl, key);
    }
}

bool input_append_char(char* buffer, size_t size, size_t max_length, char c) {
    size_t length = strnlen(buffer, size);
    if (length >= max_length || length + 1 >= size)
        return false;
    buffer[length] = c;
    buffer[length + 1] = 0;
    return true;
}
