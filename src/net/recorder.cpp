/*
 * Turns one stay on a server into one recording file. The first message opens the file through
 * begin(), later messages and the local player's state are stamped with elapsed_ms() and handed to
 * the recording writer, and recorder_stop closes the file or removes it. The functions share the
 * single recorder object and take no lock for it, so they must run on one thread. A non-null
 * writer means a file is open, and the other functions test it before they touch the writer or the
 * clock.
 */
#include "net/recorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "core/config.h"
#include "core/file.h"
#include "core/log.h"
#include "core/packets.h"
#include "core/paths.h"
#include "game/player.h"
#include "net/map_download.h"
#include "net/network.h"
#include "net/recording.h"
#include "net/serverlist.h"

namespace {

// The state of one stay. Assigning a fresh RecorderState is how a stay is cleared, so a new field
// needs a default that means "nothing yet".
struct RecorderState {
    RecordingWriter* writer = nullptr;
    std::string path;
    std::chrono::steady_clock::time_point start;
    bool had_state = false;      // the match state arrived: this is a stay worth keeping
    uint32_t map_start_crc = 0;  // the last map start of the newer form, whose map may be cached
    bool map_start_pending = false;
    RecordingLocal last_local{};
    uint32_t last_local_ms = 0;
    bool warned = false;         // the one warning of a stay whose file could not be made
};
RecorderState recorder;

// Meaningful only once begin() has set recorder.start. The 32-bit count of milliseconds wraps
// after about 49.7 days.
uint32_t elapsed_ms() {
    using namespace std::chrono;
    return (uint32_t)duration_cast<milliseconds>(steady_clock::now() - recorder.start).count();
}

// The browser's row of the server joined gives its title and map; a server joined by address
// is named by its address.
void describe_server(RecordingHeader* h) {
    h->address = network_connect_target();
    char host[NETWORK_HOST_LENGTH + 1];
    int port = 0;
    if (network_parse_address(h->address.c_str(), host, &port))
        h->title = host;
    // The rows are read and their texts copied into the header while the lock is held. The first
    // row with the same host and port wins; without one the map stays empty.
    std::lock_guard<std::mutex> guard(server_list_lock);
    for (const ServerEntry& e : server_list.entries) {
        char row_host[NETWORK_HOST_LENGTH + 1];
        int row_port = 0;
        if (network_parse_address(e.identifier, row_host, &row_port) && row_port == port && !strcmp(row_host, host)) {
            h->title = e.name;
            h->map = e.map;
            return;
        }
    }
}

void begin() {
    // This also clears warned, which is why recorder_message sets it only after begin() has
    // returned.
    recorder = RecorderState{};
    if (!settings.record_matches)
        return;
    std::string folder = replay_folder();
    file_ensure_directory(folder.c_str());
    // One place is left for the file about to be made: with replay_keep at 10, nine old recordings
    // stay and the new one is the tenth.
    recorder_prune(folder, settings.replay_keep - 1);
    RecordingHeader h;
    h.protocol = (uint8_t)network_revision;
    h.started = (int64_t)time(nullptr);
    describe_server(&h);
    std::string name = recorder_file_name((time_t)h.started, h.title);
    std::string path = folder + "/" + name;
    // Two stays begun in one second get files of their own.
    for (int n = 2; std::filesystem::exists(path) && n < 100; n++)
        path = folder + "/" + name.substr(0, name.size() - 5) + "-" + std::to_string(n) + ".krec";
    std::string error;
    recorder.writer = recording_writer_open(path.c_str(), h, &error);
    // Time zero is the moment the file was opened. The header's start time comes from the wall
    // clock instead, and only names and dates the recording.
    recorder.start = std::chrono::steady_clock::now();
    if (!recorder.writer) {
        log_warn("Not recording this match: %s", error.c_str());
        return;
    }
    recorder.path = path;
    log_info("Recording the match into %s", path.c_str());
}

// A map the client took from its cache never crossed the wire: the recording gets it all the
// same, so that it plays where the cache does not hold it.
void record_cached_map() {
    // Cleared before any return below, so each map start leads to one attempt at most.
    recorder.map_start_pending = false;
    if (!map_download.cached)
        return;
    char path[32];
    map_download_cache_name(recorder.map_start_crc, path, sizeof(path));
    size_t size = 0;
    bool too_large = false;
    char* file = file_try_load_limited(path, MAP_DOWNLOAD_VXL_MAX, &size, &too_large);
    if (!file)
        return;
    std::vector<uint8_t> vxl((uint8_t*)file, (uint8_t*)file + size);
    // The vector holds its own copy, so the loaded buffer can go; the vector itself is moved on to
    // the writer, which compresses it on its own thread.
    free(file);
    recording_writer_add_map(recorder.writer, elapsed_ms(), std::move(vxl));
}

} // namespace

std::string replay_folder() {
    return paths_user_data() + "replays";
}

bool recorder_active() {
    return recorder.writer != nullptr;
}

const std::string& recorder_path() {
    return recorder.path;
}

void recorder_message(const uint8_t* data, size_t length) {
    if (length < 1)
        return;
    if (!recorder.writer) {
        // After a failed open, warned stops every further message of the stay from trying the disk
        // and logging again.
        if (recorder.warned || !settings.record_matches)
            return;
        begin();
        if (!recorder.writer) {
            recorder.warned = true;
            return;
        }
    }
    // Done before the current message is added, so the map's chunks stand between the map start
    // and whatever follows it, as they would have on the wire.
    if (recorder.map_start_pending)
        record_cached_map();
    if (recording_writer_failed(recorder.writer))
        return;
    recording_writer_add(recorder.writer, elapsed_ms(), RECORD_MESSAGE, data, length);
    if (data[0] == PACKET_STATE_DATA)
        recorder.had_state = true;
    PacketMapStart start;
    if (data[0] == PACKET_MAP_START && read_PacketMapStart(data + 1, length - 1, &start) && start.newer) {
        // Whether the cache held it is known once the handler has run: at the next message.
        recorder.map_start_crc = start.crc32;
        recorder.map_start_pending = true;
    }
}

void recorder_local() {
    if (!recorder.writer || recording_writer_failed(recorder.writer))
        return;
    const Player& p = players[local_player_id];
    if (p.team == TEAM_SPECTATOR || !p.alive)
        return;
    RecordingLocal local{};
    local.player_id = local_player_id;
    memcpy(local.pos, p.pos, sizeof(local.pos));
    memcpy(local.orientation, p.orientation, sizeof(local.orientation));
    local.tool = p.held_tool;
    local.input_keys = p.input_keys;
    local.weapon_input = p.weapon_input & 3;
    const RecordingLocal& last = recorder.last_local;
    // A change of any of these is written at once, while a change of view alone waits until 50 ms
    // have passed since the last record. A view that moves 30 ms after a key record is therefore
    // held back, and the next call at 50 ms or later writes it.
    bool keys = local.player_id != last.player_id || local.tool != last.tool || local.input_keys != last.input_keys ||
                local.weapon_input != last.weapon_input;
    // Compared bit by bit, so the smallest change of a coordinate counts as movement.
    bool moved = memcmp(local.pos, last.pos, sizeof(local.pos)) != 0 ||
                 memcmp(local.orientation, last.orientation, sizeof(local.orientation)) != 0;
    uint32_t now = elapsed_ms();
    // Keys as they change; the view at the pace its orientation is sent.
    if (!keys && (!moved || now - recorder.last_local_ms < 50))
        return;
    uint8_t bytes[RECORDING_LOCAL_SIZE];
    recording_writer_add(recorder.writer, now, RECORD_LOCAL, bytes, recording_encode_local(local, bytes));
    recorder.last_local = local;
    recorder.last_local_ms = now;
}

void recorder_stop(const char* reason) {
    if (!recorder.writer) {
        // No file was open, but the stay may have used up its warning; the next stay gets one of
        // its own.
        recorder.warned = false;
        return;
    }
    recording_writer_add(recorder.writer, elapsed_ms(), RECORD_END, reason, strlen(reason));
    // Waits for the worker to write what is queued and frees the writer. Only then is the file
    // complete, and only then may it be removed or reported.
    recording_writer_close(recorder.writer);
    if (!recorder.had_state) {
        std::remove(recorder.path.c_str());
    } else {
        log_info("Recorded the match into %s", recorder.path.c_str());
    }
    // Comes last because the path is still needed above. It also drops the writer pointer, which
    // no longer points to anything.
    recorder = RecorderState{};
}

std::string recorder_file_name(time_t started, const std::string& title) {
    // This text stays in the name if the time cannot be converted to a date.
    char date[32] = "0000-00-00_00-00-00";
    struct tm utc;
    if (gmtime_r(&started, &utc))
        strftime(date, sizeof(date), "%Y-%m-%d_%H-%M-%S", &utc);
    std::string safe;
    for (unsigned char c : title) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    strchr(" -_.,()+!#&'=@[]{}~", c) != nullptr || c >= 0x80;
        // strchr also finds the terminating NUL, so a zero byte would pass as kept; the test of c
        // turns it into '_' too. Bytes from 0x80 up pass unchanged, which keeps UTF-8 titles
        // readable: "a/b é" becomes "a_b é".
        safe += keep && c ? (char)c : '_';
    }
    // No hidden file, no name a system trims, and a length every file system takes.
    while (!safe.empty() && (safe.back() == ' ' || safe.back() == '.'))
        safe.pop_back();
    size_t lead = 0;
    while (lead < safe.size() && (safe[lead] == ' ' || safe[lead] == '.'))
        lead++;
    safe.erase(0, lead);
    if (safe.size() > 64) {
        size_t cut = 64;
        // If the byte at the cut continues a character, the cut moves back to that character's
        // first byte. A three-byte character at bytes 63 to 65 moves it from 64 to 63, and the
        // character is dropped whole.
        while (cut > 0 && ((unsigned char)safe[cut] & 0xC0) == 0x80) // a whole UTF-8 character
            cut--;
        safe.resize(cut);
    }
    if (safe.empty())
        safe = "server";
    return std::string(date) + "_" + safe + ".krec";
}

int recorder_prune(const std::string& folder, int keep) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename().string();
        if (entry.is_regular_file(ec) && name.size() > 5 && name.compare(name.size() - 5, 5, ".krec") == 0)
            names.push_back(name);
    }
    // Names begin with a date written from year to second, so the order of the text is the order
    // of time.
    std::sort(names.begin(), names.end());
    int deleted = 0;
    // With 12 files and keep at 9, i runs over 0, 1 and 2. A file that cannot be removed is passed
    // over and not counted, and a negative keep acts as 0.
    for (size_t i = 0; (int)(names.size() - i) > std::max(keep, 0); i++) {
        if (std::filesystem::remove(folder + "/" + names[i], ec))
            deleted++;
    }
    if (deleted)
        log_info("Deleted the %i oldest recordings of %s (replay_keep)", deleted, folder.c_str());
    return deleted;
}
