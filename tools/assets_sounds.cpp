// The game's sound effects, synthesised: filtered noise for scuffs, splashes, blasts and
// crumbling, decaying sine partials for metal and wood, oscillator chords for signals.
// Every sound draws its noise from its own seeded generator, so the files are the same on
// every build. Written as 16-bit PCM WAV at 22050 Hz.
#include "assets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <sndfile.h>
#include <string>
#include <vector>

namespace {

const int RATE = 22050;
const float TAU = 6.28318530717958f;

using Track = std::vector<float>;

// xorshift32: small, fast and identical everywhere.
struct Noise {
    uint32_t state;
    explicit Noise(uint32_t seed) : state(seed ? seed : 0x9e3779b9u) {}
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    float white() { return (float)(next() >> 8) / 8388608.0f - 1.0f; } // -1..1
    float uniform(float lo, float hi) { return lo + (hi - lo) * (float)(next() >> 8) / 16777216.0f; }
};

Track track(float seconds)
{
    return Track((size_t)(seconds * RATE), 0.0f);
}

float seconds_of(size_t i)
{
    return (float)i / RATE;
}

// Rises over a seconds, then decays with time constant d.
float strike(float t, float a, float d)
{
    if (t < 0)
        return 0;
    float rise = a > 0 ? std::min(1.0f, t / a) : 1.0f;
    return rise * std::exp(-std::max(0.0f, t - a) / d);
}

// Raised-cosine bump from t0 to t1, peak in the middle.
float bell(float t, float t0, float t1)
{
    if (t <= t0 || t >= t1)
        return 0;
    return 0.5f - 0.5f * std::cos(TAU * (t - t0) / (t1 - t0));
}

// RBJ biquad; the coefficients may be retuned every sample for sweeps.
struct Biquad {
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    void set(int kind, float freq, float q)
    {
        freq = std::clamp(freq, 10.0f, RATE * 0.45f);
        float w = TAU * freq / RATE, c = std::cos(w), alpha = std::sin(w) / (2 * q);
        float a0 = 1 + alpha;
        if (kind == 0) { // low pass
            b0 = (1 - c) / 2, b1 = 1 - c, b2 = (1 - c) / 2;
        } else if (kind == 1) { // high pass
            b0 = (1 + c) / 2, b1 = -(1 + c), b2 = (1 + c) / 2;
        } else { // band pass, 0 dB peak
            b0 = alpha, b1 = 0, b2 = -alpha;
        }
        a1 = -2 * c, a2 = 1 - alpha;
        b0 /= a0, b1 /= a0, b2 /= a0, a1 /= a0, a2 /= a0;
    }
    float run(float x)
    {
        float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        return y;
    }
};
enum { LOW = 0, HIGH = 1, BAND = 2 };

// Noise through a filter whose cutoff follows freq(t), shaped by amp(t), added into out.
template <class Freq, class Amp>
void noise_into(Track& out, Noise& rng, int kind, float q, Freq freq, Amp amp, float start = 0)
{
    Biquad f;
    for (size_t i = (size_t)(start * RATE); i < out.size(); i++) {
        float t = seconds_of(i) - start;
        float a = amp(t);
        f.set(kind, freq(t), q);
        float y = f.run(rng.white());
        out[i] += a * y;
    }
}

// A sine whose frequency follows freq(t) (phase accumulated, so sweeps stay smooth).
template <class Freq, class Amp>
void tone_into(Track& out, Freq freq, Amp amp, float start = 0)
{
    float phase = 0;
    for (size_t i = (size_t)(start * RATE); i < out.size(); i++) {
        float t = seconds_of(i) - start;
        out[i] += amp(t) * std::sin(phase);
        phase += TAU * freq(t) / RATE;
        if (phase > TAU)
            phase -= TAU;
    }
}

// Band-limited enough for these pitches: a sawtooth from its first harmonics.
template <class Freq, class Amp>
void saw_into(Track& out, Freq freq, Amp amp, int harmonics, float start = 0)
{
    float phase = 0;
    for (size_t i = (size_t)(start * RATE); i < out.size(); i++) {
        float t = seconds_of(i) - start;
        float f = freq(t), s = 0;
        for (int h = 1; h <= harmonics && f * h < RATE * 0.45f; h++)
            s += std::sin(phase * h) / h;
        out[i] += amp(t) * s * 0.6f;
        phase += TAU * f / RATE;
        if (phase > TAU)
            phase -= TAU;
    }
}

// A struck metal or wood body: inharmonic partials, the higher ones dying faster.
void ping_into(Track& out, float start, float base, const std::vector<float>& ratios, float decay, float level)
{
    for (size_t k = 0; k < ratios.size(); k++) {
        float d = decay / (1 + 0.6f * (float)k);
        float l = level / (1 + 0.5f * (float)k);
        tone_into(out, [=](float) { return base * ratios[k]; }, [=](float t) { return l * strike(t, 0.0005f, d); },
                  start);
    }
}

// A short broadband click, the transient of anything mechanical.
void click_into(Track& out, Noise& rng, float start, float bright, float level)
{
    noise_into(out, rng, HIGH, 0.7f, [=](float) { return bright; },
               [=](float t) { return t < 0.02f ? level * strike(t, 0.0003f, 0.0025f) : 0.0f; }, start);
}

// Low body of an impact: a sine dropping in pitch.
void thump_into(Track& out, float start, float f0, float f1, float decay, float level)
{
    tone_into(out, [=](float t) { return f1 + (f0 - f1) * std::exp(-t / 0.03f); },
              [=](float t) { return level * strike(t, 0.002f, decay); }, start);
}

// A short air bubble: a sine gliding up.
void bubble_into(Track& out, float start, float f, float level)
{
    tone_into(out, [=](float t) { return f * (1 + 6 * t); },
              [=](float t) { return t < 0.08f ? level * strike(t, 0.003f, 0.02f) : 0.0f; }, start);
}

// Scales to the given peak (of full scale) and fades the last milliseconds out, so no file
// ends in a click.
void finish(Track& t, float peak)
{
    float m = 0;
    for (float v : t)
        m = std::max(m, std::fabs(v));
    float k = m > 0 ? peak / m : 0;
    size_t fade = std::min(t.size(), (size_t)(0.008f * RATE));
    for (size_t i = 0; i < t.size(); i++) {
        float v = t[i] * k;
        size_t left = t.size() - i;
        if (left <= fade)
            v *= (float)(left - 1) / (float)fade;
        t[i] = v;
    }
}

// Footsteps on ground: heel thump and gravel crunch, each variant its own.
Track footstep(int variant)
{
    Noise rng(0x1000u + (uint32_t)variant * 7919u);
    Track t = track(0.16f);
    float tone = 95 + 12 * (float)variant;
    thump_into(t, 0, tone * 1.6f, tone, 0.03f, 0.9f);
    float cut = 900 + 250 * (float)variant;
    noise_into(t, rng, LOW, 0.8f, [=](float) { return cut; }, [](float t) { return 0.7f * strike(t, 0.004f, 0.035f); });
    // Gravel: a few grains scattered over the step.
    for (int g = 0; g < 6; g++) {
        float at = rng.uniform(0.005f, 0.07f);
        float f = rng.uniform(1800, 3800);
        noise_into(t, rng, BAND, 3.0f, [=](float) { return f; },
                   [=](float t) { return t < 0.02f ? 0.8f * strike(t, 0.0005f, 0.004f) : 0.0f; }, at);
    }
    finish(t, 0.42f);
    return t;
}

// Footsteps in water: a slosh with a couple of bubbles.
Track wade(int variant)
{
    Noise rng(0x2000u + (uint32_t)variant * 104729u);
    Track t = track(0.32f);
    float centre = 700 + 120 * (float)variant;
    noise_into(t, rng, BAND, 1.2f, [=](float t) { return centre * (1 + 2.5f * t / 0.3f); },
               [](float t) { return strike(t, 0.03f, 0.07f); });
    noise_into(t, rng, LOW, 0.7f, [](float) { return 500.0f; }, [](float t) { return 0.5f * strike(t, 0.01f, 0.05f); });
    for (int b = 0; b < 3; b++)
        bubble_into(t, rng.uniform(0.03f, 0.18f), rng.uniform(350, 700), 0.25f);
    finish(t, 0.45f);
    return t;
}

Track jump()
{
    Noise rng(0x3001u);
    Track t = track(0.22f);
    thump_into(t, 0, 220, 130, 0.035f, 0.8f);
    noise_into(t, rng, LOW, 0.8f, [](float) { return 1800.0f; }, [](float t) { return 0.6f * strike(t, 0.002f, 0.03f); });
    // Cloth and air as the body rises.
    noise_into(t, rng, BAND, 0.9f, [](float t) { return 600 + 3000 * t; },
               [](float t) { return 0.35f * bell(t, 0.01f, 0.2f); });
    finish(t, 0.5f);
    return t;
}

Track land()
{
    Noise rng(0x3002u);
    Track t = track(0.3f);
    thump_into(t, 0, 150, 60, 0.07f, 1.0f);
    noise_into(t, rng, LOW, 0.8f, [](float t) { return 1400 * std::exp(-t / 0.05f) + 300; },
               [](float t) { return 0.8f * strike(t, 0.002f, 0.05f); });
    for (int g = 0; g < 5; g++) {
        float at = rng.uniform(0.0f, 0.06f), f = rng.uniform(1500, 3000);
        noise_into(t, rng, BAND, 3.0f, [=](float) { return f; },
                   [=](float t) { return t < 0.02f ? 0.6f * strike(t, 0.0005f, 0.004f) : 0.0f; }, at);
    }
    finish(t, 0.6f);
    return t;
}

Track waterjump()
{
    Noise rng(0x3003u);
    Track t = track(0.4f);
    noise_into(t, rng, BAND, 1.0f, [](float t) { return 500 + 5000 * t; },
               [](float t) { return strike(t, 0.02f, 0.09f); });
    for (int b = 0; b < 5; b++)
        bubble_into(t, rng.uniform(0.02f, 0.25f), rng.uniform(400, 900), 0.3f);
    finish(t, 0.55f);
    return t;
}

Track waterland()
{
    Noise rng(0x3004u);
    Track t = track(0.6f);
    thump_into(t, 0, 120, 55, 0.06f, 0.6f);
    noise_into(t, rng, BAND, 0.8f, [](float t) { return 3000 * std::exp(-t / 0.12f) + 450; },
               [](float t) { return strike(t, 0.005f, 0.13f); });
    for (int b = 0; b < 8; b++)
        bubble_into(t, rng.uniform(0.05f, 0.4f), rng.uniform(300, 800), 0.25f);
    finish(t, 0.65f);
    return t;
}

// Grenade blast: a crack, a falling low roar and a rumbling tail, each channel with its
// own noise so the blast is wide.
Track explode_channel(uint32_t seed)
{
    Noise rng(seed);
    Track t = track(1.9f);
    click_into(t, rng, 0, 2000, 1.0f);
    thump_into(t, 0, 90, 32, 0.45f, 1.0f);
    noise_into(t, rng, LOW, 0.9f, [](float t) { return 3500 * std::exp(-t / 0.08f) + 160; },
               [](float t) { return 2.5f * strike(t, 0.003f, 0.35f); });
    noise_into(t, rng, LOW, 0.7f, [](float) { return 150.0f; }, [](float t) { return 3.5f * strike(t, 0.08f, 0.6f); });
    // Debris pattering down after the blast.
    for (int g = 0; g < 14; g++) {
        float at = rng.uniform(0.25f, 1.3f), f = rng.uniform(900, 2600);
        noise_into(t, rng, BAND, 2.5f, [=](float) { return f; },
                   [=](float t) { return t < 0.03f ? 0.12f * strike(t, 0.0005f, 0.006f) : 0.0f; }, at);
    }
    return t;
}

Track waterexplode()
{
    Noise rng(0x4002u);
    Track t = track(1.5f);
    thump_into(t, 0, 70, 28, 0.4f, 1.0f);
    noise_into(t, rng, LOW, 0.8f, [](float) { return 380.0f; }, [](float t) { return 1.4f * strike(t, 0.01f, 0.3f); });
    // The column of water thrown up and falling back.
    noise_into(t, rng, BAND, 0.7f, [](float t) { return 1200 + 1500 * t; },
               [](float t) { return 0.5f * bell(t, 0.1f, 1.3f); });
    for (int b = 0; b < 16; b++)
        bubble_into(t, rng.uniform(0.05f, 1.1f), rng.uniform(200, 600), 0.2f);
    finish(t, 0.85f);
    return t;
}

Track grenadebounce()
{
    Noise rng(0x4003u);
    Track t = track(0.18f);
    thump_into(t, 0, 300, 180, 0.02f, 0.6f);
    ping_into(t, 0, 1650, {1.0f, 1.79f, 2.51f}, 0.05f, 0.45f);
    click_into(t, rng, 0, 3000, 0.5f);
    finish(t, 0.55f);
    return t;
}

// Pin pulled: the ring's scrape, then the spring lever's ping.
Track pin()
{
    Noise rng(0x4004u);
    Track t = track(0.32f);
    noise_into(t, rng, BAND, 4.0f, [](float t) { return 4000 + 6000 * t; },
               [](float t) { return 0.4f * bell(t, 0.0f, 0.06f); });
    click_into(t, rng, 0.07f, 3500, 0.8f);
    ping_into(t, 0.07f, 3100, {1.0f, 1.47f, 2.2f}, 0.09f, 0.5f);
    finish(t, 0.5f);
    return t;
}

// A hard landing: the body's thud and a short pained grunt.
Track fallhurt()
{
    Noise rng(0x4005u);
    Track t = track(0.55f);
    thump_into(t, 0, 130, 50, 0.09f, 1.0f);
    noise_into(t, rng, LOW, 0.8f, [](float) { return 700.0f; }, [](float t) { return 0.6f * strike(t, 0.002f, 0.06f); });
    Track voice = track(0.55f);
    saw_into(voice, [](float t) { return 175 - 90 * t; }, [](float t) { return bell(t, 0.04f, 0.45f); }, 24);
    Biquad formant;
    formant.set(BAND, 650, 2.0f);
    Biquad formant2;
    formant2.set(BAND, 1100, 3.0f);
    for (size_t i = 0; i < t.size(); i++)
        t[i] += 1.4f * formant.run(voice[i]) + 0.7f * formant2.run(voice[i]);
    finish(t, 0.6f);
    return t;
}

// Rising major triad: something good happened.
Track pickup()
{
    Track t = track(0.5f);
    const float notes[] = {1046.5f, 1318.5f, 1568.0f};
    for (int n = 0; n < 3; n++) {
        float f = notes[n], at = 0.09f * (float)n;
        tone_into(t, [=](float) { return f; }, [](float t) { return strike(t, 0.004f, 0.12f); }, at);
        tone_into(t, [=](float) { return 2 * f; }, [](float t) { return 0.25f * strike(t, 0.004f, 0.06f); }, at);
    }
    finish(t, 0.6f);
    return t;
}

// Match won: a brassy air horn, detuned a little between the channels.
Track horn_channel(float detune)
{
    Track t = track(1.7f);
    const float chord[] = {233.1f, 293.7f, 349.2f};
    auto amp = [](float t) { return std::min(1.0f, t / 0.05f) * (t < 1.4f ? 1.0f : std::exp(-(t - 1.4f) / 0.08f)); };
    for (float f : chord)
        saw_into(t, [=](float t) { return f * detune * (1 + 0.004f * std::sin(TAU * 5 * t)); }, amp, 30);
    Biquad lp;
    lp.set(LOW, 2400, 0.8f);
    for (float& v : t)
        v = lp.run(v);
    return t;
}

// Gun shots: a crack, a body of filtered noise and a low boom; rifle long and sharp, SMG
// short and bright, shotgun deep and heavy.
Track semishoot()
{
    Noise rng(0x5001u);
    Track t = track(0.7f);
    click_into(t, rng, 0, 2500, 0.6f);
    noise_into(t, rng, HIGH, 0.7f, [](float) { return 2500.0f; }, [](float t) { return 0.9f * strike(t, 0.0005f, 0.018f); });
    noise_into(t, rng, LOW, 0.8f, [](float t) { return 2500 * std::exp(-t / 0.05f) + 400; },
               [](float t) { return 1.6f * strike(t, 0.001f, 0.11f); });
    thump_into(t, 0, 140, 70, 0.08f, 0.8f);
    // Echo off distant terrain.
    noise_into(t, rng, LOW, 0.7f, [](float) { return 900.0f; }, [](float t) { return 0.18f * strike(t, 0.02f, 0.15f); }, 0.18f);
    finish(t, 0.92f);
    return t;
}

Track smgshoot()
{
    Noise rng(0x5002u);
    Track t = track(0.22f);
    click_into(t, rng, 0, 4000, 0.6f);
    noise_into(t, rng, BAND, 1.1f, [](float) { return 2600.0f; }, [](float t) { return 1.6f * strike(t, 0.0005f, 0.035f); });
    thump_into(t, 0, 260, 160, 0.025f, 0.5f);
    finish(t, 0.85f);
    return t;
}

Track shotgunshoot()
{
    Noise rng(0x5003u);
    Track t = track(0.9f);
    click_into(t, rng, 0, 1500, 0.7f);
    noise_into(t, rng, LOW, 0.8f, [](float t) { return 1400 * std::exp(-t / 0.1f) + 220; },
               [](float t) { return 1.3f * strike(t, 0.002f, 0.2f); });
    thump_into(t, 0, 110, 45, 0.22f, 1.1f);
    noise_into(t, rng, LOW, 0.7f, [](float) { return 500.0f; }, [](float t) { return 0.25f * strike(t, 0.03f, 0.2f); }, 0.22f);
    finish(t, 0.95f);
    return t;
}

// One mechanical event: a click and a short ring of the part that moved.
void clack_into(Track& t, Noise& rng, float at, float pitch, float level)
{
    click_into(t, rng, at, 2500, level);
    ping_into(t, at, pitch, {1.0f, 1.63f, 2.71f}, 0.03f, 0.5f * level);
    thump_into(t, at, 400, 250, 0.015f, 0.3f * level);
}

// A slide of metal on metal over len seconds.
void slide_into(Track& t, Noise& rng, float at, float len, float f0, float f1, float level)
{
    noise_into(t, rng, BAND, 2.5f, [=](float t) { return f0 + (f1 - f0) * std::min(1.0f, t / len); },
               [=](float t) { return level * bell(t, 0, len); }, at);
}

Track semireload()
{
    Noise rng(0x6001u);
    Track t = track(1.0f);
    clack_into(t, rng, 0.0f, 1400, 0.8f);   // magazine out
    slide_into(t, rng, 0.3f, 0.12f, 1500, 2500, 0.3f);
    clack_into(t, rng, 0.42f, 1100, 1.0f);  // magazine in
    slide_into(t, rng, 0.7f, 0.08f, 2500, 1800, 0.4f);
    clack_into(t, rng, 0.78f, 1700, 0.9f);  // bolt forward
    finish(t, 0.6f);
    return t;
}

Track smgreload()
{
    Noise rng(0x6002u);
    Track t = track(0.85f);
    clack_into(t, rng, 0.0f, 1900, 0.7f);
    clack_into(t, rng, 0.33f, 1500, 1.0f);
    slide_into(t, rng, 0.55f, 0.1f, 3000, 2000, 0.35f);
    clack_into(t, rng, 0.66f, 2300, 0.8f);
    finish(t, 0.6f);
    return t;
}

Track shotgunreload()
{
    Noise rng(0x6003u);
    Track t = track(0.3f);
    slide_into(t, rng, 0.0f, 0.09f, 1200, 1800, 0.4f);
    clack_into(t, rng, 0.09f, 900, 1.0f);
    finish(t, 0.55f);
    return t;
}

// Pump action: back, then forward.
Track cock()
{
    Noise rng(0x6004u);
    Track t = track(0.45f);
    slide_into(t, rng, 0.0f, 0.1f, 1800, 1200, 0.6f);
    clack_into(t, rng, 0.1f, 800, 1.0f);
    slide_into(t, rng, 0.2f, 0.09f, 1200, 1900, 0.6f);
    clack_into(t, rng, 0.29f, 1000, 1.0f);
    finish(t, 0.65f);
    return t;
}

// Spade into earth: a dull blow and crumbling dirt.
Track hitground()
{
    Noise rng(0x7001u);
    Track t = track(0.25f);
    thump_into(t, 0, 240, 110, 0.04f, 0.9f);
    ping_into(t, 0, 620, {1.0f, 2.3f}, 0.03f, 0.25f);
    noise_into(t, rng, LOW, 0.8f, [](float) { return 1600.0f; }, [](float t) { return 0.7f * strike(t, 0.002f, 0.04f); });
    for (int g = 0; g < 8; g++) {
        float at = rng.uniform(0.01f, 0.15f), f = rng.uniform(1200, 3000);
        noise_into(t, rng, BAND, 3.0f, [=](float) { return f; },
                   [=](float t) { return t < 0.02f ? 0.4f * strike(t, 0.0005f, 0.004f) : 0.0f; }, at);
    }
    finish(t, 0.65f);
    return t;
}

// A blow to a body: soft and low.
Track hitplayer()
{
    Noise rng(0x7002u);
    Track t = track(0.22f);
    thump_into(t, 0, 160, 75, 0.05f, 1.0f);
    noise_into(t, rng, LOW, 0.9f, [](float) { return 450.0f; }, [](float t) { return 0.9f * strike(t, 0.002f, 0.04f); });
    finish(t, 0.7f);
    return t;
}

// Block set down: a woody knock.
Track build()
{
    Noise rng(0x7003u);
    Track t = track(0.2f);
    ping_into(t, 0, 430, {1.0f, 2.27f, 3.9f}, 0.045f, 0.8f);
    thump_into(t, 0, 200, 130, 0.03f, 0.6f);
    click_into(t, rng, 0, 2000, 0.4f);
    finish(t, 0.6f);
    return t;
}

// A swing through air: band-passed noise rising and falling with the speed.
Track woosh()
{
    Noise rng(0x7004u);
    Track t = track(0.34f);
    // Fast up as the blade gathers speed, slower away.
    auto speed = [](float t) { return strike(t, 0.08f, 0.07f); };
    noise_into(t, rng, BAND, 1.4f, [=](float t) { return 350 + 1700 * speed(t); }, speed);
    finish(t, 0.5f);
    return t;
}

// Spade on a player or a head shot: a hard crack over a thump.
Track whack()
{
    Noise rng(0x7005u);
    Track t = track(0.25f);
    click_into(t, rng, 0, 1800, 1.0f);
    noise_into(t, rng, BAND, 1.0f, [](float) { return 1400.0f; }, [](float t) { return 0.9f * strike(t, 0.001f, 0.025f); });
    thump_into(t, 0, 230, 120, 0.05f, 0.9f);
    finish(t, 0.8f);
    return t;
}

// The local player dies: a falling, fading tone.
Track death()
{
    Track t = track(1.1f);
    saw_into(t, [](float t) { return 330 * std::exp(-t * 1.3f) + 60; },
             [](float t) { return strike(t, 0.01f, 0.45f) * (0.8f + 0.2f * std::sin(TAU * 7 * t)); }, 20);
    Biquad lp;
    for (size_t i = 0; i < t.size(); i++) {
        lp.set(LOW, 2400 * std::exp(-seconds_of(i) * 1.5f) + 300, 0.9f);
        t[i] = lp.run(t[i]);
    }
    finish(t, 0.6f);
    return t;
}

// Announcement beeps: pure tones, soft edges.
Track beep(float freq, float seconds)
{
    Track t = track(seconds);
    tone_into(t, [=](float) { return freq; },
              [=](float t) { return std::min(1.0f, t / 0.005f) * std::min(1.0f, (seconds - t) / 0.02f); });
    finish(t, 0.5f);
    return t;
}

// Tool switched: two quick light clicks.
Track tool_switch()
{
    Noise rng(0x8001u);
    Track t = track(0.13f);
    clack_into(t, rng, 0.0f, 2600, 0.7f);
    clack_into(t, rng, 0.06f, 2000, 1.0f);
    finish(t, 0.45f);
    return t;
}

// Trigger on an empty chamber: one dry click.
Track empty()
{
    Noise rng(0x8002u);
    Track t = track(0.09f);
    click_into(t, rng, 0, 3000, 1.0f);
    ping_into(t, 0, 2100, {1.0f, 1.9f}, 0.012f, 0.4f);
    finish(t, 0.5f);
    return t;
}

// Joined a server: a short brass fanfare. Notes alternate between the channels.
Track intro_channel(int channel)
{
    Track t = track(2.0f);
    struct Note {
        float at, len, freq;
    };
    const Note notes[] = {
        {0.00f, 0.18f, 392.0f}, {0.20f, 0.18f, 523.3f}, {0.40f, 0.18f, 659.3f},
        {0.60f, 1.25f, 784.0f}, {0.60f, 1.25f, 523.3f}, {0.60f, 1.25f, 659.3f},
    };
    int n = 0;
    for (const Note& note : notes) {
        float pan = n < 3 ? ((n % 2) == channel ? 1.0f : 0.45f) : 0.8f;
        float len = note.len;
        saw_into(t, [=](float) { return note.freq; },
                 [=](float t) {
                     return pan * std::min(1.0f, t / 0.03f) * (t < len ? 1.0f - 0.3f * t / len : 0.7f * std::exp(-(t - len) / 0.06f));
                 },
                 12, note.at);
        n++;
    }
    Biquad lp;
    lp.set(LOW, 3000, 0.7f);
    for (float& v : t)
        v = lp.run(v);
    return t;
}

// A structure breaks off: a crack, a rumble and crumbling pieces thinning out.
Track debris()
{
    Noise rng(0x9001u);
    Track t = track(1.3f);
    click_into(t, rng, 0, 1500, 0.8f);
    noise_into(t, rng, LOW, 0.8f, [](float) { return 250.0f; }, [](float t) { return 1.2f * strike(t, 0.03f, 0.35f); });
    for (int g = 0; g < 40; g++) {
        float at = 1.1f * std::pow(rng.uniform(0, 1), 1.8f);
        float f = rng.uniform(500, 2500), level = rng.uniform(0.2f, 0.6f);
        noise_into(t, rng, BAND, 2.0f, [=](float) { return f; },
                   [=](float t) { return t < 0.04f ? level * strike(t, 0.0005f, 0.008f) : 0.0f; }, at);
        thump_into(t, at, f * 0.15f, f * 0.08f, 0.02f, level * 0.4f);
    }
    finish(t, 0.75f);
    return t;
}

// A falling structure hits the ground: a heavy blocky thud.
Track bounce()
{
    Noise rng(0x9002u);
    Track t = track(0.3f);
    thump_into(t, 0, 140, 60, 0.07f, 1.0f);
    ping_into(t, 0, 310, {1.0f, 2.1f}, 0.05f, 0.3f);
    noise_into(t, rng, LOW, 0.8f, [](float) { return 900.0f; }, [](float t) { return 0.6f * strike(t, 0.002f, 0.04f); });
    finish(t, 0.7f);
    return t;
}

// A bullet arrives: a snap and a short puff of dust.
Track impact()
{
    Noise rng(0x9003u);
    Track t = track(0.16f);
    click_into(t, rng, 0, 3500, 1.0f);
    noise_into(t, rng, BAND, 1.2f, [](float t) { return 2500 * std::exp(-t / 0.04f) + 700; },
               [](float t) { return 0.8f * strike(t, 0.0005f, 0.03f); });
    thump_into(t, 0, 300, 180, 0.02f, 0.4f);
    finish(t, 0.7f);
    return t;
}

// Two channels normalised together, so their balance stays.
std::vector<Track> stereo(Track left, Track right, float peak)
{
    float m = 0;
    for (const Track* c : {&left, &right})
        for (float v : *c)
            m = std::max(m, std::fabs(v));
    for (Track* c : {&left, &right}) {
        c->push_back(m); // a sample at the joint peak makes finish() scale both alike
        finish(*c, peak);
        c->pop_back();
        if (!c->empty())
            c->back() = 0;
    }
    return {left, right};
}

struct AssetSound {
    const char* path;
    std::vector<Track> (*make)();
};

std::vector<Track> mono(Track t)
{
    return {t};
}

const AssetSound ASSET_SOUNDS[] = {
    {"wav/footstep1.wav",     [] { return mono(footstep(0)); }},
    {"wav/footstep2.wav",     [] { return mono(footstep(1)); }},
    {"wav/footstep3.wav",     [] { return mono(footstep(2)); }},
    {"wav/footstep4.wav",     [] { return mono(footstep(3)); }},
    {"wav/wade1.wav",         [] { return mono(wade(0)); }},
    {"wav/wade2.wav",         [] { return mono(wade(1)); }},
    {"wav/wade3.wav",         [] { return mono(wade(2)); }},
    {"wav/wade4.wav",         [] { return mono(wade(3)); }},
    {"wav/jump.wav",          [] { return mono(jump()); }},
    {"wav/land.wav",          [] { return mono(land()); }},
    {"wav/waterjump.wav",     [] { return mono(waterjump()); }},
    {"wav/waterland.wav",     [] { return mono(waterland()); }},
    {"wav/explode.wav",       [] { return stereo(explode_channel(0x4001u), explode_channel(0x4011u), 0.95f); }},
    {"wav/waterexplode.wav",  [] { return mono(waterexplode()); }},
    {"wav/grenadebounce.wav", [] { return mono(grenadebounce()); }},
    {"wav/pin.wav",           [] { return mono(pin()); }},
    {"wav/fallhurt.wav",      [] { return mono(fallhurt()); }},
    {"wav/pickup.wav",        [] { return mono(pickup()); }},
    {"wav/horn.wav",          [] { return stereo(horn_channel(1.0f), horn_channel(1.006f), 0.8f); }},
    {"wav/semishoot.wav",     [] { return mono(semishoot()); }},
    {"wav/semireload.wav",    [] { return mono(semireload()); }},
    {"wav/smgshoot.wav",      [] { return mono(smgshoot()); }},
    {"wav/smgreload.wav",     [] { return mono(smgreload()); }},
    {"wav/shotgunshoot.wav",  [] { return mono(shotgunshoot()); }},
    {"wav/shotgunreload.wav", [] { return mono(shotgunreload()); }},
    {"wav/cock.wav",          [] { return mono(cock()); }},
    {"wav/hitground.wav",     [] { return mono(hitground()); }},
    {"wav/hitplayer.wav",     [] { return mono(hitplayer()); }},
    {"wav/build.wav",         [] { return mono(build()); }},
    {"wav/woosh.wav",         [] { return mono(woosh()); }},
    {"wav/whack.wav",         [] { return mono(whack()); }},
    {"wav/death.wav",         [] { return mono(death()); }},
    {"wav/beep1.wav",         [] { return mono(beep(880.0f, 0.15f)); }},
    {"wav/beep2.wav",         [] { return mono(beep(1318.5f, 0.3f)); }},
    {"wav/switch.wav",        [] { return mono(tool_switch()); }},
    {"wav/empty.wav",         [] { return mono(empty()); }},
    {"wav/intro.wav",         [] { return stereo(intro_channel(0), intro_channel(1), 0.7f); }},
    {"wav/debris.wav",        [] { return mono(debris()); }},
    {"wav/bounce.wav",        [] { return mono(bounce()); }},
    {"wav/impact.wav",        [] { return mono(impact()); }},
};

bool write_wav(const std::string& path, const std::vector<Track>& channels)
{
    SF_INFO info = {};
    info.samplerate = RATE;
    info.channels = (int)channels.size();
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    size_t frames = channels[0].size();
    std::vector<short> data(frames * channels.size());
    for (size_t i = 0; i < frames; i++)
        for (size_t c = 0; c < channels.size(); c++) {
            float v = std::clamp(i < channels[c].size() ? channels[c][i] : 0.0f, -1.0f, 1.0f);
            data[i * channels.size() + c] = (short)std::lround(v * 32767.0f);
        }
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) {
        std::fprintf(stderr, "kestrava-assets: cannot write %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    bool ok = sf_writef_short(f, data.data(), (sf_count_t)frames) == (sf_count_t)frames;
    sf_close(f);
    return ok;
}

} // namespace

int assets_write_sounds(const std::string& out_dir)
{
    std::error_code ec;
    std::filesystem::create_directories(out_dir + "/wav", ec);
    if (ec) {
        std::fprintf(stderr, "kestrava-assets: cannot create %s/wav: %s\n", out_dir.c_str(), ec.message().c_str());
        return 1;
    }
    int failed = 0;
    for (const AssetSound& s : ASSET_SOUNDS)
        if (!write_wav(out_dir + "/" + s.path, s.make()))
            failed++;
    return failed;
}
