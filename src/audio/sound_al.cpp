/*
 * Plays positioned sound effects through OpenAL and decodes their files with libsndfile.
 * sound_init opens the device, has sound_load fill a buffer for each row of sound_table, and then
 * installs the two backend functions. From then on sound_al_create turns each request into a
 * playing source and records it in sound_sources, which sound_update walks to move or delete the
 * sources. sound_close undoes all of it, in an order OpenAL accepts. Distances and velocities are
 * multiplied by SOUND_SCALE on their way into OpenAL.
 */
#include "audio/sound_al.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sndfile.h>

#include "core/config.h"
#include "core/log.h"
#include "core/packets.h"
#include "core/paths.h"

// Holds each source from the moment it is started until sound_update or sound_close deletes it.
LockedList<SoundSource> sound_sources;

static ALCdevice* sound_device;
static ALCcontext* sound_context;

// Relative sources sit on the listener: no attenuation up to a distance nothing reaches.
static const float SOUND_RELATIVE_MAX_DISTANCE = 2048.0f;

static void sound_al_create(bool relative, Sound* sound, int player, float x, float y, float z) {
    // Clears an error left by an earlier call, so that the check after alGenSources sees only its
    // own result.
    alGetError();
    ALuint source = 0;
    alGenSources(1, &source);
    // OpenAL Soft has 256 sources by default; with all of them playing this sound is dropped.
    if (alGetError() != AL_NO_ERROR)
        return;
    // A slot outside the player range becomes -1, so sound_update never asks the game about it.
    if (player < 0 || player >= PACKET_PLAYERS_MAX)
        player = -1;
    alSourcef(source, AL_PITCH, 1.0f);
    alSourcef(source, AL_GAIN, 1.0f);
    // For a relative source both distance limits enclose its position at 0, which keeps it at full
    // gain under the linear model.
    alSourcef(source, AL_REFERENCE_DISTANCE, relative ? 0.0f : sound->reference_distance * SOUND_SCALE);
    alSourcef(source, AL_MAX_DISTANCE, relative ? SOUND_RELATIVE_MAX_DISTANCE : sound->max_distance * SOUND_SCALE);
    if (relative)
        alSource3f(source, AL_POSITION, 0, 0, 0);
    else
        alSource3f(source, AL_POSITION, x * SOUND_SCALE, y * SOUND_SCALE, z * SOUND_SCALE);
    alSource3f(source, AL_VELOCITY, 0, 0, 0);
    alSourcei(source, AL_SOURCE_RELATIVE, relative ? AL_TRUE : AL_FALSE);
    alSourcei(source, AL_LOOPING, AL_FALSE);
    alSourcei(source, AL_BUFFER, (ALint)sound->buffer);
    alSourcePlay(source);
    locked_list_add(&sound_sources, SoundSource{source, relative, player});
}

static void sound_al_volume(float gain) {
    alListenerf(AL_GAIN, gain);
}

// The list is created before the device is opened, so it exists even when setup ends early. If
// only the context fails, the device stays in sound_device and sound_close still closes it.
void sound_init() {
    locked_list_create(&sound_sources, 256);

    sound_device = alcOpenDevice(nullptr);
    if (!sound_device) {
        sound_enabled = false;
        log_warn("Could not open sound device!");
        return;
    }
    sound_context = alcCreateContext(sound_device, nullptr);
    if (!sound_context || !alcMakeContextCurrent(sound_context)) {
        sound_enabled = false;
        log_warn("Could not enter sound device context!");
        return;
    }
    // Must be set before the loading loop, because sound_load returns at once while it is false.
    sound_enabled = true;

    // Gain falls in a straight line from full at the reference distance to silence at the maximum
    // distance.
    alDistanceModel(AL_LINEAR_DISTANCE_CLAMPED);
    alListenerf(AL_GAIN, (float)settings.volume / 10.0f);

    for (int i = 0; i < sound_table_count; i++)
        sound_load(sound_table[i].sound, paths_data_file(sound_table[i].path).c_str(), sound_table[i].max_distance);

    // Installed last, so no sound can reach OpenAL through the backend before its buffer is
    // loaded.
    sound_backend.create = sound_al_create;
    sound_backend.volume = sound_al_volume;
}

bool sound_decode(const char* path, SoundPcm* out) {
    SF_INFO info = {};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (!file)
        return false;
    // The bound on frames keeps the size computed for the float buffer below from overflowing, its
    // extra element included.
    if (info.channels < 1 || info.frames < 0 || info.samplerate <= 0 ||
        info.frames > (sf_count_t)(SIZE_MAX / sizeof(float) / (size_t)info.channels - 1)) {
        sf_close(file);
        return false;
    }
    size_t channels = (size_t)info.channels;
    // Read as floats of full scale: exact for 16-bit files, and float files come out at their
    // level (read as integers libsndfile would either not scale them or scale to their peak).
    float* interleaved = static_cast<float*>(malloc(((size_t)info.frames * channels + 1) * sizeof(float)));
    // The extra element keeps the request above zero for an empty file, so a null result can only
    // mean that memory ran out.
    short* samples = static_cast<short*>(malloc(((size_t)info.frames + 1) * sizeof(short)));
    if (!interleaved || !samples)
        log_alloc_failure("sound_load", __LINE__);
    // Exactly the frames the buffer holds: libsndfile zero-fills whatever it is asked for.
    sf_count_t frames = sf_readf_float(file, interleaved, info.frames);
    sf_close(file);
    if (frames < 0) {
        free(interleaved);
        free(samples);
        return false;
    }
    for (sf_count_t i = 0; i < frames; i++) {
        // Summed in 32 bits: two channels at 32767 give 65534, which no longer fits a short until
        // it is halved.
        int32_t sum = 0;
        for (size_t c = 0; c < channels; c++) {
            // A sample of 0.5 becomes 16384, while 1.0 would become 32768 and is clamped to 32767,
            // the largest short.
            float v = interleaved[(size_t)i * channels + c] * 32768.0f;
            sum += (int32_t)lrintf(std::clamp(v, -32768.0f, 32767.0f));
        }
        // Integer division truncates toward zero: (L + R) / 2 for stereo.
        samples[i] = (short)(sum / (int32_t)channels);
    }
    free(interleaved);
    // The caller now owns samples and must free it. The count is what was really read, which may
    // be less than the header promised.
    out->samples = samples;
    out->frames = frames;
    out->rate = info.samplerate;
    return true;
}

void sound_load(Sound* sound, const char* path, float max_distance) {
    if (!sound_enabled)
        return;
    SoundPcm pcm;
    if (!sound_decode(path, &pcm)) {
        log_fatal("Could not load sound %s", path);
        exit(1);
    }
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    // The size is in bytes, two for each mono sample. OpenAL copies the data, so the samples can
    // be freed right after.
    alBufferData(buffer, AL_FORMAT_MONO16, pcm.samples, (ALsizei)(pcm.frames * 2), pcm.rate);
    free(pcm.samples);
    sound->buffer = buffer;
    sound->reference_distance = 0.1f;
    sound->max_distance = max_distance;
}

void sound_update() {
    if (!sound_enabled)
        return;
    if (sound_follow.listener) {
        // The first three values are the facing, which the listener callback overwrites; the last
        // three are the up vector and stay (0, 1, 0).
        float pos[3], velocity[3], orientation[6] = {0, 0, -1, 0, 1, 0};
        sound_follow.listener(pos, velocity, orientation);
        alListener3f(AL_POSITION, pos[0] * SOUND_SCALE, pos[1] * SOUND_SCALE, pos[2] * SOUND_SCALE);
        alListener3f(AL_VELOCITY, velocity[0] * SOUND_SCALE, velocity[1] * SOUND_SCALE, velocity[2] * SOUND_SCALE);
        alListenerfv(AL_ORIENTATION, orientation);
    }

    // Held for the whole walk, the player callback included, so that callback must not lock this
    // mutex itself.
    std::lock_guard<std::mutex> guard(sound_sources.mutex);
    for (uint32_t i = 0; i < sound_sources.count;) {
        SoundSource* s = &sound_sources.data[i];
        // Starts as stopped, so a source whose state cannot be read is removed as well.
        ALint state = AL_STOPPED;
        alGetSourcei(s->source, AL_SOURCE_STATE, &state);
        float pos[3], velocity[3];
        const bool follows = s->player >= 0 && sound_follow.player;
        // pos and velocity are filled only when this call is made, and are read below only when it
        // returned true. A relative source with a player also ends when that player leaves.
        const bool gone = follows && !sound_follow.player(s->player, pos, velocity);
        if (state == AL_STOPPED || gone) {
            alDeleteSources(1, &s->source);
            // The last entry moves in here and is looked at in the next frame.
            locked_list_remove(&sound_sources, i);
            i++;
            continue;
        }
        if (follows && !s->relative) {
            alSource3f(s->source, AL_POSITION, pos[0] * SOUND_SCALE, pos[1] * SOUND_SCALE, pos[2] * SOUND_SCALE);
            alSource3f(s->source, AL_VELOCITY, velocity[0] * SOUND_SCALE, velocity[1] * SOUND_SCALE,
                       velocity[2] * SOUND_SCALE);
        }
        i++;
    }
}

// Sources go before buffers, since OpenAL refuses to delete a buffer that a source still uses, and
// the context goes before its device.
void sound_close() {
    if (sound_device) {
        {
            std::lock_guard<std::mutex> guard(sound_sources.mutex);
            for (uint32_t i = 0; i < sound_sources.count; i++)
                alDeleteSources(1, &sound_sources.data[i].source);
            sound_sources.count = 0;
        }
        for (int i = 0; i < sound_table_count; i++) {
            alDeleteBuffers(1, &sound_table[i].sound->buffer);
            *sound_table[i].sound = {};
        }
        // The context must not be current when it is destroyed.
        alcMakeContextCurrent(nullptr);
        if (sound_context)
            alcDestroyContext(sound_context);
        alcCloseDevice(sound_device);
    }
    sound_context = nullptr;
    sound_device = nullptr;
    sound_backend.create = nullptr;
    sound_backend.volume = nullptr;
    free(sound_sources.data);
    sound_sources.data = nullptr;
    sound_sources.count = 0;
    sound_sources.capacity = 0;
}
