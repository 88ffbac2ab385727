// Being found on the game port: "HELLO" and "HELLOLAN" answered through ENet's intercept.
#pragma once

#include <string>

#include "server_local.h"

void discovery_install(Server* s);
void discovery_remove(Server* s);
// The "HELLOLAN" answer: name, game_mode, map, players_current, players_max as JSON.
std::string discovery_describe(Server* s);
// Players in the match (bots included); any thread.
int discovery_players(Server* s);
