// The client's recordings: with record_matches set, every stay on a server is written from its
// first message to the disconnect into the replay folder, one file a stay, the oldest beyond
// replay_keep deleted when a new one begins. Main thread only; the writing itself is done by the
// recording writer's worker, and a disk that fails stops the recording, never the game.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// Where recordings go: replays/ in the player's data folder (the game folder in a source build).
std::string replay_folder();

// Every message received from the server, before its handler runs (id byte first).
void recorder_message(const uint8_t* data, size_t length);
// The local player's own state, once per network service after its state was sent.
void recorder_local();
// The stay ended (reason as shown); the file is closed. A stay that never got the match
// state (a refused join) leaves no file.
void recorder_stop(const char* reason);
bool recorder_active();
// The file being written, empty when none.
const std::string& recorder_path();

// "2027-01-04_10-31-07_Local server.krec" for a start time (UTC) and a server title, with
// every character a file name may not hold, or that a shell or another system trips over,
// replaced by '_'.
std::string recorder_file_name(time_t started, const std::string& title);
// Deletes the oldest recordings (*.krec, by name, which begins with the date) of folder so
// that at most keep remain; returns how many were deleted.
int recorder_prune(const std::string& folder, int keep);
