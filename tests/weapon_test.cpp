// The weapon and tool rules of the local player and the effects of other players' tools, on
// a small map built here, with a fake clock, a sound output that records what is played
// and the messages that would go to the server recorded instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/sound.h"
#include "core/clock.h"
#include "core/config.h"
#include "game/camera.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/physics.h"
#include "game/player.h"
#include "game/tool.h"
#include "game/tracer.h"
#include "game/weapon.h"
#include "net/join.h"
#include "core/packets.h"
#include "game/chat.h"
#include "world/map.h"

namespace {

// Drives the weapon and tool rules by calling their update, button and shoot functions directly,
// then checks the global state they leave behind. SetUp routes sounds into played and outgoing
// packets into sent, and makes fake_time the clock, so time passes only when a test changes it. A
// typical test aims, sets inputs, moves the clock, calls an update and decodes the last packet.
// Game coordinates have the height second; packets use map coordinates, where game z comes second
// and the third value is 63 minus the height.
float fake_time = 0;

// Sounds in the order they were started, compared by address. SetUp empties it, and a test that
// loops over cases has to clear it itself to count per case.
std::vector<Sound*> played;

int count_played(Sound* sound) {
    return (int)std::count(played.begin(), played.end(), sound);
}

// One outgoing packet. The payload is copied because the pointer given to weapon_send belongs to
// the caller.
struct Sent {
    int id;
    std::vector<uint8_t> payload;
};
std::vector<Sent> sent;

int count_sent(int id) {
    return (int)std::count_if(sent.begin(), sent.end(), [&](const Sent& s) { return s.id == id; });
}

// Walks backwards to the newest packet with this id and decodes it with read, from which T is
// deduced. If there is none, the test is marked failed but goes on with a zeroed T, so callers
// that need the packet assert count_sent first.
template <typename T>
T last_sent(int id, bool (*read)(const uint8_t*, size_t, T*)) {
    T out{};
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
        if (it->id == id) {
            EXPECT_TRUE(read(it->payload.data(), it->payload.size(), &out));
            return out;
        }
    }
    ADD_FAILURE() << "nothing sent with id " << id;
    return out;
}

// Debris and blood; casings are particles too.
uint32_t count_plain_particles() {
    uint32_t n = 0;
    for (uint32_t i = 0; i < particles.count; i++)
        n += particles.data[i].kind == PARTICLE_PLAIN;
    return n;
}

// Pitch is measured from straight up: a quarter turn is level, and a smaller value looks higher.
// Yaw 0 faces game +z.
constexpr float LEVEL = 1.5707964f; // pitch of a level view; also the yaw facing game +x
constexpr float DOWN = 3.14f;       // the steepest pitch, looking down

// The map is built once and shared, and SetUp does not rebuild it. The block tests aim at the same
// empty cells above the ground, so a test that changes the map has to put it back.
class Weapons : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        particle_init();
        grenade_init();
        tracer_init();
        // Ground of two layers (game heights 0 and 1) over x, z 0..127, a wall at x = 20
        // (heights 2..30, z 0..39), and a pit down to height 0 at (40, 40).
        map_create(&map_world, 512, 512, 64, nullptr, 0);
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 128; x++) {
                map_set(&map_world, x, y, 63, 0x808080);
                map_set(&map_world, x, y, 62, 0x808080);
            }
        // Map z counts downwards, so height is 63 - z: z 61 is height 2 and z 33 is height 30.
        for (int z = 33; z <= 61; z++)
            for (int y = 0; y < 40; y++)
                map_set(&map_world, 20, y, z, 0x604020);
        // Takes away the height 1 block only, leaving the height 0 block as the floor of the pit.
        map_remove(&map_world, 40, 40, 62);
    }
    static void TearDownTestSuite() { map_free(&map_world); }

    void SetUp() override {
        // Starting at 100 rather than 0 puts every timestamp of 0 far in the past, so no interval
        // or tool delay is still running when a test begins.
        fake_time = 100;
        // The lambda captures nothing and reads the global, so assigning fake_time is enough to
        // move the clock.
        clock_source = [] { return fake_time; };
        played.clear();
        sent.clear();
        sound_enabled = true;
        sound_backend.create = [](bool, Sound* sound, int, float, float, float) { played.push_back(sound); };
        weapon_send = [](int id, const void* payload, size_t length) {
            const uint8_t* bytes = static_cast<const uint8_t*>(payload);
            sent.push_back({id, std::vector<uint8_t>(bytes, bytes + length)});
        };
        weapon_connected = [] { return true; };
        weapon_input_sent = 0;
        player_init_all();
        tool_init();
        // The id and me must name the same slot: tests call tool_update_player(0) for the local
        // player and then check me.
        local_player_id = 0;
        me = &players[0];
        me->connected = 1;
        me->alive = 1;
        me->team = TEAM_1;
        me->weapon = WEAPON_RIFLE;
        me->held_tool = TOOL_GUN;
        me->block_time = me->sprint_time = me->item_raise_time = 0;
        // Tests count down from this refill: 10 rounds in the rifle and 3 grenades.
        player_local_refill(WEAPON_RIFLE);
        camera_mode = CAMERA_FIRST_PERSON;
        settings.hold_down_sights = 0;
        chat_input_mode = 0;
        // By default the view faces +x from 4.5 blocks before the wall, so a shot lands on the
        // block at (20, 10, 10).
        aim(15.5f, 10.5f, 10.5f, LEVEL, LEVEL);
    }

    // These globals outlive the fixture, so the recorders are taken out again and the particle,
    // grenade and tracer lists emptied; otherwise the next test would start with this one's
    // leftovers.
    void TearDown() override {
        particles.count = 0;
        grenades.count = 0;
        tracers.count = 0;
        weapon_connected = [] { return false; };
        weapon_send = [](int, const void*, size_t) {};
        sound_backend.create = nullptr;
        clock_source = nullptr;
        player_local_tool_hooks = {};
        camera_mode = CAMERA_OVERVIEW;
    }

    // The local player's eye (and the camera) at (x, y, z), looking along the angles.
    void aim(float x, float y, float z, float yaw, float pitch) {
        camera_x = x;
        camera_y = y;
        camera_z = z;
        camera_yaw = yaw;
        camera_pitch = pitch;
        float d[3];
        camera_direction(yaw, pitch, d);
        // The stored player position lies 1.1 below the camera: a camera at height 10.5 gives 9.4.
        // Tests that place a victim level with the shooter use the same offset.
        const float eye[3] = {x, y - 1.1f, z};
        for (int a = 0; a < 3; a++) {
            me->eye_pos[a] = eye[a];
            me->pos[a] = eye[a];
            // Raw and smoothed directions are set alike, so a result does not depend on which of
            // the two a rule reads.
            me->orientation[a] = d[a];
            me->orientation_smooth[a] = d[a];
        }
    }

    // Takes game coordinates with the height second, unlike map_set, which has the depth last.
    static int damage(int x, int y, int z) { return weapon_damage_of(x, y, z); }

    // Points into the global players array and is not owned; SetUp sets it again for each test.
    Player* me;
};

} // namespace

TEST_F(Weapons, EachWeaponBreaksABlockInItsNumberOfHits) {
    struct Case {
        int weapon;
        int hits;
    };
    const Case cases[] = {{WEAPON_RIFLE, 2}, {WEAPON_SMG, 3}, {WEAPON_SHOTGUN, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(weapon_get(c.weapon)->name);
        // The weapon number is part of the height, so each weapon hits a block of its own and the
        // damage of one does not add to that of the next.
        const int32_t cell[3] = {20, 5 + c.weapon, 3};
        for (int i = 1; i < c.hits; i++)
            EXPECT_FALSE(weapon_damage_add(cell, weapon_get(c.weapon)->block_damage)) << i;
        // Only the hit that brings the block to 100 returns true, which is the signal to report
        // it.
        EXPECT_TRUE(weapon_damage_add(cell, weapon_get(c.weapon)->block_damage));
        EXPECT_EQ(damage(cell[0], cell[1], cell[2]), 100);
    }
}

TEST_F(Weapons, ShotsDamageTheBlockAndReportItsDestructionOnce) {
    // The rifle: debris and a tracer for the first hit, the report for the second.
    weapon_shoot();
    // weapon_shoot is called with the clock standing still, and both shots count: the firing
    // interval is kept by weapon_update_local, not here.
    EXPECT_EQ(damage(20, 10, 10), 50);
    EXPECT_EQ(count_sent(PACKET_BLOCK_ACTION), 0);
    EXPECT_EQ(count_plain_particles(), 4u);
    EXPECT_EQ(particles.count, 5u); // and the casing
    EXPECT_EQ(tracers.count, 1u);
    EXPECT_EQ(count_sent(PACKET_ORIENTATION_DATA), 1);
    EXPECT_EQ(count_played(&sound_semishoot), 1);
    weapon_shoot();
    ASSERT_EQ(count_sent(PACKET_BLOCK_ACTION), 1);
    PacketBlockAction action = last_sent(PACKET_BLOCK_ACTION, read_PacketBlockAction);
    EXPECT_EQ(action.action, 1);
    EXPECT_EQ(action.player_id, 0);
    EXPECT_EQ(action.x, 20);
    EXPECT_EQ(action.y, 10);
    // Height 10 becomes map z 53. Game z is also 10 here, so the action's y alone would not show a
    // mix-up of the two axes.
    EXPECT_EQ(action.z, 63 - 10);
    // The reporting pellet leaves no debris and no tracer.
    EXPECT_EQ(count_plain_particles(), 4u);
    EXPECT_EQ(tracers.count, 1u);

    // One shotgun shot breaks another block with its fifth pellet and reports it once.
    aim(15.5f, 12.5f, 10.5f, LEVEL, LEVEL);
    me->weapon = WEAPON_SHOTGUN;
    weapon_shoot();
    EXPECT_EQ(damage(20, 12, 10), 100);
    // The fifth of eight pellets brings the block to 100. The other three hit it in the same
    // instant, inside the five second pause, and add no report.
    EXPECT_EQ(count_sent(PACKET_BLOCK_ACTION), 2);
    // One orientation packet goes out per pellet: two from the rifle shots and eight from the
    // shotgun.
    EXPECT_EQ(count_sent(PACKET_ORIENTATION_DATA), 2 + 8);
}

TEST_F(Weapons, ADestroyedBlockIsReportedAtMostEveryFiveSeconds) {
    const int32_t cell[3] = {20, 20, 20};
    EXPECT_FALSE(weapon_damage_add(cell, 50));
    EXPECT_TRUE(weapon_damage_add(cell, 50));
    // The block was reported at 100 s. A hit at 104.9 s is too early, one at 105.1 s reports
    // again, and that report restarts the pause, so the hit right after it is silent.
    fake_time += 4.9f;
    EXPECT_FALSE(weapon_damage_add(cell, 50));
    fake_time += 0.2f;
    EXPECT_TRUE(weapon_damage_add(cell, 50));
    EXPECT_FALSE(weapon_damage_add(cell, 50));
}

TEST_F(Weapons, TheBottomLayerIsUntouchedAndTheOneAboveNeverReported) {
    // Height 0 at the bottom of the pit: nothing at all.
    aim(40.5f, 5.5f, 40.5f, 0, DOWN);
    // Two rifle hits would bring any higher block to 100, so a damage of 0 shows that the layer is
    // skipped rather than merely short of hits.
    weapon_shoot();
    weapon_shoot();
    EXPECT_EQ(damage(40, 0, 40), 0);
    EXPECT_EQ(count_plain_particles(), 0u);
    EXPECT_EQ(count_sent(PACKET_BLOCK_ACTION), 0);
    // Height 1 beside it: damaged to 100 but never reported.
    aim(41.5f, 5.5f, 41.5f, 0, DOWN);
    // Two hits reach 100; the third checks that the damage stays there and that a further hit
    // reports nothing either.
    for (int i = 0; i < 3; i++)
        weapon_shoot();
    EXPECT_EQ(damage(41, 1, 41), 100);
    EXPECT_EQ(count_sent(PACKET_BLOCK_ACTION), 0);
    EXPECT_GT(count_plain_particles(), 0u);
}

TEST_F(Weapons, ReloadsFillTheMagazineByTheirRules) {
    struct Case {
        int weapon;
        uint8_t clip, reserve;
        float finished;   // seconds after the start when the reload is over
        uint8_t clip_after, reserve_after;
        int shell_sounds; // shotgun reload sounds after the first
    };
    // The shotgun loads one shell every 0.5 s until it holds 6 or the reserve runs out: 4 with 3
    // spare becomes 5 at 0.5 s and 6 at 1.0 s, leaving 1. The others load once at 2.5 s and take
    // what is missing or what is left: a rifle with 3 and 50 takes 7, one with 3 and 4 takes 4.
    const Case cases[] = {
        {WEAPON_SHOTGUN, 4, 3, 1.0f, 6, 1, 1},
        {WEAPON_SHOTGUN, 0, 2, 1.0f, 2, 0, 1},
        {WEAPON_SHOTGUN, 5, 9, 0.5f, 6, 8, 0},
        {WEAPON_RIFLE, 3, 50, 2.5f, 10, 43, 0},
        {WEAPON_RIFLE, 3, 4, 2.5f, 7, 0, 0},
        {WEAPON_SMG, 0, 120, 2.5f, 30, 90, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << weapon_get(c.weapon)->name << " " << (int)c.clip << "/"
                                          << (int)c.reserve);
        played.clear();
        sent.clear();
        me->weapon = (uint8_t)c.weapon;
        // Set by hand so that a case that failed halfway cannot make the next weapon_reload look
        // like a second press.
        local_player.reloading = 0;
        local_player.ammo_clip = c.clip;
        local_player.ammo_reserve = c.reserve;
        const float start = fake_time;
        weapon_reload();
        ASSERT_TRUE(local_player.reloading);
        // The packet carries the counts from before the reload, since nothing has been loaded yet.
        PacketWeaponReload reload = last_sent(PACKET_WEAPON_RELOAD, read_PacketWeaponReload);
        EXPECT_EQ(reload.ammo_clip, c.clip);
        EXPECT_EQ(reload.ammo_reserve, c.reserve);
        EXPECT_EQ(count_played(weapon_get(c.weapon)->reload_sound), 1);
        // A second press while reloading does nothing.
        weapon_reload();
        EXPECT_EQ(count_sent(PACKET_WEAPON_RELOAD), 1);

        // Steps through the reload as frames would and stops a little early, so rounding in the
        // summed t cannot reach the moment of completion.
        for (float t = 0.05f; t < c.finished - 0.01f; t += 0.05f) {
            fake_time = start + t;
            weapon_update_local();
            ASSERT_TRUE(local_player.reloading) << t;
        }
        fake_time = start + c.finished + 0.01f;
        weapon_update_local();
        EXPECT_FALSE(local_player.reloading);
        EXPECT_EQ(local_player.ammo_clip, c.clip_after);
        EXPECT_EQ(local_player.ammo_reserve, c.reserve_after);
        const bool shotgun = c.weapon == WEAPON_SHOTGUN;
        EXPECT_EQ(count_played(&sound_cock), shotgun ? 1 : 0);
        if (shotgun) {
            // The first sound comes from the start of the reload, the rest from each further
            // shell; the last shell is followed by the cocking sound instead.
            EXPECT_EQ(count_played(&sound_shotgunreload), 1 + c.shell_sounds);
        }
        fake_time += 10;
    }

    // Nothing to load: a full magazine or an empty reserve.
    sent.clear();
    // A shotgun holds 6, so the first call has no room to fill and the second, with 2 loaded, has
    // nothing to fill it from.
    me->weapon = WEAPON_SHOTGUN;
    local_player.ammo_clip = 6;
    local_player.ammo_reserve = 10;
    weapon_reload();
    local_player.ammo_clip = 2;
    local_player.ammo_reserve = 0;
    weapon_reload();
    EXPECT_FALSE(local_player.reloading);
    EXPECT_EQ(count_sent(PACKET_WEAPON_RELOAD), 0);
}

TEST_F(Weapons, TheGunFiresAtItsIntervalAndNotDuringOrJustAfterAReload) {
    // The trigger stays held for the whole test, so the clock, the menu and the reload alone
    // decide when a shot is fired.
    me->weapon_input = 1;
    weapon_update_local();
    EXPECT_EQ(local_player.ammo_clip, 9);
    // The rifle fires every 0.5 s: nothing at 0.4 s after the first shot, the second one at 0.5 s.
    fake_time += 0.4f;
    weapon_update_local();
    EXPECT_EQ(local_player.ammo_clip, 9);
    fake_time += 0.1f;
    weapon_update_local();
    EXPECT_EQ(local_player.ammo_clip, 8);
    // Not while a menu is open.
    fake_time += 1;
    // The interval has long passed, so only the open menu holds the shot back. SetUp does not
    // reset this global, so it must be set back here.
    selection_state = SELECTION_WEAPON;
    weapon_update_local();
    selection_state = SELECTION_NONE;
    EXPECT_EQ(local_player.ammo_clip, 8);

    weapon_reload();
    const float start = fake_time;
    // The magazine is full at 2.5 s, but the held trigger waits another 0.5 s: no shot at 2.9 s,
    // one at 3.0 s.
    fake_time = start + 2.5f;
    weapon_update_local();
    EXPECT_EQ(local_player.ammo_clip, 10);
    fake_time = start + 2.9f;
    weapon_update_local();
    EXPECT_EQ(local_player.ammo_clip, 10);
    fake_time = start + 3.0f;
    weapon_update_local();
    EXPECT_EQ(local_player.ammo_clip, 9);
}

TEST_F(Weapons, AClickEndsAShotgunReloadAndAnEmptyGunAsksForOne) {
    me->weapon = WEAPON_SHOTGUN;
    local_player.ammo_clip = 0;
    local_player.ammo_reserve = 10;
    weapon_reload();
    fake_time += 0.51f;
    weapon_update_local();
    ASSERT_EQ(local_player.ammo_clip, 1);
    // The last argument is true for a release, so this is a press. It stops the reload after one
    // shell, and that shell stays loaded.
    tool_mouse_button(TOOL_BUTTON_PRIMARY, false);
    EXPECT_FALSE(local_player.reloading);
    EXPECT_EQ(me->item_raising, 0);
    EXPECT_EQ(count_played(&sound_empty), 0);
    // The loaded shell fires at once.
    me->weapon_input = 1;
    weapon_update_local();
    EXPECT_EQ(local_player.ammo_clip, 0);
    tool_mouse_button(TOOL_BUTTON_PRIMARY, true);

    fake_time += 1;
    // The magazine is empty and no reload is running, so the press clicks, asks for a reload and
    // stamps primary_time.
    tool_mouse_button(TOOL_BUTTON_PRIMARY, false);
    EXPECT_EQ(count_played(&sound_empty), 1);
    EXPECT_STREQ(center_message.text, "RELOAD");
    EXPECT_EQ(me->primary_time, fake_time);
}

TEST_F(Weapons, RecoilFollowsMovementAirAndCrouch) {
    struct Case {
        uint8_t keys;
        uint8_t weapon_input;
        uint8_t airborne;
        float factor;
    };
    // Moving doubles the kick, being in the air doubles it and crouching halves it, and the
    // factors multiply: moving in the air gives 4, moving while crouched gives 1. Aiming cancels
    // the part that comes from moving.
    const Case cases[] = {
        {0, 0, 0, 1},
        {PLAYER_KEY_FORWARD, 0, 0, 2},
        {PLAYER_KEY_LEFT, 2, 0, 1}, // aiming while moving
        {PLAYER_KEY_CROUCH, 0, 0, 0.5f},
        {PLAYER_KEY_CROUCH | PLAYER_KEY_BACKWARD, 0, 0, 1},
        {0, 0, 1, 2},
        {PLAYER_KEY_RIGHT, 0, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "keys " << (int)c.keys << " input " << (int)c.weapon_input
                                          << " airborne " << (int)c.airborne);
        // Set again for each case because a shot changes the view. From height 40, looking up, the
        // shot meets no block.
        aim(100.5f, 40, 100.5f, 1, 1.2f);
        me->input_keys = c.keys;
        me->weapon_input = c.weapon_input;
        me->airborne = c.airborne;
        weapon_shoot();
        EXPECT_NEAR(camera_pitch, 1.2f - 0.05f * c.factor, 1e-5f);
        EXPECT_GE(camera_yaw, 0);
        EXPECT_LT(camera_yaw, 6.283f);
    }
    // The pitch stays within its range.
    aim(100.5f, 40, 100.5f, 1, 0.01f);
    // The last case's keys and airborne state still apply, so the kick is 0.2; 0.01 - 0.2 would be
    // negative and stops at 0.005.
    weapon_shoot();
    EXPECT_FLOAT_EQ(camera_pitch, 0.005f);
}

TEST_F(Weapons, AGrenadeHeldThreeSecondsGoesOffWithFuseZero) {
    me->held_tool = TOOL_GRENADE;
    me->weapon_input = 1;
    // The press pulls the pin and starts the fuse; weapon_input above keeps the button held for
    // the updates that follow.
    tool_mouse_button(TOOL_BUTTON_PRIMARY, false);
    EXPECT_EQ(count_played(&sound_pin), 1);
    for (float t : {1.0f, 2.0f, 2.99f}) {
        fake_time = 100 + t;
        tool_update_local();
    }
    EXPECT_EQ(count_sent(PACKET_GRENADE), 0);
    // Three seconds after the press at 100 s the update itself lets the grenade go, without a
    // release: no fuse left, no velocity, at the player's own position.
    fake_time = 103.05f;
    tool_update_local();
    ASSERT_EQ(count_sent(PACKET_GRENADE), 1);
    PacketGrenade g = last_sent(PACKET_GRENADE, read_PacketGrenade);
    EXPECT_EQ(g.fuse, 0);
    for (int a = 0; a < 3; a++)
        EXPECT_EQ(g.velocity[a], 0);
    float map_pos[3];
    packets_position_to_map(me->pos, map_pos);
    for (int a = 0; a < 3; a++)
        EXPECT_FLOAT_EQ(g.pos[a], map_pos[a]);
    EXPECT_EQ(local_player.grenades, 2);
    // The grenade is also added to the local list at once, besides being sent.
    ASSERT_EQ(grenades.count, 1u);
    EXPECT_EQ(grenades.data[0].fuse, 0);
    // Letting go afterwards throws nothing more.
    fake_time = 104;
    tool_mouse_button(TOOL_BUTTON_PRIMARY, true);
    EXPECT_EQ(count_sent(PACKET_GRENADE), 1);

    // A throw after one second: the rest of the fuse and the view as velocity.
    fake_time = 110;
    tool_mouse_button(TOOL_BUTTON_PRIMARY, false);
    // One of the three seconds is used up in the hand, so a fuse of 2 is sent.
    fake_time = 111;
    tool_mouse_button(TOOL_BUTTON_PRIMARY, true);
    ASSERT_EQ(count_sent(PACKET_GRENADE), 2);
    g = last_sent(PACKET_GRENADE, read_PacketGrenade);
    EXPECT_NEAR(g.fuse, 2, 1e-4f);
    float map_velocity[3];
    packets_vector_to_map(me->orientation, map_velocity);
    for (int a = 0; a < 3; a++)
        EXPECT_NEAR(g.velocity[a], map_velocity[a], 1e-6f);
    EXPECT_EQ(local_player.grenades, 1);

    // Within 0.5 s of a throw the pin stays in.
    fake_time = 111.2f;
    // Only 0.2 s after the throw at 111 s, so the press is ignored and the pin count stays at the
    // two earlier pulls.
    tool_mouse_button(TOOL_BUTTON_PRIMARY, false);
    EXPECT_EQ(count_played(&sound_pin), 2);
}

TEST_F(Weapons, BlocksArePlacedOnlyOnValidTargets) {
    struct Case {
        float x, y, z;
        bool accepted;
        int32_t cell[3];
    };
    // Over open ground the free cell is at height 2. A camera at 2.5 is inside it and one at 3.5
    // is directly above it, so both are refused; 4.5 leaves a cell between. From 7.5 even the
    // cell's lower corner is 5.5 away, past the limit of 5.
    const Case cases[] = {
        {50.5f, 2.5f, 50.5f, false, {}},          // the camera's own cell
        {50.5f, 3.5f, 50.5f, false, {}},          // the cell below the camera
        {50.5f, 4.5f, 50.5f, true, {50, 2, 50}},
        {50.5f, 6.5f, 50.5f, true, {50, 2, 50}},  // corner 4.5 blocks away
        {50.5f, 7.5f, 50.5f, false, {}},          // beyond 5 blocks
        {40.5f, 4.5f, 40.5f, false, {}},          // in the pit at height 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << "," << c.z);
        aim(c.x, c.y, c.z, 0, DOWN);
        int32_t cell[3];
        ASSERT_EQ(tool_block_target(cell), c.accepted);
        // cell has no initial value, so it is compared only where a target was found.
        if (c.accepted) {
            for (int a = 0; a < 3; a++)
                EXPECT_EQ(cell[a], c.cell[a]);
        }
    }

    // Holding the button places one block per 0.5 s while blocks last.
    me->held_tool = TOOL_BLOCK;
    local_player.blocks = 2;
    aim(50.5f, 4.5f, 50.5f, 0, DOWN);
    tool_mouse_button(TOOL_BUTTON_PRIMARY, false);
    tool_update_local();
    ASSERT_EQ(count_sent(PACKET_BLOCK_ACTION), 1);
    PacketBlockAction action = last_sent(PACKET_BLOCK_ACTION, read_PacketBlockAction);
    EXPECT_EQ(action.action, 0);
    EXPECT_EQ(action.x, 50);
    EXPECT_EQ(action.y, 50);
    EXPECT_EQ(action.z, 63 - 2);
    EXPECT_EQ(local_player.blocks, 1);
    // 0.3 s after the first block is too soon and 0.6 s is enough. The view has not moved, so the
    // second block is sent for the same cell: sending a placement does not fill the cell in the
    // local map.
    fake_time += 0.3f;
    tool_update_local();
    EXPECT_EQ(count_sent(PACKET_BLOCK_ACTION), 1);
    fake_time += 0.3f;
    tool_update_local();
    EXPECT_EQ(count_sent(PACKET_BLOCK_ACTION), 2);
    fake_time += 1;
    tool_update_local();
    EXPECT_EQ(count_sent(PACKET_BLOCK_ACTION), 2);
    EXPECT_EQ(local_player.blocks, 0);
}

TEST_F(Weapons, ABlockLineNeedsABlockForEveryCell) {
    me->held_tool = TOOL_BLOCK;
    struct Case {
        uint8_t blocks;
        bool sent;
    };
    // The line from x 50 to 53 has four cells, so 3 blocks are too few and 4 are just enough.
    for (const Case c : {Case{3, false}, Case{4, true}}) {
        SCOPED_TRACE((int)c.blocks);
        sent.clear();
        // Lets the block delay from the previous case's release run out before the next press.
        fake_time += 1;
        local_player.blocks = c.blocks;
        aim(50.5f, 4.5f, 50.5f, 0, DOWN);
        tool_mouse_button(TOOL_BUTTON_SECONDARY, false);
        ASSERT_TRUE(tool_input.line_armed);
        // The start cell was kept at the press, so turning to another cell before the release
        // stretches the line. The preview counts four cells even when the blocks do not suffice.
        aim(53.5f, 4.5f, 50.5f, 0, DOWN);
        int32_t cells[64][3];
        EXPECT_EQ(tool_line_preview(cells, 64), 4);
        tool_mouse_button(TOOL_BUTTON_SECONDARY, true);
        EXPECT_FALSE(tool_input.line_armed);
        // The delay starts on release even when the line is refused for lack of blocks.
        EXPECT_EQ(me->block_time, fake_time);
        ASSERT_EQ(count_sent(PACKET_BLOCK_LINE), c.sent ? 1 : 0);
        if (!c.sent) {
            EXPECT_EQ(local_player.blocks, c.blocks);
            continue;
        }
        EXPECT_EQ(local_player.blocks, 0);
        PacketBlockLine line = last_sent(PACKET_BLOCK_LINE, read_PacketBlockLine);
        const int32_t start[3] = {50, 50, 61}, end[3] = {53, 50, 61};
        for (int a = 0; a < 3; a++) {
            EXPECT_EQ(line.start[a], start[a]);
            EXPECT_EQ(line.end[a], end[a]);
        }
    }
}

TEST_F(Weapons, TheSpadeDigsOneSecondAfterThePressAndBreaksBlocksInTwoHits) {
    me->held_tool = TOOL_SPADE;
    aim(17.5f, 10.5f, 10.5f, LEVEL, LEVEL);
    // Input 2 is the secondary button, and the wall is 2.5 blocks away. The first update only arms
    // the dig; it is sent once more than a second has passed since 100 s.
    me->weapon_input = 2;
    tool_update_player(0);
    EXPECT_EQ(me->spade_action, 2);
    EXPECT_EQ(count_sent(PACKET_BLOCK_ACTION), 0);
    for (float t : {0.5f, 1.0f}) {
        fake_time = 100 + t;
        tool_update_player(0);
    }
    EXPECT_EQ(count_sent(PACKET_BLOCK_ACTION), 0);
    fake_time = 101.05f;
    tool_update_player(0);
    ASSERT_EQ(count_sent(PACKET_BLOCK_ACTION), 1);
    PacketBlockAction dig = last_sent(PACKET_BLOCK_ACTION, read_PacketBlockAction);
    EXPECT_EQ(dig.action, 2);
    EXPECT_EQ(dig.x, 20);
    EXPECT_EQ(dig.z, 63 - 10);
    EXPECT_EQ(count_played(&sound_hitground), 1);

    // Letting go disarms; the primary swing breaks a block in two hits and gains a block.
    me->weapon_input = 0;
    tool_update_player(0);
    EXPECT_EQ(me->spade_armed, 0);
    local_player.blocks = 10;
    me->weapon_input = 1;
    // Swings at 110 s and 110.25 s each do 50 damage. The one at 110.1 s falls within the interval
    // and is dropped, so the damage is still 50 after it.
    fake_time = 110;
    tool_update_player(0);
    fake_time = 110.1f;
    tool_update_player(0); // within 0.2 s: no swing
    EXPECT_EQ(damage(20, 10, 10), 50);
    fake_time = 110.25f;
    tool_update_player(0);
    // The dig and the break make two. Only the break adds to the blocks, from 10 to 11.
    EXPECT_EQ(count_sent(PACKET_BLOCK_ACTION), 2);
    EXPECT_EQ(last_sent(PACKET_BLOCK_ACTION, read_PacketBlockAction).action, 1);
    EXPECT_EQ(local_player.blocks, 11);

    // A swing at nothing whooshes; one at a player hits it with the melee code.
    aim(17.5f, 10.5f, 10.5f, 0, LEVEL);
    // Yaw 0 turns from the wall to open space along +z, so the swing meets nothing.
    fake_time = 111;
    tool_update_player(0);
    EXPECT_EQ(count_played(&sound_woosh), 1);
    Player* victim = &players[9];
    victim->connected = victim->alive = 1;
    // The victim is put on the other team, since the local player is on TEAM_1.
    victim->team = TEAM_2;
    // The swing's ray passes 0.5 below its body origin: the torso, 1.45 blocks away.
    const float eye[3] = {17.5f, 10.5f - 0.85f + 0.5f, 12.2f}, facing[3] = {0, 0, -1};
    for (int a = 0; a < 3; a++) {
        victim->eye_pos[a] = victim->pos[a] = eye[a];
        victim->orientation[a] = victim->orientation_smooth[a] = facing[a];
    }
    fake_time = 112;
    tool_update_player(0);
    ASSERT_EQ(count_sent(PACKET_HIT), 1);
    PacketHit hit = last_sent(PACKET_HIT, read_PacketHit);
    EXPECT_EQ(hit.player_id, 9);
    // The ray meets the torso, but a spade hit is sent as melee whatever part it strikes.
    EXPECT_EQ(hit.hit_type, HIT_PART_MELEE);
    EXPECT_EQ(count_played(&sound_whack), 1);
}

TEST_F(Weapons, AShotAtAPlayerReportsTheHitAndItsPart) {
    Player* victim = &players[3];
    victim->connected = victim->alive = 1;
    victim->team = TEAM_2;
    // Its head level with the shooter's eye, 5 blocks along z.
    const float eye[3] = {60.5f, 20.5f - 0.85f - 0.25f, 65.5f}, facing[3] = {0, 0, -1};
    for (int a = 0; a < 3; a++) {
        victim->eye_pos[a] = victim->pos[a] = eye[a];
        victim->orientation[a] = victim->orientation_smooth[a] = facing[a];
    }
    // The victim stands at z 65.5 and the shooter at 60.5, both well above the ground and clear of
    // the wall, so no block can take the shot or add debris to the blood count.
    aim(60.55f, 20.5f, 60.5f, 0, LEVEL);
    weapon_shoot();
    ASSERT_EQ(count_sent(PACKET_HIT), 1);
    PacketHit hit = last_sent(PACKET_HIT, read_PacketHit);
    EXPECT_EQ(hit.player_id, 3);
    EXPECT_EQ(hit.hit_type, HIT_PART_HEAD);
    EXPECT_EQ(count_played(&sound_whack), 1);
    EXPECT_EQ(count_plain_particles(), 8u); // blood
}

TEST_F(Weapons, RemoteGunfireKeepsTheIntervalAndStopsWhenTheMagazineIsEmpty) {
    Player* remote = &players[5];
    remote->connected = remote->alive = 1;
    remote->team = TEAM_2;
    remote->weapon = WEAPON_SMG;
    remote->held_tool = TOOL_GUN;
    remote->weapon_input = 1;
    remote->ammo_clip = 30;
    remote->last_shot_time = 0;
    // Facing straight up, the shots hit nothing, so each leaves a tracer and no debris.
    const float eye[3] = {80.5f, 10, 80.5f}, up[3] = {0, 1, 0};
    for (int a = 0; a < 3; a++) {
        remote->eye_pos[a] = remote->pos[a] = eye[a];
        remote->orientation[a] = remote->orientation_smooth[a] = up[a];
    }
    for (int frame = 0; frame < 120; frame++) {
        fake_time = 100 + frame / 120.0f;
        tool_update_player(5);
    }
    int shots = count_played(&sound_smgshoot);
    // A range, because a shot can only fall on a frame: being up to 1/120 s late each time may
    // cost one shot in the second.
    EXPECT_LE(shots, 10);
    EXPECT_GE(shots, 9);
    EXPECT_EQ(remote->ammo_clip, 30u - (uint32_t)shots);
    EXPECT_EQ(tracers.count, (uint32_t)shots);

    // The clock runs on from the first loop. A second would be enough for about ten shots, so
    // stopping after two is due to the empty magazine.
    remote->ammo_clip = 2;
    for (int frame = 0; frame < 120; frame++) {
        fake_time = 101 + frame / 120.0f;
        tool_update_player(5);
    }
    EXPECT_EQ(count_played(&sound_smgshoot), shots + 2);
    EXPECT_EQ(remote->ammo_clip, 0u);
    // Nothing is reported for another player's shots.
    EXPECT_TRUE(sent.empty());
}

TEST_F(Weapons, AnEmptyToolIsPutAway) {
    struct Case {
        uint8_t tool;
        uint8_t grenades, clip, reserve, blocks;
        uint8_t expected;
    };
    // An empty grenade tool falls back to the gun, a gun with neither clip nor reserve to blocks,
    // and without blocks to the spade. One round in reserve is enough to keep the gun, since it
    // can still be reloaded.
    const Case cases[] = {
        {TOOL_GRENADE, 0, 5, 5, 5, TOOL_GUN},
        {TOOL_GUN, 1, 0, 0, 5, TOOL_BLOCK},
        {TOOL_GUN, 1, 0, 0, 0, TOOL_SPADE},
        {TOOL_BLOCK, 1, 0, 0, 0, TOOL_SPADE},
        {TOOL_GUN, 1, 0, 1, 0, TOOL_GUN},
        {TOOL_GRENADE, 1, 0, 0, 0, TOOL_GRENADE},
        {TOOL_SPADE, 0, 0, 0, 0, TOOL_SPADE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "tool " << (int)c.tool);
        fake_time += 1;
        me->held_tool = c.tool;
        me->item_raising = 0;
        // A marker that is none of the tools, so an unchanged last_tool can be told from one that
        // was written.
        local_player.last_tool = 255;
        local_player.grenades = c.grenades;
        local_player.ammo_clip = c.clip;
        local_player.ammo_reserve = c.reserve;
        local_player.blocks = c.blocks;
        tool_auto_change(me);
        EXPECT_EQ(me->held_tool, c.expected);
        const bool changed = c.expected != c.tool;
        EXPECT_EQ(local_player.last_tool, changed ? c.tool : 255);
        EXPECT_EQ(me->item_raising, changed ? 1 : 0);
        if (changed) {
            EXPECT_EQ(me->item_raise_time, fake_time);
        }
    }
}

TEST_F(Weapons, BadNumbersFromTheServerAreIgnoredOrClamped) {
    // A remote shooter facing nowhere leaves no tracer; a grenade at no place is not thrown.
    Player* remote = &players[6];
    remote->connected = remote->alive = 1;
    remote->team = TEAM_2;
    remote->weapon = WEAPON_RIFLE;
    remote->held_tool = TOOL_GUN;
    remote->weapon_input = 1;
    remote->ammo_clip = 200; // more than a magazine
    const float eye[3] = {80.5f, 10, 80.5f};
    for (int a = 0; a < 3; a++) {
        remote->eye_pos[a] = remote->pos[a] = eye[a];
        remote->orientation[a] = remote->orientation_smooth[a] = NAN;
    }
    // The count of 200 is cut to the rifle's 10 before the shot is taken off, which leaves 9. The
    // shot still uses ammunition although its direction is not a number.
    tool_update_player(6);
    EXPECT_EQ(tracers.count, 0u);
    EXPECT_EQ(remote->ammo_clip, 9u);
    const float nowhere[3] = {NAN, 3, INFINITY}, still[3] = {0, 0, 0}, somewhere[3] = {1, 2, 3};
    // Each call has one bad argument and two good ones, in turn position, fuse and velocity, so
    // each check is tried on its own.
    grenade_add(1, nowhere, still);
    grenade_add(INFINITY, somewhere, still);
    grenade_add(1, somewhere, nowhere);
    EXPECT_EQ(grenades.count, 0u);

    // Local counts past what the tools carry are cut down.
    local_player.ammo_clip = 250;
    local_player.blocks = 200;
    // One update brings both counts down to what can be carried: 10 rounds for the rifle and 50
    // blocks.
    tool_update_local();
    EXPECT_EQ(local_player.ammo_clip, 10);
    EXPECT_EQ(local_player.blocks, 50);
}
