// Sound effects: the table of loaded sounds and the one call that plays them. This half is
// pure and sits in the core library; the output behind it (OpenAL in the client, a recorder
// in tests, nothing by default) is installed through sound_backend.
#pragma once

#include <cstdint>

struct Sound {
    uint32_t buffer;          // the output's buffer name
    float reference_distance; // blocks
    float max_distance;       // blocks
};

// False when no output could be set up: every call is then a no-op.
extern bool sound_enabled;

extern Sound sound_footstep1, sound_footstep2, sound_footstep3, sound_footstep4;
extern Sound sound_wade1, sound_wade2, sound_wade3, sound_wade4;
extern Sound sound_jump, sound_land, sound_waterjump, sound_waterland;
extern Sound sound_explode, sound_waterexplode, sound_grenadebounce, sound_pin, sound_fallhurt;
extern Sound sound_pickup, sound_horn;
extern Sound sound_semishoot, sound_semireload, sound_smgshoot, sound_smgreload;
extern Sound sound_shotgunshoot, sound_shotgunreload, sound_cock;
extern Sound sound_hitground, sound_hitplayer, sound_build, sound_woosh, sound_whack, sound_death;
extern Sound sound_beep1, sound_beep2, sound_switch, sound_empty, sound_intro;
extern Sound sound_debris, sound_bounce, sound_impact;

struct SoundTableEntry {
    Sound* sound;
    const char* path; // relative to the game folder
    float max_distance;
};
// Every sound in loading order.
extern const SoundTableEntry sound_table[];
extern const int sound_table_count;

// What plays a sound; any entry may be null.
struct SoundBackend {
    void (*create)(bool relative, Sound* sound, int player, float x, float y, float z);
    void (*volume)(float gain); // listener gain, 0..1
};
extern SoundBackend sound_backend;

// What the output follows each frame: the listener (game space, facing as a unit vector) and
// the player an attached source belongs to (false once that player has left). They live in
// the game layer, which installs these (camera_sound_follow); unset, nothing moves.
struct SoundFollow {
    void (*listener)(float pos[3], float velocity[3], float forward[3]);
    bool (*player)(int id, float pos[3], float velocity[3]);
};
extern SoundFollow sound_follow;

// Plays a sound once: relative at the listener, or else at the game-space point (x, y, z),
// following player (a slot, -1 for none) while it plays. Nothing when sound is disabled.
void sound_create(bool relative, Sound* sound, int player, float x, float y, float z);

// Applies the volume setting (0..10, clamped) to the output at once: listener gain volume / 10.
// Nothing when sound is disabled.
void sound_set_volume(int volume);
