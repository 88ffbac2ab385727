// The client's dispatch of server messages: every id through the handler table, against a
// match of a few players on a flat map. An input is a run of messages (id, length, payload).
#include <shared_mutex>

#include "core/clock.h"
#include "core/packets.h"
#include "fuzz_support.h"
#include "game/chat.h"
#include "game/game_state.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/player.h"
#include "net/map_download.h"
#include "net/network.h"
#include "world/block.h"
#include "world/chunk.h"
#include "world/map.h"
#include "world_helpers.h"

namespace {

float fake_now = 100;
VoxelMap flat_map;

bool changes_map(uint8_t id) {
    return id == PACKET_BLOCK_ACTION || id == PACKET_BLOCK_LINE || id == PACKET_GRENADE || id == PACKET_STATE_DATA ||
           id == PACKET_MAP_START || id == PACKET_MAP_CHUNK;
}

// Slots 0-7 filled as the create messages leave them: both teams and a spectator.
void populate(uint8_t local) {
    player_init_all();
    game_state_init();
    chat_clear();
    for (int i = 0; i < 8; i++) {
        Player* p = &players[i];
        p->connected = 1;
        p->alive = i != 5;
        p->team = (int8_t)(i == 2 ? TEAM_SPECTATOR : i % 2);
        p->weapon = (uint8_t)(i % 3);
        snprintf(p->name, sizeof(p->name), "player%i", i);
        p->pos[0] = p->pos[2] = 100 + (float)i;
        p->pos[1] = 40;
    }
    local_player_id = local % 10; // 8 and 9 are free slots
    network_logged_in = local & 0x80;
    strcpy(game_state.team_1.name, "Blue");
    strcpy(game_state.team_2.name, "Green");
}

void check_world() {
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player* p = &players[i];
        FUZZ_REQUIRE(fuzz_terminated(p->name, sizeof(p->name)));
        FUZZ_REQUIRE(fuzz_finite(p->pos, 3));
        FUZZ_REQUIRE(fuzz_finite(p->orientation, 3));
        FUZZ_REQUIRE(fuzz_finite(p->velocity, 3));
        FUZZ_REQUIRE(p->held_tool <= TOOL_GRENADE);
        FUZZ_REQUIRE(p->team == 0 || p->team == 1 || p->team == TEAM_SPECTATOR);
    }
    FUZZ_REQUIRE(std::isfinite(local_player.damage_source[0]) && std::isfinite(local_player.damage_source[1]));
    FUZZ_REQUIRE(fuzz_terminated(game_state.team_1.name, sizeof(game_state.team_1.name)));
    FUZZ_REQUIRE(fuzz_terminated(game_state.team_2.name, sizeof(game_state.team_2.name)));
    FUZZ_REQUIRE(fuzz_finite(fog_color, 3));
    if (game_state.gamemode == GAMEMODE_TC)
        FUZZ_REQUIRE(game_state.gamemode_data.tc.territory_count <= GAME_TERRITORIES_MAX);
    FUZZ_REQUIRE(std::isfinite(game_state.progressbar.progress));
    for (int c = 0; c < CHAT_CHANNELS; c++)
        for (int l = 0; l < CHAT_LINES; l++)
            FUZZ_REQUIRE(fuzz_terminated(chat_lines[c][l].text, CHAT_TEXT_SIZE));
    FUZZ_REQUIRE(fuzz_terminated(center_message.text, CHAT_TEXT_SIZE));
    FUZZ_REQUIRE(fuzz_terminated(disconnect_reason, sizeof(disconnect_reason)));
    if (map_download.buffer)
        FUZZ_REQUIRE(map_download.size_received >= 0 && (size_t)map_download.size_received <= map_download.capacity);
    FUZZ_REQUIRE(map_world.width == 512 && map_world.height == 512 && map_world.depth == 64);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_quiet_log();
    fuzz_enter_temp_folder();
    clock_source = [] { return fake_now; };
    if (!network_init())
        abort();
    chunk_init();
    block_channels_create();
    particle_init();
    grenade_init();
    map_create(&flat_map, 512, 512, 64, nullptr, 0);
    map_free(&map_world);
    map_copy(&flat_map, &map_world);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in{data, size};
    fake_now = 100; // the same clock for every input
    populate(in.byte());
    bool map_touched = false;
    while (!in.done()) {
        const uint8_t id = in.byte();
        map_touched |= changes_map(id);
        FuzzBlock payload(in.take(in.length()));
        fake_now += 0.05f;
        if (network_handlers[id])
            network_handlers[id](payload.bytes, payload.size);
    }
    drain_world_queues();
    check_world();
    // A download left open ends here, so the next input starts without one.
    map_download.failed = true;
    map_download_finish();
    // Building a map takes 100 ms and a copy of it 4 ms: only an edited one is put back.
    if (map_touched) {
        std::unique_lock<std::shared_mutex> guard(map_lock);
        map_free(&map_world);
        map_copy(&flat_map, &map_world);
    }
    return 0;
}
