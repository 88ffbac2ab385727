// The client's side of playback: the command line (--replay FILE, --replay-info FILE), the
// playback screen (the in-game screen with the playback keys and a line of its state), and
// the viewer's camera: the recorder's own view, any player's, or a free flight.
#pragma once

// Looked at before anything is created. Returns -1 when the game goes on (with *replay_file
// set for --replay), else the exit code: --replay-info writes its JSON line to standard
// output, or one line to standard error for a file that is no recording.
int replay_app_command_line(int argc, char** argv, const char** replay_file);

// After start-up: loads the recording and makes the playback screen active. False (logged)
// when the file cannot be played.
bool replay_app_start(const char* path);
