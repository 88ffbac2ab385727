// Joining a loopback server from a test: this process as a spectator watching, and the real
// client by its keys. Shared by the tests that play the real client against the server.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "client_helpers.h"
#include "game/game_state.h"
#include "net/join.h"
#include "net/network.h"
#include "network_helpers.h"
#include "server.h"

// This process joins as a spectator, to watch what the real client does.
inline void watch_as_spectator(int port) {
    ASSERT_TRUE(network_connect(("vsk://127.0.0.1:" + std::to_string(port)).c_str()));
    ASSERT_TRUE(pump_until([] { return selection_state == SELECTION_TEAM; }, 10));
    join_menu_choice(3);
    ASSERT_TRUE(pump_until([] { return network_logged_in; }, 5));
}

// Once its map has come, the real client (slot 1 of the server) joins the first team with the
// rifle by the keys 1 and 1; `id` is the player id the server gave it.
inline void real_client_joins_team_1(client_helpers::ClientProcess& client, const std::string& display, ::Server* server,
                                     uint8_t* id) {
    ASSERT_TRUE(pump_until([&] { return client.output().find("map data was") != std::string::npos; }, 30))
        << client.output();
    pump_for(0.5);
    const std::string xdo = "DISPLAY=" + display + " xdotool ";
    ASSERT_EQ(client_helpers::shell(xdo + "search --sync --name 'Kestrava v0.1.5' windowfocus --sync key 1"), 0);
    pump_for(0.3);
    ASSERT_EQ(client_helpers::shell(xdo + "key 1"), 0);
    ASSERT_TRUE(pump_until([&] { return server_player(server, 1).joined; }, 10)) << client.output();
    *id = server_client(server, 1).player_id;
}
