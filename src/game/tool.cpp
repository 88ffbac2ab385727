/*
 * Turns button state and local counters into tool actions, and plays the spade blows and gunfire
 * of connected players. Mouse events write tool_input and act at once on a press or release;
 * tool_sample_input, run as a physics hook, copies the held buttons into weapon_input, from which
 * tool_update_player and the weapon code read them. tool_update_local handles what depends on
 * time: single blocks, an overheld grenade and the local gun. The player's block_time ties these
 * together: building, throwing and sprinting stamp it, and block, grenade and spade use waits
 * TOOL_DELAY after it.
 */
#include "game/tool.h"

#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "audio/sound.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/input.h"
#include "game/camera.h"
#include "game/grenade.h"
#include "game/physics.h"
#include "game/player.h"
#include "game/weapon.h"
#include "core/packets.h"
#include "game/chat.h"
#include "world/block.h"
#include "world/map.h"

ToolInput tool_input;

static constexpr float TOOL_DELAY = 0.5f;    // after block_time before a tool acts again
// Seconds, counted from the press that pulled the pin, not from the throw.
static constexpr float GRENADE_FUSE = 3;
// Block damage is capped at 100, so two blows break an undamaged block.
static constexpr int SPADE_DAMAGE = 50;
static constexpr uint8_t BLOCKS_MAX = 50;

void tool_init() {
    weapon_init();
    tool_input = ToolInput{};
    player_local_tool_hooks.auto_tool_change = tool_auto_change;
    player_local_tool_hooks.weapon_update = tool_sample_input;
}

// Stamping sprint_time as well is what delays the tools: weapon_update_local holds fire for 0.5 s
// after it, and tool_update_local keeps pushing block_time forward for 0.3 s, so blocks, grenades
// and the spade come back after about 0.3 + 0.5 = 0.8 s.
void tool_raise(Player* p) {
    const float now = clock_now();
    p->sprint_time = now;
    p->item_raise_time = now;
    p->item_raising = 1;
}

static void change_tool(Player* p, int tool) {
    local_player.last_tool = p->held_tool;
    p->held_tool = (uint8_t)tool;
    tool_raise(p);
}

void tool_select(uint8_t tool) {
    Player* p = &players[local_player_id];
    // Without this return last_tool would become the held tool, and tool_select_last would have
    // nothing to go back to.
    if (p->held_tool == tool)
        return;
    local_player.last_tool = p->held_tool;
    p->held_tool = tool;
    sound_create(true, &sound_switch, -1, 0, 0, 0);
    tool_raise(p);
}

void tool_select_last() {
    Player* p = &players[local_player_id];
    // The two tools are swapped, so a second call returns to the first one.
    uint8_t held = p->held_tool;
    p->held_tool = local_player.last_tool;
    local_player.last_tool = held;
    tool_raise(p);
}

int tool_wheel_next(int tool, bool down) {
    bool blocks = local_player.blocks > 0;
    bool ammo = local_player.ammo_clip > 0 || local_player.ammo_reserve > 0;
    bool grenades = local_player.grenades > 0;
    if (down) {
        // i runs up to 4 so that the last candidate is tool itself: from code 2 the order tried is
        // 3, 0, 1, 2.
        for (int i = 1; i <= 4; i++) {
            int next = (tool + i) % 4;
            if ((next == TOOL_BLOCK && !blocks) || (next == TOOL_GUN && !ammo) ||
                (next == TOOL_GRENADE && !grenades))
                continue;
            return next;
        }
        return TOOL_SPADE;
    }
    switch (tool) {
    case TOOL_SPADE: return grenades ? TOOL_GRENADE : TOOL_GUN;
    case TOOL_GUN: return blocks ? TOOL_BLOCK : TOOL_SPADE;
    case TOOL_GRENADE: return ammo ? TOOL_GUN : TOOL_BLOCK;
    case TOOL_BLOCK: return TOOL_SPADE;
    default: return TOOL_SPADE;
    }
}

void tool_select_wheel(bool down) {
    Player* p = &players[local_player_id];
    // Spinning over several tools quickly keeps the one held before the spin as the last tool, not
    // one merely passed on the way.
    if (!p->item_raising)
        local_player.last_tool = p->held_tool;
    p->held_tool = (uint8_t)tool_wheel_next(p->held_tool, down);
    sound_create(true, &sound_switch, -1, 0, 0, 0);
    tool_raise(p);
}

void tool_release_buttons() {
    tool_input = ToolInput{};
}

// Makes at most one change per call. When the grenades run out and the gun is empty too, the first
// call goes to the gun and the next one on to the blocks or the spade.
void tool_auto_change(Player* p) {
    if (p->held_tool == TOOL_GRENADE && local_player.grenades == 0)
        change_tool(p, TOOL_GUN);
    else if (p->held_tool == TOOL_GUN && local_player.ammo_clip == 0 && local_player.ammo_reserve == 0)
        change_tool(p, local_player.blocks > 0 ? TOOL_BLOCK : TOOL_SPADE);
    else if (p->held_tool == TOOL_BLOCK && local_player.blocks == 0)
        change_tool(p, TOOL_SPADE);
}

void tool_sample_input(Player* p, float) {
    const float now = clock_now();
    if (input_key_down(ACTION_SPRINT) && chat_input_mode == 0) {
        // Restamped while the key is down, so the waits measured from sprint_time begin when
        // sprinting ends.
        p->sprint_time = now;
    } else if (now - p->sprint_time < 0.4f && !p->item_raising) {
        // Raises the tool once after a sprint: item_raising blocks a repeat, and by the time
        // weapon_update_local clears it after 0.5 s the 0.4 s window has closed.
        p->item_raise_time = now;
        p->item_raising = 1;
    }
    // Bit 0 is the primary button and bit 1 the secondary; each is replaced alone so that the
    // other survives.
    p->weapon_input = (uint8_t)((p->weapon_input & ~1) | (tool_input.primary ? 1 : 0));
    // Aiming toggles on a press unless it is held down; every other tool uses the held
    // button as it is.
    bool aim_toggles = p->held_tool == TOOL_GUN && !settings.hold_down_sights;
    // With toggled aiming, bit 1 belongs to secondary_press and must not be overwritten here. A
    // gun still coming up keeps its bit until the raise is over.
    if (!aim_toggles && !(p->held_tool == TOOL_GUN && p->item_raising))
        p->weapon_input = (uint8_t)((p->weapon_input & ~2) | (tool_input.secondary ? 2 : 0));
}

static bool cell_in_reach(const int32_t c[3]) {
    float dx = c[0] - camera_x, dy = c[1] - camera_y, dz = c[2] - camera_z;
    // Strictly less, so a corner exactly 5 blocks away is out of reach.
    return dx * dx + dy * dy + dz * dz < TOOL_BLOCK_REACH_SQUARED;
}

bool tool_block_target(int32_t out[3]) {
    MapRayCell ray;
    if (!camera_block_hit(&ray))
        return false;
    const int32_t* c = ray.cell;
    if (c[1] <= 1 || !cell_in_reach(c))
        return false;
    const int32_t cx = map_cell(camera_x), cy = map_cell(camera_y), cz = map_cell(camera_z);
    if (c[0] == cx && c[2] == cz && (c[1] == cy || c[1] == cy - 1))
        return false;
    // out is written only once every rule has passed; on false the caller's array is untouched.
    for (int a = 0; a < 3; a++)
        out[a] = c[a];
    return true;
}

// Map space has z pointing down and swaps the last two axes: game cell (10, 5, 20) becomes map
// (10, 20, 58). tool_line_preview applies the inverse.
static BlockPos to_map(const int32_t c[3]) {
    return BlockPos{c[0], c[2], 63 - c[1]};
}

int tool_line_preview(int32_t cells[][3], int capacity) {
    int32_t end[3];
    if (!tool_input.line_armed || !tool_block_target(end))
        return 0;
    BlockPos line[BLOCK_LINE_MAX];
    int n = block_line(to_map(tool_input.line_start), to_map(end), line);
    // A small caller array gets the start of the line, and the result counts only the cells
    // written.
    if (n > capacity)
        n = capacity;
    for (int i = 0; i < n; i++) {
        cells[i][0] = line[i].x;
        cells[i][1] = 63 - line[i].z;
        cells[i][2] = line[i].y;
    }
    return n;
}

// Both callers have checked that a grenade is left, which the decrement relies on. cooked_out
// means the fuse ran down in the hand.
static void throw_grenade(Player* p, bool cooked_out) {
    const float now = clock_now();
    local_player.grenades--;
    // primary_time is the moment of the press: a pin pulled at 10.0 and released at 11.2 leaves
    // 1.8 s of fuse. With nothing left, fuse and velocity are both zero and the grenade starts at
    // the player's position.
    float fuse = GRENADE_FUSE - (now - p->primary_time);
    float velocity[3] = {0, 0, 0};
    if (!cooked_out && fuse > 0) {
        for (int a = 0; a < 3; a++)
            velocity[a] = p->orientation[a] + p->velocity[a];
    } else {
        fuse = 0;
    }
    PacketGrenade msg;
    msg.player_id = local_player_id;
    msg.fuse = fuse;
    packets_position_to_map(p->pos, msg.pos);
    packets_vector_to_map(velocity, msg.velocity);
    uint8_t buffer[32];
    weapon_send(PACKET_GRENADE, buffer, write_PacketGrenade(&msg, buffer, sizeof(buffer)));
    // The local grenade gets the same fuse, position and velocity as the packet, but in game
    // space.
    grenade_add(fuse, p->pos, velocity);
    p->block_time = now;
    tool_input.pin_pulled = false;
}

// Asked at the press and again at the release. Sprinting in between restamps block_time, so the
// release then puts the pin back instead of throwing.
static bool grenade_ready(const Player* p) {
    return p->held_tool == TOOL_GRENADE && local_player.grenades > 0 && clock_now() - p->block_time >= TOOL_DELAY &&
           camera_mode == CAMERA_FIRST_PERSON;
}

void tool_update_local() {
    Player* p = &players[local_player_id];
    const float now = clock_now();
    // Counts from the server are held to what the tools can carry.
    if (const Weapon* w = weapon_get(p->weapon); w && local_player.ammo_clip > w->magazine)
        local_player.ammo_clip = w->magazine;
    if (local_player.blocks > BLOCKS_MAX)
        local_player.blocks = BLOCKS_MAX;
    // Sprinting holds off every tool timed by block_time, drops the aim, and keeps moving
    // primary_time so that a held grenade does not burn down meanwhile.
    if (now - p->sprint_time < 0.3f) {
        p->block_time = now;
        if (tool_input.primary)
            p->primary_time = now;
        p->weapon_input &= ~2;
    }

    // Must come before the return below, because reloads and the raise delay advance with no
    // button held. It also needs the clip count already limited.
    weapon_update_local();

    if (!tool_input.primary)
        return;
    if (p->held_tool == TOOL_BLOCK && local_player.blocks > 0 && now - p->block_time >= TOOL_DELAY) {
        int32_t target[3];
        if (tool_block_target(target)) {
            p->block_time = now;
            local_player.blocks--;
            // The block appears when the server echoes it.
            weapon_send_block_action(0, target);
        }
    }
    // The grenade was held past its whole fuse. throw_grenade clears pin_pulled, so another one
    // needs a fresh press.
    if (p->held_tool == TOOL_GRENADE && tool_input.pin_pulled && local_player.grenades > 0 &&
        now - p->primary_time > GRENADE_FUSE) {
        throw_grenade(p, true);
        p->primary_time = now;
    }
}

// A spade blow on a block: only the local player's blows count damage and report.
static void spade_block_hit(int id, const HitResult* hit, bool dig) {
    const bool local = id == local_player_id;
    int32_t cell[3];
    for (int a = 0; a < 3; a++)
        cell[a] = map_cell(hit->position[a]);
    sound_create(false, &sound_hitground, -1, cell[0] + 0.5f, cell[1] + 0.5f, cell[2] + 0.5f);
    // Digging is reported as action 2 and leaves the damage table alone, since it does not wear a
    // block down blow by blow.
    if (dig) {
        if (local)
            weapon_send_block_action(2, cell);
        return;
    }
    // The order matters: other players' blows must not reach weapon_damage_add, and a cell at
    // height 1 or below collects damage but is never reported as destroyed. Blows that do not
    // destroy fall through to the debris.
    if (local && weapon_damage_add(cell, SPADE_DAMAGE) && cell[1] > 1) {
        weapon_send_block_action(1, cell);
        if (local_player.blocks < BLOCKS_MAX)
            local_player.blocks++;
        return;
    }
    weapon_block_debris(cell, hit->previous);
}

void tool_update_player(int id) {
    id &= 0xFF;
    Player* p = &players[id];
    if (!p->connected || p->team == TEAM_SPECTATOR)
        return;
    const float now = clock_now();
    const bool primary = p->weapon_input & 1, secondary = p->weapon_input & 2;
    const bool local = id == local_player_id;
    // Letting go of both buttons disarms the spade, so the next dig has to wind up again.
    if (!primary && !secondary) {
        p->spade_armed = 0;
        p->spade_action = 0;
    }
    if (p->held_tool == TOOL_SPADE && p->alive && (primary || secondary) && now - p->block_time >= TOOL_DELAY) {
        if (primary) {
            // The primary swing strikes at once and repeats every 0.2 s while held.
            if (now - p->spade_time > 0.2f) {
                HitResult hit;
                eye_hit(&hit, id, WEAPON_SPADE_RANGE);
                if (hit.kind == HIT_BLOCK) {
                    if (map_cell(hit.position[1]) != 0)
                        spade_block_hit(id, &hit, false);
                } else if (hit.kind == HIT_PLAYER) {
                    const Player* v = &players[hit.player_id];
                    sound_create(false, &sound_whack, hit.player_id, v->pos[0], v->pos[1], v->pos[2]);
                    weapon_blood(hit.player_id, hit.body_part);
                    // Sound and blood are shown for each player's blow, but only the local
                    // player's is sent.
                    if (local)
                        weapon_send_hit(hit.player_id, HIT_PART_MELEE);
                } else {
                    sound_create(false, &sound_woosh, id, p->pos[0], p->pos[1], p->pos[2]);
                }
                p->spade_action = 1;
                p->spade_armed = 1;
                p->spade_time = now;
            }
        } else if (now - p->spade_time > 1) {
            // The first pass of a fresh secondary press only arms the swing and starts its clock;
            // the dig lands on a later pass. Pressed at 10.0, it strikes just after 11.0 if the
            // button is still held.
            if (p->spade_armed) {
                HitResult hit;
                eye_hit(&hit, id, WEAPON_SPADE_RANGE);
                if (hit.kind == HIT_BLOCK && map_cell(hit.position[1]) > 1)
                    spade_block_hit(id, &hit, true);
                else
                    sound_create(false, &sound_woosh, id, p->pos[0], p->pos[1], p->pos[2]);
            }
            p->spade_action = 2;
            p->spade_armed = 1;
            p->spade_time = now;
        }
    }
    // Other players' shots are derived from their primary bit and paced by the weapon's interval;
    // the local player's come from weapon_update_local.
    if (!local && p->alive && p->held_tool == TOOL_GUN && primary) {
        const Weapon* w = weapon_get(p->weapon);
        // The server's count is taken at most as a full magazine.
        if (w && p->ammo_clip > w->magazine)
            p->ammo_clip = w->magazine;
        if (w && now - p->last_shot_time > w->interval && p->ammo_clip > 0) {
            p->ammo_clip--;
            p->last_shot_time = now;
            weapon_shoot_remote(id);
        }
    }
}

static void primary_press(Player* p) {
    const float now = clock_now();
    if (camera_mode == CAMERA_FIRST_PERSON && p->held_tool == TOOL_GUN) {
        if (local_player.reloading && p->weapon == WEAPON_SHOTGUN) {
            // Whatever is loaded so far can be fired at once.
            local_player.reloading = 0;
            // The running reload keeps stamping sprint_time and item_raising, which hold fire;
            // clearing them lets the next weapon_update_local shoot without the 0.5 s wait.
            p->block_time = 0;
            p->sprint_time = 0;
            p->item_raising = 0;
        }
        if (local_player.ammo_clip == 0 && now - p->block_time >= TOOL_DELAY) {
            sound_create(true, &sound_empty, -1, 0, 0, 0);
            center_message_show("RELOAD", 0.4f, CHAT_RED);
        }
    }
    if (grenade_ready(p)) {
        sound_create(true, &sound_pin, -1, 0, 0, 0);
        tool_input.pin_pulled = true;
    }
    // Starts the grenade's fuse, from which throw_grenade and tool_update_local both count.
    p->primary_time = now;
}

static void primary_release(Player* p) {
    // Only a grenade whose pin was pulled is thrown.
    if (grenade_ready(p) && tool_input.pin_pulled)
        throw_grenade(p, false);
    // Also cleared when the throw was refused; the grenade then stays in the count.
    tool_input.pin_pulled = false;
}

static void secondary_press(Player* p) {
    if (p->held_tool == TOOL_BLOCK && clock_now() - p->block_time >= TOOL_DELAY) {
        int32_t start[3];
        if (tool_block_target(start)) {
            for (int a = 0; a < 3; a++)
                tool_input.line_start[a] = start[a];
            tool_input.line_armed = true;
        }
    }
    // Flipped on the press itself, since tool_sample_input leaves this bit alone while aiming
    // toggles.
    if (p->held_tool == TOOL_GUN && !settings.hold_down_sights && !p->item_raising)
        p->weapon_input ^= 2;
}

static void secondary_release(Player* p) {
    int32_t end[3];
    if (p->held_tool == TOOL_BLOCK && tool_input.line_armed && tool_block_target(end)) {
        BlockPos start = to_map(tool_input.line_start), stop = to_map(end);
        // With no output array block_line is used just for its count, the price of the line.
        int count = block_line(start, stop, nullptr);
        // A line that costs more than the blocks in hand is dropped whole, yet the delay below
        // still starts.
        if (local_player.blocks >= count) {
            PacketBlockLine msg = {local_player_id, {start.x, start.y, start.z}, {stop.x, stop.y, stop.z}};
            uint8_t buffer[32];
            weapon_send(PACKET_BLOCK_LINE, buffer, write_PacketBlockLine(&msg, buffer, sizeof(buffer)));
            local_player.blocks = (uint8_t)(local_player.blocks - count);
        }
        p->block_time = clock_now();
    }
    tool_input.line_armed = false;
}

void tool_mouse_button(int button, bool released) {
    Player* p = &players[local_player_id];
    switch (button) {
    case TOOL_BUTTON_PRIMARY:
        tool_input.primary = !released;
        if (released)
            primary_release(p);
        else
            primary_press(p);
        break;
    case TOOL_BUTTON_SECONDARY:
        tool_input.secondary = !released;
        if (released) {
            if (camera_mode == CAMERA_FIRST_PERSON)
                secondary_release(p);
            // Releasing outside first person sends no line but must still disarm it, or a later
            // view change would find it armed.
            tool_input.line_armed = false;
        } else if (camera_mode == CAMERA_FIRST_PERSON) {
            secondary_press(p);
        }
        break;
    case TOOL_BUTTON_MIDDLE:
        tool_input.middle = !released;
        break;
    default:
        break;
    }
}
