/*
 * Applies what the server sends to the client's own state: players, blocks, the mode's objects and
 * scores, chat and sounds. handlers_install puts the functions into a table by packet id; a
 * handler typically decodes its payload with a read_ function, checks ids and numbers, and then
 * writes to players, local_player or game_state. handle_state_data sets local_player_id, by which
 * other handlers tell the local player from the rest, and handle_create_player for that id
 * finishes the login. Block and position packets use map space (x, y, z with z growing downwards),
 * while the world and players are changed in game space (x, 63 - z, y).
 */
#include "net/handlers.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <shared_mutex>

#include "audio/sound.h"
#include "core/clock.h"
#include "core/cp437.h"
#include "core/log.h"
#include "game/camera.h"
#include "game/game_state.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/player.h"
#include "net/join.h"
#include "net/map_download.h"
#include "core/packets.h"
#include "game/chat.h"
#include "world/block.h"
#include "world/map.h"

// Ids from packets index players directly, and wire names are copied into buffers of the game's
// sizes, so the build stops when a limit changes on one side alone.
static_assert(PLAYERS_MAX == PACKET_PLAYERS_MAX && GAME_TEAM_NAME_LENGTH == PACKET_TEAM_NAME_LENGTH &&
                  PLAYER_NAME_LENGTH == PACKET_NAME_SIZE - 1,
              "the game's limits are the protocol's");

namespace {

// Sides of the map in blocks, in map space: x and y run from 0 to 511, z from 0 at the top to 63
// at the bottom.
constexpr int MAP_SIZE = 512;
constexpr int MAP_DEPTH = 64;
// Disconnect reasons sent as chat keep this many characters.
constexpr size_t REASON_LENGTH = 16;

// Chat lines are also logged, as stored; server texts are always data ("%s"), never formats.
void chat_line(uint32_t color, const char* text) {
    chat_add(0, color, text);
    log_info("%s", chat_lines[0][0].text);
}

// A sound without a place: the first argument is true and the position zero, while play_at passes
// false and game-space coordinates.
void play(Sound* sound) {
    sound_create(true, sound, -1, 0, 0, 0);
}

void play_at(Sound* sound, float x, float y, float z) {
    sound_create(false, sound, -1, x, y, z);
}

// Guards a player's slot: a packet about an empty one must not leave fields behind for whoever
// connects there next. The message names the event for the log.
bool slot_in_use(uint8_t id, const char* message) {
    if (players[id].connected)
        return true;
    log_warn("%s about player %i, whose slot is not in use: ignored", message, id);
    return false;
}

bool team_known(int team) {
    return team == TEAM_1 || team == TEAM_2 || team == TEAM_SPECTATOR;
}

// Relies on the weapon constants being consecutive, from the rifle to the shotgun.
bool weapon_known(int weapon) {
    return weapon >= WEAPON_RIFLE && weapon <= WEAPON_SHOTGUN;
}

// "Unknown" can really occur: created and existing players keep an unknown weapon code after a
// warning.
const char* weapon_name(int weapon) {
    switch (weapon) {
    case WEAPON_RIFLE:
        return "Rifle";
    case WEAPON_SMG:
        return "SMG";
    case WEAPON_SHOTGUN:
        return "Shotgun";
    default:
        return "Unknown";
    }
}

// Null for an unknown code, which handle_weapon_reload tests before playing.
Sound* weapon_reload_sound(int weapon) {
    switch (weapon) {
    case WEAPON_RIFLE:
        return &sound_semireload;
    case WEAPON_SMG:
        return &sound_smgreload;
    case WEAPON_SHOTGUN:
        return &sound_shotgunreload;
    default:
        return nullptr;
    }
}

bool finite3(const float v[3]) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Nothing in the game is further than this from the map (512 x 512 x 64) on any axis:
// positions beyond it are refused like non-finite ones, so that every later conversion of a
// coordinate to a block index or a sound position stays in range.
constexpr float POSITION_LIMIT = 4096;
// Grenade velocities in blocks per 1/32 s on any axis; a throw is about 1.
constexpr float VELOCITY_LIMIT = 64;

bool within(const float v[3], float limit) {
    for (int a = 0; a < 3; a++)
        if (!(fabsf(v[a]) <= limit)) // NaN fails too
            return false;
    return true;
}

bool position_usable(const float v[3]) {
    return within(v, POSITION_LIMIT);
}

// The comparison is exact, so a NaN is not zero and still gets reported when orientation_usable
// refuses it.
bool is_zero(const float v[3]) {
    return v[0] == 0 && v[1] == 0 && v[2] == 0;
}

// Game space. Movement strafes along the horizontal part of the facing vector and divides by
// its length, so a vector with (almost) none is as unusable as a zero or non-finite one.
bool orientation_usable(const float v[3]) {
    if (!finite3(v))
        return false;
    // y is the height in game space, so x and z span the horizontal plane. The factor 1e-6 applies
    // to squares: the horizontal part must exceed a thousandth of the length. (0.0005, 1, 0) gives
    // 2.5e-7 against about 1e-6 and is refused; (0.01, 1, 0) gives 1e-4 and passes. Components so
    // large that their squares become infinite fail as well, since infinity times 1e-6 is still
    // infinity and nothing is greater.
    float horizontal = v[0] * v[0] + v[2] * v[2];
    float total = horizontal + v[1] * v[1];
    return total > 0 && horizontal > total * 1e-6f;
}

// Saturating, so a hostile score at the top of the range stays the top score.
int32_t score_plus(int32_t score, int32_t points) {
    // The sum is made in 64 bits, where two 32-bit values cannot overflow, and then clamped:
    // INT32_MAX plus 10 stays INT32_MAX.
    int64_t sum = (int64_t)score + points;
    return sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : (int32_t)sum;
}

// Stops at 255, where one more would wrap around to 0.
uint8_t team_score_plus(uint8_t score) {
    return score < UINT8_MAX ? (uint8_t)(score + 1) : score;
}

// Takes map space. Block handlers need it before they compute 63 - z or touch the map, as the
// coordinates arrive as full 32-bit values.
bool block_in_map(int32_t x, int32_t y, int32_t z) {
    return x >= 0 && x < MAP_SIZE && y >= 0 && y < MAP_SIZE && z >= 0 && z < MAP_DEPTH;
}

// Red goes to the low byte: {1, 2, 3} gives 0x030201.
uint32_t packed_color(const uint8_t rgb[3]) {
    return (uint32_t)rgb[0] | (uint32_t)rgb[1] << 8 | (uint32_t)rgb[2] << 16;
}

// Map colour 0xRRGGBB as a particle colour (red in the low byte).
uint32_t map_color_packed(uint32_t c) {
    // Swaps red and blue and leaves green in place: 0x112233 gives 0x332211.
    return (c >> 16 & 0xFF) | (c & 0xFF00) | (c & 0xFF) << 16;
}

// A received text (code page 437, or UTF-8 after a 0xFF) as UTF-8 into out. Control bytes
// would move the text (a newline overprints the line below) and invalid UTF-8 is no text:
// they become '?'. A warning says so, and when the text runs to the payload's end without
// its NUL (offset is where it starts).
void read_text(char* out, size_t size, const char* wire, size_t wire_size, const uint8_t* data, size_t length,
               size_t offset, const char* what) {
    if (cp437_wire_to_utf8(wire, wire_size, out, size) > 0)
        log_warn("%s with control bytes or invalid UTF-8: replaced by '?'", what);
    // The first test keeps length - offset from wrapping around. With offset equal to length the
    // search covers no bytes and finds nothing, so the warning is given.
    if (offset <= length && !memchr(data + offset, 0, length - offset))
        log_warn("%s without its terminating NUL", what);
}

void copy_name(Player* p, const char* name) {
    snprintf(p->name, sizeof(p->name), "%s", name);
}

void join_line(const char* name, int team) {
    char line[CHAT_TEXT_SIZE];
    snprintf(line, sizeof(line), "%s joined the %s team", name, game_state_team_name(team));
    chat_line(CHAT_RED, line);
}

// Clamped again at each use, so that an index below the result stays inside the territories array
// whatever count is stored.
int territory_count() {
    int n = game_state.gamemode_data.tc.territory_count;
    return n < GAME_TERRITORIES_MAX ? n : GAME_TERRITORIES_MAX;
}

bool territory_known(uint8_t territory) {
    // Territory data has a meaning in this mode alone. The test also bounds the index for the
    // handlers that go on to use a territory.
    return game_state.gamemode == GAMEMODE_TC && territory < territory_count();
}

// Players

void handle_create_player(const uint8_t* data, size_t length) {
    // Serves for a new player and for a respawn. Team and position are checked before the slot is
    // touched, so a refused packet leaves it as it was, while an unknown weapon is accepted with a
    // warning. The score is not among the fields set here, so it survives a respawn.
    PacketCreatePlayer msg;
    if (!read_PacketCreatePlayer(data, length, &msg))
        return;
    if (!team_known(msg.team)) {
        log_warn("Created player %i with unknown team %i: ignored", msg.player_id, msg.team);
        return;
    }
    if (!position_usable(msg.pos)) {
        log_warn("Created player %i at a position that is not finite or far outside the map: ignored",
                 msg.player_id);
        return;
    }
    if (!weapon_known(msg.weapon))
        log_warn("Created player %i with unknown weapon %i", msg.player_id, msg.weapon);
    char name[PLAYER_NAME_SIZE];
    read_text(name, sizeof(name), msg.name, sizeof(msg.name), data, length, 15, "Player name");
    Player* p = &players[msg.player_id];
    // Must come before connected is set below, as this is what tells a first appearance from a
    // respawn.
    if (!p->connected)
        join_line(name, msg.team);
    memset(p->velocity, 0, sizeof(p->velocity));
    p->jump = 0;
    p->airborne = 0;
    p->team = msg.team;
    p->connected = 1;
    p->alive = 1;
    p->held_tool = TOOL_GUN;
    p->color[0] = p->color[1] = p->color[2] = 111;
    p->wade = 0;
    p->input_keys = 0;
    p->weapon_input = 0;
    p->weapon = msg.weapon;
    packets_position_to_game(msg.pos, p->pos);
    // The eye starts at the new position too, not where the player last stood.
    memcpy(p->eye_pos, p->pos, sizeof(p->eye_pos));
    copy_name(p, name);
    // Team 1 faces along +x, anyone else along -x. The smoothed facing gets the same value, so it
    // keeps nothing of the slot's earlier life.
    float facing = msg.team == TEAM_1 ? 1.0f : -1.0f;
    const float orientation[3] = {facing, 0, 0};
    memcpy(p->orientation, orientation, sizeof(orientation));
    memcpy(p->orientation_smooth, orientation, sizeof(orientation));
    p->ammo_clip = weapon_clip_size(p->weapon);
    p->ammo_reserve = weapon_reserve_size(p->weapon);

    // What follows sets up the camera, the login state and the ammunition of the local player, so
    // other players end here.
    if (msg.player_id != local_player_id)
        return;
    if (msg.team == TEAM_SPECTATOR) {
        camera_mode = CAMERA_SPECTATOR;
        camera_x = p->pos[0];
        camera_y = p->pos[1];
        camera_z = p->pos[2];
    } else {
        camera_mode = CAMERA_FIRST_PERSON;
    }
    if (!camera_pinned) { // a pinned camera keeps its look for the whole run
        // About pi/2 and 3 pi/2 radians: the two yaws are half a turn apart, like the facings +x
        // and -x above.
        camera_yaw = msg.team == TEAM_1 ? 1.57075f : 4.71225f;
        camera_pitch = 1.57075f;
    }
    // The local player now exists in the game, which ends the pending join.
    network_logged_in = true;
    join_pending = false;
    player_local_refill(p->weapon);
    local_player.last_tool = TOOL_GUN;
    local_player.reloading = 0;
}

// Fills a slot much like handle_create_player, but sets no position or facing, so those keep their
// values until a world update brings new ones. Score and colour are taken from the packet. An
// unknown team refuses the whole packet, an unknown tool is replaced by the gun, and an unknown
// weapon is kept with a warning.
void handle_existing_player(const uint8_t* data, size_t length) {
    PacketExistingPlayer msg;
    if (!read_PacketExistingPlayer(data, length, &msg))
        return;
    if (!team_known(msg.team)) {
        log_warn("Existing player %i with unknown team %i: ignored", msg.player_id, msg.team);
        return;
    }
    if (!weapon_known(msg.weapon))
        log_warn("Existing player %i with unknown weapon %i", msg.player_id, msg.weapon);
    if (msg.tool > TOOL_GRENADE) {
        log_warn("Existing player %i with unknown tool %i: holds the gun", msg.player_id, msg.tool);
        msg.tool = TOOL_GUN;
    }
    char name[PLAYER_NAME_SIZE];
    read_text(name, sizeof(name), msg.name, sizeof(msg.name), data, length, 11, "Player name");
    Player* p = &players[msg.player_id];
    if (!p->connected)
        join_line(name, msg.team);
    memset(p->velocity, 0, sizeof(p->velocity));
    p->jump = 0;
    p->airborne = 0;
    p->wade = 0;
    p->input_keys = 0;
    p->weapon_input = 0;
    p->alive = 1;
    p->connected = 1;
    p->team = msg.team;
    p->weapon = msg.weapon;
    p->held_tool = msg.tool;
    p->score = msg.score;
    p->color[0] = msg.red;
    p->color[1] = msg.green;
    p->color[2] = msg.blue;
    p->ammo_clip = weapon_clip_size(p->weapon);
    p->ammo_reserve = weapon_reserve_size(p->weapon);
    copy_name(p, name);
}

void handle_player_left(const uint8_t* data, size_t length) {
    PacketPlayerLeft msg;
    if (!read_PacketPlayerLeft(data, length, &msg) || !slot_in_use(msg.player_id, "Player left"))
        return;
    Player* p = &players[msg.player_id];
    // The name stays in the slot and is used for the line below. The score has to be cleared here,
    // because handle_create_player does not reset it for the next holder.
    p->alive = 0;
    p->connected = 0;
    p->score = 0;
    char line[CHAT_TEXT_SIZE];
    snprintf(line, sizeof(line), "%s disconnected", p->name);
    chat_line(CHAT_RED, line);
}

void handle_set_tool(const uint8_t* data, size_t length) {
    PacketSetTool msg;
    if (!read_PacketSetTool(data, length, &msg) || !slot_in_use(msg.player_id, "Tool change"))
        return;
    // The previous tool stays in the hand, unlike in handle_existing_player, where an unknown one
    // becomes the gun.
    if (msg.tool > TOOL_GRENADE) {
        log_warn("Tool change of player %i to unknown tool %i: ignored", msg.player_id, msg.tool);
        return;
    }
    players[msg.player_id].held_tool = msg.tool;
}

// The colour also decides what this player builds: handle_block_action and handle_block_line read
// it when the blocks arrive, so a change affects later blocks and not earlier ones.
void handle_set_color(const uint8_t* data, size_t length) {
    PacketSetColor msg;
    if (!read_PacketSetColor(data, length, &msg) || !slot_in_use(msg.player_id, "Colour change"))
        return;
    Player* p = &players[msg.player_id];
    p->color[0] = msg.red;
    p->color[1] = msg.green;
    p->color[2] = msg.blue;
}

// The server never echoes our own weapon change.
void handle_change_weapon(const uint8_t* data, size_t length) {
    ChangeWeaponPacket msg;
    if (!read_ChangeWeaponPacket(data, length, &msg))
        return;
    if (msg.player_id == local_player_id) {
        log_warn("Unexpected ChangeWeaponPacket");
        return;
    }
    if (!slot_in_use(msg.player_id, "Weapon change"))
        return;
    if (!weapon_known(msg.weapon)) {
        log_warn("Weapon change of player %i to unknown weapon %i: ignored", msg.player_id,
                 msg.weapon);
        return;
    }
    // The ammunition counts stay as they are here; the create and reload handlers set them from
    // the weapon.
    players[msg.player_id].weapon = msg.weapon;
}

// Servers are not meant to send this one at all.
void handle_short_player_data(const uint8_t* data, size_t length) {
    log_warn("Unexpected ShortPlayerDataPacket");
}

void handle_player_properties(const uint8_t* data, size_t length) {
    PacketPlayerProperties msg;
    if (!read_PacketPlayerProperties(data, length, &msg) ||
        !slot_in_use(msg.player_id, "Player properties"))
        return;
    // Ammunition and score are kept for any player, health, blocks and grenades for the local one
    // alone. The local ammunition lives both in players and in local_player, and the two are
    // updated together.
    Player* p = &players[msg.player_id];
    p->ammo_clip = msg.ammo_clip;
    p->ammo_reserve = msg.ammo_reserve;
    p->score = msg.score;
    if (msg.player_id != local_player_id)
        return;
    local_player.health = msg.health;
    local_player.blocks = msg.blocks;
    local_player.grenades = msg.grenades;
    local_player.ammo_clip = msg.ammo_clip;
    local_player.ammo_reserve = msg.ammo_reserve;
}

// Movement

void handle_position(const uint8_t* data, size_t length) {
    // No player id is used: the target is local_player_id, which handle_state_data sets. The limit
    // is tested on the map coordinates, before the conversion.
    PacketPositionData msg;
    if (!read_PacketPositionData(data, length, &msg))
        return;
    if (!position_usable(msg.pos)) {
        log_warn("Position of the local player that is not finite or far outside the map: ignored");
        return;
    }
    packets_position_to_game(msg.pos, players[local_player_id].pos);
}

void handle_orientation(const uint8_t* data, size_t length) {
    PacketOrientationData msg;
    if (!read_PacketOrientationData(data, length, &msg))
        return;
    // Converted before the checks, because orientation_usable expects the height in v[1].
    float v[3];
    packets_vector_to_game(msg.orientation, v);
    // A facing that was never set is zero: nothing to warn about, the old one stays.
    if (is_zero(v))
        return;
    if (!orientation_usable(v)) {
        log_warn("Orientation of the local player that is zero, vertical or not finite: ignored");
        return;
    }
    memcpy(players[local_player_id].orientation, v, sizeof(v));
}

void handle_world_update(const uint8_t* data, size_t length) {
    // Being static, the buffer is shared between calls, so this handler must not run on two
    // threads at once.
    static PacketWorldUpdate msg; // 256 entries: too large for the stack of every call
    if (!read_PacketWorldUpdate(data, length, &msg))
        return;
    int bad = 0;
    for (int i = 0; i < msg.count; i++) {
        const PacketWorldUpdateEntry* e = &msg.entries[i];
        Player* p = &players[e->player_id];
        // The local player is left out, so these updates do not overwrite our own movement;
        // handle_position is the handler that moves us.
        if (!p->connected || !p->alive || e->player_id == local_player_id)
            continue;
        float pos[3], orientation[3];
        packets_position_to_game(e->pos, pos);
        packets_vector_to_game(e->orientation, orientation);
        if (position_usable(e->pos)) {
            // The distance is compared squared, so 0.01 means a tenth of a block. An offset of
            // 0.08 gives 0.0064 and the position held here stays; 0.2 gives 0.04 and the player is
            // moved. Small differences thus do not jerk the player about.
            float dx = pos[0] - p->pos[0], dy = pos[1] - p->pos[1], dz = pos[2] - p->pos[2];
            if (dx * dx + dy * dy + dz * dz > 0.01f)
                memcpy(p->pos, pos, sizeof(pos));
        } else {
            bad++;
        }
        // A player who never turned (a spectator, say) reports a zero facing: kept quietly.
        if (orientation_usable(orientation))
            memcpy(p->orientation, orientation, sizeof(orientation));
        else if (!is_zero(orientation))
            bad++;
    }
    // One line for the whole update, not one for each entry; a player whose position and facing
    // are both unusable counts twice.
    if (bad)
        log_warn("World update with %i positions or orientations that cannot be used: kept the old ones", bad);
}

void handle_input(const uint8_t* data, size_t length) {
    PacketInputData msg;
    if (!read_PacketInputData(data, length, &msg) || !slot_in_use(msg.player_id, "Input"))
        return;
    Player* p = &players[msg.player_id];
    // The server's copy of our own keys does not overwrite the ones held here, but the jump flag
    // below is taken for the local player as well.
    if (msg.player_id != local_player_id)
        p->input_keys = msg.keys;
    p->jump = (msg.keys & INPUT_JUMP) ? 1 : 0;
}

// Our own weapon input is dropped without a warning, before the slot is looked at.
void handle_weapon_input(const uint8_t* data, size_t length) {
    PacketWeaponInput msg;
    if (!read_PacketWeaponInput(data, length, &msg) || msg.player_id == local_player_id ||
        !slot_in_use(msg.player_id, "Weapon input"))
        return;
    Player* p = &players[msg.player_id];
    // Bits 0 and 1 are replaced and the others kept: a stored 5 with an input of 2 becomes 6.
    p->weapon_input = (uint8_t)((p->weapon_input & ~3) | (msg.input & 3));
    float now = clock_now();
    // Stamped for each packet that has the bit set, even when it was set before.
    if (msg.input & 1)
        p->primary_time = now;
    if (msg.input & 2)
        p->secondary_time = now;
}

void handle_grenade(const uint8_t* data, size_t length) {
    PacketGrenade msg;
    if (!read_PacketGrenade(data, length, &msg))
        return;
    // The fuse need only be finite, while position and velocity are bounded on each axis. The
    // tests come before grenade_add, so a refused packet leaves nothing behind.
    if (!std::isfinite(msg.fuse) || !position_usable(msg.pos) || !within(msg.velocity, VELOCITY_LIMIT)) {
        log_warn("Grenade with a fuse, position or velocity that is not finite or out of bounds: ignored");
        return;
    }
    float pos[3], velocity[3];
    packets_position_to_game(msg.pos, pos);
    packets_vector_to_game(msg.velocity, velocity);
    grenade_add(msg.fuse, pos, velocity);
}

// Combat

void handle_set_hp(const uint8_t* data, size_t length) {
    PacketSetHp msg;
    if (!read_PacketSetHp(data, length, &msg))
        return;
    // The packet is about the local player. Health is set first and holds even when the source
    // turns out unusable; the damage direction then keeps its old value.
    local_player.health = msg.health;
    // Type 1 is treated as a hit, with its time and sound; other types change just the health and
    // the source.
    if (msg.damage_type == 1) {
        local_player.damage_time = clock_now();
        play(&sound_hitplayer);
    }
    if (std::isfinite(msg.source[0]) && std::isfinite(msg.source[1])) {
        local_player.damage_source[0] = msg.source[0];
        local_player.damage_source[1] = msg.source[1];
    } else {
        log_warn("Damage source that is not finite: kept the previous one");
    }
}

void handle_weapon_reload(const uint8_t* data, size_t length) {
    PacketWeaponReload msg;
    if (!read_PacketWeaponReload(data, length, &msg))
        return;
    // For us the packet's counts are taken as they are, without a sound. For others they are not
    // used: magazine and reserve go to the weapon's full sizes, and the sound is played where the
    // player stands.
    if (msg.player_id == local_player_id) {
        local_player.ammo_clip = msg.ammo_clip;
        local_player.ammo_reserve = msg.ammo_reserve;
        return;
    }
    if (!slot_in_use(msg.player_id, "Reload"))
        return;
    Player* p = &players[msg.player_id];
    if (Sound* s = weapon_reload_sound(p->weapon))
        play_at(s, p->pos[0], p->pos[1], p->pos[2]);
    p->ammo_clip = weapon_clip_size(p->weapon);
    p->ammo_reserve = weapon_reserve_size(p->weapon);
}

void handle_restock(const uint8_t* data, size_t length) {
    PacketRestock msg;
    if (!read_PacketRestock(data, length, &msg))
        return;
    // The packet has to decode, but its fields are not looked at: the refill goes to the local
    // player. A reload in progress is dropped, since the refill takes its place.
    player_local_refill(players[local_player_id].weapon);
    local_player.reloading = 0;
    play(&sound_switch);
}

void handle_kill(const uint8_t* data, size_t length) {
    PacketKillAction msg;
    if (!read_PacketKillAction(data, length, &msg) || msg.kill_type > 6)
        return;
    Player* victim = &players[msg.player_id];
    Player* killer = &players[msg.killer_id];
    // A repeated kill stops here, since the first one cleared alive; without this test the killer
    // would score twice.
    if (!victim->connected || !victim->alive) {
        log_warn("Kill of player %i, who is not alive: ignored", msg.player_id);
        return;
    }
    // The death itself still counts; the connected test further down withholds the point.
    if (!killer->connected)
        log_warn("Kill by player %i, whose slot is not in use: no score", msg.killer_id);
    if (msg.player_id == local_player_id) {
        local_player.respawn_time = clock_now();
        local_player.respawn_seconds = msg.respawn_time;
        local_player.respawn_countdown = 255;
        play(&sound_death);
        // The death camera is given the killer's position, which is our own when we killed
        // ourselves.
        camera_death_start(killer->pos);
    }
    victim->alive = 0;
    // Without this the last keys and buttons received would stay pressed on a dead player.
    victim->input_keys = 0;
    victim->weapon_input = 0;
    // Killing oneself gives no point.
    if (msg.killer_id != msg.player_id && killer->connected)
        killer->score = score_plus(killer->score, 1);

    char line[CHAT_TEXT_SIZE];
    const char* k = killer->name;
    const char* v = victim->name;
    // Types 0 to 3 name both players, 4 to 6 the victim alone. Larger values were refused at the
    // top, so default stands for 6.
    switch (msg.kill_type) {
    case 0:
        snprintf(line, sizeof(line), "%s killed %s (%s)", k, v, weapon_name(killer->weapon));
        break;
    case 1:
        snprintf(line, sizeof(line), "%s killed %s (Headshot)", k, v);
        break;
    case 2:
        snprintf(line, sizeof(line), "%s killed %s (Spade)", k, v);
        break;
    case 3:
        snprintf(line, sizeof(line), "%s killed %s (Grenade)", k, v);
        break;
    case 4:
        snprintf(line, sizeof(line), "%s fell too far", v);
        break;
    case 5:
        snprintf(line, sizeof(line), "%s changed teams", v);
        break;
    default:
        snprintf(line, sizeof(line), "%s changed weapons", v);
        break;
    }
    // Lines that concern us are red, others take the colour of the killer's team, and a killer in
    // neither team gives no line. They go to list 1 through chat_add, so unlike those of chat_line
    // they are not logged.
    if (msg.player_id == local_player_id || msg.killer_id == local_player_id)
        chat_add(1, CHAT_RED, line);
    else if (killer->team == TEAM_1 || killer->team == TEAM_2)
        chat_add(1, game_state_team_color(killer->team), line);
}

// Blocks (map space as received; game height = 63 - z)

uint32_t block_color_at(int32_t x, int32_t y, int32_t z) {
    // Takes map coordinates. The lock covers this one read and is released on return, so
    // destroy_one goes on to block_remove without holding it.
    std::shared_lock<std::shared_mutex> lock(map_lock);
    return map_get_color(&map_world, x, y, z);
}

bool block_solid_at(int32_t x, int32_t y, int32_t z) {
    std::shared_lock<std::shared_mutex> lock(map_lock);
    return map_is_solid(&map_world, x, y, z);
}

void block_burst(int32_t x, int32_t y, int32_t z, uint32_t map_color) {
    // Centre of the cell in game space: map cell (10, 20, 60) gives (10.5, 3.5, 20.5).
    const float centre[3] = {(float)x + 0.5f, (float)(63 - z) + 0.5f, (float)y + 0.5f};
    particle_spawn(map_color_packed(map_color), centre, 2.5f, 0.25f);
}

// One destroyed block: removed, its neighbours checked for support, a burst of its colour.
void destroy_one(int32_t x, int32_t y, int32_t z) {
    // Read before the removal, after which the cell could no longer supply the colour for the
    // burst.
    uint32_t color = block_color_at(x, y, z);
    block_remove(x, 63 - z, y);
    block_check_support(x, 63 - z, y);
    block_burst(x, y, z, color);
}

void handle_block_action(const uint8_t* data, size_t length) {
    PacketBlockAction msg;
    if (!read_PacketBlockAction(data, length, &msg))
        return;
    int32_t x = msg.x, y = msg.y, z = msg.z;
    if (!block_in_map(x, y, z)) {
        log_warn("Block action %i at (%i, %i, %i), outside the map: ignored", msg.action, x, y, z);
        return;
    }
    switch (msg.action) {
    case 0: {
        // Builds carry the builder's colour.
        if (!slot_in_use(msg.player_id, "Block built"))
            return;
        block_set(x, 63 - z, y, packed_color(players[msg.player_id].color));
        play_at(&sound_build, (float)x + 0.5f, (float)(63 - z) + 0.5f, (float)y + 0.5f);
        break;
    }
    case 1:
        // The bottom layer cannot be destroyed.
        if (z < 63)
            destroy_one(x, y, z);
        break;
    // A larger z is lower. The three limits spare layers 62 and 63: z = 60 removes 61, 60 and 59,
    // z = 61 removes 61 and 60, z = 62 removes 61 alone, and z = 63 removes nothing. At z = 0
    // there is no cell above to remove. Of the three, the middle block alone gives a burst of
    // particles.
    case 2:
        // The column at z + 1, z and z - 1, in this order.
        if (z < 61) {
            block_remove(x, 63 - (z + 1), y);
            block_check_support(x, 63 - (z + 1), y);
        }
        if (z < 62)
            destroy_one(x, y, z);
        if (z < 63) {
            if (z >= 1)
                block_remove(x, 63 - (z - 1), y);
            block_check_support(x, 63 - (z - 1), y);
        }
        break;
    case 3:
        block_blast(x, 63 - z, y);
        break;
    default:
        log_warn("Unknown block action %i: ignored", msg.action);
        break;
    }
}

void handle_block_line(const uint8_t* data, size_t length) {
    PacketBlockLine msg;
    if (!read_PacketBlockLine(data, length, &msg))
        return;
    const int32_t* a = msg.start;
    const int32_t* b = msg.end;
    // Both ends have to lie in the map before block_line runs, since the array it fills has a
    // fixed size of BLOCK_LINE_MAX.
    if (!block_in_map(a[0], a[1], a[2]) || !block_in_map(b[0], b[1], b[2])) {
        log_warn("Block line from (%i, %i, %i) to (%i, %i, %i), outside the map: ignored", a[0],
                 a[1], a[2], b[0], b[1], b[2]);
        return;
    }
    if (!slot_in_use(msg.player_id, "Block line"))
        return;
    uint32_t color = packed_color(players[msg.player_id].color);
    // A single cell is set directly, even over a solid block, whereas a longer line leaves solid
    // cells as they are.
    if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) {
        block_set(a[0], 63 - a[2], a[1], color);
    } else {
        BlockPos blocks[BLOCK_LINE_MAX];
        int n = block_line(BlockPos{a[0], a[1], a[2]}, BlockPos{b[0], b[1], b[2]}, blocks);
        // The cells are filled from the end back to the start, each tested on its own for the
        // map's bounds and for a block already there.
        for (int i = n - 1; i >= 0; i--) {
            const BlockPos& p = blocks[i];
            if (block_in_map(p.x, p.y, p.z) && !block_solid_at(p.x, p.y, p.z))
                block_set(p.x, 63 - p.z, p.y, color);
        }
    }
    // One sound at the middle of the line. 126 is 2 * 63, the height flip done for both ends at
    // once: z of 60 and 62 give (126 - 122) / 2 + 0.5 = 2.5, midway between the cell centres 3.5
    // and 1.5.
    play_at(&sound_build, ((float)a[0] + (float)b[0]) / 2 + 0.5f,
            (126.0f - (float)a[2] - (float)b[2]) / 2 + 0.5f, ((float)a[1] + (float)b[1]) / 2 + 0.5f);
}

// Match state

void copy_team(TeamInfo* team, const char* name, const uint8_t bgr[3]) {
    // Ten bytes that need not end with a NUL.
    if (cp437_wire_to_utf8(name, GAME_TEAM_NAME_LENGTH, team->name, sizeof(team->name)) > 0)
        log_warn("Team name with control bytes or invalid UTF-8: replaced by '?'");
    // The packet has blue first; the game keeps red, green, blue.
    team->color[0] = bgr[2];
    team->color[1] = bgr[1];
    team->color[2] = bgr[0];
}

// Sets who we are, the fog, the teams and the mode, and then ends the map download. It does not
// bring the local player to life: the camera stays in overview until handle_create_player arrives
// for local_player_id.
void handle_state_data(const uint8_t* data, size_t length) {
    PacketStateData state;
    if (!read_PacketStateData(data, length, &state))
        return;
    // Set first, because the code below uses it as an index into players.
    local_player_id = state.player_id;
    // The colour arrives blue first here, while handle_fog_color reads named components; both end
    // as red, green, blue from 0 to 1.
    fog_color[0] = state.fog_color[2] / 255.0f;
    fog_color[1] = state.fog_color[1] / 255.0f;
    fog_color[2] = state.fog_color[0] / 255.0f;
    copy_team(&game_state.team_1, state.team_1_name, state.team_1_color);
    copy_team(&game_state.team_2, state.team_2_name, state.team_2_color);
    if (state.has_mode_data) {
        game_state.gamemode = state.gamemode;
        if (state.gamemode == GAMEMODE_CTF) {
            game_state.gamemode_data.ctf = state.mode_data.ctf;
        } else {
            // A mode that has data and is not CTF is read as territories.
            game_state.gamemode_data.tc = state.mode_data.tc;
            // There are records for 16 territories, whatever the count says.
            if (game_state.gamemode_data.tc.territory_count > GAME_TERRITORIES_MAX) {
                log_warn("Territory count %i: only %i are kept",
                         game_state.gamemode_data.tc.territory_count, GAME_TERRITORIES_MAX);
                game_state.gamemode_data.tc.territory_count = GAME_TERRITORIES_MAX;
            }
        }
    } else {
        // The previous mode and its data stay in place, and the rest of the packet is still
        // applied.
        log_error("Unknown gamemode!");
    }
    play(&sound_intro);
    Player* local = &players[local_player_id];
    player_local_refill(local->weapon);
    local->color[0] = local->color[1] = local->color[2] = 111;
    local_player.reloading = 0;
    camera_mode = CAMERA_OVERVIEW;
    join_reset();
    // The hook is optional. It sees the decoded packet after the teams and mode are stored and
    // before the download is finished.
    if (network_hooks.state_received)
        network_hooks.state_received(&state);
    map_download.loading = false;
    center_message_show("", 0.0f, CHAT_WHITE);
    map_download_finish();
}

void handle_fog_color(const uint8_t* data, size_t length) {
    PacketFogColor msg;
    if (!read_PacketFogColor(data, length, &msg))
        return;
    fog_color[0] = msg.red / 255.0f;
    fog_color[1] = msg.green / 255.0f;
    fog_color[2] = msg.blue / 255.0f;
}

// The mode data is packed: its floats are written through memcpy only.
void set_pos(float* packed, const float pos[3]) {
    memcpy(packed, pos, 3 * sizeof(float));
}

void handle_move_object(const uint8_t* data, size_t length) {
    PacketMoveObject msg;
    if (!read_PacketMoveObject(data, length, &msg))
        return;
    if (!position_usable(msg.pos)) {
        log_warn("Object %i moved to a position that is not finite or far outside the map: ignored",
                 msg.object_id);
        return;
    }
    // Objects 0 and 1 are the intels of teams 1 and 2, objects 2 and 3 their bases. The packet's
    // team matters for territories alone.
    if (game_state.gamemode == GAMEMODE_CTF) {
        CtfState* ctf = &game_state.gamemode_data.ctf;
        switch (msg.object_id) {
        case 0:
            set_pos(ctf->team_1_intel.pos, msg.pos);
            // An intel that is given a place on the map is no longer carried, so its flag is
            // cleared along with the move.
            ctf->intel_flags &= (uint8_t)~CTF_INTEL_TEAM_1_CARRIED;
            break;
        case 1:
            set_pos(ctf->team_2_intel.pos, msg.pos);
            ctf->intel_flags &= (uint8_t)~CTF_INTEL_TEAM_2_CARRIED;
            break;
        case 2:
            set_pos(ctf->team_1_base, msg.pos);
            break;
        case 3:
            set_pos(ctf->team_2_base, msg.pos);
            break;
        default:
            break;
        }
    } else if (territory_known(msg.object_id)) {
        // Checked before either field is written, so position and owner change together or not at
        // all.
        if (msg.team > 2) {
            log_warn("Territory %i given to unknown team %i: ignored", msg.object_id, msg.team);
            return;
        }
        Territory* t = &game_state.gamemode_data.tc.territories[msg.object_id];
        set_pos(t->pos, msg.pos);
        t->team = msg.team;
    }
}

// The carrier's team decides which intel it is: team 1's players carry team 2's intel.
bool intel_carrier(uint8_t id, const char* message) {
    // The mode is tested first, so intel packets in another mode are dropped without a warning.
    // The team test matters because the callers treat whoever is not in team 1 as a member of team
    // 2.
    if (game_state.gamemode != GAMEMODE_CTF || !slot_in_use(id, message))
        return false;
    int team = players[id].team;
    if (team != TEAM_1 && team != TEAM_2) {
        log_warn("%s by player %i, who is in no team: ignored", message, id);
        return false;
    }
    return true;
}

void handle_intel_pickup(const uint8_t* data, size_t length) {
    PacketIntelPickup msg;
    if (!read_PacketIntelPickup(data, length, &msg) || !intel_carrier(msg.player_id, "Intel pickup"))
        return;
    CtfState* ctf = &game_state.gamemode_data.ctf;
    const Player* p = &players[msg.player_id];
    int taken = p->team == TEAM_1 ? TEAM_2 : TEAM_1;
    // The flag says that the intel is carried and carrier says by whom, so the two are written
    // together.
    if (taken == TEAM_2) {
        ctf->intel_flags |= CTF_INTEL_TEAM_2_CARRIED;
        ctf->team_2_intel.carrier = msg.player_id;
    } else {
        ctf->intel_flags |= CTF_INTEL_TEAM_1_CARRIED;
        ctf->team_1_intel.carrier = msg.player_id;
    }
    char line[CHAT_TEXT_SIZE];
    snprintf(line, sizeof(line), "%s has the %s Intel", p->name, game_state_team_name(taken));
    chat_line(CHAT_RED, line);
    play(&sound_pickup);
}

void handle_intel_drop(const uint8_t* data, size_t length) {
    PacketIntelDrop msg;
    if (!read_PacketIntelDrop(data, length, &msg) || !intel_carrier(msg.player_id, "Intel drop"))
        return;
    // Checked before the flag is cleared, so a refused drop leaves the intel with its carrier.
    if (!position_usable(msg.pos)) {
        log_warn("Intel dropped at a position that is not finite or far outside the map: ignored");
        return;
    }
    CtfState* ctf = &game_state.gamemode_data.ctf;
    const Player* p = &players[msg.player_id];
    int dropped = p->team == TEAM_1 ? TEAM_2 : TEAM_1;
    if (dropped == TEAM_2) {
        ctf->intel_flags &= (uint8_t)~CTF_INTEL_TEAM_2_CARRIED;
        set_pos(ctf->team_2_intel.pos, msg.pos);
    } else {
        ctf->intel_flags &= (uint8_t)~CTF_INTEL_TEAM_1_CARRIED;
        set_pos(ctf->team_1_intel.pos, msg.pos);
    }
    char line[CHAT_TEXT_SIZE];
    snprintf(line, sizeof(line), "%s has dropped the %s Intel", p->name, game_state_team_name(dropped));
    chat_line(CHAT_RED, line);
}

void team_wins(int team) {
    char text[CHAT_TEXT_SIZE];
    snprintf(text, sizeof(text), "%s Team Wins!", game_state_team_name(team));
    center_message_show(text, 5.0f, CHAT_RED);
}

void handle_intel_capture(const uint8_t* data, size_t length) {
    PacketIntelCapture msg;
    if (!read_PacketIntelCapture(data, length, &msg) ||
        !intel_carrier(msg.player_id, "Intel capture"))
        return;
    CtfState* ctf = &game_state.gamemode_data.ctf;
    Player* p = &players[msg.player_id];
    int captured = p->team == TEAM_1 ? TEAM_2 : TEAM_1;
    // The point goes to the carrier's team, not to the owner of the intel. The carried flag is not
    // changed here; handle_move_object and handle_intel_drop are what clear it.
    if (p->team == TEAM_1)
        ctf->team_1_score = team_score_plus(ctf->team_1_score);
    else
        ctf->team_2_score = team_score_plus(ctf->team_2_score);
    play(msg.winning ? &sound_horn : &sound_pickup);
    p->score = score_plus(p->score, 10);
    char line[CHAT_TEXT_SIZE];
    snprintf(line, sizeof(line), "%s has captured the %s Intel", p->name, game_state_team_name(captured));
    chat_line(CHAT_RED, line);
    // A win starts the count again at zero for both teams.
    if (msg.winning) {
        team_wins(p->team);
        ctf->team_1_score = 0;
        ctf->team_2_score = 0;
    }
}

// Grid name of a map position: the letter of the column of 64 blocks, the digit of the row.
char grid_letter(float v, char first) {
    // 512 / 64 gives eight cells, 0 to 7. An x of 200 gives 3 and so 'D', a y of 450 gives 7 and
    // so '8'. Clamping comes before the cast, so a position off the map still names an edge cell,
    // and a value that is not finite counts as 0 because converting it to int would be undefined.
    float cell = std::isfinite(v) ? floorf(v / 64.0f) : 0.0f;
    if (cell < 0)
        cell = 0;
    if (cell > 7)
        cell = 7;
    return (char)(first + (int)cell);
}

void handle_territory_capture(const uint8_t* data, size_t length) {
    PacketTerritoryCapture msg;
    if (!read_PacketTerritoryCapture(data, length, &msg) || !territory_known(msg.territory))
        return;
    if (msg.team > 2) {
        log_warn("Territory %i captured by unknown team %i: ignored", msg.territory, msg.team);
        return;
    }
    Territory* t = &game_state.gamemode_data.tc.territories[msg.territory];
    t->team = msg.team;
    play(msg.winning ? &sound_horn : &sound_pickup);
    float pos[3];
    // Copied with memcpy because the packed mode data need not align its floats.
    memcpy(pos, t->pos, sizeof(pos));
    int team = msg.team == TEAM_2 ? TEAM_2 : TEAM_1;
    char line[CHAT_TEXT_SIZE];
    snprintf(line, sizeof(line), "%s have captured %c%c", game_state_team_name(team),
             grid_letter(pos[0], 'A'), grid_letter(pos[1], '1'));
    chat_line(CHAT_RED, line);
    if (msg.winning)
        team_wins(team);
}

void handle_progress_bar(const uint8_t* data, size_t length) {
    PacketProgressBar msg;
    if (!read_PacketProgressBar(data, length, &msg) || !territory_known(msg.territory))
        return;
    // A NaN would slip through the clamp below, as both of its comparisons are false for it.
    // Infinities need no test: they are clamped to 0 or 1.
    if (std::isnan(msg.progress)) {
        log_warn("Progress of territory %i that is not a number: ignored", msg.territory);
        return;
    }
    ProgressBar* bar = &game_state.progressbar;
    bar->territory = msg.territory;
    bar->team = msg.team;
    bar->rate = msg.rate;
    bar->progress = msg.progress < 0 ? 0 : msg.progress > 1 ? 1 : msg.progress;
    // The moment at which progress held, to go with its rate.
    bar->time = clock_now();
}

// Chat

void handle_chat(const uint8_t* data, size_t length) {
    // Types 0 and 1 are players talking, 2 is a server line or a disconnect reason, and 3 to 6
    // show a message in the centre for 5 seconds, 5 and 6 with a beep. A type outside these
    // becomes a plain white chat line. The text is decoded once, before the type is looked at.
    PacketChatMessage msg;
    if (!read_PacketChatMessage(data, length, &msg))
        return;
    char text[CHAT_TEXT_SIZE];
    read_text(text, sizeof(text), msg.text, sizeof(msg.text), data, length, 2, "Chat text");
    const Player* sender = &players[msg.player_id];
    switch (msg.chat_type) {
    case 0:
    case 1: {
        // The 16 extra bytes leave room for the brackets and spaces, or for " (Spectator)" with
        // its 12 characters. prefix starts as ": " and keeps that when the sender's slot is empty.
        char who[PLAYER_NAME_SIZE + GAME_TEAM_NAME_SIZE + 16] = "";
        char prefix[sizeof(who) + 2] = ": ";
        if (sender->connected) {
            if (sender->team == TEAM_1 || sender->team == TEAM_2)
                snprintf(who, sizeof(who), "%s (%s)", sender->name, game_state_team_name(sender->team));
            else if (sender->team == TEAM_SPECTATOR)
                snprintf(who, sizeof(who), "%s (Spectator)", sender->name);
            snprintf(prefix, sizeof(prefix), "%s: ", who);
        }
        char line[sizeof(prefix) + CHAT_TEXT_SIZE]; // whole: chat_add cuts it by characters
        snprintf(line, sizeof(line), "%s%s", prefix, text);
        uint32_t color = CHAT_WHITE;
        if (msg.chat_type == 1) {
            // Team chat from a slot that is not in use takes our own team's colour, as the team
            // stored in that slot would be a leftover.
            int team = sender->connected ? sender->team : players[local_player_id].team;
            color = game_state_team_color(team);
        }
        chat_line(color, line);
        break;
    }
    case 2:
        // An id of 255 marks the text as the reason for a disconnect, which is stored instead of
        // shown. utf8_offset turns the limit of 16 characters into a byte count, so the cut does
        // not split a sequence.
        if (msg.player_id == 255)
            snprintf(disconnect_reason, sizeof(disconnect_reason), "%.*s",
                     (int)utf8_offset(text, strlen(text), REASON_LENGTH), text);
        else
            chat_line(CHAT_RED, text);
        break;
    case 3:
        center_message_show(text, 5.0f, CHAT_RED);
        break;
    case 4:
        center_message_show(text, 5.0f, CHAT_WHITE);
        break;
    case 5:
        play(&sound_beep1);
        center_message_show(text, 5.0f, CHAT_YELLOW);
        break;
    case 6:
        play(&sound_beep2);
        center_message_show(text, 5.0f, CHAT_RED);
        break;
    default:
        chat_line(CHAT_WHITE, text);
        break;
    }
}

} // namespace

// Entries for ids not named here stay as the caller set them, so a handler for a new packet is
// reached only once it has its own line in this list.
void handlers_install(NetworkHandler table[256]) {
    table[PACKET_POSITION_DATA] = handle_position;
    table[PACKET_ORIENTATION_DATA] = handle_orientation;
    table[PACKET_WORLD_UPDATE] = handle_world_update;
    table[PACKET_INPUT_DATA] = handle_input;
    table[PACKET_WEAPON_INPUT] = handle_weapon_input;
    table[PACKET_SET_HP] = handle_set_hp;
    table[PACKET_GRENADE] = handle_grenade;
    table[PACKET_SET_TOOL] = handle_set_tool;
    table[PACKET_SET_COLOR] = handle_set_color;
    table[PACKET_EXISTING_PLAYER] = handle_existing_player;
    table[PACKET_SHORT_PLAYER_DATA] = handle_short_player_data;
    table[PACKET_MOVE_OBJECT] = handle_move_object;
    table[PACKET_CREATE_PLAYER] = handle_create_player;
    table[PACKET_BLOCK_ACTION] = handle_block_action;
    table[PACKET_BLOCK_LINE] = handle_block_line;
    table[PACKET_STATE_DATA] = handle_state_data;
    table[PACKET_KILL_ACTION] = handle_kill;
    table[PACKET_CHAT_MESSAGE] = handle_chat;
    table[PACKET_PLAYER_LEFT] = handle_player_left;
    table[PACKET_TERRITORY_CAPTURE] = handle_territory_capture;
    table[PACKET_PROGRESS_BAR] = handle_progress_bar;
    table[PACKET_INTEL_CAPTURE] = handle_intel_capture;
    table[PACKET_INTEL_PICKUP] = handle_intel_pickup;
    table[PACKET_INTEL_DROP] = handle_intel_drop;
    table[PACKET_RESTOCK] = handle_restock;
    table[PACKET_FOG_COLOR] = handle_fog_color;
    table[PACKET_WEAPON_RELOAD] = handle_weapon_reload;
    table[PACKET_CHANGE_WEAPON] = handle_change_weapon;
    table[PACKET_PLAYER_PROPERTIES] = handle_player_properties;
}
