// The fixture of the tests in which this process's client plays against an in-process
// loopback server (joining, whole matches, bots): each test starts from the client's world
// as at start-up, in a folder of its own with the log captured, and leaves no connection,
// server or queued world work behind.
#pragma once

#include <cstdio>
#include <string>

#include "core/config.h"
#include "game/chat.h"
#include "game/game_state.h"
#include "net/join.h"
#include "net/network.h"
#include "network_helpers.h"
#include "server.h"
#include "server_helpers.h"
#include "world/block.h"
#include "world/chunk.h"

class LoopbackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        chunk_init();
        block_channels_create();
    }

    void SetUp() override {
        ASSERT_TRUE(network_init());
        network_hooks = NetworkHooks{};
        reset_client_world();
        chat_clear();
        selection_state = SELECTION_NONE;
        join_pending = false;
        snprintf(settings.name, sizeof(settings.name), "%s", player_name_);
    }

    void TearDown() override {
        network_disconnect();
        server_destroy(server_);
        drain_world_queues();
    }

    // A server with the options on a free port (written into them), on its own thread, paused
    // if asked, and this process's client connecting to it.
    void serve_and_connect(ServerOptions& o, bool paused = false) {
        server_ = server_helpers::start_server(o);
        ASSERT_NE(server_, nullptr);
        if (paused)
            server_pause(server_, true);
        server_start(server_);
        ASSERT_TRUE(network_connect(("vsk://127.0.0.1:" + std::to_string(o.port)).c_str()));
    }

    const char* player_name_ = "Tester"; // this process's player
    Server* server_ = nullptr;
    TempFolder folder_;
    LogCapture log_;
};
