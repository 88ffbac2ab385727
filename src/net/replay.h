// Playback of a recording: its messages go through the same handlers as live play, at their
// recorded times scaled by the speed, with no socket and nothing sent. Seeking replays the
// messages up to the target at once, silently, and leaves the map to be meshed once after the
// jump. Main thread only.
#pragma once

#include <string>

#include "net/recording.h"

// The speeds [ and ] step through.
constexpr double REPLAY_SPEEDS[] = {0.25, 0.5, 1, 2, 4, 8};
constexpr int REPLAY_SPEED_COUNT = 6;
constexpr int REPLAY_SPEED_NORMAL = 2;

struct ReplayState {
    bool active = false;
    Recording recording;
    size_t next = 0;        // the next record to apply
    double clock_ms = 0;    // where playback stands
    int speed_index = REPLAY_SPEED_NORMAL;
    bool paused = false;
    double last_time = -1;  // of the last service, seconds
    std::string stopped;    // why playback stopped short (a damaged recording), shown on screen
};
extern ReplayState replay;

// Loads the recording and resets the client's world for it. False (error set) when it is no
// recording or has not one whole block.
bool replay_open(const char* path, std::string* error);
// The recording already in memory (tests, the fuzzer).
void replay_begin(Recording recording);
void replay_close();
bool replay_active();

// Once per network service: advances the clock by the time since the last call times the
// speed (unless paused) and applies every record due.
void replay_service(double now_seconds);
// Jumps to seconds from the start (clamped into the recording): forward from where playback
// stands, backward by replaying from the start. Returns the milliseconds it took.
double replay_seek(double seconds);
void replay_toggle_pause();
void replay_speed_step(int direction);
double replay_speed();
double replay_position(); // seconds
double replay_length();   // seconds

// The match as text, for comparing two playbacks: a line per connected player (slot, team,
// alive, position to 1/1000 block, score) and the teams' scores.
std::string replay_state_text();

// The client's world as at start-up: players, match state, map, effects, chat.
void replay_reset_world();

// Marks along the timeline: kills, intel captures and territory captures.
enum ReplayMarkKind {
    REPLAY_MARK_KILL,
    REPLAY_MARK_INTEL,
    REPLAY_MARK_TERRITORY,
};
struct ReplayMark {
    double seconds;
    int kind;
};
std::vector<ReplayMark> replay_marks(const Recording& r);

// Called after every batch of applied records, so that the viewer's camera choice outlasts
// what the handlers do to the camera; installed by the client, may stay null.
extern void (*replay_after_apply)();
