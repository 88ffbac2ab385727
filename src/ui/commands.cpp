#include "ui/commands.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <shared_mutex>

#include "audio/sound.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/input.h"
#include "core/log.h"
#include "game/camera.h"
#include "game/game_state.h"
#include "game/hit.h"
#include "game/player.h"
#include "game/tool.h"
#include "game/weapon.h"
#include "net/join.h"
#include "net/network.h"
#include "core/packets.h"
#include "render/texture.h"
#include "game/chat.h"
#include "ui/chat_input.h"
#include "ui/hud.h"
#include "ui/hud_layout.h"
#include "world/map.h"

CommandHooks commands_hooks = {};
double commands_pointer_x = -1, commands_pointer_y = -1;

namespace {

constexpr int TOOLKIT_RELEASE = 0;
constexpr int TOOLKIT_PRESS = 1;

bool cursor_captured() {
    return commands_hooks.cursor_captured && commands_hooks.cursor_captured();
}

void cursor_capture(bool captured) {
    if (commands_hooks.cursor_capture)
        commands_hooks.cursor_capture(captured);
}

void notice(const char* text) {
    chat_add(0, CHAT_RED, text);
    log_info("%s", text);
}

Player* local() {
    return &players[local_player_id];
}

void send_color(const uint8_t color[3]) {
    Player* p = local();
    p->color[0] = color[0];
    p->color[1] = color[1];
    p->color[2] = color[2];
    // Offline the colour still changes for the local player; just the packet is left out.
    if (!network_connected)
        return;
    // The components go into the packet in the reverse of their order in the player record.
    PacketSetColor msg = {local_player_id, color[2], color[1], color[0]};
    uint8_t buffer[4];
    network_send(PACKET_SET_COLOR, buffer, write_PacketSetColor(&msg, buffer, sizeof(buffer)));
}

// The actions whose held state moves the player.
bool moves(int action_id) {
    switch (action_id) {
    case ACTION_MOVE_FORWARD:
    case ACTION_MOVE_BACKWARD:
    case ACTION_MOVE_LEFT:
    case ACTION_MOVE_RIGHT:
    case ACTION_JUMP:
    case ACTION_CROUCH:
    case ACTION_SPRINT:
    case ACTION_SNEAK:
        return true;
    default:
        return false;
    }
}

// The prompt is modal: what is held when it opens is let go, so the gun stops firing, a
// block line or a grenade's throw is called off and the player stands still.
void exit_prompt_set(bool open) {
    hud_exit_prompt = open;
    if (open) {
        tool_input.primary = tool_input.secondary = tool_input.middle = false;
        tool_input.line_armed = false;
        tool_input.pin_pulled = false;
        for (int id = 1; id < ACTION_COUNT; id++)
            if (moves(id))
                input_key_set(id, false);
    }
    commands_cursor_sync();
}

void exit_prompt_toggle() {
    exit_prompt_set(!hud_exit_prompt);
}

void leave_game() {
    if (commands_hooks.leave_game)
        commands_hooks.leave_game();
}

// With the prompt open only its answers act: yes leaves, no and Esc stay.
void exit_prompt_key(int action_id) {
    if (action_id == ACTION_YES)
        leave_game();
    else if (action_id == ACTION_NO || action_id == ACTION_QUIT_GAME)
        exit_prompt_set(false);
}

// Open chat: releases and repeats act, presses are ignored, but for the paste chord, which
// goes with the press of V: Control is often let go before V.
void chat_open_key(int action_id, int action, int ctrl) {
    if (action_id == ACTION_PASTE) {
        if (action == TOOLKIT_PRESS && ctrl && commands_hooks.clipboard)
            chat_input_paste(commands_hooks.clipboard());
        return;
    }
    if (action == TOOLKIT_PRESS)
        return;
    switch (action_id) {
    case ACTION_VIEW_SCORE:
        if (action == TOOLKIT_RELEASE && chat_input[0])
            chat_input_complete();
        break;
    case ACTION_CHAT_SEND:
        chat_input_send();
        chat_input_close();
        break;
    case ACTION_QUIT_GAME:
        chat_input_close();
        break;
    // Runs on repeats as well as on the release, so holding the key keeps erasing.
    case ACTION_CHAT_ERASE:
        chat_input_erase();
        break;
    default:
        break;
    }
}

// Not connected (a map opened for viewing): the debugging keys.
bool viewer_key(int action_id) {
    Player* p = local();
    switch (action_id) {
    case ACTION_CAMERA_1:
    case ACTION_CAMERA_2:
    case ACTION_CAMERA_3:
    case ACTION_CAMERA_4:
        // Needs the four camera actions to have consecutive ids in the order of the camera modes:
        // the first gives mode 0, the fourth mode 3.
        camera_mode = action_id - ACTION_CAMERA_1;
        return true;
    case ACTION_SNEAK:
        log_debug("%f,%f,%f,%f,%f", camera_x, camera_y, camera_z, camera_yaw, camera_pitch);
        p->pos[0] = 256;
        p->pos[1] = 63;
        p->pos[2] = 256;
        return true;
    case ACTION_CROUCH:
        p->alive = !p->alive;
        return true;
    default:
        // False hands the key on to the ordinary closed-chat rules, which also run offline.
        return false;
    }
}

int menu_choice(int action_id) {
    switch (action_id) {
    case ACTION_CHOICE_1: return 1;
    case ACTION_CHOICE_2: return 2;
    case ACTION_CHOICE_3: return 3;
    default: return 0;
    }
}

// The team and weapon menus. Before joining they can only be left by choosing: Esc shows
// the exit prompt instead and the opening key does nothing.
void menu_key(int action_id) {
    if (int choice = menu_choice(action_id)) {
        join_menu_choice(choice);
        return;
    }
    bool opener = (selection_state == SELECTION_TEAM && action_id == ACTION_CHANGE_TEAM) ||
                  (selection_state == SELECTION_WEAPON && action_id == ACTION_CHANGE_WEAPON);
    // Other keys are ignored in a menu, so a tool key does not change the tool behind it.
    if (action_id != ACTION_QUIT_GAME && !opener)
        return;
    if (!network_connected || network_logged_in)
        selection_state = SELECTION_NONE;
    else if (action_id == ACTION_QUIT_GAME)
        exit_prompt_toggle();
}

// Writes tool just when it returns true; the caller's variable is uninitialised until then.
bool tool_key(int action_id, uint8_t* tool) {
    switch (action_id) {
    case ACTION_TOOL_SPADE: *tool = TOOL_SPADE; return true;
    case ACTION_TOOL_BLOCK: *tool = TOOL_BLOCK; return true;
    case ACTION_TOOL_GUN: *tool = TOOL_GUN; return true;
    case ACTION_TOOL_GRENADE: *tool = TOOL_GRENADE; return true;
    default: return false;
    }
}

// Clamping comes before the cast, since converting a float outside the byte's range is undefined.
uint8_t round_byte(float v) {
    return (uint8_t)fminf(fmaxf(roundf(v), 0.0f), 255.0f);
}

// The colour under the crosshair: a block's (darker the more it is damaged), a player's, or
// the fog's when nothing is in range.
void sample_color(Player* p) {
    tool_raise(p);
    HitResult hit;
    eye_hit(&hit, local_player_id, 128);
    uint8_t color[3];
    if (hit.kind == HIT_BLOCK) {
        const int32_t cell[3] = {map_cell(hit.position[0]), map_cell(hit.position[1]), map_cell(hit.position[2])};
        uint32_t rgb;
        {
            std::shared_lock<std::shared_mutex> lock(map_lock);
            rgb = map_get_color(&map_world, cell[0], cell[2], 63 - cell[1]);
        }
        float shade = (float)(100 - weapon_damage_of(cell[0], cell[1], cell[2])) / 100.0f * 0.75f + 0.25f;
        color[0] = round_byte((float)(rgb >> 16 & 0xFF) * shade);
        color[1] = round_byte((float)(rgb >> 8 & 0xFF) * shade);
        color[2] = round_byte((float)(rgb & 0xFF) * shade);
    } else if (hit.kind == HIT_PLAYER) {
        memcpy(color, players[hit.player_id].color, 3);
    } else {
        for (int i = 0; i < 3; i++)
            color[i] = round_byte(fog_color[i] * 255.0f);
    }
    send_color(color);
}

bool is_palette_key(int action_id) {
    return action_id == ACTION_CUBE_COLOR_UP || action_id == ACTION_CUBE_COLOR_DOWN ||
           action_id == ACTION_CUBE_COLOR_LEFT || action_id == ACTION_CUBE_COLOR_RIGHT;
}

// Closed chat: only releases act, so a key that opens the chat has already delivered its
// character (which comes with the press) to a closed line.
void chat_closed_key(int action_id) {
    Player* p = local();
    if (hud_exit_prompt) {
        exit_prompt_key(action_id);
        return;
    }
    if (!network_connected && viewer_key(action_id))
        return;

    if (action_id == ACTION_LAST_TOOL)
        tool_select_last();
    if (action_id == ACTION_VOLUME_UP)
        commands_volume_change(1);
    if (action_id == ACTION_VOLUME_DOWN)
        commands_volume_change(-1);
    if (action_id == ACTION_CHAT_TEAM)
        chat_input_open(2, "");
    if (action_id == ACTION_CHAT_COMMAND)
        chat_input_open(1, "/");
    if (action_id == ACTION_CHAT_GLOBAL)
        chat_input_open(1, "");
    if (is_palette_key(action_id) && camera_mode == CAMERA_FIRST_PERSON && p->held_tool == TOOL_BLOCK) {
        uint8_t color[3];
        commands_palette_move(p->color, action_id, color);
        send_color(color);
    }
    if (action_id == ACTION_RELOAD && camera_mode == CAMERA_FIRST_PERSON && p->held_tool == TOOL_GUN)
        weapon_reload();
    if (action_id == ACTION_SNEAK && (camera_mode == CAMERA_SPECTATOR || camera_mode == CAMERA_FOLLOW))
        camera_follow_eyes = !camera_follow_eyes;

    if (selection_state != SELECTION_NONE) {
        menu_key(action_id);
        commands_cursor_sync();
    } else {
        uint8_t tool;
        if (camera_mode == CAMERA_FIRST_PERSON && tool_key(action_id, &tool))
            tool_select(tool);
        if (action_id == ACTION_CHANGE_TEAM)
            selection_state = SELECTION_TEAM;
        if (action_id == ACTION_CHANGE_WEAPON)
            selection_state = SELECTION_WEAPON;
        if (action_id == ACTION_QUIT_GAME)
            exit_prompt_toggle();
        commands_cursor_sync();
    }
    if (action_id == ACTION_CUBE_COLOR_SAMPLE && p->held_tool == TOOL_BLOCK)
        sample_color(p);
}

} // namespace

void commands_init() {
    chat_input_close();
    hud_exit_prompt = false;
    tool_release_buttons();
    if (!cursor_captured())
        cursor_capture(true);
    commands_cursor_sync();
}

void commands_cursor_sync() {
    // Free for clicking the prompt's buttons and the menus' boxes, captured for the game.
    bool free = hud_exit_prompt || selection_state != SELECTION_NONE;
    if (free == cursor_captured())
        cursor_capture(!free);
}

void commands_mouse_move(double x, double y) {
    commands_pointer_x = x;
    commands_pointer_y = y;
    camera_mouse_look(x, y);
}

void commands_keyboard(int action_id, int action, int ctrl, int key) {
    // A key's bindings arrive one after another for the same release. Once a menu took the
    // release (1, 2, 3 are also tool keys), the key's other bindings must not act on it.
    static int menu_taken_key = -1;
    if (action == TOOLKIT_PRESS)
        menu_taken_key = -1;
    // The game key handler has set the held state already; the prompt keeps the player still.
    if (hud_exit_prompt && action != TOOLKIT_RELEASE && moves(action_id))
        input_key_set(action_id, false);
    if (chat_input_mode != 0) {
        chat_open_key(action_id, action, ctrl);
    } else if (action == TOOLKIT_RELEASE) {
        if (key != 0 && key == menu_taken_key)
            return;
        bool menu_open = selection_state != SELECTION_NONE;
        chat_closed_key(action_id);
        if (menu_open && selection_state == SELECTION_NONE && menu_choice(action_id))
            menu_taken_key = key;
    }
}

void commands_volume_change(int delta) {
    // Moving past an end keeps the limit, so 10 + 1 stays 10, and the notice still appears.
    int volume = settings.volume + delta;
    settings.volume = volume < 0 ? 0 : volume > 10 ? 10 : volume;
    sound_set_volume(settings.volume);
    char text[32];
    snprintf(text, sizeof(text), "Volume: %i", settings.volume);
    notice(text);
}

void commands_palette_move(const uint8_t color[3], int action, uint8_t out[3]) {
    // The first component goes into the low byte, the layout in which palette_color's result is
    // compared and later unpacked.
    uint32_t packed = (uint32_t)color[0] | (uint32_t)color[1] << 8 | (uint32_t)color[2] << 16;
    for (int h = 0; h < 8; h++) {
        for (int s = 0; s < 8; s++) {
            if (palette_color(s, h) != packed)
                continue;
            // Changing the loop variables here works because the function returns right after.
            // Adding 7 modulo 8 is a step back without negative values: 0 becomes 7 and 3 becomes
            // 2.
            switch (action) {
            case ACTION_CUBE_COLOR_LEFT: s = (s + 7) % 8; break;
            case ACTION_CUBE_COLOR_RIGHT: s = (s + 1) % 8; break;
            case ACTION_CUBE_COLOR_UP: h = (h + 7) % 8; break;
            case ACTION_CUBE_COLOR_DOWN: h = (h + 1) % 8; break;
            default: break;
            }
            uint32_t c = palette_color(s, h);
            out[0] = c & 0xFF;
            out[1] = (c >> 8) & 0xFF;
            out[2] = (c >> 16) & 0xFF;
            return;
        }
    }
    out[0] = out[1] = out[2] = 111;
}

void commands_scroll(double yoffset) {
    if (hud_exit_prompt || camera_mode != CAMERA_FIRST_PERSON || yoffset == 0)
        return;
    tool_select_wheel(yoffset < 0);
}

void commands_follow_step(int direction) {
    // The mask brings the stored id into the table's range, which needs PLAYERS_MAX to be a power
    // of two.
    int id = camera_follow_id & (PLAYERS_MAX - 1);
    // If no slot qualifies, two full rounds end on the slot they began with.
    for (int i = 0; i < 2 * PLAYERS_MAX; i++) {
        // Adding PLAYERS_MAX keeps the sum from going negative: from slot 0 a step of -1 lands on
        // the last slot.
        id = (id + direction + PLAYERS_MAX) % PLAYERS_MAX;
        if (camera_follow_qualifies(id))
            break;
    }
    camera_follow_id = id;
    camera_distance = 0;
}

void commands_follow_nearest() {
    int best = -1;
    float best_distance = 0;
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player* q = &players[i];
        if (!q->alive || i == camera_follow_id || !camera_follow_qualifies(i))
            continue;
        float dx = q->pos[0] - camera_x, dy = q->pos[1] - camera_y, dz = q->pos[2] - camera_z;
        // Squared distances sort the same way as real ones, so no root is taken. Equal distances
        // keep the lower slot.
        float d = dx * dx + dy * dy + dz * dz;
        if (best < 0 || d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    // Unlike commands_follow_step, this leaves camera_distance as it is.
    if (best >= 0)
        camera_follow_id = best;
}

void commands_mouse_button(double x, double y, int button, int released, int ctrl) {
    // The prompt and the menus take the presses as clicks on their buttons and boxes; a
    // release still ends what its press began before they opened.
    const float width = (float)settings.xres, height = (float)settings.yres;
    if (!released && hud_exit_prompt) {
        int answer = button == 0 ? hud_exit_button_at(width, height, x, y) : HUD_EXIT_NONE;
        if (answer == HUD_EXIT_LEAVE)
            leave_game();
        else if (answer == HUD_EXIT_STAY)
            exit_prompt_set(false);
        return;
    }
    if (!released && selection_state != SELECTION_NONE) {
        if (int choice = button == 0 ? hud_choice_at(width, height, x, y) : 0) {
            join_menu_choice(choice);
            commands_cursor_sync();
        }
        return;
    }
    // The held flags, the tool rules, and the gun's empty click and shotgun reload cancel.
    tool_mouse_button(button, released != 0);
    if (released)
        return;
    bool spectating = camera_mode == CAMERA_SPECTATOR || camera_mode == CAMERA_FOLLOW;
    if (button == 0 && spectating) {
        if (camera_mode == CAMERA_SPECTATOR)
            camera_follow_eyes = true;
        commands_follow_step(-1);
    } else if (button == 2 && spectating) {
        commands_follow_step(1);
    } else if (button == 1 && camera_mode == CAMERA_FOLLOW) {
        commands_follow_nearest();
    }
}
