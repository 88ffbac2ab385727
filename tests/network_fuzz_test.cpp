// Random and truncated payloads for every message id: nothing may crash or read past a
// payload (run under AddressSanitizer and UndefinedBehaviorSanitizer).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "net/map_download.h"
#include "net/network.h"
#include "network_helpers.h"
#include "core/cp437.h"
#include "core/packets.h"
#include "game/game_state.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/player.h"
#include "world/block.h"
#include "world/chunk.h"

namespace {

// Valid layouts to cut short and to flip bits in.
std::vector<std::vector<uint8_t>> valid_payloads() {
    std::vector<std::vector<uint8_t>> out;
    uint8_t b[PACKET_PAYLOAD_MAX];
    PacketStateData st{};
    st.gamemode = GAMEMODE_CTF;
    out.emplace_back(b, b + write_PacketStateData(&st, b, sizeof(b)));
    st.gamemode = GAMEMODE_TC;
    st.mode_data.tc.territory_count = 200; // more than there are records
    out.emplace_back(b, b + write_PacketStateData(&st, b, sizeof(b)));
    PacketMapStart ms{};
    ms.map_size = 4000000000u;
    out.emplace_back(b, b + write_PacketMapStart(&ms, b, sizeof(b)));
    ms.newer = true;
    strcpy(ms.map_name, "fuzz");
    out.emplace_back(b, b + write_PacketMapStart(&ms, b, sizeof(b)));
    PacketExtInfo ext{};
    ext.count = 4;
    out.emplace_back(b, b + write_PacketExtInfo(&ext, b, sizeof(b)));
    PacketCreatePlayer cp{};
    strcpy(cp.name, "nineteen characters");
    out.emplace_back(b, b + write_PacketCreatePlayer(&cp, b, sizeof(b)));
    static PacketWorldUpdate wu;
    wu.count = 32;
    for (int i = 0; i < 32; i++)
        wu.entries[i] = PacketWorldUpdateEntry{(uint8_t)i, {100, 100, 30}, {1, 0, 0}};
    out.emplace_back(b, b + write_PacketWorldUpdate(&wu, false, b, sizeof(b)));
    wu.count = 10;
    out.emplace_back(b, b + write_PacketWorldUpdate(&wu, true, b, sizeof(b)));
    // Game events about the slots that are in use, inside the map, so that a flipped byte
    // lands in the checks of every handler.
    PacketExistingPlayer ep{};
    ep.player_id = 3;
    strcpy(ep.name, "existing");
    out.emplace_back(b, b + write_PacketExistingPlayer(&ep, b, sizeof(b)));
    const PacketBlockAction block{2, 0, 100, 100, 30};
    out.emplace_back(b, b + write_PacketBlockAction(&block, b, sizeof(b)));
    const PacketBlockLine line{2, {100, 100, 30}, {110, 104, 20}};
    out.emplace_back(b, b + write_PacketBlockLine(&line, b, sizeof(b)));
    const PacketGrenade grenade{2, 3.0f, {100, 100, 30}, {0.5f, 0, -0.5f}};
    out.emplace_back(b, b + write_PacketGrenade(&grenade, b, sizeof(b)));
    const PacketKillAction kill{1, 2, 0, 5};
    out.emplace_back(b, b + write_PacketKillAction(&kill, b, sizeof(b)));
    PacketChatMessage chat{};
    chat.player_id = 1;
    memset(chat.text, 'c', 200);
    out.emplace_back(b, b + write_PacketChatMessage(&chat, b, sizeof(b)));
    const PacketPlayerProperties props{0, 1, 100, 50, 3, 10, 50, 7};
    out.emplace_back(b, b + write_PacketPlayerProperties(&props, b, sizeof(b)));
    const PacketMoveObject move{1, 1, {10, 20, 30}};
    out.emplace_back(b, b + write_PacketMoveObject(&move, b, sizeof(b)));
    const PacketProgressBar bar{1, 1, 2, 0.5f};
    out.emplace_back(b, b + write_PacketProgressBar(&bar, b, sizeof(b)));
    const PacketSetHp hp{50, 1, {1, 2, 3}};
    out.emplace_back(b, b + write_PacketSetHp(&hp, b, sizeof(b)));
    return out;
}

// Slots 0-7 in use and alive, so the handlers get past their slot checks.
void populate() {
    for (int i = 0; i < 8; i++) {
        Player* p = &players[i];
        p->connected = 1;
        p->alive = 1;
        p->team = (int8_t)(i % 3 == 2 ? TEAM_SPECTATOR : i % 2);
        p->weapon = (uint8_t)(i % 3);
        snprintf(p->name, sizeof(p->name), "player%i", i);
        p->pos[0] = p->pos[2] = 100;
        p->pos[1] = 40;
    }
}

void call(int id, const std::vector<uint8_t>& bytes) {
    // An exact-size heap copy, so a read past the end is caught.
    uint8_t* data = bytes.empty() ? nullptr : new uint8_t[bytes.size()];
    if (data)
        memcpy(data, bytes.data(), bytes.size());
    network_handlers[id](data, bytes.size());
    delete[] data;
}

} // namespace

TEST(NetworkFuzzTest, EveryHandlerSurvivesGarbage) {
    TempFolder folder;
    FILE* sink = fopen("/dev/null", "w");
    log_set_console(sink);
    ASSERT_TRUE(network_init());
    chunk_init();
    block_channels_create();
    particle_init();
    grenade_init();
    player_init_all();
    game_state_init();
    {
        std::unique_lock<std::shared_mutex> guard(map_lock);
        map_free(&map_world);
        map_create(&map_world, 512, 512, 64, nullptr, 0);
    }
    std::mt19937 rng(12345);
    auto valid = valid_payloads();
    int calls = 0;
    for (int round = 0; round < 150; round++) {
        populate();
        // Both game modes, with a territory count beyond the 16 records.
        game_state.gamemode = (uint8_t)(round % 2);
        if (round % 2)
            game_state.gamemode_data.tc.territory_count = (uint8_t)rng();
        for (int id = 0; id < 256; id++) {
            if (!network_handlers[id])
                continue;
            // Random lengths around the interesting sizes, random bytes.
            for (int k = 0; k < 8; k++) {
                size_t n = k < 4 ? rng() % 40 : rng() % 1024;
                std::vector<uint8_t> bytes(n);
                for (uint8_t& v : bytes)
                    v = (uint8_t)rng();
                call(id, bytes);
                calls++;
            }
            // Every prefix of the valid layouts, some with a flipped byte.
            for (const auto& v : valid) {
                size_t cut = rng() % (v.size() + 1);
                std::vector<uint8_t> bytes(v.begin(), v.begin() + cut);
                if (!bytes.empty() && (rng() & 1))
                    bytes[rng() % bytes.size()] ^= (uint8_t)rng();
                call(id, bytes);
                calls++;
            }
        }
        drain_world_queues();
    }
    EXPECT_GT(calls, 1000);
    // A map start followed by garbage chunks and a state message ends without a new map.
    for (int i = 0; i < 50; i++) {
        const uint8_t start[4] = {1, 0, 0, 0};
        network_handlers[PACKET_MAP_START](start, sizeof(start));
        std::vector<uint8_t> chunk(rng() % 20000);
        for (uint8_t& v : chunk)
            v = (uint8_t)rng();
        if (i % 2 == 0 && chunk.size() > 2) {
            chunk[0] = 0x78; // a valid zlib header over garbage
            chunk[1] = 0x9C;
        }
        call(PACKET_MAP_CHUNK, chunk);
        std::vector<uint8_t> st(31 + 52, 0);
        call(PACKET_STATE_DATA, st);
        ASSERT_EQ(map_download.buffer, nullptr);
    }
    log_set_console(nullptr);
    fclose(sink);
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player* p = &players[i];
        // Garbage names are letters of code page 437 or '?': whole UTF-8, 19 characters at most.
        const size_t n = strlen(p->name);
        ASSERT_TRUE(utf8_valid(p->name, n)) << i;
        ASSERT_LE(utf8_length(p->name, n), 19u) << i;
        for (int k = 0; k < 3; k++) {
            ASSERT_TRUE(std::isfinite(p->pos[k])) << i;
            ASSERT_TRUE(std::isfinite(p->orientation[k])) << i;
        }
        ASSERT_LE(p->held_tool, TOOL_GRENADE) << i;
    }
}
