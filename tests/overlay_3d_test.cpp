// What the 3D overlay shows, without a display: the tool belt's slots while a tool is
// raised (and the aim it cancels), and the objective model of the upper-left corner.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "game/camera.h"
#include "game/game_state.h"
#include "game/player.h"
#include "render/model.h"
#include "ui/overlay_3d.h"

namespace {

class Overlay3dTest : public ::testing::Test {
protected:
    void SetUp() override {
        player_init_all();
        game_state_init();
        local_player_id = 5;
        camera_mode = CAMERA_FIRST_PERSON;
        me().connected = me().alive = 1;
        me().team = TEAM_1;
        me().item_raising = 1;
        local_player.blocks = 50;
        local_player.grenades = 3;
        local_player.ammo_clip = 10;
        local_player.ammo_reserve = 50;
    }
    void TearDown() override { camera_mode = CAMERA_OVERVIEW; }
    Player& me() { return players[local_player_id]; }

    // Slot numbers of the belt, held one negated (and offset so slot 0 can be held).
    std::vector<int> belt() {
        OverlayBeltItem items[4];
        int n = overlay_tool_belt(items);
        std::vector<int> slots;
        for (int i = 0; i < n; i++)
            slots.push_back(items[i].held ? -1 - items[i].slot : items[i].slot);
        return slots;
    }

    void put_territory(int i, float x, float y, float z, uint8_t team) {
        Territory t{};
        t.pos[0] = x;
        t.pos[1] = y;
        t.pos[2] = z;
        t.team = team;
        game_state.gamemode_data.tc.territories[i] = t;
    }
};

TEST_F(Overlay3dTest, BeltLeavesOutUsedUpToolsAndKeepsTheirSlots) {
    const struct {
        int blocks, clip, reserve, grenades, held;
        std::vector<int> slots;
    } cases[] = {
        {50, 10, 50, 3, TOOL_GUN, {0, 1, -3, 3}},
        {0, 10, 50, 3, TOOL_SPADE, {-1, 2, 3}},
        {50, 0, 1, 0, TOOL_BLOCK, {0, -2, 2}}, // one round in reserve still counts
        {0, 0, 0, 0, TOOL_SPADE, {-1}},
        // A held tool with nothing left is simply not on the belt.
        {50, 0, 0, 3, TOOL_GUN, {0, 1, 3}},
    };
    for (const auto& c : cases) {
        local_player.blocks = (uint8_t)c.blocks;
        local_player.ammo_clip = (uint8_t)c.clip;
        local_player.ammo_reserve = (uint8_t)c.reserve;
        local_player.grenades = (uint8_t)c.grenades;
        me().held_tool = (uint8_t)c.held;
        EXPECT_EQ(belt(), c.slots) << c.blocks << " " << c.clip << " " << c.reserve << " " << c.grenades;
    }
}

TEST_F(Overlay3dTest, BeltModelsFollowTheWeaponAndTheBlockColour) {
    const struct {
        int weapon;
        Kv6Model* gun;
    } cases[] = {{WEAPON_RIFLE, &model_semi}, {WEAPON_SMG, &model_smg}, {WEAPON_SHOTGUN, &model_shotgun}, {7, &model_semi}};
    for (const auto& c : cases) {
        me().weapon = (uint8_t)c.weapon;
        me().color[0] = 255;
        me().color[1] = 51;
        me().color[2] = 0;
        OverlayBeltItem items[4];
        ASSERT_EQ(overlay_tool_belt(items), 4);
        EXPECT_EQ(items[0].model, &model_spade);
        EXPECT_EQ(items[1].model, &model_block);
        EXPECT_EQ(items[2].model, c.gun) << c.weapon;
        EXPECT_EQ(items[3].model, &model_grenade);
        EXPECT_FLOAT_EQ(model_block.tint[0], 1);
        EXPECT_FLOAT_EQ(model_block.tint[1], 0.2f);
        EXPECT_FLOAT_EQ(model_block.tint[2], 0);
    }
}

TEST_F(Overlay3dTest, RaisingAToolCancelsTheAimEveryFrameOnlyInFirstPerson) {
    me().weapon_input = 3; // primary and secondary held
    belt();
    EXPECT_EQ(me().weapon_input, 1) << "the shot stays, the aim goes";
    me().weapon_input = 2; // still held the next frame
    belt();
    EXPECT_EQ(me().weapon_input, 0);

    me().weapon_input = 2;
    me().item_raising = 0;
    EXPECT_TRUE(belt().empty());
    EXPECT_EQ(me().weapon_input, 2) << "aiming once the tool is up";

    me().item_raising = 1;
    for (int mode : {CAMERA_OVERVIEW, CAMERA_SPECTATOR, CAMERA_FOLLOW, CAMERA_DEATH_FALL}) {
        camera_mode = mode;
        EXPECT_TRUE(belt().empty()) << mode;
        EXPECT_EQ(me().weapon_input, 2) << mode;
    }
}

TEST_F(Overlay3dTest, CarriedIntelIsTheOtherTeamsOnly) {
    game_state.gamemode = GAMEMODE_CTF;
    CtfState& ctf = game_state.gamemode_data.ctf;
    const struct {
        int team;
        uint8_t flags;
        int carrier_1, carrier_2;
        bool shown;
        int intel_team;
    } cases[] = {
        {TEAM_1, CTF_INTEL_TEAM_2_CARRIED, 0, 5, true, 1},
        {TEAM_2, CTF_INTEL_TEAM_1_CARRIED, 5, 0, true, 0},
        {TEAM_1, CTF_INTEL_TEAM_1_CARRIED, 5, 0, false, 0}, // its own intel: not a thing to carry home
        {TEAM_1, CTF_INTEL_TEAM_2_CARRIED, 0, 6, false, 0}, // someone else carries it
        {TEAM_1, 0, 0, 5, false, 0},                        // the flag bit says it lies somewhere
        {TEAM_SPECTATOR, 3, 5, 5, false, 0},
    };
    for (const auto& c : cases) {
        me().team = (int8_t)c.team;
        ctf.intel_flags = c.flags;
        CtfIntel a{}, b{};
        a.carrier = (uint8_t)c.carrier_1;
        b.carrier = (uint8_t)c.carrier_2;
        ctf.team_1_intel = a;
        ctf.team_2_intel = b;
        OverlayObjective o{};
        ASSERT_EQ(overlay_objective(&o), c.shown) << c.team << " " << (int)c.flags;
        if (c.shown) {
            EXPECT_EQ(o.model, &model_intel);
            EXPECT_EQ(o.team, c.intel_team);
        }
    }
}

TEST_F(Overlay3dTest, NearestTerritoryIsTheFirstWithinTwentyBlocks) {
    game_state.gamemode = GAMEMODE_TC;
    TcState& tc = game_state.gamemode_data.tc;
    // Game (100, 20, 200) is map (100, 200, 43).
    me().pos[0] = 100;
    me().pos[1] = 20;
    me().pos[2] = 200;
    me().team = TEAM_SPECTATOR; // any team sees the territory it stands by
    tc.territory_count = 3;
    put_territory(0, 130, 200, 43, 0);      // 30 away
    put_territory(1, 100, 216, 43 - 12, 2); // 16² + 12² = 400: just in reach, neutral
    put_territory(2, 100, 200, 43, 1);      // right here, but later in the list
    OverlayObjective o{};
    ASSERT_TRUE(overlay_objective(&o));
    EXPECT_EQ(o.model, &model_cp);
    EXPECT_EQ(o.team, 2);

    put_territory(1, 100, 216.01f, 43 - 12, 2);
    ASSERT_TRUE(overlay_objective(&o));
    EXPECT_EQ(o.team, 1) << "the next in reach";

    tc.territory_count = 2;
    EXPECT_FALSE(overlay_objective(&o)) << "only the counted ones";

    // A count beyond the record's room reads no further than its last territory.
    tc.territory_count = 255;
    for (int i = 0; i < GAME_TERRITORIES_MAX; i++)
        put_territory(i, 0, 0, 0, 0);
    EXPECT_FALSE(overlay_objective(&o));
    put_territory(GAME_TERRITORIES_MAX - 1, 100, 200, 43, 1);
    EXPECT_TRUE(overlay_objective(&o));
}

TEST_F(Overlay3dTest, NoObjectiveInOtherModes) {
    game_state.gamemode = 7;
    OverlayObjective o{};
    EXPECT_FALSE(overlay_objective(&o));
}

} // namespace
