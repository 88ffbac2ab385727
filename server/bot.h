// The server's computer players: they take free player slots, are seen by every client
// exactly as people are, move by the core physics along paths over the column tops, go for
// the mode's objective, fight with the players' weapon rules and hit test, and make room
// when people join a full server. Owned by the service thread.
#pragma once

#include "server_local.h"

// Creates the server's bots and installs their hooks; they join as slots allow.
void bots_init(Server* s);
void bots_free(Server* s);
// A person needs a slot: a bot leaves to make room. False when no bot plays.
bool bots_make_room(Server* s);

using BotStats = ServerBotStats;
BotStats bots_stats(Server* s);
