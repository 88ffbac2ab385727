// Joining a match: the team and weapon menus' state and what their choices send. The state
// message opens the team menu; the join request goes out once per match, and later choices
// change team or weapon. Main-thread state; the in-game keys call join_menu_choice.
#pragma once

#include <cstdint>

#include "game/game_state.h"

extern int8_t join_chosen_team; // picked in the team menu, until the weapon is picked
// The join request is out and the server has not created the local player yet: a strict
// server refuses a second one.
extern bool join_pending;

// The join request: existing-player message with the local id, the team (TEAM_SPECTATOR for
// a spectator), the weapon, the gun, score 0, the local player's colour and the name setting.
// Sent only while connected.
void join_send(int8_t team, uint8_t weapon);

// Choice 1, 2 or 3 in the open menu: team 1, team 2 or spectator; rifle, SMG or shotgun.
// Before joining a team choice opens the weapon menu (the spectator joins at once) and the
// weapon choice joins; afterwards they change team or weapon. Other choices do nothing.
void join_menu_choice(int choice);

// A new match (the state message): the team menu opens, nothing is pending.
void join_reset();
