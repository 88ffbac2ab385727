/*
 * Plays a loaded recording into the client's global world by handing its records to the live
 * message handlers. One global state holds the recording, a clock in milliseconds and the index of
 * the next record; servicing and seeking both move that clock and then apply whatever has come
 * due. Records are applied forward only, so a jump back resets the world and runs again from the
 * first record. A playback begins with replay_open or replay_begin, which reset the world before
 * anything is applied.
 */
#include "net/replay.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "audio/sound.h"
#include "core/log.h"
#include "core/packets.h"
#include "game/chat.h"
#include "game/game_state.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/player.h"
#include "game/tracer.h"
#include "net/map_download.h"
#include "net/network.h"
#include "world/map.h"

ReplayState replay;
void (*replay_after_apply)() = nullptr;

namespace {

template <typename T>
void clear_effects(LockedList<T>* list) {
    std::lock_guard<std::mutex> guard(list->mutex);
    list->count = 0;
}

// Every float is checked before the first write, so a record with one bad value is dropped whole
// and never leaves the player half updated.
void apply_local(const uint8_t* data, size_t length) {
    RecordingLocal local;
    if (!recording_decode_local(data, length, &local))
        return;
    for (float v : local.pos)
        if (!std::isfinite(v) || std::fabs(v) > 4096)
            return;
    for (float v : local.orientation)
        if (!std::isfinite(v) || std::fabs(v) > 2)
            return;
    Player* p = &players[local.player_id];
    memcpy(p->pos, local.pos, sizeof(p->pos));
    memcpy(p->orientation, local.orientation, sizeof(p->orientation));
    memcpy(p->orientation_smooth, local.orientation, sizeof(p->orientation_smooth));
    // An unknown tool number keeps the tool already held; the rest of the record still applies.
    if (local.tool <= TOOL_GRENADE)
        p->held_tool = local.tool;
    p->input_keys = local.input_keys;
    // Only the two lowest bits are kept: 7 becomes 3.
    p->weapon_input = local.weapon_input & 3;
}

void apply(const RecordingRecord& r) {
    const uint8_t* data = replay.recording.data(r);
    switch (r.kind) {
    case RECORD_MESSAGE:
    case RECORD_MAP:
        network_dispatch(data, r.length);
        break;
    case RECORD_LOCAL:
        apply_local(data, r.length);
        break;
    // RECORD_END and unknown kinds change nothing, but playback still steps past them.
    default:
        break;
    }
}

// Applies every record up to the clock.
void apply_due() {
    bool any = false;
    const auto& records = replay.recording.records;
    // Record times never decrease, so the first later one ends the batch. With the clock at 500,
    // records at 480 and 500 are applied and one at 510 waits.
    while (replay.next < records.size() && records[replay.next].ms <= replay.clock_ms) {
        apply(records[replay.next++]);
        any = true;
    }
    if (any && replay_after_apply)
        replay_after_apply();
    // Told once, after the last readable record: stopped is then no longer empty, and a seek does
    // not clear it.
    if (replay.next >= records.size() && replay.recording.end != RECORDING_COMPLETE && replay.stopped.empty()) {
        replay.stopped = "The recording ends early: " + replay.recording.message;
        log_warn("%s", replay.stopped.c_str());
        center_message_show(replay.stopped.c_str(), 10.0f, 0xFF);
    }
}

} // namespace

void replay_reset_world() {
    player_init_all();
    game_state_init();
    chat_clear();
    selection_state = SELECTION_NONE;
    network_logged_in = false;
    {
        // The floor kept aside: putting back what playback changed is far cheaper than
        // building a map.
        static VoxelMap floor{};
        if (!floor.solid_bits)
            map_create(&floor, 512, 512, 64, nullptr, 0);
        // Held exclusively, since the whole map is replaced under its readers.
        std::unique_lock<std::shared_mutex> guard(map_lock);
        map_restore(&map_world, &floor);
    }
    clear_effects(&particles);
    clear_effects(&tracers);
    clear_effects(&grenades);
}

// The fresh state also puts speed, pause and clock back to their defaults. Nothing is applied
// until the first service or seek.
void replay_begin(Recording recording) {
    replay = ReplayState{};
    replay.recording = std::move(recording);
    replay.active = true;
    replay_reset_world();
}

bool replay_open(const char* path, std::string* error) {
    // Loaded into a local first, so a file that cannot be read leaves the current playback as it
    // was.
    Recording r;
    if (!recording_load(path, &r, error))
        return false;
    // A recording that is complete but has no blocks passes; its length is 0.
    if (r.blocks == 0 && r.end != RECORDING_COMPLETE) {
        *error = "damaged before its first block: " + r.message;
        return false;
    }
    log_info("Playing %s: %s, %s, %.1f s, %zu records", path, r.header.title.c_str(), r.header.address.c_str(),
             r.duration_ms() / 1000.0, r.records.size());
    replay_begin(std::move(r));
    return true;
}

// Drops the recording and its clock only; the world stays as playback left it.
void replay_close() {
    replay = ReplayState{};
}

bool replay_active() {
    return replay.active;
}

void replay_service(double now_seconds) {
    if (!replay.active)
        return;
    // last_time is -1 until the first service, which therefore only sets the starting point.
    // Later, 16 ms at speed 4 moves the clock by 64 ms, never past the last record.
    if (replay.last_time >= 0 && !replay.paused) {
        double dt = std::max(0.0, now_seconds - replay.last_time);
        replay.clock_ms = std::min(replay.clock_ms + dt * 1000.0 * replay_speed(),
                                   (double)replay.recording.duration_ms());
    }
    // Kept current while paused too, or resuming would jump ahead by the length of the pause.
    replay.last_time = now_seconds;
    apply_due();
}

double replay_seek(double seconds) {
    const auto begin = std::chrono::steady_clock::now();
    // The length in seconds need not give its milliseconds back exactly: the end is the end.
    const double end = replay.recording.duration_ms();
    double target = seconds >= replay_length() ? end : std::clamp(seconds * 1000.0, 0.0, end);
    // Only a jump back needs the reset; a forward one applies just the records between the old
    // clock and the target.
    if (target < replay.clock_ms) {
        replay_reset_world();
        replay.next = 0;
    }
    // Silently, and the map meshed once at the end rather than at every new map or edit.
    const bool sound = sound_enabled;
    sound_enabled = false;
    // Taken out while the records run, then put back and called once at the end if it was set.
    void (*rebuild)() = network_hooks.chunk_rebuild_all;
    network_hooks.chunk_rebuild_all = nullptr;
    replay.clock_ms = target;
    apply_due();
    network_hooks.chunk_rebuild_all = rebuild;
    sound_enabled = sound;
    // What the jump passed would otherwise all fly and burst at once: grenades included, as
    // they would be timed from now rather than from their throw.
    clear_effects(&particles);
    clear_effects(&tracers);
    clear_effects(&grenades);
    if (rebuild)
        rebuild();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

void replay_toggle_pause() {
    replay.paused = !replay.paused;
}

void replay_speed_step(int direction) {
    replay.speed_index = std::clamp(replay.speed_index + direction, 0, REPLAY_SPEED_COUNT - 1);
}

double replay_speed() {
    return REPLAY_SPEEDS[replay.speed_index];
}

double replay_position() {
    return replay.clock_ms / 1000.0;
}

double replay_length() {
    return replay.recording.duration_ms() / 1000.0;
}

std::string replay_state_text() {
    std::string out;
    char line[160];
    for (int id = 0; id < PLAYERS_MAX; id++) {
        const Player& p = players[id];
        if (!p.connected)
            continue;
        // Three decimals, so smaller position differences do not make two playbacks compare
        // unequal.
        snprintf(line, sizeof(line), "%d %d %d %.3f %.3f %.3f %d\n", id, p.team, p.alive, p.pos[0], p.pos[1],
                 p.pos[2], (int)p.score);
        out += line;
    }
    if (game_state.gamemode == GAMEMODE_CTF)
        snprintf(line, sizeof(line), "score %d %d\n", game_state.gamemode_data.ctf.team_1_score,
                 game_state.gamemode_data.ctf.team_2_score);
    else
        snprintf(line, sizeof(line), "mode %d\n", game_state.gamemode);
    out += line;
    return out;
}

std::vector<ReplayMark> replay_marks(const Recording& r) {
    std::vector<ReplayMark> out;
    for (const RecordingRecord& rec : r.records) {
        // Map records are left out along with empty messages, which have no id byte to read.
        if (rec.kind != RECORD_MESSAGE || rec.length < 1)
            continue;
        uint8_t id = r.data(rec)[0];
        int kind = id == PACKET_KILL_ACTION         ? REPLAY_MARK_KILL
                   : id == PACKET_INTEL_CAPTURE     ? REPLAY_MARK_INTEL
                   : id == PACKET_TERRITORY_CAPTURE ? REPLAY_MARK_TERRITORY
                                                    : -1;
        if (kind >= 0)
            out.push_back({rec.ms / 1000.0, kind});
    }
    return out;
}
