/*
 * Holds the sound objects and passes play and volume requests on to whichever output is installed.
 * An output walks sound_table to fill each Sound, then puts its functions into sound_backend, and
 * from then on sound_create and sound_set_volume forward to them. While an entry is null or
 * sound_enabled is false, the matching call returns without effect, so callers need no check of
 * their own.
 */
#include "audio/sound.h"

#include <algorithm>

bool sound_enabled = true;
// Starts zeroed, so a sound requested before an output is installed is dropped instead of calling
// through a null pointer.
SoundBackend sound_backend = {};
SoundFollow sound_follow = {};

Sound sound_footstep1, sound_footstep2, sound_footstep3, sound_footstep4;
Sound sound_wade1, sound_wade2, sound_wade3, sound_wade4;
Sound sound_jump, sound_land, sound_waterjump, sound_waterland;
Sound sound_explode, sound_waterexplode, sound_grenadebounce, sound_pin, sound_fallhurt;
Sound sound_pickup, sound_horn;
Sound sound_semishoot, sound_semireload, sound_smgshoot, sound_smgreload;
Sound sound_shotgunshoot, sound_shotgunreload, sound_cock;
Sound sound_hitground, sound_hitplayer, sound_build, sound_woosh, sound_whack, sound_death;
Sound sound_beep1, sound_beep2, sound_switch, sound_empty, sound_intro;
Sound sound_debris, sound_bounce, sound_impact;

// The number is the distance in blocks at which the sound has faded to nothing under the OpenAL
// output's linear model. A footstep with 32 is at about half gain 16 blocks away, while 1024
// exceeds the map's 512-block side, so those sounds carry across it.
const SoundTableEntry sound_table[] = {
    {&sound_footstep1,     "wav/footstep1.wav",     32},
    {&sound_footstep2,     "wav/footstep2.wav",     32},
    {&sound_footstep3,     "wav/footstep3.wav",     32},
    {&sound_footstep4,     "wav/footstep4.wav",     32},
    {&sound_wade1,         "wav/wade1.wav",         32},
    {&sound_wade2,         "wav/wade2.wav",         32},
    {&sound_wade3,         "wav/wade3.wav",         32},
    {&sound_wade4,         "wav/wade4.wav",         32},
    {&sound_jump,          "wav/jump.wav",          32},
    {&sound_land,          "wav/land.wav",          32},
    {&sound_waterjump,     "wav/waterjump.wav",     32},
    {&sound_waterland,     "wav/waterland.wav",     32},
    {&sound_explode,       "wav/explode.wav",       53},
    {&sound_waterexplode,  "wav/waterexplode.wav",  53},
    {&sound_grenadebounce, "wav/grenadebounce.wav", 48},
    {&sound_pin,           "wav/pin.wav",           48},
    {&sound_fallhurt,      "wav/fallhurt.wav",      32},
    {&sound_pickup,        "wav/pickup.wav",        1024},
    {&sound_horn,          "wav/horn.wav",          1024},
    {&sound_semishoot,     "wav/semishoot.wav",     96},
    {&sound_semireload,    "wav/semireload.wav",    16},
    {&sound_smgshoot,      "wav/smgshoot.wav",      96},
    {&sound_smgreload,     "wav/smgreload.wav",     16},
    {&sound_shotgunshoot,  "wav/shotgunshoot.wav",  96},
    {&sound_shotgunreload, "wav/shotgunreload.wav", 16},
    {&sound_cock,          "wav/cock.wav",          16},
    {&sound_hitground,     "wav/hitground.wav",     32},
    {&sound_hitplayer,     "wav/hitplayer.wav",     32},
    {&sound_build,         "wav/build.wav",         32},
    {&sound_woosh,         "wav/woosh.wav",         32},
    {&sound_whack,         "wav/whack.wav",         32},
    {&sound_death,         "wav/death.wav",         24},
    {&sound_beep1,         "wav/beep1.wav",         1024},
    {&sound_beep2,         "wav/beep2.wav",         1024},
    {&sound_switch,        "wav/switch.wav",        1024},
    {&sound_empty,         "wav/empty.wav",         1024},
    {&sound_intro,         "wav/intro.wav",         1024},
    {&sound_debris,        "wav/debris.wav",        53},
    {&sound_bounce,        "wav/bounce.wav",        32},
    {&sound_impact,        "wav/impact.wav",        53},
};
const int sound_table_count = sizeof(sound_table) / sizeof(sound_table[0]);
// A new sound needs its definition above, its extern in the header, a row in the table and this
// count raised; without a row its buffer would never be loaded.
static_assert(sizeof(sound_table) / sizeof(sound_table[0]) == 40, "every sound of the game");

void sound_create(bool relative, Sound* sound, int player, float x, float y, float z) {
    if (!sound_enabled || !sound || !sound_backend.create)
        return;
    sound_backend.create(relative, sound, player, x, y, z);
}

void sound_set_volume(int volume) {
    if (!sound_enabled || !sound_backend.volume)
        return;
    // The cast comes before the division, since 7 / 10 in integers would give 0 rather than 0.7.
    // Out-of-range settings are clamped first: 15 gives 1.0 and -3 gives 0.
    sound_backend.volume((float)std::clamp(volume, 0, 10) / 10.0f);
}
