/*
 * Pins down the constants and small rules of the player and game state code: weapon tables,
 * start-up values, team names and colours, and the byte offsets of the mode records. Apart from
 * the table, reset and offset checks, the tests work on globals such as local_player and
 * game_state, which outlive a single test. Each of those tests therefore initialises or overwrites
 * what it is about to check.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "game/game_state.h"
#include "game/player.h"

TEST(PlayerTest, WeaponTablesGiveZeroForUnknownCodes) {
    struct Row {
        int weapon;
        uint32_t clip;
        uint32_t reserve;
        float delay;
    };
    const Row rows[] = {
        {WEAPON_RIFLE, 10, 50, 0.5f}, {WEAPON_SMG, 30, 120, 0.1f}, {WEAPON_SHOTGUN, 6, 48, 1.0f},
        {7, 0, 0, 0.0f},             {-1, 0, 0, 0.0f},             {255, 0, 0, 0.0f},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(weapon_clip_size(r.weapon), r.clip) << r.weapon;
        EXPECT_EQ(weapon_reserve_size(r.weapon), r.reserve) << r.weapon;
        EXPECT_FLOAT_EQ(weapon_delay(r.weapon), r.delay) << r.weapon;
    }
}

TEST(PlayerTest, ResetClearsTheSlotButKeepsTheName) {
    Player p;
    // With every byte at 0x5A, a field that should become zero but is missed by the reset keeps a
    // non-zero value and fails below. The name has to be written after this fill.
    memset(&p, 0x5A, sizeof(p));
    strcpy(p.name, "Deuce");
    player_reset(&p);
    EXPECT_EQ(p.connected, 0);
    EXPECT_EQ(p.alive, 0);
    EXPECT_EQ(p.held_tool, TOOL_GUN);
    EXPECT_EQ(p.color[0], 111);
    EXPECT_EQ(p.color[1], 111);
    EXPECT_EQ(p.color[2], 111);
    EXPECT_EQ(p.velocity[0], 0.0f);
    EXPECT_EQ(p.velocity[1], 0.0f);
    EXPECT_EQ(p.velocity[2], 0.0f);
    // The OR is zero only if all five fields are zero.
    EXPECT_EQ(p.jump | p.airborne | p.wade | p.input_keys | p.weapon_input, 0);
    EXPECT_EQ(p.score, 0);
    EXPECT_STREQ(p.name, "Deuce");
}

TEST(PlayerTest, StartUpValues) {
    // A slot marked as connected beforehand proves that player_init_all really clears it.
    players[3].connected = 1;
    player_init_all();
    game_state_init();
    for (int i = 0; i < PLAYERS_MAX; i++)
        ASSERT_EQ(players[i].connected, 0);
    EXPECT_EQ(local_player.health, 100);
    EXPECT_EQ(local_player.blocks, 50);
    EXPECT_EQ(local_player.grenades, 3);
    EXPECT_EQ(local_player.respawn_countdown, 255);
    EXPECT_FLOAT_EQ(fog_color[0], 0.5f);
    EXPECT_FLOAT_EQ(fog_color[1], 0.9098f);
    EXPECT_FLOAT_EQ(fog_color[2], 1.0f);
}

TEST(PlayerTest, RefillUsesTheWeaponTables) {
    local_player.health = 5;
    player_local_refill(WEAPON_SMG);
    EXPECT_EQ(local_player.health, 100);
    EXPECT_EQ(local_player.ammo_clip, 30);
    EXPECT_EQ(local_player.ammo_reserve, 120);
    // An unknown code straight after the SMG must overwrite the counts: the clip goes from 30 to
    // 0.
    player_local_refill(7);
    EXPECT_EQ(local_player.ammo_clip, 0);
    EXPECT_EQ(local_player.ammo_reserve, 0);
}

TEST(GameStateTest, TeamNamesAndColours) {
    game_state_init();
    // A ten-character name fills the wire field; the record's extra byte keeps it terminated.
    memcpy(game_state.team_1.name, "Blue Squad", 10);
    game_state.team_1.name[10] = 0;
    strcpy(game_state.team_2.name, "Green");
    game_state.team_1.color[0] = 0x11; // red
    game_state.team_1.color[1] = 0x22;
    game_state.team_1.color[2] = 0x33; // blue
    EXPECT_STREQ(game_state_team_name(0), "Blue Squad");
    EXPECT_STREQ(game_state_team_name(1), "Green");
    EXPECT_STREQ(game_state_team_name(-1), "Spectator");
    EXPECT_STREQ(game_state_team_name(2), "Spectator");
    // Red sits in the low byte: 0x11 + (0x22 << 8) + (0x33 << 16) = 0x332211.
    EXPECT_EQ(game_state_team_color(0), 0x332211u);
    EXPECT_EQ(game_state_team_color(-1), 0u);
}

TEST(GameStateTest, ModeDataHasTheWireLayout) {
    EXPECT_EQ(offsetof(CtfState, intel_flags), 3u);
    // From here the offsets rise by 12 (4, 16, 28, 40), so padding between these records would
    // break the layout.
    EXPECT_EQ(offsetof(CtfState, team_1_intel), 4u);
    EXPECT_EQ(offsetof(CtfState, team_2_intel), 16u);
    EXPECT_EQ(offsetof(CtfState, team_1_base), 28u);
    EXPECT_EQ(offsetof(CtfState, team_2_base), 40u);
    EXPECT_EQ(offsetof(TcState, territories), 1u);
    EXPECT_EQ(offsetof(Territory, team), 12u);
}
