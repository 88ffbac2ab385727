// The game-event handlers on their own: payloads built by the codec go straight into the
// handler table, and the players, the map, the match state, the chat, the sounds and the log
// show what they did.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio/sound.h"
#include "core/clock.h"
#include "game/camera.h"
#include "game/game_state.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/player.h"
#include "net/handlers.h"
#include "net/join.h"
#include "net/map_download.h"
#include "net/network.h"
#include "core/packets.h"
#include "network_helpers.h"
#include "game/chat.h"
#include "world/block.h"
#include "world/chunk.h"
#include "world/map.h"

namespace {

// Each use defines one overload of encode() around the codec's writer, whose return value is the
// number of bytes written. The static buffer is overwritten by the next call for the same type, so
// the bytes go out as a vector of exactly that length. PacketWorldUpdate is not in the list: its
// writer takes an extra flag for the entry form, and the tests call it directly.
#define ENCODE(T)                                               \
    std::vector<uint8_t> encode(const T& m) {                   \
        static uint8_t b[PACKET_PAYLOAD_MAX];                   \
        return std::vector<uint8_t>(b, b + write_##T(&m, b, sizeof(b))); \
    }
ENCODE(PacketPositionData)
ENCODE(PacketOrientationData)
ENCODE(PacketInputData)
ENCODE(PacketWeaponInput)
ENCODE(PacketSetHp)
ENCODE(PacketGrenade)
ENCODE(PacketSetTool)
ENCODE(PacketSetColor)
ENCODE(PacketExistingPlayer)
ENCODE(PacketMoveObject)
ENCODE(PacketCreatePlayer)
ENCODE(PacketBlockAction)
ENCODE(PacketBlockLine)
ENCODE(PacketStateData)
ENCODE(PacketKillAction)
ENCODE(PacketChatMessage)
ENCODE(PacketPlayerLeft)
ENCODE(PacketTerritoryCapture)
ENCODE(PacketProgressBar)
ENCODE(PacketIntelCapture)
ENCODE(PacketIntelPickup)
ENCODE(PacketIntelDrop)
ENCODE(PacketRestock)
ENCODE(PacketFogColor)
ENCODE(PacketWeaponReload)
ENCODE(ChangeWeaponPacket)
ENCODE(PacketPlayerProperties)
#undef ENCODE

struct PlayedSound {
    bool relative;
    Sound* sound;
    // Positions as the sound backend receives them, in game space: the second value is the height,
    // which grows upwards while the map's z grows downwards.
    float x, y, z;
};
// Filled by the sound hook that SetUp installs. That lambda captures nothing, so the record has to
// live outside the fixture object. SetUp empties it, and a test clears it again before it counts
// the sounds of a later step.
std::vector<PlayedSound> played;
// The time the handlers see. SetUp does not set it back, so a test that moves the clock ends by
// assigning 100 again; otherwise its last value would carry over into the next test.
float fake_now = 100.0f;

// GoogleTest makes a fresh object of this class for each test, so the handler table and the log
// capture start anew, while the players, the map and the game state are globals that SetUp has to
// reset. The normal course is add_player() to fill slots, deliver() to run one handler, then
// checks on those globals.
class Handlers : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, not once per test. Counts of grenades and
    // particles may therefore start above zero, and the tests compare them with a value read just
    // before the step.
    static void SetUpTestSuite() {
        chunk_init();
        block_channels_create();
        particle_init();
        grenade_init();
    }

    void SetUp() override {
        handlers_install(table);
        // The variable is read at each call, so a test moves the time just by assigning fake_now.
        clock_source = [] { return fake_now; };
        sound_enabled = true;
        // Stands in for the audio device: each sound that would start is written down instead. The
        // unnamed int is not recorded, so no test can check it.
        sound_backend.create = [](bool relative, Sound* s, int, float x, float y, float z) {
            played.push_back({relative, s, x, y, z});
        };
        played.clear();
        player_init_all();
        game_state_init();
        chat_clear();
        memset(disconnect_reason, 0, sizeof(disconnect_reason));
        network_logged_in = false;
        // Slot 0 is the local player unless a test or a state message says otherwise. That is why
        // add_player(0, ...) also logs in and moves the camera, while other slots leave both
        // alone.
        local_player_id = 0;
        camera_mode = CAMERA_OVERVIEW;
        // Held until SetUp returns, so the old map is freed and the new one created under one
        // exclusive lock, with no moment in between where another holder of the lock could find no
        // map.
        std::unique_lock<std::shared_mutex> guard(map_lock);
        map_free(&map_world);
        // 512 by 512 columns of 64 levels: x and y run from 0 to 511 and z from 0 at the top to 63
        // at the bottom. The block tests use 512, 64 and -1 as the first values outside.
        map_create(&map_world, 512, 512, 64, nullptr, 0);
        // The names and colours that the expected chat lines rely on, such as "Alice joined the
        // Blue team". They are set after game_state_init(), which would otherwise come later and
        // could replace them.
        strcpy(game_state.team_1.name, "Blue");
        game_state.team_1.color[2] = 255; // blue
        strcpy(game_state.team_2.name, "Green");
        game_state.team_2.color[1] = 255;
    }

    void TearDown() override {
        // Done first, while the recording sound hook and the fake clock are still in place; both
        // are taken away only afterwards.
        drain_world_queues();
        sound_backend.create = nullptr;
        clock_source = nullptr;
    }

    // An exact-size copy, so a read past the payload is caught by the sanitizers.
    void deliver(uint8_t id, const std::vector<uint8_t>& bytes) {
        std::vector<uint8_t> copy(bytes);
        // An empty payload arrives as a null pointer with length 0. The id must be one that
        // handlers_install() filled in, since the entry is called without a check.
        table[id](copy.empty() ? nullptr : copy.data(), copy.size());
    }

    // A player in a slot, as the server's create message makes one (game-space position).
    void add_player(uint8_t id, int8_t team, const char* name, uint8_t weapon = WEAPON_RIFLE,
                    float x = 100, float h = 40, float z = 100) {
        // Goes through the real create handler rather than writing the slot, so it has that
        // handler's effects: a free slot adds a join line to channel 0, and the local player's
        // slot logs in. The default place (100, 40, 100) is sent as map position (100, 100, 23),
        // because 63 - 40 = 23.
        PacketCreatePlayer cp{};
        cp.player_id = id;
        cp.team = team;
        cp.weapon = weapon;
        const float game[3] = {x, h, z};
        packets_position_to_map(game, cp.pos);
        snprintf(cp.name, sizeof(cp.name), "%s", name);
        deliver(PACKET_CREATE_PLAYER, encode(cp));
    }

    // Index 0 is the newest line, so after several messages line(0) shows the last one. Channel 0
    // is the chat and channel 1 the kill feed.
    static std::string line(int channel, int index = 0) { return chat_lines[channel][index].text; }
    static uint32_t line_color(int channel, int index = 0) { return chat_lines[channel][index].color; }
    // Counts from the newest line up to the first empty one and stops at CHAT_LINES. Once the
    // channel is full, a further line no longer changes the result.
    static int lines(int channel) {
        int n = 0;
        while (n < CHAT_LINES && chat_lines[channel][n].text[0])
            n++;
        return n;
    }
    static uint32_t color_at(int x, int y, int z) { return map_get_color(&map_world, x, y, z); }
    static bool solid(int x, int y, int z) { return map_is_solid(&map_world, x, y, z); }

    // One entry for each value a uint8_t id can take, so deliver() cannot index past the end.
    NetworkHandler table[256] = {};
    LogCapture log;
};

// Players

TEST_F(Handlers, CreatePlayerFillsTheSlotAndAnnouncesNewPlayers) {
    // The facing is the x component of the orientation: the first team looks along +x, the second
    // team and spectators along -x.
    struct Case {
        int8_t team;
        const char* line;
        float facing;
    };
    const Case cases[] = {
        {TEAM_1, "Alice joined the Blue team", 1},
        {TEAM_2, "Alice joined the Green team", -1},
        {TEAM_SPECTATOR, "Alice joined the Spectator team", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Frees slot 5 again. Without it the second and third cases would count as respawns and
        // add no join line.
        player_init_all();
        chat_clear();
        Player* p = &players[5];
        // Leftovers of an earlier player in the slot. The checks below show that the create
        // handler replaces them, for instance the red value 1 by the default 111.
        p->velocity[0] = 3;
        p->input_keys = 0xFF;
        p->color[0] = 1;
        p->held_tool = TOOL_SPADE;
        PacketCreatePlayer cp{};
        cp.player_id = 5;
        cp.team = c.team;
        cp.weapon = WEAPON_SMG;
        // Map coordinates. The height becomes 63 - 50 = 13 and map y becomes game z, so the slot
        // must end up at (10, 13, 20).
        cp.pos[0] = 10, cp.pos[1] = 20, cp.pos[2] = 50;
        strcpy(cp.name, "Alice");
        deliver(PACKET_CREATE_PLAYER, encode(cp));
        EXPECT_EQ(line(0), c.line);
        EXPECT_EQ(line_color(0), CHAT_RED);
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_TRUE(p->connected && p->alive);
        EXPECT_EQ(p->team, c.team);
        EXPECT_EQ(p->weapon, WEAPON_SMG);
        EXPECT_EQ(p->held_tool, TOOL_GUN);
        EXPECT_EQ(p->input_keys, 0);
        EXPECT_EQ(p->velocity[0], 0);
        EXPECT_EQ(p->color[0], 111);
        EXPECT_EQ(p->ammo_clip, 30u);
        EXPECT_EQ(p->ammo_reserve, 120u);
        EXPECT_STREQ(p->name, "Alice");
        EXPECT_FLOAT_EQ(p->pos[0], 10);
        EXPECT_FLOAT_EQ(p->pos[1], 13);
        EXPECT_FLOAT_EQ(p->pos[2], 20);
        EXPECT_EQ(p->orientation[0], c.facing);
        EXPECT_EQ(p->orientation_smooth[0], c.facing);
        // A respawn of a slot in use is not a join.
        deliver(PACKET_CREATE_PLAYER, encode(cp));
        EXPECT_EQ(lines(0), 1);
    }
    // Not the local player: the camera and the login are untouched.
    EXPECT_FALSE(network_logged_in);
    EXPECT_EQ(camera_mode, CAMERA_OVERVIEW);
}

TEST_F(Handlers, CreatingTheLocalPlayerLogsInAndPlacesTheCamera) {
    struct Case {
        int8_t team;
        int mode;
        float yaw;
    };
    // The yaw follows from the facing: 1.57075 is a quarter turn for +x, and three times that,
    // 4.71225, is the turn for -x. Spectators share the second team's yaw but get their own camera
    // mode.
    const Case cases[] = {
        {TEAM_1, CAMERA_FIRST_PERSON, 1.57075f},
        {TEAM_2, CAMERA_FIRST_PERSON, 4.71225f},
        {TEAM_SPECTATOR, CAMERA_SPECTATOR, 4.71225f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.team);
        player_init_all();
        network_logged_in = false;
        // Set after player_init_all() and before the create message, because the handler decides
        // by this id whether the new player is the local one.
        local_player_id = 3;
        join_pending = true;
        // Values from a life before, to show that creation refills the local counters: health goes
        // from 5 to 100, and the shotgun brings 6 shells and 48 in reserve.
        local_player.health = 5;
        local_player.reloading = 1;
        add_player(3, c.team, "Me", WEAPON_SHOTGUN, 30, 40, 50);
        EXPECT_TRUE(network_logged_in);
        EXPECT_FALSE(join_pending);
        EXPECT_EQ(camera_mode, c.mode);
        EXPECT_FLOAT_EQ(camera_yaw, c.yaw);
        EXPECT_FLOAT_EQ(camera_pitch, 1.57075f);
        EXPECT_EQ(local_player.health, 100);
        EXPECT_EQ(local_player.ammo_clip, 6);
        EXPECT_EQ(local_player.ammo_reserve, 48);
        EXPECT_EQ(local_player.reloading, 0);
        EXPECT_EQ(local_player.last_tool, TOOL_GUN);
        // Only the spectator camera is compared with the spawn point, here directly in the
        // game-space values given to add_player().
        if (c.mode == CAMERA_SPECTATOR) {
            EXPECT_FLOAT_EQ(camera_x, 30);
            EXPECT_FLOAT_EQ(camera_y, 40);
            EXPECT_FLOAT_EQ(camera_z, 50);
        }
    }
}

TEST_F(Handlers, BadPlayerMessagesAreIgnoredOrClamped) {
    // An unknown team: nothing changes, with a warning.
    PacketCreatePlayer cp{};
    // The same message is reused below, so each step first repairs the field that the step before
    // had spoiled. The warning counts add up over the whole test: 1, then 2, then 3.
    cp.player_id = 9;
    cp.team = 7;
    strcpy(cp.name, "X");
    deliver(PACKET_CREATE_PLAYER, encode(cp));
    EXPECT_FALSE(players[9].connected);
    EXPECT_EQ(lines(0), 0);
    EXPECT_EQ(log.count_level("WARN"), 1);

    // A position that is not finite.
    cp.team = TEAM_1;
    cp.pos[1] = NAN;
    deliver(PACKET_CREATE_PLAYER, encode(cp));
    EXPECT_FALSE(players[9].connected);
    EXPECT_EQ(log.count_level("WARN"), 2);

    // An unknown weapon is kept, with no ammunition.
    cp.pos[1] = 0;
    cp.weapon = 7;
    deliver(PACKET_CREATE_PLAYER, encode(cp));
    EXPECT_TRUE(players[9].connected);
    EXPECT_EQ(players[9].ammo_clip, 0u);
    EXPECT_EQ(players[9].ammo_reserve, 0u);
    EXPECT_EQ(log.count_level("WARN"), 3);

    // Names: code page 437 unless marked UTF-8 by 0xFF, a missing NUL is read to the end,
    // long names are cut.
    std::vector<uint8_t> bytes = encode(cp);
    // Cuts the message just before the name: id, weapon and team take 3 bytes and the three floats
    // 12, together 15. The name bytes are then appended by hand, which allows forms the codec
    // itself would not write, such as one with no NUL.
    bytes.resize(15);
    for (uint8_t b : {0x42, 0xC3, 0xA9, 0x6F}) // B, the two bytes of UTF-8 "é" unmarked, o
        bytes.push_back(b);
    // Marks the slot free so that this message is announced. The join line is checked further
    // down, after a second message that must not add one.
    players[9].connected = 0;
    deliver(PACKET_CREATE_PLAYER, bytes);
    // Without the 0xFF marker each byte is one letter of code page 437: 0xC3 is ├ and 0xA9 is ⌐.
    // The pair is not joined into "é", even though it would be valid UTF-8.
    EXPECT_STREQ(players[9].name, "B├⌐o");
    EXPECT_FALSE(log.contains("replaced by"));
    EXPECT_TRUE(log.contains("without its terminating NUL"));
    // A newline in a name would break the scoreboard's rows.
    bytes = encode(cp);
    bytes.resize(15);
    for (uint8_t b : {0x41, 0x0A, 0x42, 0x00}) // A, a newline, B
        bytes.push_back(b);
    deliver(PACKET_CREATE_PLAYER, bytes);
    EXPECT_STREQ(players[9].name, "A?B");
    // Still the line of the message before: the slot was in use when "A?B" arrived, so the change
    // of name was not announced as a join.
    EXPECT_EQ(line(0), "B├⌐o joined the Blue team");
    strcpy(cp.name, "0123456789012345678"); // the codec holds 19
    bytes = encode(cp);
    // Put in before the terminating NUL, which makes 22 letters on the wire. The handler keeps the
    // first 19.
    bytes.insert(bytes.end() - 1, {'x', 'y', 'z'});
    deliver(PACKET_CREATE_PLAYER, bytes);
    EXPECT_STREQ(players[9].name, "0123456789012345678");
    // Nineteen letters of two bytes each in UTF-8 are whole, in either wire form.
    std::string letters;
    for (int i = 0; i < 19; i++)
        letters += "é";
    // 0x82 is "é" in code page 437. Only the 19 letters are overwritten; the NUL behind them is
    // still there from the strcpy above. The stored name takes 38 bytes, so a limit counted in
    // bytes would cut it.
    memset(cp.name, 0x82, 19);
    deliver(PACKET_CREATE_PLAYER, encode(cp));
    EXPECT_EQ(players[9].name, letters);
    strcpy(cp.name, "\xFF" "Ωmega Ж");
    deliver(PACKET_CREATE_PLAYER, encode(cp));
    EXPECT_STREQ(players[9].name, "Ωmega Ж");
    // Invalid UTF-8 after the marker is no letter.
    strcpy(cp.name, "\xFF" "a\xC3(b\xED\xA0\x80");
    deliver(PACKET_CREATE_PLAYER, encode(cp));
    EXPECT_STREQ(players[9].name, "a?(b???");
    EXPECT_TRUE(log.contains("invalid UTF-8: replaced by '?'"));

    // A tool code out of range holds the gun; an unknown team changes nothing.
    PacketExistingPlayer ep{};
    ep.player_id = 9;
    ep.team = TEAM_2;
    ep.tool = 9;
    strcpy(ep.name, "Y");
    deliver(PACKET_EXISTING_PLAYER, encode(ep));
    EXPECT_EQ(players[9].held_tool, TOOL_GUN);
    EXPECT_EQ(players[9].team, TEAM_2);
    ep.team = -5;
    ep.player_id = 10;
    deliver(PACKET_EXISTING_PLAYER, encode(ep));
    EXPECT_FALSE(players[10].connected);

    // Messages about a slot nobody uses change nothing.
    players[11].weapon = WEAPON_RIFLE;
    // Seven messages follow, each for the empty slot 11 and each worth exactly one warning, hence
    // the + 7 below. The slot must look the same afterwards, and the reload must stay silent.
    int warnings = log.count_level("WARN");
    deliver(PACKET_SET_TOOL, encode(PacketSetTool{11, TOOL_SPADE}));
    deliver(PACKET_SET_COLOR, encode(PacketSetColor{11, 1, 2, 3}));
    deliver(PACKET_CHANGE_WEAPON, encode(ChangeWeaponPacket{11, WEAPON_SMG}));
    deliver(PACKET_INPUT_DATA, encode(PacketInputData{11, 0xFF}));
    deliver(PACKET_WEAPON_INPUT, encode(PacketWeaponInput{11, 3}));
    deliver(PACKET_PLAYER_LEFT, encode(PacketPlayerLeft{11}));
    deliver(PACKET_WEAPON_RELOAD, encode(PacketWeaponReload{11, 1, 2}));
    EXPECT_EQ(players[11].held_tool, TOOL_GUN);
    EXPECT_EQ(players[11].color[0], 111);
    EXPECT_EQ(players[11].weapon, WEAPON_RIFLE);
    EXPECT_EQ(players[11].input_keys, 0);
    EXPECT_EQ(players[11].weapon_input, 0);
    EXPECT_EQ(log.count_level("WARN"), warnings + 7);
    EXPECT_TRUE(played.empty());
}

TEST_F(Handlers, PlayerUpdates) {
    add_player(4, TEAM_2, "Bob");
    Player* p = &players[4];

    PacketExistingPlayer ep{};
    ep.player_id = 4;
    ep.team = TEAM_1;
    ep.weapon = WEAPON_SHOTGUN;
    ep.tool = TOOL_BLOCK;
    ep.score = 12;
    // The wire order is blue, green, red, while the slot stores red first. Red 1, green 2 and blue
    // 3 therefore end up as color[0], color[1] and color[2].
    ep.blue = 3, ep.green = 2, ep.red = 1;
    strcpy(ep.name, "Bobby");
    // The existing-player message carries no position, so the place given by add_player() must
    // survive it byte for byte.
    const float before[3] = {p->pos[0], p->pos[1], p->pos[2]};
    deliver(PACKET_EXISTING_PLAYER, encode(ep));
    EXPECT_EQ(lines(0), 1); // already connected: no second join line
    EXPECT_EQ(p->team, TEAM_1);
    EXPECT_EQ(p->held_tool, TOOL_BLOCK);
    EXPECT_EQ(p->score, 12);
    EXPECT_EQ(p->color[0], 1);
    EXPECT_EQ(p->color[1], 2);
    EXPECT_EQ(p->color[2], 3);
    EXPECT_EQ(p->ammo_clip, 6u);
    EXPECT_STREQ(p->name, "Bobby");
    EXPECT_EQ(memcmp(p->pos, before, sizeof(before)), 0);

    deliver(PACKET_SET_TOOL, encode(PacketSetTool{4, TOOL_GRENADE}));
    EXPECT_EQ(p->held_tool, TOOL_GRENADE);
    // One past the grenade, the last tool: refused, and the grenade stays in hand.
    deliver(PACKET_SET_TOOL, encode(PacketSetTool{4, 4}));
    EXPECT_EQ(p->held_tool, TOOL_GRENADE);
    deliver(PACKET_SET_COLOR, encode(PacketSetColor{4, 30, 20, 10}));
    EXPECT_EQ(p->color[0], 10);
    EXPECT_EQ(p->color[2], 30);
    deliver(PACKET_CHANGE_WEAPON, encode(ChangeWeaponPacket{4, WEAPON_SMG}));
    EXPECT_EQ(p->weapon, WEAPON_SMG);
    // Weapon 3 is unknown and is refused here, unlike in a create message, which keeps an unknown
    // weapon and gives it no ammunition.
    deliver(PACKET_CHANGE_WEAPON, encode(ChangeWeaponPacket{4, 3}));
    EXPECT_EQ(p->weapon, WEAPON_SMG);

    // Properties: the slot's figures, and the local counters only for the local player.
    PacketPlayerProperties props{0, 4, 50, 20, 1, 7, 8, 99};
    deliver(PACKET_PLAYER_PROPERTIES, encode(props));
    EXPECT_EQ(p->ammo_clip, 7u);
    EXPECT_EQ(p->ammo_reserve, 8u);
    EXPECT_EQ(p->score, 99);
    EXPECT_EQ(local_player.health, 100);
    // Creating the local player fills its counters with the defaults, so it has to come before the
    // properties message whose values are checked next.
    add_player(0, TEAM_1, "Me");
    props.player_id = 0;
    deliver(PACKET_PLAYER_PROPERTIES, encode(props));
    EXPECT_EQ(local_player.health, 50);
    EXPECT_EQ(local_player.blocks, 20);
    EXPECT_EQ(local_player.grenades, 1);
    EXPECT_EQ(local_player.ammo_clip, 7);

    // The disconnect line uses the name stored in the slot, "Bobby" from the existing-player
    // message and not the "Bob" it was created with, so the line must be made before the slot is
    // cleared.
    deliver(PACKET_PLAYER_LEFT, encode(PacketPlayerLeft{4}));
    EXPECT_FALSE(p->connected || p->alive);
    EXPECT_EQ(p->score, 0);
    EXPECT_EQ(line(0), "Bobby disconnected");
    EXPECT_EQ(line_color(0), CHAT_RED);
}

TEST_F(Handlers, HugeFiniteNumbersAreRefusedLikeNonFiniteOnes) {
    add_player(0, TEAM_1, "Me", WEAPON_RIFLE, 10, 40, 10);
    add_player(1, TEAM_2, "Other", WEAPON_RIFLE, 100, 40, 100);
    game_state.gamemode = GAMEMODE_CTF;
    CtfState* ctf = &game_state.gamemode_data.ctf;
    const float home[3] = {50, 60, 40};
    memcpy(ctf->team_1_intel.pos, home, sizeof(home));
    const float huge[3] = {1e30f, 1e30f, -1e30f};
    // 4097 on one axis is enough to refuse the whole position, while the end of this test shows
    // that 4000 is taken with either sign. The bound lies between the two.
    const float beyond[3] = {10, 4097, 40};
    for (const float* far : {huge, beyond}) {
        SCOPED_TRACE(far[0]);
        // Read anew in each pass. The five messages below (position, create, world update, object
        // and grenade) must each warn once.
        const int warnings = log.count_level("WARN");
        PacketPositionData pd{};
        memcpy(pd.pos, far, sizeof(pd.pos));
        deliver(PACKET_POSITION_DATA, encode(pd));
        EXPECT_FLOAT_EQ(players[0].pos[0], 10);

        PacketCreatePlayer cp{};
        cp.player_id = 9;
        cp.team = TEAM_1;
        memcpy(cp.pos, far, sizeof(cp.pos));
        deliver(PACKET_CREATE_PLAYER, encode(cp));
        EXPECT_FALSE(players[9].connected);

        static PacketWorldUpdate wu;
        // The variable is static and keeps the values of the pass before, so it is cleared each
        // time. Entry 0 stays all zero and thus names player 0, the local one, which a world
        // update skips without a warning.
        wu = PacketWorldUpdate{};
        wu.count = 2;
        wu.entries[1].player_id = 1;
        memcpy(wu.entries[1].pos, far, sizeof(wu.entries[1].pos));
        wu.entries[1].orientation[0] = 1;
        uint8_t b[PACKET_PAYLOAD_MAX];
        // The writer runs while the arguments are evaluated, so the buffer is already filled when
        // the vector copies from it.
        std::vector<uint8_t> bytes(b, b + write_PacketWorldUpdate(&wu, false, b, sizeof(b)));
        deliver(PACKET_WORLD_UPDATE, bytes);
        EXPECT_FLOAT_EQ(players[1].pos[0], 100);

        // Object 0 is the first team's intel in this mode. Its place is kept in map coordinates,
        // so the 50 set above must still be there.
        PacketMoveObject mo{0, 0, {}};
        memcpy(mo.pos, far, sizeof(mo.pos));
        deliver(PACKET_MOVE_OBJECT, encode(mo));
        float intel[3];
        memcpy(intel, ctf->team_1_intel.pos, sizeof(intel));
        EXPECT_EQ(intel[0], 50);

        uint32_t grenades_before = grenades.count;
        PacketGrenade at_far{1, 2, {}, {0, 0, 0}};
        memcpy(at_far.pos, far, sizeof(at_far.pos));
        deliver(PACKET_GRENADE, encode(at_far));
        EXPECT_EQ(grenades.count, grenades_before);
        EXPECT_EQ(log.count_level("WARN"), warnings + 5);
    }
    // A grenade as fast as a float goes.
    uint32_t grenades_before = grenades.count;
    // 3e38 is finite, so a test for finite values alone would let it through. The next message is
    // just past the limit: a speed of 65 on one axis is refused, while 64 on all three axes, with
    // either sign, is taken below.
    deliver(PACKET_GRENADE, encode(PacketGrenade{1, 2, {10, 20, 30}, {3e38f, 0, 0}}));
    deliver(PACKET_GRENADE, encode(PacketGrenade{1, 2, {10, 20, 30}, {0, 0, -65}}));
    EXPECT_EQ(grenades.count, grenades_before);
    // Within the bounds everything is taken.
    deliver(PACKET_POSITION_DATA, encode(PacketPositionData{{-4000, 4000, -4000}}));
    EXPECT_FLOAT_EQ(players[0].pos[0], -4000);
    deliver(PACKET_GRENADE, encode(PacketGrenade{1, 2, {10, 20, 30}, {64, -64, 64}}));
    EXPECT_EQ(grenades.count, grenades_before + 1);
}

TEST_F(Handlers, ZeroFacingInAWorldUpdateKeepsTheOldOneQuietly) {
    // What a spectator who never turned reports, in every update.
    add_player(0, TEAM_1, "Me");
    add_player(1, TEAM_2, "Still", WEAPON_RIFLE, 100, 40, 100);
    static PacketWorldUpdate wu;
    // The facing of entry 1 is left at zero on purpose, and its position below equals the one the
    // player already has.
    wu = PacketWorldUpdate{};
    wu.count = 2;
    wu.entries[1].player_id = 1;
    const float game[3] = {100, 40, 100};
    packets_position_to_map(game, wu.entries[1].pos);
    uint8_t b[PACKET_PAYLOAD_MAX];
    std::vector<uint8_t> bytes(b, b + write_PacketWorldUpdate(&wu, false, b, sizeof(b)));
    for (int i = 0; i < 10; i++)
        deliver(PACKET_WORLD_UPDATE, bytes);
    EXPECT_EQ(players[1].orientation[0], -1.0f); // as created for the second team
    EXPECT_EQ(log.count_level("WARN"), 0);
    // A facing that is not finite still warns.
    wu.entries[1].orientation[0] = NAN;
    bytes.assign(b, b + write_PacketWorldUpdate(&wu, false, b, sizeof(b)));
    deliver(PACKET_WORLD_UPDATE, bytes);
    EXPECT_EQ(log.count_level("WARN"), 1);
}

TEST_F(Handlers, ScoresStopAtTheTopOfTheirRange) {
    add_player(1, TEAM_1, "Ann");
    add_player(2, TEAM_2, "Ben");
    players[1].score = INT32_MAX;
    // Player 1 kills player 2, normally worth one point. Adding it at INT32_MAX would be signed
    // overflow, so the score has to stay where it is.
    deliver(PACKET_KILL_ACTION, encode(PacketKillAction{2, 1, 0, 5}));
    EXPECT_EQ(players[1].score, INT32_MAX);
    // A capture is worth ten points and only three are left below the top, so the sum must stop at
    // INT32_MAX. The team's own score of 255 must stay as well.
    players[1].score = INT32_MAX - 3;
    game_state.gamemode = GAMEMODE_CTF;
    game_state.gamemode_data.ctf.team_1_score = 255;
    deliver(PACKET_INTEL_CAPTURE, encode(PacketIntelCapture{1, 0}));
    EXPECT_EQ(players[1].score, INT32_MAX);
    EXPECT_EQ(game_state.gamemode_data.ctf.team_1_score, 255);
}

TEST_F(Handlers, ShortTerritoryStateStartsTheMatch) {
    // Three territories and only their records: the match starts with them.
    PacketStateData st{};
    st.player_id = 3;
    st.gamemode = GAMEMODE_TC;
    st.mode_data.tc.territory_count = 3;
    // Only the last of the three records is filled, so the checks below fail if reading stops
    // early.
    st.mode_data.tc.territories[2].pos[0] = 200;
    st.mode_data.tc.territories[2].team = 1;
    std::vector<uint8_t> bytes = encode(st);
    // 31 bytes go before the mode's data: id 1, three colours 9, two names 20, mode 1. Then come
    // the count byte and 13 bytes per territory, three floats and the team: 31 + 1 + 39 = 71. The
    // payload thus ends exactly after the third record.
    bytes.resize(31 + 1 + 3 * 13);
    map_download.loading = true;
    deliver(PACKET_STATE_DATA, bytes);
    EXPECT_FALSE(map_download.loading);
    EXPECT_EQ(local_player_id, 3);
    EXPECT_EQ(game_state.gamemode, GAMEMODE_TC);
    EXPECT_EQ(game_state.gamemode_data.tc.territory_count, 3);
    float pos[3];
    memcpy(pos, game_state.gamemode_data.tc.territories[2].pos, sizeof(pos));
    EXPECT_EQ(pos[0], 200);
    EXPECT_EQ(game_state.gamemode_data.tc.territories[2].team, 1);
}

// Movement

TEST_F(Handlers, LocalPositionAndOrientation) {
    add_player(0, TEAM_1, "Me");
    // Same conversion as for a new player: height 63 - 50 = 13, and map y becomes game z. In the
    // next message a single infinite component refuses the whole position.
    deliver(PACKET_POSITION_DATA, encode(PacketPositionData{{10, 20, 50}}));
    EXPECT_FLOAT_EQ(players[0].pos[0], 10);
    EXPECT_FLOAT_EQ(players[0].pos[1], 13);
    EXPECT_FLOAT_EQ(players[0].pos[2], 20);
    deliver(PACKET_POSITION_DATA, encode(PacketPositionData{{INFINITY, 20, 50}}));
    EXPECT_FLOAT_EQ(players[0].pos[0], 10);

    // Map y is game z, so this facing arrives as orientation[2] = 1, the value the refused
    // messages below must leave in place.
    deliver(PACKET_ORIENTATION_DATA, encode(PacketOrientationData{{0, 1, 0}}));
    EXPECT_FLOAT_EQ(players[0].orientation[2], 1);
    // Zero, straight up or down, or not finite: the previous one stays.
    const PacketOrientationData bad[] = {{{0, 0, 0}}, {{0, 0, -1}}, {{0, 0, 5}}, {{NAN, 1, 0}},
                                         {{1e-9f, 0, 1}}};
    for (const auto& o : bad) {
        deliver(PACKET_ORIENTATION_DATA, encode(o));
        EXPECT_FLOAT_EQ(players[0].orientation[2], 1);
        EXPECT_FLOAT_EQ(players[0].orientation[1], 0);
    }
    // A zero facing is what a player who never turned reports: kept quietly.
    EXPECT_EQ(log.count_level("WARN"), 5);
}

TEST_F(Handlers, WorldUpdateMovesOnlyRemoteLivingPlayersAndIgnoresSmallMoves) {
    add_player(0, TEAM_1, "Me", WEAPON_RIFLE, 10, 40, 10);
    add_player(1, TEAM_2, "Near", WEAPON_RIFLE, 100, 40, 100);
    add_player(2, TEAM_2, "Far", WEAPON_RIFLE, 200, 40, 200);
    add_player(3, TEAM_2, "Dead", WEAPON_RIFLE, 300, 40, 300);
    players[3].alive = 0;
    // Builds an entry from game-space values, so the expected numbers below can be read straight
    // from the arguments. The facing is level, with no vertical part.
    auto entry = [](uint8_t id, float x, float h, float z, float ox, float oz) {
        PacketWorldUpdateEntry e{};
        e.player_id = id;
        const float game[3] = {x, h, z}, o[3] = {ox, 0, oz};
        packets_position_to_map(game, e.pos);
        packets_vector_to_map(o, e.orientation);
        return e;
    };
    static PacketWorldUpdate wu;
    // All five entries are written in full, which is why the static variable needs no clearing
    // first.
    wu.count = 5;
    wu.entries[0] = entry(0, 20, 40, 20, 0, 1);       // the local player: never
    wu.entries[1] = entry(1, 100.05f, 40, 100, 0, 1); // 0.05 blocks: orientation only
    wu.entries[2] = entry(2, 200.5f, 40, 200, 0, -1); // 0.5 blocks: both
    wu.entries[3] = entry(3, 310, 40, 300, 0, 1);     // dead: never
    wu.entries[4] = entry(4, 10, 10, 10, 0, 1);       // not connected: never
    // An entry of 24 bytes is just six floats and has no room for an id; its slot is its place in
    // the list. Each id here equals its index, so both forms must have the same effect.
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "25-byte entries" : "24-byte entries");
        uint8_t b[PACKET_PAYLOAD_MAX];
        deliver(PACKET_WORLD_UPDATE, std::vector<uint8_t>(b, b + write_PacketWorldUpdate(&wu, named, b, sizeof(b))));
        EXPECT_FLOAT_EQ(players[0].pos[0], 10);
        EXPECT_FLOAT_EQ(players[0].orientation[0], 1);
        EXPECT_FLOAT_EQ(players[1].pos[0], 100);
        EXPECT_FLOAT_EQ(players[1].orientation[2], 1);
        EXPECT_FLOAT_EQ(players[2].pos[0], 200.5f);
        EXPECT_FLOAT_EQ(players[2].orientation[2], -1);
        EXPECT_FLOAT_EQ(players[3].pos[0], 300);
        EXPECT_FALSE(players[4].connected);
        // Back for the second form.
        players[1].orientation[2] = 0;
        // Puts back what the update changed; otherwise the second pass would succeed even if its
        // message did nothing. It also runs after the second pass, so the check for 200.5 at the
        // end proves a new move.
        players[2].pos[0] = 200;
        players[2].orientation[2] = 0;
    }
    // Unusable values keep the old ones, each entry on its own.
    wu.count = 3;
    // Position and facing of the same entry are both unusable, yet only one warning is expected.
    // Entry 2 comes after it and must still be applied.
    wu.entries[1].pos[0] = NAN;
    wu.entries[1].orientation[0] = wu.entries[1].orientation[1] = 0;
    wu.entries[1].orientation[2] = -1; // straight up
    players[1].orientation[0] = -1;
    players[1].orientation[2] = 0;
    uint8_t b[PACKET_PAYLOAD_MAX];
    deliver(PACKET_WORLD_UPDATE, std::vector<uint8_t>(b, b + write_PacketWorldUpdate(&wu, false, b, sizeof(b))));
    EXPECT_FLOAT_EQ(players[1].pos[0], 100);
    EXPECT_FLOAT_EQ(players[1].orientation[0], -1);
    EXPECT_FLOAT_EQ(players[2].pos[0], 200.5f);
    EXPECT_EQ(log.count_level("WARN"), 1);
}

TEST_F(Handlers, InputsOfRemoteAndLocalPlayers) {
    add_player(0, TEAM_1, "Me");
    add_player(1, TEAM_2, "Other");
    deliver(PACKET_INPUT_DATA, encode(PacketInputData{1, INPUT_FORWARD | INPUT_JUMP}));
    EXPECT_EQ(players[1].input_keys, INPUT_FORWARD | INPUT_JUMP);
    EXPECT_EQ(players[1].jump, 1);
    // For the local player only the jump is taken from the message; the keys stay as they are,
    // because they come from the player's own input.
    deliver(PACKET_INPUT_DATA, encode(PacketInputData{0, INPUT_BACKWARD | INPUT_JUMP}));
    EXPECT_EQ(players[0].input_keys, 0);
    EXPECT_EQ(players[0].jump, 1);
    deliver(PACKET_INPUT_DATA, encode(PacketInputData{0, 0}));
    EXPECT_EQ(players[0].jump, 0);

    // A bit above the two trigger bits, to show that the handler leaves it alone. 0xFD has bit 0
    // set and bit 1 clear, so the result is 4 | 1 = 5, and the message's own higher bits are
    // dropped.
    players[1].weapon_input = 4;
    fake_now = 7;
    deliver(PACKET_WEAPON_INPUT, encode(PacketWeaponInput{1, 0xFD}));
    EXPECT_EQ(players[1].weapon_input, 4 | 1);
    EXPECT_EQ(players[1].primary_time, 7);
    EXPECT_EQ(players[1].secondary_time, 0);
    fake_now = 8;
    // Now bit 0 is clear and bit 1 set. Each trigger's time is stamped when that trigger is
    // pressed, so the primary one keeps 7 and the secondary one gets 8.
    deliver(PACKET_WEAPON_INPUT, encode(PacketWeaponInput{1, 2}));
    EXPECT_EQ(players[1].weapon_input, 4 | 2);
    EXPECT_EQ(players[1].primary_time, 7);
    EXPECT_EQ(players[1].secondary_time, 8);
    deliver(PACKET_WEAPON_INPUT, encode(PacketWeaponInput{0, 3}));
    EXPECT_EQ(players[0].weapon_input, 0);
    fake_now = 100;
}

// Combat

TEST_F(Handlers, HealthReloadAndRestock) {
    add_player(0, TEAM_1, "Me");
    fake_now = 12;
    // Type 1 is a hit: it plays the sound and stamps the time. Type 0 below changes the health and
    // the source only. The source is kept in map coordinates; converted to game space, its second
    // value would be 63 - 7 = 56 and not 6.
    deliver(PACKET_SET_HP, encode(PacketSetHp{40, 1, {5, 6, 7}}));
    EXPECT_EQ(local_player.health, 40);
    EXPECT_EQ(local_player.damage_time, 12);
    EXPECT_EQ(local_player.damage_source[0], 5);
    EXPECT_EQ(local_player.damage_source[1], 6);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].sound, &sound_hitplayer);
    EXPECT_TRUE(played[0].relative);
    fake_now = 13;
    deliver(PACKET_SET_HP, encode(PacketSetHp{30, 0, {8, 9, 0}}));
    EXPECT_EQ(local_player.health, 30);
    EXPECT_EQ(local_player.damage_time, 12);
    EXPECT_EQ(local_player.damage_source[0], 8);
    EXPECT_EQ(played.size(), 1u);
    fake_now = 100;

    // The local player takes the figures as sent. For a remote player, as the cases below show,
    // the clip becomes a full one for the weapon whatever the message says.
    deliver(PACKET_WEAPON_RELOAD, encode(PacketWeaponReload{0, 3, 4}));
    EXPECT_EQ(local_player.ammo_clip, 3);
    EXPECT_EQ(local_player.ammo_reserve, 4);
    struct Case {
        uint8_t weapon;
        Sound* sound;
        uint32_t clip;
    };
    const Case cases[] = {{WEAPON_RIFLE, &sound_semireload, 10}, {WEAPON_SMG, &sound_smgreload, 30},
                          {WEAPON_SHOTGUN, &sound_shotgunreload, 6}, {9, nullptr, 0}};
    for (const Case& c : cases) {
        played.clear();
        add_player(2, TEAM_2, "Other", c.weapon, 1, 2, 3);
        // A value that no weapon has, so a clip that was not rewritten shows up. An unknown weapon
        // ends with 0 and makes no sound.
        players[2].ammo_clip = 77;
        deliver(PACKET_WEAPON_RELOAD, encode(PacketWeaponReload{2, 1, 1}));
        EXPECT_EQ(players[2].ammo_clip, c.clip) << (int)c.weapon;
        if (c.sound) {
            ASSERT_EQ(played.size(), 1u);
            EXPECT_EQ(played[0].sound, c.sound);
            EXPECT_FALSE(played[0].relative);
            EXPECT_EQ(played[0].x, 1);
            EXPECT_EQ(played[0].y, 2);
            EXPECT_EQ(played[0].z, 3);
        } else {
            EXPECT_TRUE(played.empty());
        }
    }

    played.clear();
    // Used-up counters before the restock. The clip still holds the 3 from the reload message
    // above and must go back to the rifle's 10.
    local_player.health = 1;
    local_player.grenades = 0;
    local_player.reloading = 1;
    deliver(PACKET_RESTOCK, encode(PacketRestock{0}));
    EXPECT_EQ(local_player.health, 100);
    EXPECT_EQ(local_player.grenades, 3);
    EXPECT_EQ(local_player.ammo_clip, 10);
    EXPECT_EQ(local_player.reloading, 0);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].sound, &sound_switch);
}

TEST_F(Handlers, KillTextsAndKillFeedColours) {
    add_player(0, TEAM_1, "Me");
    add_player(1, TEAM_1, "Ann", WEAPON_SHOTGUN);
    add_player(2, TEAM_2, "Ben", WEAPON_SMG);
    add_player(3, TEAM_SPECTATOR, "Cy");
    const uint32_t blue = game_state_team_color(TEAM_1), green = game_state_team_color(TEAM_2);
    struct Case {
        uint8_t victim, killer, type;
        const char* text; // null: no kill-feed line
        uint32_t color;
    };
    // Type 0 names the killer's weapon, types 1 to 3 name the means, and types 4 to 6 have texts
    // of their own with no killer. The colour is the killer's team colour, or red as soon as the
    // local player is involved.
    const Case cases[] = {
        {1, 2, 0, "Ben killed Ann (SMG)", green},
        {2, 1, 0, "Ann killed Ben (Shotgun)", blue},
        {1, 2, 1, "Ben killed Ann (Headshot)", green},
        {1, 2, 2, "Ben killed Ann (Spade)", green},
        {1, 2, 3, "Ben killed Ann (Grenade)", green},
        {1, 1, 4, "Ann fell too far", blue},
        {2, 2, 5, "Ben changed teams", green},
        {2, 2, 6, "Ben changed weapons", green},
        {1, 0, 0, "Me killed Ann (Rifle)", CHAT_RED},
        {2, 3, 2, nullptr, 0}, // a killer in neither team
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "no line");
        chat_clear();
        // A kill of a dead player is refused, so the victim is revived before each case. The keys
        // and triggers are set to show that death releases them.
        players[c.victim].alive = 1;
        players[c.victim].input_keys = 0xFF;
        players[c.victim].weapon_input = 3;
        int score = players[c.killer].score;
        deliver(PACKET_KILL_ACTION, encode(PacketKillAction{c.victim, c.killer, c.type, 5}));
        EXPECT_EQ(players[c.victim].alive, 0);
        EXPECT_EQ(players[c.victim].input_keys, 0);
        EXPECT_EQ(players[c.victim].weapon_input, 0);
        // A player who dies by their own doing gets no point. The spectator's kill has no line in
        // the feed but still counts.
        EXPECT_EQ(players[c.killer].score, score + (c.killer != c.victim ? 1 : 0));
        EXPECT_EQ(lines(0), 0); // the kill feed is its own channel, not logged
        if (c.text) {
            EXPECT_EQ(line(1), c.text);
            EXPECT_EQ(line_color(1), c.color);
            EXPECT_FALSE(log.contains(c.text));
        } else {
            EXPECT_EQ(lines(1), 0);
        }
    }
    // None of the victims above was the local player, so there is no death sound and no change of
    // camera.
    EXPECT_TRUE(played.empty());
    EXPECT_EQ(camera_mode, CAMERA_FIRST_PERSON);

    // Types above 6 and victims already dead are ignored.
    players[1].alive = 1;
    deliver(PACKET_KILL_ACTION, encode(PacketKillAction{1, 2, 7, 5}));
    EXPECT_EQ(players[1].alive, 1);
    players[1].alive = 0;
    int score = players[2].score;
    deliver(PACKET_KILL_ACTION, encode(PacketKillAction{1, 2, 0, 5}));
    EXPECT_EQ(players[2].score, score);
    EXPECT_TRUE(log.contains("not alive"));

    // The local player's death: sound, respawn wait and the death camera; red line.
    chat_clear();
    fake_now = 50;
    // The last field, 8, is the respawn wait in seconds. It is stored next to the time of death,
    // 50.
    deliver(PACKET_KILL_ACTION, encode(PacketKillAction{0, 2, 3, 8}));
    EXPECT_EQ(players[0].alive, 0);
    EXPECT_EQ(local_player.respawn_time, 50);
    EXPECT_EQ(local_player.respawn_seconds, 8);
    EXPECT_EQ(local_player.respawn_countdown, 255);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].sound, &sound_death);
    EXPECT_EQ(camera_mode, CAMERA_DEATH_FALL);
    EXPECT_EQ(line(1), "Ben killed Me (Grenade)");
    EXPECT_EQ(line_color(1), CHAT_RED);
    fake_now = 100;
}

// Blocks

TEST_F(Handlers, BuildAndDestroy) {
    add_player(1, TEAM_1, "Builder");
    players[1].color[0] = 0x11, players[1].color[1] = 0x22, players[1].color[2] = 0x33;
    deliver(PACKET_BLOCK_ACTION, encode(PacketBlockAction{1, 0, 10, 20, 30}));
    // The map colour has red in the highest of its three bytes. The mask drops the top byte, which
    // is not part of the colour.
    EXPECT_EQ(color_at(10, 20, 30) & 0xFFFFFF, 0x112233u);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].sound, &sound_build);
    EXPECT_FALSE(played[0].relative);
    // The sound comes from the middle of the block: x 10 + 0.5, height 63 - 30 + 0.5 = 33.5, and
    // map y 20 + 0.5.
    EXPECT_FLOAT_EQ(played[0].x, 10.5f);
    EXPECT_FLOAT_EQ(played[0].y, 33.5f);
    EXPECT_FLOAT_EQ(played[0].z, 20.5f);
    // The bottom layer takes the builder's colour too.
    deliver(PACKET_BLOCK_ACTION, encode(PacketBlockAction{1, 0, 10, 20, 63}));
    EXPECT_EQ(color_at(10, 20, 63) & 0xFFFFFF, 0x112233u);

    // Outside the map, an unknown action or a builder not in the match: nothing, not even a sound.
    played.clear();
    // Seven messages and seven warnings. The last one, from the empty slot 7, aims at x 11, which
    // is still air, so the check below would notice a block placed by mistake; x 10 already holds
    // one.
    const PacketBlockAction ignored[] = {{1, 0, 10, 20, 64}, {1, 0, 512, 20, 30}, {1, 0, -1, 20, 30},
                                         {1, 0, 10, 20, -1}, {1, 1, 10, 20, 64},  {1, 9, 10, 20, 30},
                                         {7, 0, 11, 20, 30}};
    for (const auto& m : ignored)
        deliver(PACKET_BLOCK_ACTION, encode(m));
    EXPECT_TRUE(played.empty());
    EXPECT_FALSE(solid(11, 20, 30));
    EXPECT_EQ(log.count_level("WARN"), 7);

    // The bottom layer cannot be destroyed: no block removed, no particles. Elsewhere the
    // block goes in a burst of its colour (as many particles as one burst makes).
    const float somewhere[3] = {0, 0, 0};
    uint32_t before = particles.count;
    // Makes one burst by hand to learn how many particles it adds. The count is read again
    // afterwards, so this burst is not mistaken for the handler's.
    particle_spawn(0, somewhere, 2.5f, 0.25f);
    const uint32_t burst = particles.count - before;
    before = particles.count;
    deliver(PACKET_BLOCK_ACTION, encode(PacketBlockAction{1, 1, 10, 20, 63}));
    EXPECT_TRUE(solid(10, 20, 63));
    EXPECT_EQ(particles.count, before);
    deliver(PACKET_BLOCK_ACTION, encode(PacketBlockAction{1, 1, 10, 20, 30}));
    EXPECT_FALSE(solid(10, 20, 30));
    ASSERT_EQ(particles.count, before + burst);
    if (burst > 0) {
        // The block was 0x112233 in the map. Particle colours have red in the low byte, so the
        // same colour reads 0x332211 here.
        EXPECT_EQ(particles.data[particles.count - 1].color, 0x332211u); // red in the low byte
    }
}

TEST_F(Handlers, GrenadesNeedFiniteValues) {
    const float zero[3] = {0, 0, 0};
    uint32_t before = grenades.count;
    // Adds one grenade directly to learn by how much the count grows, then reads the count again
    // before the message is sent.
    grenade_add(1, zero, zero);
    const uint32_t one = grenades.count - before;
    before = grenades.count;
    // The height is 63 - 50 = 13. A speed of -1 along map z points up, because map z grows
    // downwards, so it becomes +1 in game space.
    deliver(PACKET_GRENADE, encode(PacketGrenade{1, 2.5f, {10, 20, 50}, {1, 0, -1}}));
    ASSERT_EQ(grenades.count, before + one);
    if (one > 0) {
        const Grenade& g = grenades.data[grenades.count - 1];
        EXPECT_EQ(g.fuse, 2.5f);
        EXPECT_FLOAT_EQ(g.pos[1], 13);    // game space
        EXPECT_FLOAT_EQ(g.velocity[1], 1); // upwards
    }
    // One bad value each in the fuse, the position and the velocity. Each grenade is refused as a
    // whole, with one warning.
    const PacketGrenade bad[] = {{1, NAN, {10, 20, 50}, {0, 0, 0}},
                                 {1, 1, {10, INFINITY, 50}, {0, 0, 0}},
                                 {1, 1, {10, 20, 50}, {0, NAN, 0}}};
    for (const PacketGrenade& g : bad)
        deliver(PACKET_GRENADE, encode(g));
    EXPECT_EQ(grenades.count, before + one);
    EXPECT_EQ(log.count_level("WARN"), 3);
}

TEST_F(Handlers, SpadeDigAndGrenadeBlast) {
    // Draws the levels z 25 to 35 of one column from top to bottom, '#' for solid. In
    // "####...####" the levels 29, 30 and 31 are gone: the target 30 with one level above and one
    // below.
    auto column = [](int x, int y) {
        std::string s;
        for (int z = 25; z <= 35; z++)
            s += solid(x, y, z) ? '#' : '.';
        return s;
    };
    for (int z = 25; z <= 35; z++) {
        map_set(&map_world, 50, 50, z, 0x808080);
        for (int x = 59; x <= 61; x++)
            for (int y = 59; y <= 61; y++)
                map_set(&map_world, x, y, z, 0x808080);
    }
    // Action 2 takes three blocks of a single column. Action 3 below takes the cube of 3 by 3 by 3
    // around its target. No player was created in slot 0, so unlike building, these need no player
    // in the match.
    deliver(PACKET_BLOCK_ACTION, encode(PacketBlockAction{0, 2, 50, 50, 30}));
    EXPECT_EQ(column(50, 50), "####...####");
    deliver(PACKET_BLOCK_ACTION, encode(PacketBlockAction{0, 3, 60, 60, 30}));
    for (int x = 59; x <= 61; x++)
        for (int y = 59; y <= 61; y++)
            EXPECT_EQ(column(x, y), "####...####") << x << "," << y;

    // Near the bottom only what may go goes: at z 62 the block itself and the one below stay.
    for (int z = 60; z <= 63; z++)
        map_set(&map_world, 70, 70, z, 0x808080);
    // The three levels would be 61, 62 and 63, but only 61 may go.
    deliver(PACKET_BLOCK_ACTION, encode(PacketBlockAction{0, 2, 70, 70, 62}));
    EXPECT_TRUE(solid(70, 70, 60));
    EXPECT_FALSE(solid(70, 70, 61));
    EXPECT_TRUE(solid(70, 70, 62));
    EXPECT_TRUE(solid(70, 70, 63));
    EXPECT_TRUE(played.empty());
}

TEST_F(Handlers, BlockLinesFillOnlyAirAndEqualEndsOverwrite) {
    add_player(2, TEAM_2, "Liner");
    players[2].color[0] = 0xAA, players[2].color[1] = 0xBB, players[2].color[2] = 0xCC;
    // Existing blocks in the way keep their colour.
    map_set(&map_world, 102, 50, 40, 0x010203);
    map_set(&map_world, 104, 50, 40, 0x040506);
    // Both ends belong to the line: six blocks from x 100 to 105. Four take the drawer's colour,
    // while 102 and 104 were solid already and are left alone.
    deliver(PACKET_BLOCK_LINE, encode(PacketBlockLine{2, {100, 50, 40}, {105, 50, 40}}));
    for (int x = 100; x <= 105; x++)
        EXPECT_TRUE(solid(x, 50, 40)) << x;
    EXPECT_EQ(color_at(100, 50, 40) & 0xFFFFFF, 0xAABBCCu);
    EXPECT_EQ(color_at(102, 50, 40) & 0xFFFFFF, 0x010203u);
    EXPECT_EQ(color_at(104, 50, 40) & 0xFFFFFF, 0x040506u);
    EXPECT_EQ(color_at(105, 50, 40) & 0xFFFFFF, 0xAABBCCu);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].sound, &sound_build);
    EXPECT_FLOAT_EQ(played[0].x, 103.0f); // (100 + 105) / 2 + 0.5
    EXPECT_FLOAT_EQ(played[0].y, 23.5f);  // (126 - 80) / 2 + 0.5
    EXPECT_FLOAT_EQ(played[0].z, 50.5f);

    // Equal ends overwrite whatever is there.
    deliver(PACKET_BLOCK_LINE, encode(PacketBlockLine{2, {102, 50, 40}, {102, 50, 40}}));
    EXPECT_EQ(color_at(102, 50, 40) & 0xFFFFFF, 0xAABBCCu);

    // Ends outside the map, or a drawer not in the match: ignored.
    played.clear();
    deliver(PACKET_BLOCK_LINE, encode(PacketBlockLine{2, {200, 50, 40}, {200, 50, 64}}));
    // The distance between these ends does not fit in 32 bits, so they have to be refused before
    // anything is computed from them.
    deliver(PACKET_BLOCK_LINE, encode(PacketBlockLine{2, {INT32_MIN, 0, 0}, {INT32_MAX, 0, 0}}));
    deliver(PACKET_BLOCK_LINE, encode(PacketBlockLine{9, {200, 50, 40}, {201, 50, 40}}));
    EXPECT_FALSE(solid(200, 50, 40));
    EXPECT_TRUE(played.empty());
    EXPECT_EQ(log.count_level("WARN"), 3);
}

// Match state

TEST_F(Handlers, StateDataStartsTheMatch) {
    PacketStateData st{};
    st.player_id = 7;
    // 51 / 255 = 0.2 for red, which is stored first, and 255 / 255 = 1 for blue, stored last.
    st.fog_color[0] = 255, st.fog_color[1] = 0, st.fog_color[2] = 51; // blue, green, red
    st.team_1_color[2] = 200;
    // Fills the ten bytes of the name completely, with no terminating NUL. The handler must stop
    // after ten and add its own.
    memcpy(st.team_1_name, "TenLetters", 10);
    // 0xF0 is ≡ in code page 437, and the newline becomes '?' as it does in player names.
    memcpy(st.team_2_name, "B\xF0\n", 3);
    st.gamemode = GAMEMODE_TC;
    // More than the 16 territories the state can hold, so the count must come out as 16 and not as
    // sent.
    st.mode_data.tc.territory_count = 200;
    // From here to the delivery the client is put in the middle of an earlier match. The message
    // must clear all of it: the centred text, the camera, the selection screen, the pending join,
    // the reload and the player slots.
    center_message_show("Loading", 10, CHAT_RED);
    camera_mode = CAMERA_FIRST_PERSON;
    selection_state = SELECTION_NONE;
    join_pending = true;
    local_player.reloading = 1;
    players[7].color[0] = 5;
    deliver(PACKET_STATE_DATA, encode(st));
    EXPECT_EQ(local_player_id, 7);
    EXPECT_FLOAT_EQ(fog_color[0], 0.2f);
    EXPECT_FLOAT_EQ(fog_color[2], 1.0f);
    EXPECT_STREQ(game_state.team_1.name, "TenLetters");
    EXPECT_STREQ(game_state.team_2.name, "B≡?");
    EXPECT_EQ(game_state.team_1.color[0], 200);
    EXPECT_EQ(game_state.gamemode, GAMEMODE_TC);
    EXPECT_EQ(game_state.gamemode_data.tc.territory_count, 16);
    EXPECT_EQ(selection_state, SELECTION_TEAM);
    EXPECT_FALSE(join_pending);
    EXPECT_EQ(camera_mode, CAMERA_OVERVIEW);
    EXPECT_EQ(center_message.duration, 0);
    EXPECT_EQ(players[7].color[0], 111);
    EXPECT_EQ(local_player.reloading, 0);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].sound, &sound_intro);
    EXPECT_FALSE(map_download.loading);

    // An unknown mode keeps the mode data; ten letters of three bytes in UTF-8 are whole.
    st.gamemode = 5;
    // 0xCD is ═, three bytes in UTF-8, so the stored name takes 30 bytes for its ten letters.
    memset(st.team_1_name, 0xCD, 10);
    deliver(PACKET_STATE_DATA, encode(st));
    EXPECT_STREQ(game_state.team_1.name, "══════════");
    EXPECT_EQ(game_state.gamemode, GAMEMODE_TC);
    EXPECT_EQ(game_state.gamemode_data.tc.territory_count, 16);
    EXPECT_TRUE(log.contains("Unknown gamemode!"));

    // Blue, green, red again: the 255 comes last and fills fog_color[0].
    deliver(PACKET_FOG_COLOR, encode(PacketFogColor{0, 0, 255}));
    EXPECT_FLOAT_EQ(fog_color[0], 1.0f);
    EXPECT_FLOAT_EQ(fog_color[1], 0.0f);
    EXPECT_FLOAT_EQ(fog_color[2], 0.0f);
}

TEST_F(Handlers, IntelPickupDropAndWinningCapture) {
    game_state.gamemode = GAMEMODE_CTF;
    CtfState* ctf = &game_state.gamemode_data.ctf;
    // The second team stands one below the score at which its capture below is announced as the
    // winning one. It is the message's flag, not a count, that marks the win.
    ctf->team_1_score = 4;
    ctf->team_2_score = 9;
    add_player(1, TEAM_1, "Ann");
    add_player(2, TEAM_2, "Ben");
    add_player(3, TEAM_SPECTATOR, "Cy");
    // Removes the three join lines, so the lines counted later come from the intel messages.
    chat_clear();

    // The intel is always that of the other team: Ann of the first team takes the Green one, and
    // the flag and the carrier are set on the second team's side.
    deliver(PACKET_INTEL_PICKUP, encode(PacketIntelPickup{1}));
    EXPECT_EQ(ctf->intel_flags, CTF_INTEL_TEAM_2_CARRIED);
    EXPECT_EQ(ctf->team_2_intel.carrier, 1);
    EXPECT_EQ(line(0), "Ann has the Green Intel");
    EXPECT_EQ(line_color(0), CHAT_RED);
    EXPECT_TRUE(log.contains("Ann has the Green Intel"));
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].sound, &sound_pickup);

    // The drop place stays in map coordinates: the third value is still 3, with no turn into a
    // height.
    deliver(PACKET_INTEL_DROP, encode(PacketIntelDrop{1, {1, 2, 3}}));
    EXPECT_EQ(ctf->intel_flags, 0);
    float pos[3];
    memcpy(pos, ctf->team_2_intel.pos, sizeof(pos));
    EXPECT_EQ(pos[0], 1);
    EXPECT_EQ(pos[2], 3);
    EXPECT_EQ(line(0), "Ann has dropped the Green Intel");

    deliver(PACKET_INTEL_PICKUP, encode(PacketIntelPickup{2}));
    EXPECT_EQ(ctf->intel_flags, CTF_INTEL_TEAM_1_CARRIED);
    EXPECT_EQ(line(0), "Ben has the Blue Intel");

    played.clear();
    // Ann dropped the intel above and Ben has since taken the other one, yet the capture counts:
    // the handler does not ask who carries what. It is worth one point for the team and ten for
    // the player.
    deliver(PACKET_INTEL_CAPTURE, encode(PacketIntelCapture{1, 0}));
    EXPECT_EQ(ctf->team_1_score, 5);
    EXPECT_EQ(players[1].score, 10);
    EXPECT_EQ(line(0), "Ann has captured the Green Intel");
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].sound, &sound_pickup);

    // The winning capture: horn, the centred result, both scores back to 0.
    played.clear();
    deliver(PACKET_INTEL_CAPTURE, encode(PacketIntelCapture{2, 1}));
    EXPECT_EQ(line(0), "Ben has captured the Blue Intel");
    EXPECT_STREQ(center_message.text, "Green Team Wins!");
    EXPECT_EQ(center_message.duration, 5);
    EXPECT_EQ(center_message.color, CHAT_RED);
    EXPECT_EQ(ctf->team_1_score, 0);
    EXPECT_EQ(ctf->team_2_score, 0);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].sound, &sound_horn);

    // A spectator, an empty slot or the other mode: nothing.
    int n = lines(0);
    deliver(PACKET_INTEL_PICKUP, encode(PacketIntelPickup{3}));
    deliver(PACKET_INTEL_PICKUP, encode(PacketIntelPickup{40}));
    deliver(PACKET_INTEL_DROP, encode(PacketIntelDrop{2, {NAN, 0, 0}}));
    game_state.gamemode = GAMEMODE_TC;
    deliver(PACKET_INTEL_CAPTURE, encode(PacketIntelCapture{1, 1}));
    EXPECT_EQ(lines(0), n);
    EXPECT_EQ(players[1].score, 10);

    // Objects of the flag mode.
    game_state.gamemode = GAMEMODE_CTF;
    // Both intels marked as carried. Moving object 0, the first team's intel, clears that team's
    // bit and leaves the other. Object 3 is the second team's base.
    ctf->intel_flags = 3;
    deliver(PACKET_MOVE_OBJECT, encode(PacketMoveObject{0, 0, {7, 8, 9}}));
    EXPECT_EQ(ctf->intel_flags, CTF_INTEL_TEAM_2_CARRIED);
    deliver(PACKET_MOVE_OBJECT, encode(PacketMoveObject{3, 0, {4, 5, 6}}));
    memcpy(pos, ctf->team_2_base, sizeof(pos));
    EXPECT_EQ(pos[0], 4);
    EXPECT_EQ(pos[2], 6);
}

TEST_F(Handlers, TerritoriesNameTheirGridCell) {
    game_state.gamemode = GAMEMODE_TC;
    TcState* tc = &game_state.gamemode_data.tc;
    tc->territory_count = 3;
    // The map is divided into 8 by 8 cells of 64 blocks. For (200, 70), 200 / 64 gives column 3,
    // the letter D, and 70 / 64 gives row 1, shown as 2. At 511.9 both give 7, the last cell, H8.
    const float at[3][3] = {{200, 70, 40}, {0, 0, 40}, {511.9f, 511.9f, 40}};
    for (int i = 0; i < 3; i++) {
        memcpy(tc->territories[i].pos, at[i], sizeof(at[i]));
        tc->territories[i].team = 2;
    }
    struct Case {
        uint8_t territory, winning, team;
        const char* line;
    };
    const Case cases[] = {
        {0, 0, 1, "Green have captured D2"},
        {1, 0, 0, "Blue have captured A1"},
        {2, 0, 2, "Blue have captured H8"},
        {0, 1, 0, "Blue have captured D2"},
    };
    for (const Case& c : cases) {
        played.clear();
        deliver(PACKET_TERRITORY_CAPTURE, encode(PacketTerritoryCapture{c.territory, c.winning, c.team}));
        EXPECT_EQ(line(0), c.line);
        EXPECT_EQ(tc->territories[c.territory].team, c.team);
        ASSERT_EQ(played.size(), 1u);
        EXPECT_EQ(played[0].sound, c.winning ? &sound_horn : &sound_pickup);
    }
    EXPECT_STREQ(center_message.text, "Blue Team Wins!");

    // Past the count, unknown teams, the count beyond 16 on the wire: ignored.
    int n = lines(0);
    deliver(PACKET_TERRITORY_CAPTURE, encode(PacketTerritoryCapture{3, 0, 1}));
    deliver(PACKET_TERRITORY_CAPTURE, encode(PacketTerritoryCapture{0, 0, 3}));
    // A count larger than the 16 records there are. Index 16 and index 200 are both below it, so
    // comparing with the count alone would read past the array; the handlers must also check
    // against 16.
    tc->territory_count = 250;
    deliver(PACKET_TERRITORY_CAPTURE, encode(PacketTerritoryCapture{16, 0, 1}));
    deliver(PACKET_TERRITORY_CAPTURE, encode(PacketTerritoryCapture{200, 0, 1}));
    deliver(PACKET_PROGRESS_BAR, encode(PacketProgressBar{17, 1, 1, 0.5f}));
    deliver(PACKET_MOVE_OBJECT, encode(PacketMoveObject{16, 1, {0, 0, 0}}));
    EXPECT_EQ(lines(0), n);
    // Back to the real count, since the progress and object messages below need territories 1 and
    // 2 to be valid.
    tc->territory_count = 3;

    fake_now = 33;
    // Sent value and expected value: the progress is held between 0 and 1, and infinity counts as
    // too large. NaN, sent after the loop, has no place in that order and must leave the last
    // value, 1, as it was.
    const std::pair<float, float> progress[] = {{0.25f, 0.25f}, {-3, 0}, {7, 1}, {INFINITY, 1}};
    for (const auto& p : progress) {
        deliver(PACKET_PROGRESS_BAR, encode(PacketProgressBar{2, 1, -2, p.first}));
        EXPECT_EQ(game_state.progressbar.progress, p.second);
    }
    EXPECT_EQ(game_state.progressbar.territory, 2);
    EXPECT_EQ(game_state.progressbar.team, 1);
    EXPECT_EQ(game_state.progressbar.rate, -2);
    EXPECT_EQ(game_state.progressbar.time, 33);
    deliver(PACKET_PROGRESS_BAR, encode(PacketProgressBar{2, 1, -2, NAN}));
    EXPECT_EQ(game_state.progressbar.progress, 1);
    fake_now = 100;

    // In this mode the object number is the territory's index and the second field its new team.
    // The position stays in map coordinates.
    deliver(PACKET_MOVE_OBJECT, encode(PacketMoveObject{1, 1, {5, 6, 7}}));
    EXPECT_EQ(tc->territories[1].team, 1);
    float pos[3];
    memcpy(pos, tc->territories[1].pos, sizeof(pos));
    EXPECT_EQ(pos[1], 6);
}

// Chat

TEST_F(Handlers, ChatTypesPrefixesAndColours) {
    // The local player is on the second team on purpose: a team message from a player the client
    // does not know takes the local team's colour, green.
    add_player(0, TEAM_2, "Me");
    add_player(1, TEAM_1, "Ann");
    add_player(3, TEAM_SPECTATOR, "Cy");
    const uint32_t blue = game_state_team_color(TEAM_1), green = game_state_team_color(TEAM_2);
    struct Case {
        uint8_t player, type;
        const char* text;
        const char* line;   // channel 0; null when none
        uint32_t color;
        const char* centre; // null when unchanged
        Sound* sound;
    };
    // Type 0 is white with a prefix and type 1 has the sender's team colour, which is 0 for a
    // spectator. An empty slot has no name or team to show, so only ": " remains. The last case
    // shows that a text is never used as a format string: its % signs come out as sent.
    const Case cases[] = {
        {1, 0, "hi", "Ann (Blue): hi", CHAT_WHITE, nullptr, nullptr},
        {1, 1, "hi", "Ann (Blue): hi", blue, nullptr, nullptr},
        {3, 0, "hi", "Cy (Spectator): hi", CHAT_WHITE, nullptr, nullptr},
        {3, 1, "hi", "Cy (Spectator): hi", 0, nullptr, nullptr},
        {9, 0, "hi", ": hi", CHAT_WHITE, nullptr, nullptr},
        {9, 1, "hi", ": hi", green, nullptr, nullptr}, // the local player's team
        {1, 2, "Server says", "Server says", CHAT_RED, nullptr, nullptr},
        {1, 3, "Big", nullptr, 0, "Big", nullptr},
        {1, 7, "Plain", "Plain", CHAT_WHITE, nullptr, nullptr},
        {1, 200, "Plain", "Plain", CHAT_WHITE, nullptr, nullptr},
        {1, 0, "%s%n%x", "Ann (Blue): %s%n%x", CHAT_WHITE, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        chat_clear();
        PacketChatMessage m{};
        m.player_id = c.player;
        m.chat_type = c.type;
        strcpy(m.text, c.text);
        deliver(PACKET_CHAT_MESSAGE, encode(m));
        if (c.line) {
            EXPECT_EQ(line(0), c.line);
            EXPECT_EQ(line_color(0), c.color);
            EXPECT_TRUE(log.contains(c.line));
        } else {
            EXPECT_EQ(lines(0), 0);
        }
        if (c.centre) {
            EXPECT_STREQ(center_message.text, c.centre);
        }
    }

    struct Centre {
        uint8_t type;
        uint32_t color;
        Sound* sound;
    };
    // Types 3 to 6 go to the centre of the screen for 5 seconds and not into the chat. They differ
    // in colour, and types 5 and 6 also beep.
    const Centre centres[] = {{3, CHAT_RED, nullptr}, {4, CHAT_WHITE, nullptr},
                              {5, CHAT_YELLOW, &sound_beep1}, {6, CHAT_RED, &sound_beep2}};
    for (const Centre& c : centres) {
        chat_clear();
        played.clear();
        PacketChatMessage m{};
        m.player_id = 1;
        m.chat_type = c.type;
        strcpy(m.text, "Notice");
        deliver(PACKET_CHAT_MESSAGE, encode(m));
        EXPECT_STREQ(center_message.text, "Notice") << (int)c.type;
        EXPECT_EQ(center_message.color, c.color) << (int)c.type;
        EXPECT_EQ(center_message.duration, 5) << (int)c.type;
        EXPECT_EQ(lines(0), 0);
        if (c.sound) {
            ASSERT_EQ(played.size(), 1u);
            EXPECT_EQ(played[0].sound, c.sound);
            EXPECT_TRUE(played[0].relative);
        } else {
            EXPECT_TRUE(played.empty());
        }
    }
}

TEST_F(Handlers, ChatCutsAndDisconnectReasons) {
    add_player(1, TEAM_1, "Ann");
    // The whole line, prefix included, is at most 255 characters.
    PacketChatMessage m{};
    m.player_id = 1;
    // The prefix "Ann (Blue): " takes 12 of the 255 characters, so 243 of the 255 letters sent are
    // left.
    memset(m.text, 'x', 255);
    deliver(PACKET_CHAT_MESSAGE, encode(m));
    std::string l = line(0);
    EXPECT_EQ(l.size(), 255u);
    EXPECT_EQ(l.substr(0, 14), "Ann (Blue): xx");

    // A reason from player 255 keeps 16 characters and shows nothing.
    chat_clear();
    // From this id the text is the reason for a disconnect and not chat. Of its 30 characters the
    // first 16 stay, up to "p".
    m.player_id = 255;
    m.chat_type = 2;
    strcpy(m.text, "abcdefghijklmnopqrstuvwxyz0123");
    deliver(PACKET_CHAT_MESSAGE, encode(m));
    EXPECT_STREQ(disconnect_reason, "abcdefghijklmnop");
    EXPECT_EQ(lines(0), 0);

    // Code page 437 letters and a missing terminator: shown as their letters, with a warning.
    const std::vector<uint8_t> raw = {1, 0, 'o', 0x94, 0xFF, 'k'};
    deliver(PACKET_CHAT_MESSAGE, raw);
    EXPECT_EQ(line(0), "Ann (Blue): o\u00F6\u00A0k");
    EXPECT_TRUE(log.contains("Ann (Blue): o\u00F6\u00A0k"));
    EXPECT_EQ(log.count_level("WARN"), 1);
    // The 255 characters of a line count letters, not bytes: none is cut in half.
    chat_clear();
    m.player_id = 1;
    m.chat_type = 0;
    memset(m.text, 0xB0, 255); // ░, three bytes each in UTF-8
    m.text[255] = 0;
    deliver(PACKET_CHAT_MESSAGE, encode(m));
    l = line(0);
    // 12 bytes of prefix and 243 letters of three bytes, 741 bytes in all. A limit of 255 bytes
    // would fall inside the text and could split a letter.
    EXPECT_EQ(l.size(), 12u + 243u * 3u);
    EXPECT_EQ(l.substr(l.size() - 3), "░");
    m.text[0] = 0;

    // Control bytes would move the text: a newline overprints the line below, a tab or a
    // carriage return shifts it. Each becomes '?', in texts and names alike.
    strcpy(m.text, "one\ntwo\r\tthree\x7F\x1B[2J\x1F");
    m.player_id = 1;
    m.chat_type = 0;
    deliver(PACKET_CHAT_MESSAGE, encode(m));
    EXPECT_EQ(line(0), "Ann (Blue): one?two??three??[2J?");
    // The bytes 0xC2 0x85 are valid UTF-8 for a single control character, U+0085, so the two of
    // them give one '?'.
    strcpy(m.text, "\xFF" "C1 \xC2\x85 and DEL \x7F");
    deliver(PACKET_CHAT_MESSAGE, encode(m));
    EXPECT_EQ(line(0), "Ann (Blue): C1 ? and DEL ?");
    add_player(2, TEAM_2, "Bo\nb");
    EXPECT_STREQ(players[2].name, "Bo?b");
    EXPECT_TRUE(log.contains("control bytes"));
}

} // namespace
