/*
 * Picks which models the overlay shows for the local player and leaves placing and drawing them to
 * the caller. The belt query fills a list and also changes state on the way, namely the player's
 * input and the block model's tint; the objective query only reads. Both report nothing when their
 * conditions fail.
 */
#include "ui/overlay_3d.h"

#include <algorithm>
#include <cstring>

#include "game/camera.h"
#include "game/game_state.h"
#include "game/player.h"
#include "render/model.h"

namespace {

constexpr uint8_t INPUT_SECONDARY = 2;

// Squared distance from a map-space objective to a game-space position.
float objective_distance2(const float cell[3], const float pos[3]) {
    // Map cells keep height last and counted downwards, so cell (100, 200, 60) lies at game
    // position (100, 3, 200).
    float dx = cell[0] - pos[0], dy = 63 - cell[2] - pos[1], dz = cell[1] - pos[2];
    return dx * dx + dy * dy + dz * dz;
}

} // namespace

int overlay_tool_belt(OverlayBeltItem items[4]) {
    Player* p = &players[local_player_id];
    if (camera_mode != CAMERA_FIRST_PERSON || !p->item_raising)
        return 0;
    p->weapon_input &= (uint8_t)~INPUT_SECONDARY;

    // Any weapon other than the SMG or shotgun falls back to the semi model.
    Kv6Model* gun = p->weapon == WEAPON_SMG ? &model_smg : p->weapon == WEAPON_SHOTGUN ? &model_shotgun : &model_semi;
    for (int c = 0; c < 3; c++)
        model_block.tint[c] = p->color[c] / 255.0f;
    // Row order is the tool code: the index is compared with held_tool and returned as the slot.
    const struct {
        Kv6Model* model;
        bool shown;
    } tools[4] = {
        {&model_spade, true},
        {&model_block, local_player.blocks > 0},
        {gun, local_player.ammo_clip + local_player.ammo_reserve > 0},
        {&model_grenade, local_player.grenades > 0},
    };
    // Items are packed but keep their slots: without blocks, entries 0 to 2 hold slots 0, 2 and 3,
    // leaving a gap in the belt.
    int count = 0;
    for (int k = 0; k < 4; k++) {
        if (tools[k].shown)
            items[count++] = {tools[k].model, k, p->held_tool == k};
    }
    return count;
}

bool overlay_objective(OverlayObjective* out) {
    const Player& p = players[local_player_id];
    if (game_state.gamemode == GAMEMODE_CTF) {
        // Without this check a player on neither team would be handled as team 2 below.
        if (p.team != TEAM_1 && p.team != TEAM_2)
            return false;
        const CtfState& ctf = game_state.gamemode_data.ctf;
        // The other team's intel: team 1's player carries team 2's and the other way round.
        const int intel_team = p.team == TEAM_1 ? 1 : 0;
        const uint8_t flag = intel_team == 0 ? CTF_INTEL_TEAM_1_CARRIED : CTF_INTEL_TEAM_2_CARRIED;
        const CtfIntel intel = intel_team == 0 ? ctf.team_1_intel : ctf.team_2_intel;
        if (!(ctf.intel_flags & flag) || intel.carrier != local_player_id)
            return false;
        *out = {&model_intel, intel_team};
        return true;
    }
    if (game_state.gamemode == GAMEMODE_TC) {
        const TcState& tc = game_state.gamemode_data.tc;
        // The clamp keeps a larger count from reading past the territory array.
        const int count = std::min<int>(tc.territory_count, GAME_TERRITORIES_MAX);
        for (int i = 0; i < count; i++) {
            // The record is packed: its floats are copied out, never pointed at.
            float cell[3];
            memcpy(cell, tc.territories[i].pos, sizeof(cell));
            // Squared distances avoid a root: offsets 12, 0 and 16 give 144 + 256 = 400, which
            // still counts. Array order decides between several in range, not nearness.
            if (objective_distance2(cell, p.pos) <= 400) {
                *out = {&model_cp, tc.territories[i].team};
                return true;
            }
        }
    }
    return false;
}
