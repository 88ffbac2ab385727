// Wire codec of the game protocol: message ids, one record per message, and a reader and a
// writer per message. Little-endian integers, IEEE single floats, colours as blue, green,
// red. Records hold wire values (map space); the conversions to game space are below.
#pragma once

#include <cstddef>
#include <cstdint>


// Protocol limits: player ids are one byte, team names ten bytes on the wire.
constexpr int PACKET_PLAYERS_MAX = 256;
constexpr int PACKET_TEAM_NAME_LENGTH = 10;
constexpr int PACKET_NAME_SIZE = 20; // a player name: 19 characters and the NUL

enum GameMode {
    GAMEMODE_CTF = 0,
    GAMEMODE_TC = 1,
};

constexpr int GAME_TERRITORIES_MAX = 16;

// The game modes' data of the state message, which the match state keeps as it is.
// Map space (x, y horizontal, z down), exactly as the server sent it. Packed, so members
// are read and written by value only, never through a float pointer.
#pragma pack(push, 1)
union CtfIntel {
    uint8_t carrier; // while the intel is carried
    float pos[3];    // otherwise
};

struct CtfState {
    uint8_t team_1_score;
    uint8_t team_2_score;
    uint8_t capture_limit;
    uint8_t intel_flags; // bit 0 team 1's intel is carried, bit 1 team 2's
    CtfIntel team_1_intel;
    CtfIntel team_2_intel;
    float team_1_base[3];
    float team_2_base[3];
};

struct Territory {
    float pos[3];
    uint8_t team; // team code, 2 = neutral
};

struct TcState {
    uint8_t territory_count;
    Territory territories[GAME_TERRITORIES_MAX];
};
#pragma pack(pop)

static_assert(sizeof(CtfIntel) == 12, "intel record as on the wire");
static_assert(sizeof(CtfState) == 52, "flag mode data as on the wire");
static_assert(sizeof(Territory) == 13, "territory record as on the wire");
static_assert(sizeof(TcState) == 209, "territory mode data as on the wire");

constexpr uint8_t CTF_INTEL_TEAM_1_CARRIED = 1;
constexpr uint8_t CTF_INTEL_TEAM_2_CARRIED = 2;


enum PacketId {
    PACKET_POSITION_DATA = 0,
    PACKET_ORIENTATION_DATA = 1,
    PACKET_WORLD_UPDATE = 2,
    PACKET_INPUT_DATA = 3,
    PACKET_WEAPON_INPUT = 4,
    PACKET_SET_HP = 5, // received; PACKET_HIT when sent
    PACKET_HIT = 5,
    PACKET_GRENADE = 6,
    PACKET_SET_TOOL = 7,
    PACKET_SET_COLOR = 8,
    PACKET_EXISTING_PLAYER = 9,
    PACKET_SHORT_PLAYER_DATA = 10,
    PACKET_MOVE_OBJECT = 11,
    PACKET_CREATE_PLAYER = 12,
    PACKET_BLOCK_ACTION = 13,
    PACKET_BLOCK_LINE = 14,
    PACKET_STATE_DATA = 15,
    PACKET_KILL_ACTION = 16,
    PACKET_CHAT_MESSAGE = 17,
    PACKET_MAP_START = 18,
    PACKET_MAP_CHUNK = 19,
    PACKET_PLAYER_LEFT = 20,
    PACKET_TERRITORY_CAPTURE = 21,
    PACKET_PROGRESS_BAR = 22,
    PACKET_INTEL_CAPTURE = 23,
    PACKET_INTEL_PICKUP = 24,
    PACKET_INTEL_DROP = 25,
    PACKET_RESTOCK = 26,
    PACKET_FOG_COLOR = 27,
    PACKET_WEAPON_RELOAD = 28,
    PACKET_CHANGE_TEAM = 29,
    PACKET_CHANGE_WEAPON = 30,
    PACKET_HANDSHAKE_INIT = 31, // received; PACKET_MAP_CACHED when sent
    PACKET_MAP_CACHED = 31,
    PACKET_HANDSHAKE_RETURN = 32,
    PACKET_VERSION_GET = 33,
    PACKET_VERSION_SEND = 34,
    PACKET_EXT_INFO = 60,
    PACKET_PLAYER_PROPERTIES = 64,
};

// The largest payload any writer produces (a world update of 256 named players).
constexpr size_t PACKET_PAYLOAD_MAX = 256 * 25;
// Received chat texts and map names are cut to this many characters.
constexpr size_t PACKET_TEXT_MAX = 255;

// Extension ids the client announces.
enum PacketExtension {
    EXT_PLAYER_PROPERTIES = 0x00,
    EXT_256_PLAYERS = 0xC0,
    EXT_MESSAGE_TYPES = 0xC1,
    EXT_KICK_REASON = 0xC2,
};

// Input key bits.
enum PacketInputKey {
    INPUT_FORWARD = 1 << 0,
    INPUT_BACKWARD = 1 << 1,
    INPUT_LEFT = 1 << 2,
    INPUT_RIGHT = 1 << 3,
    INPUT_JUMP = 1 << 4,
    INPUT_CROUCH = 1 << 5,
    INPUT_SNEAK = 1 << 6,
    INPUT_SPRINT = 1 << 7,
};

struct PacketPositionData {
    float pos[3];
};

struct PacketOrientationData {
    float orientation[3];
};

struct PacketWorldUpdateEntry {
    uint8_t player_id;
    float pos[3];
    float orientation[3];
};

// Either form: 24-byte entries where entry i is player i, or 25-byte entries that name
// their player. A reader fills player_id in both cases.
struct PacketWorldUpdate {
    int count;
    PacketWorldUpdateEntry entries[PACKET_PLAYERS_MAX];
};

struct PacketInputData {
    uint8_t player_id;
    uint8_t keys;
};

struct PacketWeaponInput {
    uint8_t player_id;
    uint8_t input; // bit 0 primary, bit 1 secondary
};

struct PacketSetHp {
    uint8_t health;
    uint8_t damage_type; // 1 = hurt by a weapon
    float source[3];
};

struct PacketHit {
    uint8_t player_id;
    uint8_t hit_type; // 0 torso, 1 head, 2 arms, 3 legs, 4 melee
};

struct PacketGrenade {
    uint8_t player_id;
    float fuse;
    float pos[3];
    float velocity[3];
};

struct PacketSetTool {
    uint8_t player_id;
    uint8_t tool;
};

struct PacketSetColor {
    uint8_t player_id;
    uint8_t blue;
    uint8_t green;
    uint8_t red;
};

struct PacketExistingPlayer {
    uint8_t player_id;
    int8_t team;
    uint8_t weapon;
    uint8_t tool;
    int32_t score;
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    char name[PACKET_NAME_SIZE];
};

struct PacketMoveObject {
    uint8_t object_id;
    uint8_t team;
    float pos[3];
};

struct PacketCreatePlayer {
    uint8_t player_id;
    uint8_t weapon;
    int8_t team;
    float pos[3];
    char name[PACKET_NAME_SIZE];
};

struct PacketBlockAction {
    uint8_t player_id;
    uint8_t action; // 0 build, 1 destroy, 2 spade secondary, 3 grenade
    int32_t x;
    int32_t y;
    int32_t z;
};

struct PacketBlockLine {
    uint8_t player_id;
    int32_t start[3];
    int32_t end[3];
};

struct PacketStateData {
    uint8_t player_id;
    uint8_t fog_color[3];    // blue, green, red
    uint8_t team_1_color[3]; // blue, green, red
    uint8_t team_2_color[3];
    char team_1_name[PACKET_TEAM_NAME_LENGTH]; // not NUL-terminated
    char team_2_name[PACKET_TEAM_NAME_LENGTH];
    uint8_t gamemode;
    bool has_mode_data; // false for an unknown game mode
    union {
        CtfState ctf;
        TcState tc;
    } mode_data;
};

struct PacketKillAction {
    uint8_t player_id;
    uint8_t killer_id;
    uint8_t kill_type;
    uint8_t respawn_time;
};

struct PacketChatMessage {
    uint8_t player_id;
    uint8_t chat_type;
    char text[PACKET_TEXT_MAX + 1];
};

struct PacketMapStart {
    uint32_t map_size;
    bool newer;      // the newer revision's layout, with CRC and name
    uint32_t crc32;
    char map_name[PACKET_TEXT_MAX + 1];
};

struct PacketPlayerLeft {
    uint8_t player_id;
};

struct PacketTerritoryCapture {
    uint8_t territory;
    uint8_t winning;
    uint8_t team;
};

struct PacketProgressBar {
    uint8_t territory;
    uint8_t team;
    int8_t rate;
    float progress;
};

struct PacketIntelCapture {
    uint8_t player_id;
    uint8_t winning;
};

struct PacketIntelPickup {
    uint8_t player_id;
};

struct PacketIntelDrop {
    uint8_t player_id;
    float pos[3];
};

struct PacketRestock {
    uint8_t player_id;
};

struct PacketFogColor {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
};

struct PacketWeaponReload {
    uint8_t player_id;
    uint8_t ammo_clip;
    uint8_t ammo_reserve;
};

struct PacketChangeTeam {
    uint8_t player_id;
    int8_t team;
};

struct ChangeWeaponPacket {
    uint8_t player_id;
    uint8_t weapon;
};

struct PacketMapCached {
    uint8_t cached;
};

struct PacketVersionSend {
    uint8_t client;
    uint8_t major;
    uint8_t minor;
    uint8_t revision;
    char os_info[PACKET_TEXT_MAX + 1];
};

struct PacketExtInfoEntry {
    uint8_t id;
    uint8_t version;
};

struct PacketExtInfo {
    uint8_t count;
    PacketExtInfoEntry entries[255];
};

struct PacketPlayerProperties {
    uint8_t sub_id;
    uint8_t player_id;
    uint8_t health;
    uint8_t blocks;
    uint8_t grenades;
    uint8_t ammo_clip;
    uint8_t ammo_reserve;
    int32_t score;
};

// Readers return false, and leave the record unspecified, when the payload is too short or
// fails its length rule; nothing past length is ever read. Writers return the payload
// length, or 0 when it does not fit capacity.
#define PACKET_CODEC(T)                                                   \
    bool read_##T(const uint8_t* data, size_t length, T* out);            \
    size_t write_##T(const T* in, uint8_t* out, size_t capacity);
PACKET_CODEC(PacketPositionData)
PACKET_CODEC(PacketOrientationData)
PACKET_CODEC(PacketInputData)
PACKET_CODEC(PacketWeaponInput)
PACKET_CODEC(PacketSetHp)
PACKET_CODEC(PacketHit)
PACKET_CODEC(PacketGrenade)
PACKET_CODEC(PacketSetTool)
PACKET_CODEC(PacketSetColor)
PACKET_CODEC(PacketExistingPlayer)
PACKET_CODEC(PacketMoveObject)
PACKET_CODEC(PacketCreatePlayer)
PACKET_CODEC(PacketBlockAction)
PACKET_CODEC(PacketBlockLine)
PACKET_CODEC(PacketStateData)
PACKET_CODEC(PacketKillAction)
PACKET_CODEC(PacketChatMessage)
PACKET_CODEC(PacketMapStart)
PACKET_CODEC(PacketPlayerLeft)
PACKET_CODEC(PacketTerritoryCapture)
PACKET_CODEC(PacketProgressBar)
PACKET_CODEC(PacketIntelCapture)
PACKET_CODEC(PacketIntelPickup)
PACKET_CODEC(PacketIntelDrop)
PACKET_CODEC(PacketRestock)
PACKET_CODEC(PacketFogColor)
PACKET_CODEC(PacketWeaponReload)
PACKET_CODEC(PacketChangeTeam)
PACKET_CODEC(ChangeWeaponPacket)
PACKET_CODEC(PacketMapCached)
PACKET_CODEC(PacketVersionSend)
PACKET_CODEC(PacketExtInfo)
PACKET_CODEC(PacketPlayerProperties)
#undef PACKET_CODEC

// Reads either form by the length rule: a positive multiple of 24 is the 24-byte form,
// else a positive multiple of 25 the 25-byte form, anything else fails. Entries past the
// 256 player slots are dropped.
bool read_PacketWorldUpdate(const uint8_t* data, size_t length, PacketWorldUpdate* out);
// named selects the 25-byte form; the 24-byte form writes entry i for player i and ignores
// player_id.
size_t write_PacketWorldUpdate(const PacketWorldUpdate* in, bool named, uint8_t* out,
                               size_t capacity);

// The server's challenge and the client's answer are the same opaque bytes.
size_t write_PacketHandshakeReturn(const uint8_t* challenge, size_t length, uint8_t* out,
                                   size_t capacity);

// The client's own version and extension messages.
void packets_version_self(PacketVersionSend* out);
void packets_ext_info_self(PacketExtInfo* out);

// Map space (z down) and game space (y up). Positions: game (x, 63 - z, y); vectors
// (orientations, velocities): game (x, -z, y).
void packets_position_to_game(const float map[3], float game[3]);
void packets_position_to_map(const float game[3], float map[3]);
void packets_vector_to_game(const float map[3], float game[3]);
void packets_vector_to_map(const float game[3], float map[3]);
