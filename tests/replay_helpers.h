// A synthetic match as a server would send it, for the playback tests, the benchmarks and the
// fuzzer's seeds: a generated map, the state, `players` players moving in world updates ten
// times a second, changing keys and tools, building and digging, shooting, killing and
// respawning, chatting and now and then capturing the intel.
#pragma once

#include <libdeflate.h>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <vector>

#include "core/log.h"
#include "core/packets.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/tracer.h"
#include "net/network.h"
#include "net/recording.h"
#include "world/block.h"
#include "world/chunk.h"
#include "world/map.h"
#include "world/mapgen.h"

namespace replay_helpers {

// What playback needs of the client's start-up, without a display, a socket or a log on the
// console; once per process.
inline void start_playback_world() {
    // A static in an inline function is one object for the whole program, so the set-up runs once
    // even when several source files call it. The flag has no lock: call this from one thread.
    static bool started = false;
    if (started)
        return;
    started = true;
    log_set_console(fopen("/dev/null", "w"));
    chunk_init();
    block_channels_create();
    particle_init();
    tracer_init();
    grenade_init();
    // Set before network_init, which is to start without a socket; the fixture of the playback
    // tests keeps the same order.
    network_offline = true;
    network_init();
}

// The collapse checks and chunk work that edits queue for threads that do not run here.
inline void drain_edit_queues() {
    // The size is asked before each take, so channel_take is not called on an empty channel, with
    // no other thread here to fill it.
    while (channel_size(&collapse_channel) > 0) {
        CollapseItem item;
        channel_take(&collapse_channel, &item);
    }
    channel_clear(&chunk_work_channel);
}

// One record to be: its time in milliseconds from the start of the match, its kind and its
// content. recording_image writes the records in the order given, so a list must be sorted by time
// beforehand.
struct TimedMessage {
    uint32_t ms;
    uint8_t kind;
    std::vector<uint8_t> bytes; // id byte first for messages
};

// Serializes one packet and appends it. The writer starts at the second byte to leave room for the
// id, so a payload of 3 bytes gives a message of 4. The payload must fit in 8191 bytes.
template <typename T, typename W>
void add(std::vector<TimedMessage>* out, uint32_t ms, uint8_t id, const T& msg, W write) {
    uint8_t buffer[8192];
    size_t n = write(&msg, buffer + 1, sizeof(buffer) - 1);
    buffer[0] = id;
    out->push_back({ms, RECORD_MESSAGE, std::vector<uint8_t>(buffer, buffer + n + 1)});
}

// The generated map of the seed as the zlib stream a server sends.
inline std::vector<uint8_t> map_stream(uint32_t seed) {
    VoxelMap map{};
    mapgen_generate(&map, 512, 512, 64, seed);
    MapStream stream;
    std::vector<uint8_t> vxl;
    // The size given here is the most a read is to return, so it must match the size of the piece
    // buffer below.
    map_stream_create(&stream, &map, 1 << 16);
    std::vector<uint8_t> piece(1 << 16);
    // A read of 0 bytes ends the stream. Pieces may be shorter than the buffer, so only the n
    // bytes read are appended.
    while (uint32_t n = map_stream_read(&stream, piece.data()))
        vxl.insert(vxl.end(), piece.begin(), piece.begin() + n);
    map_stream_free(&stream);
    map_free(&map);
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    // The bound is the largest size the compressed data can have, so the compressor has room
    // enough; the second resize then cuts the buffer to what was written.
    std::vector<uint8_t> z(libdeflate_zlib_compress_bound(c, vxl.size()));
    z.resize(libdeflate_zlib_compress(c, vxl.data(), vxl.size(), z.data(), z.size()));
    libdeflate_free_compressor(c);
    return z;
}

// The same arguments give the same match: the chance comes from one seeded mt19937 reduced by
// plain remainders, so adding or moving a draw changes everything after it. There must be at least
// one player, since the count is a divisor.
inline std::vector<TimedMessage> synthetic_match(double minutes, int players, uint32_t seed,
                                                 const std::vector<uint8_t>& map_zlib) {
    std::vector<TimedMessage> out;
    std::mt19937 rng(seed);
    PacketMapStart start{};
    start.map_size = (uint32_t)map_zlib.size();
    add(&out, 0, PACKET_MAP_START, start, write_PacketMapStart);
    // The map goes out in pieces of at most 8192 bytes behind the id byte: 20000 bytes make two of
    // 8192 and one of 3616. All carry the same time, so their order in the list is what keeps the
    // stream intact.
    for (size_t pos = 0; pos < map_zlib.size(); pos += 8192) {
        std::vector<uint8_t> m(1, (uint8_t)PACKET_MAP_CHUNK);
        m.insert(m.end(), map_zlib.begin() + (ptrdiff_t)pos,
                 map_zlib.begin() + (ptrdiff_t)std::min(map_zlib.size(), pos + 8192));
        out.push_back({10, RECORD_MESSAGE, m});
    }
    PacketStateData state{};
    state.player_id = (uint8_t)players; // the recorder watches as the last slot
    snprintf(state.team_1_name, sizeof(state.team_1_name), "Blue");
    snprintf(state.team_2_name, sizeof(state.team_2_name), "Green");
    state.team_1_color[0] = 255;
    state.team_2_color[1] = 255;
    state.gamemode = GAMEMODE_CTF;
    state.has_mode_data = true;
    state.mode_data.ctf.capture_limit = 10;
    state.mode_data.ctf.team_1_base[0] = 100;
    state.mode_data.ctf.team_1_base[1] = 256;
    state.mode_data.ctf.team_2_base[0] = 400;
    state.mode_data.ctf.team_2_base[1] = 256;
    add(&out, 20, PACKET_STATE_DATA, state, write_PacketStateData);
    // All values follow from the id, so a respawn gives the same player again. Player 3 gets team
    // 1, weapon 0 and a place at x 400, y 127.
    auto spawn = [&](uint32_t ms, int id) {
        PacketCreatePlayer c{};
        c.player_id = (uint8_t)id;
        c.team = (int8_t)(id % 2);
        c.weapon = (uint8_t)(id % 3);
        c.pos[0] = 100.0f + 300.0f * (float)(id % 2);
        c.pos[1] = 100.0f + (float)(id * 9);
        c.pos[2] = 20;
        snprintf(c.name, sizeof(c.name), "Player %d", id);
        add(&out, ms, PACKET_CREATE_PLAYER, c, write_PacketCreatePlayer);
    };
    for (int id = 0; id < players; id++)
        spawn(100, id);
    const uint32_t end = (uint32_t)(minutes * 60000);
    // The time at which each player comes back, with 0 for one who is alive.
    std::vector<uint32_t> dead_until(players, 0);
    uint8_t team_scores[2] = {0, 0};
    for (uint32_t ms = 200; ms < end; ms += 100) {
        double t = ms / 1000.0;
        PacketWorldUpdate wu{};
        wu.count = players;
        for (int id = 0; id < players; id++) {
            PacketWorldUpdateEntry& e = wu.entries[id];
            e.player_id = (uint8_t)id;
            // Adding the id shifts each player along the path, so they do not move as one. The
            // radius of 150 around 256 keeps x and y between 106 and 406, inside the map.
            double a = t * 0.2 + id;
            e.pos[0] = (float)(256 + 150 * std::cos(a));
            e.pos[1] = (float)(256 + 150 * std::sin(a * 0.7));
            e.pos[2] = 30;
            e.orientation[0] = (float)std::cos(a * 3);
            e.orientation[1] = (float)std::sin(a * 3);
        }
        // Written by hand and not through add, because this writer takes a further flag.
        uint8_t buffer[PACKET_PAYLOAD_MAX + 1];
        buffer[0] = PACKET_WORLD_UPDATE;
        size_t n = write_PacketWorldUpdate(&wu, false, buffer + 1, sizeof(buffer) - 1);
        out.push_back({ms, RECORD_MESSAGE, std::vector<uint8_t>(buffer, buffer + n + 1)});
        // Whole division: 16 players give 2 key changes each step, fewer than 6 give none.
        for (int k = 0; k < players / 6; k++) {
            int id = (int)(rng() % players);
            PacketInputData in{(uint8_t)id, (uint8_t)(rng() & 0x3F)};
            add(&out, ms, PACKET_INPUT_DATA, in, write_PacketInputData);
        }
        if (rng() % 2 == 0) {
            PacketWeaponInput w{(uint8_t)(rng() % players), (uint8_t)(rng() & 1)};
            add(&out, ms, PACKET_WEAPON_INPUT, w, write_PacketWeaponInput);
        }
        for (int k = 0; k < 2; k++) {
            PacketBlockAction b{};
            b.player_id = (uint8_t)(rng() % players);
            b.action = (uint8_t)(rng() % 2);
            b.x = (int32_t)(rng() % 512);
            b.y = (int32_t)(rng() % 512);
            b.z = (int32_t)(20 + rng() % 40);
            add(&out, ms, PACKET_BLOCK_ACTION, b, write_PacketBlockAction);
        }
        if (ms % 3000 == 0) {
            PacketSetTool tool{(uint8_t)(rng() % players), (uint8_t)(rng() % 4)};
            add(&out, ms, PACKET_SET_TOOL, tool, write_PacketSetTool);
        }
        if (ms % 4000 == 0) {
            // Both are drawn freely, so a player may kill himself or die again while dead. A kill
            // at 4000 ms brings the victim back at 9000; a second one at 8000 moves that to 13000.
            int victim = (int)(rng() % players), killer = (int)(rng() % players);
            PacketKillAction kill{(uint8_t)victim, (uint8_t)killer, (uint8_t)(rng() % 4), 5};
            add(&out, ms, PACKET_KILL_ACTION, kill, write_PacketKillAction);
            dead_until[victim] = ms + 5000;
        }
        for (int id = 0; id < players; id++)
            if (dead_until[id] && dead_until[id] <= ms) {
                dead_until[id] = 0;
                spawn(ms, id);
            }
        if (ms % 10000 == 0) {
            PacketGrenade g{};
            g.player_id = (uint8_t)(rng() % players);
            g.fuse = 3;
            g.pos[0] = g.pos[1] = 256;
            g.pos[2] = 30;
            add(&out, ms, PACKET_GRENADE, g, write_PacketGrenade);
        }
        if (ms % 20000 == 0) {
            PacketChatMessage chat{(uint8_t)(rng() % players), 0, "gg"};
            add(&out, ms, PACKET_CHAT_MESSAGE, chat, write_PacketChatMessage);
        }
        // Six and a half minutes reach this at 180000 and 360000 ms, so twice.
        if (ms % 180000 == 0) {
            int id = (int)(rng() % players);
            team_scores[id % 2]++;
            PacketIntelPickup pick{(uint8_t)id};
            // Dated 50 ms back, so that the pickup comes before its capture, but appended after
            // later times. The sort at the end puts it in place, and being stable it keeps
            // messages of equal time, such as the map pieces, in order.
            add(&out, ms - 50, PACKET_INTEL_PICKUP, pick, write_PacketIntelPickup);
            PacketIntelCapture cap{(uint8_t)id, 0};
            add(&out, ms, PACKET_INTEL_CAPTURE, cap, write_PacketIntelCapture);
        }
    }
    // Times in order (the pickups were put 50 ms back).
    std::stable_sort(out.begin(), out.end(), [](const TimedMessage& a, const TimedMessage& b) { return a.ms < b.ms; });
    return out;
}

// The messages as a file image, in blocks of about block_bytes.
inline std::vector<uint8_t> recording_image(const std::vector<TimedMessage>& messages, size_t block_bytes = 256 << 10) {
    std::vector<uint8_t> file, raw;
    RecordingHeader h;
    h.protocol = 3;
    h.address = "vsk://127.0.0.1:32887";
    h.title = "Synthetic";
    recording_write_header(h, &file);
    for (const TimedMessage& m : messages) {
        recording_append_record(&raw, m.ms, m.kind, m.bytes.data(), m.bytes.size());
        // Checked after a whole record is added, so a record is never split between blocks and a
        // block may run over block_bytes by part of its last record.
        if (raw.size() >= block_bytes) {
            recording_append_block(&file, raw);
            raw.clear();
        }
    }
    // The rest becomes a shorter last block; when nothing is left, no empty block is written.
    if (!raw.empty())
        recording_append_block(&file, raw);
    return file;
}

} // namespace replay_helpers
