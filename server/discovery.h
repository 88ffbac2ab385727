// Being found on the game port: "HELLO" and "HELLOLAN" answered through ENet's intercept.
#pragma once

#include <string>

#include "server_local.h"

void discovery_install(Server* s);
void discovery_remove(Server* s);
// The "HELLOLAN" answer: name, game_mode, map, players_current, players_max as JSON.
std::string discovery_describe(Server* s);
// A title or map name as the lists carry it: UTF-8 (a text that is not is read as code page
// 437, as a server of this game writes it), at most chars characters.
std::string discovery_text(const char* text, size_t chars);
// Players in the match (bots included); any thread.
int discovery_players(Server* s);
