// A recording from anyone: the reader and then playback through the client's handlers, the
// clock run to the middle and a seek to the end, then a seek back to the start and forward
// again, which must give the same match. Small caps keep each input quick; a crash, a read
// past a buffer, undefined behaviour or a broken check afterwards is a finding. The first byte
// of an input says what the rest is: when even, a file image; when odd, the raw records of one
// block, which the target compresses and checksums itself, so that mutations reach the records
// and the handlers rather than dying at the block's checksum.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "fuzz_support.h"
#include "game/chat.h"
#include "game/game_state.h"
#include "game/player.h"
#include "net/map_download.h"
#include "net/network.h"
#include "net/recording.h"
#include "net/replay.h"
#include "replay_helpers.h"
#include "world/map.h"

namespace {

RecordingLimits limits;

void check_recording(const Recording& r) {
    uint32_t ms = 0;
    for (const RecordingRecord& rec : r.records) {
        FUZZ_REQUIRE(rec.ms >= ms);
        ms = rec.ms;
        FUZZ_REQUIRE(rec.length <= limits.record);
        FUZZ_REQUIRE((size_t)rec.offset + rec.length <= r.bytes.size());
    }
    FUZZ_REQUIRE(r.bytes.size() <= limits.total);
    FUZZ_REQUIRE((r.end == RECORDING_COMPLETE) == r.message.empty());
}

void check_summary(const Recording& r) {
    const RecordingSummary s = recording_summarise(r);
    FUZZ_REQUIRE(std::isfinite(s.duration) && s.duration >= 0);
    FUZZ_REQUIRE(s.messages <= r.records.size());
    FUZZ_REQUIRE(s.kills >= 0 && (size_t)s.kills <= s.messages);
    FUZZ_REQUIRE(s.captures >= 0 && (size_t)s.captures <= s.messages);
    FUZZ_REQUIRE(s.chat >= 0 && (size_t)s.chat <= s.messages);
    FUZZ_REQUIRE(s.players.size() <= s.messages);
    for (const std::string& name : s.players)
        FUZZ_REQUIRE(!name.empty() && name.find('\0') == std::string::npos);
    // What --replay-info prints is one JSON object whatever the file's texts hold.
    const nlohmann::json info = nlohmann::json::parse(recording_info_json(r, s), nullptr, false);
    FUZZ_REQUIRE(info.is_object() && info["players"].size() == s.players.size());
    double last = 0;
    for (const ReplayMark& m : replay_marks(r)) {
        FUZZ_REQUIRE(m.seconds >= last && m.seconds <= s.duration);
        FUZZ_REQUIRE(m.kind == REPLAY_MARK_KILL || m.kind == REPLAY_MARK_INTEL || m.kind == REPLAY_MARK_TERRITORY);
        last = m.seconds;
    }
}

void check_world() {
    FUZZ_REQUIRE(replay.next <= replay.recording.records.size());
    FUZZ_REQUIRE(replay.clock_ms >= 0 && replay.clock_ms <= replay.recording.duration_ms());
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player* p = &players[i];
        FUZZ_REQUIRE(fuzz_terminated(p->name, sizeof(p->name)));
        FUZZ_REQUIRE(fuzz_finite(p->pos, 3));
        FUZZ_REQUIRE(fuzz_finite(p->orientation, 3));
        FUZZ_REQUIRE(fuzz_finite(p->orientation_smooth, 3));
        FUZZ_REQUIRE(fuzz_finite(p->velocity, 3));
        FUZZ_REQUIRE(p->held_tool <= TOOL_GRENADE);
        FUZZ_REQUIRE(p->weapon_input <= 3);
        FUZZ_REQUIRE(p->team == 0 || p->team == 1 || p->team == TEAM_SPECTATOR);
    }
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
    fuzz_enter_temp_folder();
    replay_helpers::start_playback_world();
    fuzz_quiet_log();
    // Game time goes with playback, as in the client, and is the same for every input.
    clock_source = [] { return 100.0f + (float)replay_position(); };
    limits.record = 64 << 10;
    limits.block = 1 << 20;
    limits.total = 4 << 20;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    std::vector<uint8_t> image;
    if (data[0] & 1) {
        RecordingHeader header;
        recording_write_header(header, &image);
        recording_append_block(&image, std::vector<uint8_t>(data + 1, data + size));
    } else {
        image.assign(data + 1, data + size); // exact size: a read past it is caught
    }
    Recording r;
    std::string error;
    if (!recording_parse(image.data(), image.size(), &r, &error, limits)) {
        FUZZ_REQUIRE(!error.empty());
        return 0;
    }
    check_recording(r);
    check_summary(r);
    const size_t records = r.records.size();
    replay_begin(std::move(r));
    // Half by the clock, the rest by a seek.
    replay_service(0);
    replay_service(replay_length() / 2);
    check_world();
    replay_seek(replay_length());
    check_world();
    FUZZ_REQUIRE(replay.next == records);
    FUZZ_REQUIRE((replay.recording.end == RECORDING_COMPLETE) == replay.stopped.empty());
    // Played again from the start, the recording gives the same match.
    const std::string first = replay_state_text();
    replay_seek(0);
    replay_seek(replay_length());
    FUZZ_REQUIRE(replay_state_text() == first);
    check_world();
    replay_close();
    replay_helpers::drain_edit_queues();
    // A download left open ends here, so the next input starts without one.
    map_download.failed = true;
    map_download_finish();
    return 0;
}
