// The OpenAL output behind audio/sound.h, client only: the device, the decoded buffers and
// the playing sources. State is owned by the main thread; sound_sources has its own mutex
// because sounds are started from several places of the frame while sound_update walks it.
#pragma once

#include <cstdint>

#include "audio/sound.h"
#include "core/list.h"

// Game-space distances, positions and velocities times this are what OpenAL sees.
constexpr float SOUND_SCALE = 0.6f;

struct SoundSource {
    uint32_t source; // OpenAL source name
    bool relative;   // at the listener
    int32_t player;  // the slot it follows, -1 for none
};

extern LockedList<SoundSource> sound_sources;

// Opens the default device and a context, sets the distance model and the listener gain from
// the volume setting, loads every sound of sound_table (paths relative to the current folder)
// and installs the OpenAL backend. With no device or context it warns once, clears
// sound_enabled and loads nothing.
void sound_init();

// Decodes path and fills sound with a mono 16-bit buffer; a file that cannot be decoded ends
// the program. Nothing when sound is disabled.
void sound_load(Sound* sound, const char* path, float max_distance);

// Once per frame after drawing: the listener moves to the camera, sources that follow a
// player move with it, stopped sources and those whose player left are deleted.
void sound_update();

// Decoded audio: one signed 16-bit sample per frame.
struct SoundPcm {
    int16_t* samples; // malloc'd, frames entries
    int64_t frames;
    int rate; // frames per second
};
// Decodes a whole file with libsndfile to 16-bit mono. Two channels mix to (L + R) / 2
// truncated toward zero; more channels to their mean, likewise. False when the file cannot
// be opened or decoded (nothing to free then).
bool sound_decode(const char* path, SoundPcm* out);

// Deletes every source and closes the device, so a wave-file device finishes its file; for
// tests (the game keeps its device for the whole run). sound_init may be called again after.
void sound_close();
