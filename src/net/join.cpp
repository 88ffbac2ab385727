/*
 * Turns the team and weapon choices into messages to the server. Before login a team choice is
 * kept in join_chosen_team while selection_state moves on to the weapon menu, and the weapon
 * choice then sends both through join_send. Once network_logged_in is set, the same menus send a
 * single change message instead. join_pending holds back a second join request from either menu.
 */
#include "net/join.h"

#include <cstdio>

#include "core/config.h"
#include "core/cp437.h"
#include "game/player.h"
#include "net/network.h"
#include "core/packets.h"

int8_t join_chosen_team = TEAM_1;
bool join_pending = false;

void join_send(int8_t team, uint8_t weapon) {
    if (!network_connected)
        return;
    const Player* local = &players[local_player_id];
    PacketExistingPlayer msg{};
    msg.player_id = local_player_id;
    msg.team = team;
    msg.weapon = weapon;
    msg.tool = TOOL_GUN;
    msg.score = 0;
    msg.red = local->color[0];
    msg.green = local->color[1];
    msg.blue = local->color[2];
    // The size passed is one short of the field and msg starts zeroed, so the last byte stays 0
    // even under the longest name.
    cp437_utf8_to_wire(settings.name, sizeof(settings.name), msg.name, sizeof(msg.name) - 1);
    uint8_t buffer[12 + PLAYER_NAME_SIZE];
    size_t n = write_PacketExistingPlayer(&msg, buffer, sizeof(buffer));
    network_send(PACKET_EXISTING_PLAYER, buffer, n);
    join_pending = true;
}

void join_menu_choice(int choice) {
    if (choice < 1 || choice > 3)
        return;
    if (selection_state == SELECTION_TEAM) {
        int8_t team = choice == 1 ? TEAM_1 : choice == 2 ? TEAM_2 : TEAM_SPECTATOR;
        if (network_logged_in) {
            PacketChangeTeam msg = {local_player_id, team};
            uint8_t buffer[2];
            network_send(PACKET_CHANGE_TEAM, buffer, write_PacketChangeTeam(&msg, buffer, sizeof(buffer)));
            selection_state = SELECTION_NONE;
        } else if (team == TEAM_SPECTATOR) {
            if (!join_pending)
                join_send(TEAM_SPECTATOR, WEAPON_RIFLE);
            selection_state = SELECTION_NONE;
        } else {
            join_chosen_team = team;
            selection_state = SELECTION_WEAPON;
        }
    } else if (selection_state == SELECTION_WEAPON) {
        // Choices count from 1 and weapons from 0: choice 2 gives weapon 1.
        uint8_t weapon = (uint8_t)(choice - 1);
        if (network_logged_in) {
            ChangeWeaponPacket msg = {local_player_id, weapon};
            uint8_t buffer[2];
            network_send(PACKET_CHANGE_WEAPON, buffer, write_ChangeWeaponPacket(&msg, buffer, sizeof(buffer)));
        } else if (!join_pending) {
            join_send(join_chosen_team, weapon);
        }
        // The menu closes even when a pending request made the choice go nowhere.
        selection_state = SELECTION_NONE;
    }
}

void join_reset() {
    selection_state = SELECTION_TEAM;
    join_pending = false;
}
