// Sound: the shipped WAV files looked at without listening (length, peak, spectrum), the
// decoder's mono mixdown, and the OpenAL output recorded through OpenAL Soft's wave-file
// device and read back.
#include "audio/sound_al.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <deque>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sndfile.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client_helpers.h"
#include "core/config.h"
#include "game/camera.h"
#include "game/player.h"

namespace fs = std::filesystem;

namespace {

const float PI = 3.14159265358979f;

struct Wav {
    int rate = 0;
    int channels = 0;
    std::vector<short> data; // interleaved
    // A frame is one sample for each channel: six values in two channels are three frames. An
    // unfilled Wav has no channels and gives 0 instead of dividing by zero.
    int64_t frames() const { return channels ? (int64_t)data.size() / channels : 0; }
    // Channel c as floats of full scale.
    std::vector<float> channel(int c) const {
        // Picks every channels-th value starting at c. Dividing by 32768 maps -32768 to exactly
        // -1, while 32767 stays just below 1.
        std::vector<float> out((size_t)frames());
        for (size_t i = 0; i < out.size(); i++)
            out[i] = data[i * channels + c] / 32768.0f;
        return out;
    }
    // Averages the channels, so the result stays within full scale. Parts that are opposite in the
    // channels cancel out.
    std::vector<float> mix() const {
        std::vector<float> out((size_t)frames(), 0.0f);
        for (int c = 0; c < channels; c++) {
            std::vector<float> ch = channel(c);
            for (size_t i = 0; i < out.size(); i++)
                out[i] += ch[i] / channels;
        }
        return out;
    }
};

// Fails only when the file cannot be opened. The samples arrive as 16-bit values whatever the file
// stores, since libsndfile converts them.
bool read_wav(const std::string& path, Wav* wav) {
    SF_INFO info = {};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return false;
    wav->rate = info.samplerate;
    wav->channels = info.channels;
    wav->data.assign((size_t)(info.frames * info.channels), 0);
    sf_count_t got = sf_readf_short(f, wav->data.data(), info.frames);
    sf_close(f);
    // Fewer frames may be read than the header promised. The rest is cut off, so that no made-up
    // zeros count as sound.
    wav->data.resize((size_t)(got * info.channels));
    return true;
}

// The data is interleaved, and its length is divided by the channels because libsndfile counts
// frames. A failed ASSERT leaves just this function: the caller goes on.
void write_wav(const std::string& path, int rate, int channels, const std::vector<short>& data) {
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << path;
    sf_writef_short(f, data.data(), (sf_count_t)(data.size() / channels));
    sf_close(f);
}

float peak(const std::vector<float>& x) {
    float m = 0;
    for (float v : x)
        m = std::max(m, std::fabs(v));
    return m;
}

// Sums in double, so that long sounds do not lose small squares. An empty signal gives 0 instead
// of a division by zero.
float rms(const std::vector<float>& x) {
    double s = 0;
    for (float v : x)
        s += (double)v * v;
    return x.empty() ? 0 : (float)std::sqrt(s / x.size());
}

// Power spectrum of the whole signal (zero-padded to a power of two); bin k is k * rate / n Hz.
std::vector<double> power_spectrum(const std::vector<float>& x, size_t* n_out) {
    // The transform below halves its input again and again, so the length must be a power of two:
    // 3000 samples are padded to 4096.
    size_t n = 1;
    while (n < x.size())
        n <<= 1;
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < x.size(); i++)
        a[i] = x[i];
    // Puts the values in bit-reversed order. j counts along with i, but with its bits mirrored, so
    // the carry runs from the top bit down: for n = 8, i = 1, 2, 3 gives j = 4, 2, 6.
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Each pair comes up twice, once from either side. Swapping only when i is the smaller
        // keeps the second visit from undoing the first.
        if (i < j)
            std::swap(a[i], a[j]);
    }
    // Combines neighbouring transforms of half the length into one of length len, until a single
    // one covers the whole signal. wk steps through the unit circle and turns the second half
    // before the two are added and subtracted.
    for (size_t len = 2; len <= n; len <<= 1) {
        std::complex<double> w = std::polar(1.0, -2 * M_PI / (double)len);
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1;
            for (size_t k = 0; k < len / 2; k++, wk *= w) {
                std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
    // The input is real, so the upper half of the spectrum mirrors the lower one and is left out.
    std::vector<double> p(n / 2);
    for (size_t k = 0; k < n / 2; k++)
        p[k] = std::norm(a[k]);
    *n_out = n;
    return p;
}

// The share of energy in each octave band from 62.5 Hz up to the top, lowest first.
std::vector<double> octave_bands(const std::vector<float>& x, int rate) {
    size_t n;
    std::vector<double> p = power_spectrum(x, &n);
    std::vector<double> bands(8, 0.0);
    double total = 0;
    // Bin 0 is the constant offset, not a sound, and is skipped.
    for (size_t k = 1; k < p.size(); k++) {
        double f = (double)k * rate / (double)n;
        // 300 Hz gives log2(4.8) = 2.26 and so band 2, from 250 to 500 Hz. Everything below 125 Hz
        // goes to band 0, and everything from 8000 Hz up to band 7.
        int b = f < 125 ? 0 : std::min(7, (int)std::log2(f / 62.5));
        bands[b] += p[k];
        total += p[k];
    }
    // Shares make loud and quiet sounds comparable. Silence is divided by 1, which leaves its
    // bands at 0.
    for (double& b : bands)
        b /= total > 0 ? total : 1;
    return bands;
}

// Adds up the differences between two sets of shares: 0 for equal spectra, and at most 2 when no
// band has energy in both.
double band_distance(const std::vector<double>& a, const std::vector<double>& b) {
    double d = 0;
    for (size_t i = 0; i < a.size(); i++)
        d += std::fabs(a[i] - b[i]);
    return d;
}

// Frequency of the strongest bin and the share of all energy within 3 % of it.
void spectral_peak(const std::vector<float>& x, int rate, double* freq, double* share) {
    size_t n;
    std::vector<double> p = power_spectrum(x, &n);
    // The search starts at bin 1, so a constant offset cannot win as the strongest frequency.
    size_t best = 1;
    double total = 0;
    for (size_t k = 1; k < p.size(); k++) {
        total += p[k];
        if (p[k] > p[best])
            best = k;
    }
    *freq = (double)best * rate / (double)n;
    double near = 0;
    // Needs a second pass, because the range depends on the peak found in the first. For a peak at
    // 880 Hz it reaches 26.4 Hz to either side.
    for (size_t k = 1; k < p.size(); k++) {
        double f = (double)k * rate / (double)n;
        if (std::fabs(f - *freq) <= 0.03 * *freq)
            near += p[k];
    }
    *share = near / total;
}

std::string game_file(const char* path) {
    return std::string(KESTRAVA_GAME_DIR) + "/" + path;
}

// The shipped files.

TEST(SoundFiles, EveryTableEntryIsAShortCleanSound) {
    for (int i = 0; i < sound_table_count; i++) {
        const char* path = sound_table[i].path;
        SCOPED_TRACE(path);
        Wav w;
        ASSERT_TRUE(read_wav(game_file(path), &w));
        EXPECT_EQ(w.rate, 22050);
        EXPECT_TRUE(w.channels == 1 || w.channels == 2) << w.channels;
        float seconds = (float)w.frames() / (float)w.rate;
        EXPECT_GE(seconds, 0.05f);
        EXPECT_LE(seconds, 2.5f);
        int clipped = 0;
        // Values at either end of the 16-bit range count as clipped. A single one fails the file.
        for (short s : w.data)
            clipped += s == 32767 || s <= -32767;
        EXPECT_EQ(clipped, 0);
        std::vector<float> m = w.mix();
        // The peak shows that there is a sound at all, and the RMS that it is more than one short
        // spike.
        EXPECT_GT(peak(m), 0.3f);
        EXPECT_GT(rms(m), 0.02f);
        // Sounds of events start at once: something audible in the first 50 ms.
        std::vector<float> head(m.begin(), m.begin() + (long)(0.05f * (float)w.rate));
        EXPECT_GT(peak(head), 0.02f);
        // And end without a click.
        EXPECT_LT(std::fabs(m.back()), 0.002f);
    }
}

TEST(SoundFiles, StereoFilesHaveDifferentChannels) {
    int stereo = 0;
    for (int i = 0; i < sound_table_count; i++) {
        Wav w;
        ASSERT_TRUE(read_wav(game_file(sound_table[i].path), &w));
        if (w.channels != 2)
            continue;
        stereo++;
        // A mono sound stored twice would give a difference of 0. At least a tenth of the left
        // channel's level is asked for.
        std::vector<float> l = w.channel(0), r = w.channel(1), diff(l.size());
        for (size_t k = 0; k < l.size(); k++)
            diff[k] = l[k] - r[k];
        EXPECT_GT(rms(diff), 0.1f * rms(l)) << sound_table[i].path;
    }
    // Without this, the test would pass with no stereo file in the table.
    EXPECT_GE(stereo, 2);
}

// Compares the sounds by how their energy is spread over the octaves, which does not depend on
// loudness. The indices follow the array: 0 semi, 1 SMG, 2 shotgun.
TEST(SoundFiles, ShotsDifferFromEachOther) {
    const char* shots[] = {"wav/semishoot.wav", "wav/smgshoot.wav", "wav/shotgunshoot.wav"};
    std::vector<double> bands[3];
    float length[3];
    for (int i = 0; i < 3; i++) {
        Wav w;
        ASSERT_TRUE(read_wav(game_file(shots[i]), &w));
        bands[i] = octave_bands(w.mix(), w.rate);
        length[i] = (float)w.frames() / (float)w.rate;
    }
    for (int i = 0; i < 3; i++)
        for (int j = i + 1; j < 3; j++)
            EXPECT_GT(band_distance(bands[i], bands[j]), 0.3) << shots[i] << " " << shots[j];
    // The shotgun is the deepest (most energy below 250 Hz), the SMG the shortest.
    EXPECT_GT(bands[2][0] + bands[2][1], bands[0][0] + bands[0][1]);
    EXPECT_GT(bands[2][0] + bands[2][1], bands[1][0] + bands[1][1]);
    EXPECT_LT(length[1], length[0]);
    EXPECT_LT(length[1], length[2]);
}

TEST(SoundFiles, BeepsAreToneOfDifferentPitch) {
    struct Case {
        const char* path;
        double freq;
    } cases[] = {{"wav/beep1.wav", 880}, {"wav/beep2.wav", 1318.5}};
    for (const Case& c : cases) {
        Wav w;
        ASSERT_TRUE(read_wav(game_file(c.path), &w));
        double freq, share;
        spectral_peak(w.mix(), w.rate, &freq, &share);
        // One per cent leaves 8.8 Hz of room at 880 Hz, while the two beeps are more than 400 Hz
        // apart.
        EXPECT_NEAR(freq, c.freq, c.freq * 0.01) << c.path;
        EXPECT_GT(share, 0.9) << c.path;
    }
    // A noise sound for contrast: no single pitch carries it.
    Wav w;
    ASSERT_TRUE(read_wav(game_file("wav/woosh.wav"), &w));
    double freq, share;
    spectral_peak(w.mix(), w.rate, &freq, &share);
    // Shows that the measure can tell noise from a tone, so that the 0.9 above means something.
    EXPECT_LT(share, 0.3);
}

// Variants of one kind are related but not copies; kinds differ from each other.
TEST(SoundFiles, FootstepVariantsDifferAndWaterSoundsDifferFromGround) {
    std::vector<double> ground[4], water[4];
    std::vector<float> first;
    for (int i = 0; i < 4; i++) {
        Wav g, s;
        std::string n = std::to_string(i + 1);
        ASSERT_TRUE(read_wav(game_file(("wav/footstep" + n + ".wav").c_str()), &g));
        ASSERT_TRUE(read_wav(game_file(("wav/wade" + n + ".wav").c_str()), &s));
        ground[i] = octave_bands(g.mix(), g.rate);
        water[i] = octave_bands(s.mix(), s.rate);
        // The first footstep is the reference for the others and has nothing to be compared with.
        if (i == 0) {
            first = g.mix();
            continue;
        }
        // The variants may differ in length, so only the part they share is subtracted.
        std::vector<float> m = g.mix(), diff(std::min(m.size(), first.size()));
        for (size_t k = 0; k < diff.size(); k++)
            diff[k] = m[k] - first[k];
        EXPECT_GT(rms(diff), 0.2f * rms(first)) << "footstep" << n;
    }
    // Both sides use the same j. For i == j the left distance is 0, so that case just asks that
    // the water sound is not the same as the ground sound.
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            EXPECT_LT(band_distance(ground[i], ground[j]), band_distance(ground[i], water[j])) << i << " " << j;
}

// Decoding.

class SoundDecode : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the folder's final name into the template, so this has to be a writable
        // array and not a pointer to a literal. Each test gets a folder of its own.
        char tmpl[] = "/tmp/kestrava_sound_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string dir;
};

// The pairs are chosen around the edges of the rule: the sum must be formed in a type wider than
// short, since 32767 + 32767 does not fit, and the half must be cut toward zero, so -32768 + 32767
// = -1 becomes 0.
TEST_F(SoundDecode, StereoMixesToHalfTheSumTruncatedTowardZero) {
    struct Frame {
        short l, r, mono;
    } frames[] = {
        {1000, -3001, -1000}, // -2001 / 2 = -1000.5
        {-1, 0, 0},           // floor would give -1
        {1, 0, 0},
        {32767, 32767, 32767}, // no overflow in the sum
        {-32768, -32768, -32768},
        {-32768, 32767, 0},
        {7, 8, 7},
    };
    std::vector<short> data;
    // Written interleaved, left before right, as the WAV format stores it.
    for (const Frame& f : frames)
        data.insert(data.end(), {f.l, f.r});
    std::string path = dir + "/stereo.wav";
    write_wav(path, 11025, 2, data);
    SoundPcm pcm;
    ASSERT_TRUE(sound_decode(path.c_str(), &pcm));
    ASSERT_EQ(pcm.frames, (int64_t)(sizeof frames / sizeof frames[0]));
    EXPECT_EQ(pcm.rate, 11025);
    for (int64_t i = 0; i < pcm.frames; i++)
        EXPECT_EQ(pcm.samples[i], frames[i].mono) << "frame " << i;
    // The decoded samples belong to the caller and are released with free.
    free(pcm.samples);
}

TEST_F(SoundDecode, MonoPassesThroughAndOtherFormatsBecomeSixteenBit) {
    SF_INFO info = {};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    std::string path = dir + "/float.wav";
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    float samples[] = {0.0f, 0.5f, -0.5f, 0.25f};
    sf_writef_float(f, samples, 4);
    sf_close(f);
    SoundPcm pcm;
    ASSERT_TRUE(sound_decode(path.c_str(), &pcm));
    ASSERT_EQ(pcm.frames, 4);
    EXPECT_EQ(pcm.samples[0], 0);
    // Half of full scale is 16384 or 16383.5, depending on whether 32768 or 32767 stands for 1.0.
    // The tolerance of 1 allows for either and for the rounding.
    EXPECT_NEAR(pcm.samples[1], 16384, 1);
    EXPECT_NEAR(pcm.samples[2], -16384, 1);
    EXPECT_NEAR(pcm.samples[3], 8192, 1);
    free(pcm.samples);
}

TEST_F(SoundDecode, MissingAndBrokenFilesFail) {
    std::string garbage = dir + "/garbage.wav", truncated = dir + "/truncated.wav";
    std::ofstream(garbage) << "RIFF\x10\0\0\0WAVEnot a wave file at all";
    std::vector<short> data(4000, 1234);
    write_wav(truncated, 22050, 1, data);
    // Twenty bytes end inside the header, before the format is complete, so there is nothing to
    // decode.
    fs::resize_file(truncated, 20);
    for (const std::string& path : {dir + "/missing.wav", garbage, truncated}) {
        SoundPcm pcm;
        EXPECT_FALSE(sound_decode(path.c_str(), &pcm)) << path;
    }
}

TEST_F(SoundDecode, LoadOfAnUndecodableFileIsFatal) {
    std::string path = dir + "/missing.wav";
    // sound_load() does nothing while sound is off, so it has to be on for the missing file to
    // matter.
    sound_enabled = true;
    Sound s = {};
    // The statement runs in a child process, so its exit does not end the test run. The message is
    // matched against what the child writes to stderr.
    EXPECT_EXIT(sound_load(&s, path.c_str(), 32), ::testing::ExitedWithCode(1),
                "Could not load sound " + path);
}

// Playback through OpenAL Soft's wave-file device. The device writes in real time what it
// mixes; closing it completes the file.

// OpenAL Soft reads its configuration once per process, at the first device call.
const std::string& wave_output() {
    static std::string out;
    if (out.empty()) {
        // The process id keeps test programs that run at the same time out of each other's files.
        std::string base = "/tmp/kestrava_sound_" + std::to_string(getpid());
        out = base + ".wav";
        std::string conf = base + ".conf";
        // Dither and the output limiter would change the samples. With both off, the peaks in the
        // recording can be compared with calculated gains.
        std::ofstream(conf) << "[general]\ndrivers = wave\nchannels = mono\nsample-type = int16\n"
                               "frequency = 44100\ndither = false\noutput-limiter = false\n"
                               "[wave]\nfile = "
                            << out << "\n";
        setenv("ALSOFT_CONF", conf.c_str(), 1);
        // This variable would override the drivers chosen in the configuration file.
        unsetenv("ALSOFT_DRIVERS");
    }
    return out;
}

class SoundPlayback : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before open(), because the configuration counts only if it is in place at the
        // first device call.
        wave_output();
        // The paths in the sound table are relative to the game folder.
        ASSERT_EQ(chdir(KESTRAVA_GAME_DIR), 0);
        char tmpl[] = "/tmp/kestrava_sound_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        player_init_all();
        camera_x = 100, camera_y = 40, camera_z = 200;
        camera_velocity[0] = camera_velocity[1] = camera_velocity[2] = 0;
        camera_yaw = 0, camera_pitch = PI / 2; // looking along +z
        // Set before open(), since the volume at start-up comes from the settings. 10 is full
        // gain.
        settings.volume = 10;
        open();
    }
    void TearDown() override {
        // A test that already called recorded() has closed its device. For the others it is closed
        // here, before the files are removed.
        if (is_open)
            recorded();
        fs::remove_all(dir);
        fs::remove(wave_output());
        // Read once, at the first device: not needed any more.
        fs::remove(fs::path(wave_output()).replace_extension(".conf"));
        // Both are globals that outlive the test, so the next one would start with whatever this
        // one left.
        settings.volume = 10;
        sound_enabled = true;
    }

    // A fresh device: the wave file starts again.
    void open() {
        // sound_init() turns this off when no device opens, so it is set first and checked again
        // at the end.
        sound_enabled = true;
        sound_init();
        camera_sound_follow();
        is_open = true;
        ASSERT_TRUE(sound_enabled) << "the wave-file device did not open";
    }

    // A sine of the given amplitude (of full scale), mono or with the channels given.
    Sound* tone(float seconds, float amplitude, int channels = 1, float max_distance = 32) {
        int rate = 22050;
        std::vector<short> data;
        for (int i = 0; i < (int)(seconds * rate); i++) {
            short v = (short)std::lround(amplitude * 32767 * std::sin(2 * PI * 441 * i / rate));
            // The second channel is the first one inverted at a third of its level. With an
            // amplitude of 0.6 the channels have 0.6 and -0.2, and the mono mix has 0.2.
            for (int c = 0; c < channels; c++)
                data.push_back(c == 0 ? v : (short)-v / 3); // distinct channels
        }
        std::string path = dir + "/tone" + std::to_string(made.size()) + ".wav";
        write_wav(path, rate, channels, data);
        // The file name is made from the count before this line, so each tone gets its own file.
        // The returned pointer stays usable because a deque does not move its elements when one is
        // added at the end.
        made.push_back({});
        sound_load(&made.back(), path.c_str(), max_distance);
        return &made.back();
    }

    // Runs the frame's sound update until every source has gone.
    void play_out(double timeout = 5) {
        auto start = std::chrono::steady_clock::now();
        while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < timeout) {
            sound_update();
            if (sound_sources.count == 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "sources still playing after " << timeout << " s";
    }

    // Closes the device and returns what it played.
    std::vector<float> recorded() {
        // Buffers need the open device to be deleted, and OpenAL refuses to delete one that a
        // source still uses. So this comes before sound_close(), and after the sources of these
        // sounds have gone.
        for (Sound& m : made)
            alDeleteBuffers(1, &m.buffer);
        made.clear();
        sound_close();
        // Keeps TearDown() from closing the device a second time.
        is_open = false;
        Wav w;
        EXPECT_TRUE(read_wav(wave_output(), &w));
        EXPECT_EQ(w.channels, 1);
        EXPECT_EQ(w.rate, 44100);
        // An unexpected format gives an empty recording, whose peak is 0.
        return w.channels == 1 ? w.channel(0) : std::vector<float>{};
    }

    std::string dir;
    std::deque<Sound> made; // stable addresses
    bool is_open = false;
};

// The table was loaded by sound_init() in SetUp(), so the buffers are inspected without playing
// anything. Stereo files must have become mono too, because OpenAL does not position sounds with
// more than one channel.
TEST_F(SoundPlayback, TableLoadsIntoMonoBuffers) {
    for (int i = 0; i < sound_table_count; i++) {
        const Sound* s = sound_table[i].sound;
        SCOPED_TRACE(sound_table[i].path);
        ASSERT_TRUE(alIsBuffer(s->buffer));
        ALint channels = 0, bits = 0, size = 0;
        alGetBufferi(s->buffer, AL_CHANNELS, &channels);
        alGetBufferi(s->buffer, AL_BITS, &bits);
        alGetBufferi(s->buffer, AL_SIZE, &size);
        EXPECT_EQ(channels, 1);
        EXPECT_EQ(bits, 16);
        EXPECT_GT(size, 0);
        EXPECT_FLOAT_EQ(s->reference_distance, 0.1f);
        EXPECT_FLOAT_EQ(s->max_distance, sound_table[i].max_distance);
    }
}

// Gain by distance: linear from full at 0.1 blocks to nothing at the maximum distance.
TEST_F(SoundPlayback, PositionalGainFallsLinearlyToSilenceAtTheMaximumDistance) {
    struct Case {
        float distance; // blocks ahead of the listener
        float gain;
    } cases[] = {{0.1f, 1.0f}, {0.05f, 1.0f}, {16.0f, (32 - 16) / (32 - 0.1f)}, {32.0f, 0.0f}, {40.0f, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        // recorded() closed the device of the previous case, so each distance gets a recording of
        // its own.
        if (!is_open)
            open();
        Sound* s = tone(0.15f, 0.5f);
        sound_update();
        // The camera looks along +z, so adding to z puts the sound straight ahead.
        sound_create(false, s, -1, camera_x, camera_y, camera_z + c.distance);
        play_out();
        std::vector<float> out = recorded();
        EXPECT_NEAR(peak(out), 0.5f * c.gain, 0.02f);
    }
}

TEST_F(SoundPlayback, ListenerFollowsTheCamera) {
    Sound* s = tone(0.15f, 0.5f);
    // The camera moves after start-up: the next update takes the listener along, so a sound
    // right beside the new position is at full gain.
    camera_x = 400, camera_y = 10, camera_z = 30;
    camera_velocity[0] = 2;
    sound_update();
    ALfloat pos[3], vel[3];
    alGetListener3f(AL_POSITION, &pos[0], &pos[1], &pos[2]);
    alGetListener3f(AL_VELOCITY, &vel[0], &vel[1], &vel[2]);
    // Positions and velocities are handed to OpenAL multiplied by 0.6, so 400 blocks become 240.
    EXPECT_FLOAT_EQ(pos[0], 400 * 0.6f);
    EXPECT_FLOAT_EQ(pos[1], 10 * 0.6f);
    EXPECT_FLOAT_EQ(pos[2], 30 * 0.6f);
    EXPECT_FLOAT_EQ(vel[0], 2 * 0.6f);
    ALfloat orientation[6];
    alGetListenerfv(AL_ORIENTATION, orientation);
    // The first three values are the direction of view and the last three the up direction: +z and
    // +y here.
    EXPECT_NEAR(orientation[0], 0, 1e-6);
    EXPECT_NEAR(orientation[1], 0, 1e-6);
    EXPECT_NEAR(orientation[2], 1, 1e-6);
    EXPECT_FLOAT_EQ(orientation[4], 1);
    // 0.1 blocks from the new position means full gain. Seen from the old position the sound is
    // 300 blocks away, far beyond its reach of 32, so a listener left behind would record silence.
    sound_create(false, s, -1, 400.1f, 10, 30);
    play_out();
    EXPECT_NEAR(peak(recorded()), 0.5f, 0.02f);
}

TEST_F(SoundPlayback, VolumeScalesEverything) {
    struct Case {
        int start_volume; // the setting at start-up
        int set_volume;   // -1: left alone
        float gain;
    } cases[] = {{10, -1, 1.0f}, {3, -1, 0.3f}, {10, 0, 0.0f}, {0, 10, 1.0f}, {10, 5, 0.5f}, {10, 14, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start_volume << " then " << c.set_volume);
        // The volume from the settings is taken over when the device opens. The one opened by
        // SetUp() is therefore closed first and a new one opened with the case's own value.
        if (is_open)
            recorded();
        settings.volume = c.start_volume;
        open();
        Sound* s = tone(0.15f, 0.5f);
        // Called after loading and before the sound is created, so it shows that a later change
        // also reaches new sounds.
        if (c.set_volume >= 0)
            sound_set_volume(c.set_volume);
        sound_create(true, s, -1, 0, 0, 0);
        play_out();
        EXPECT_NEAR(peak(recorded()), 0.5f * c.gain, 0.02f);
    }
}

// Listener-relative sounds play at the listener whatever the position passed and the camera.
TEST_F(SoundPlayback, RelativeSoundPlaysAtFullGainAnywhere) {
    // The maximum distance is 1 block, so if the position of 5000 counted, nothing would be heard.
    Sound* s = tone(0.15f, 0.5f, 1, 1);
    sound_update();
    sound_create(true, s, -1, 5000, 5000, 5000);
    ALint relative;
    // Read before play_out(), because the source is deleted once it has finished.
    alGetSourcei(sound_sources.data[0].source, AL_SOURCE_RELATIVE, &relative);
    EXPECT_EQ(relative, AL_TRUE);
    play_out();
    EXPECT_NEAR(peak(recorded()), 0.5f, 0.02f);
}

TEST_F(SoundPlayback, StereoFilePlaysItsWholeLengthAsMono) {
    const float seconds = 0.3f;
    Sound* s = tone(seconds, 0.6f, 2);
    ALint channels = 0, size = 0, frequency = 0;
    alGetBufferi(s->buffer, AL_CHANNELS, &channels);
    alGetBufferi(s->buffer, AL_SIZE, &size);
    alGetBufferi(s->buffer, AL_FREQUENCY, &frequency);
    EXPECT_EQ(channels, 1);
    // Each frame of the mono mix takes two bytes: 0.3 s at 22050 Hz are 6615 frames and 13230
    // bytes. A buffer with both channels would be twice as large.
    EXPECT_EQ(size, (int)(seconds * 22050) * 2);
    EXPECT_EQ(frequency, 22050);
    sound_create(true, s, -1, 0, 0, 0);
    play_out();
    std::vector<float> out = recorded();
    // Audible span of the output; the mixdown is (0.6 - 0.2) / 2 of full scale.
    long first = -1, last = -1;
    // Keeps the first and last sample above the threshold. The quiet samples at the zero crossings
    // in between do not matter.
    for (size_t i = 0; i < out.size(); i++)
        if (std::fabs(out[i]) > 0.01f) {
            if (first < 0)
                first = (long)i;
            last = (long)i;
        }
    ASSERT_GE(first, 0);
    // If the two channels were played one after the other as mono, the sound would last twice as
    // long.
    EXPECT_NEAR((double)(last - first) / 44100.0, seconds, 0.01);
    EXPECT_NEAR(peak(out), 0.2f, 0.01f);
}

TEST_F(SoundPlayback, SourceFollowsItsPlayerAndGoesWhenThePlayerLeaves) {
    Sound* s = tone(3.0f, 0.5f);
    Player& p = players[7];
    p.connected = 1;
    // 0.1 blocks from the camera, so the sound is at full gain once it is at the player.
    p.pos[0] = camera_x, p.pos[1] = camera_y, p.pos[2] = camera_z + 0.1f;
    p.velocity[0] = 1, p.velocity[1] = 2, p.velocity[2] = 3;
    sound_update();
    // Created far beyond its reach: only following the player makes it audible.
    sound_create(false, s, 7, camera_x + 500, camera_y, camera_z);
    ASSERT_EQ(sound_sources.count, 1u);
    ALuint source = sound_sources.data[0].source;
    EXPECT_EQ(sound_sources.data[0].player, 7);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // This update moves the source from where it was created to the player and gives it the
    // player's velocity.
    sound_update();
    ALfloat pos[3], vel[3];
    alGetSource3f(source, AL_POSITION, &pos[0], &pos[1], &pos[2]);
    alGetSource3f(source, AL_VELOCITY, &vel[0], &vel[1], &vel[2]);
    EXPECT_FLOAT_EQ(pos[2], p.pos[2] * 0.6f);
    EXPECT_FLOAT_EQ(vel[1], 2 * 0.6f);
    // Gives the device time to write some of the sound at full gain, which the peak at the end
    // relies on.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));

    // Moves the player while the sound is playing: the position must follow on each update, not
    // just on the first.
    p.pos[0] += 3;
    sound_update();
    alGetSource3f(source, AL_POSITION, &pos[0], &pos[1], &pos[2]);
    EXPECT_FLOAT_EQ(pos[0], p.pos[0] * 0.6f);
    ALint state;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_PLAYING);

    // The player leaves while the three-second sound still plays.
    p.connected = 0;
    sound_update();
    EXPECT_EQ(sound_sources.count, 0u);
    EXPECT_FALSE(alIsSource(source));
    std::vector<float> out = recorded();
    EXPECT_NEAR(peak(out), 0.5f, 0.02f);
    // Stopped with its player: far less than three seconds were played.
    long audible = 0;
    for (float v : out)
        audible += std::fabs(v) > 0.01f;
    // 44100 samples are one second of the recording.
    EXPECT_LT(audible, 44100);
}

// Several sources ending in the same frame: the one moved into a freed place waits for the
// next frame, and every one of them goes.
TEST_F(SoundPlayback, StoppedSourcesAreDeleted) {
    Sound* s = tone(0.05f, 0.3f);
    for (int i = 0; i < 5; i++)
        sound_create(true, s, -1, 0, 0, 0);
    // The ids are copied, because the list no longer has them once the sources are gone.
    std::vector<ALuint> sources;
    for (uint32_t i = 0; i < sound_sources.count; i++)
        sources.push_back(sound_sources.data[i].source);
    ASSERT_EQ(sources.size(), 5u);
    // Six times the length of the tone, with no update in between, so all five have stopped but
    // are still listed when sound_update() runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sound_update();
    EXPECT_GT(sound_sources.count, 0u); // the moved-in entries are looked at next frame
    play_out();
    for (ALuint source : sources)
        EXPECT_FALSE(alIsSource(source));
}

// No device: the game goes on silently and touches no file. OpenAL Soft reads its driver list
// once per process, so this runs in a fresh one.
TEST(SoundNoDevice, WarnsDisablesAndDecodesNothing) {
    // In this style the child runs the test program anew. The default style just forks and would
    // inherit an OpenAL that has already read its configuration.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 0 means that sound is off, nothing was loaded, no source exists and no backend is
    // set. 2 means the empty folder could not be set up, and 3 that one of those conditions does
    // not hold.
    EXPECT_EXIT(
        {
            setenv("ALSOFT_DRIVERS", "nonexistent", 1);
            unsetenv("ALSOFT_CONF");
            // An empty folder: loading any sound of the table would end the program.
            char tmpl[] = "/tmp/kestrava_sound_XXXXXX";
            if (!mkdtemp(tmpl) || chdir(tmpl) != 0)
                exit(2);
            sound_enabled = true;
            sound_init();
            camera_sound_follow();
            Sound s = {};
            sound_load(&s, "wav/anything.wav", 32);
            sound_create(true, &s, -1, 0, 0, 0);
            sound_set_volume(5);
            sound_update();
            rmdir(tmpl);
            exit(!sound_enabled && s.buffer == 0 && sound_sources.count == 0 && !sound_backend.create ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "WARN .*Could not open sound device!");
}

// The real client, from a copy of the game folder.
class SoundClient : public ::testing::Test {
protected:
    // Skipping in SetUp() also skips the body of the test, so the client is not started without a
    // display.
    void SetUp() override {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
    }
    client_helpers::GameFolder game;
};

TEST_F(SoundClient, StartsWithoutADeviceAndLoadsNoSound) {
    // Without a device the sound files are never opened: the game starts even without them.
    fs::remove_all(fs::path(game.path) / "wav");
    client_helpers::RunResult r = client_helpers::run_client(game.path, "", "ALSOFT_DRIVERS=nonexistent KESTRAVA_FRAMES=3");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("Could not open sound device!"), std::string::npos) << r.output;
    // With a device, the missing folder would end the client with this message. That it is absent
    // shows that no file was opened.
    EXPECT_EQ(r.output.find("Could not load sound"), std::string::npos) << r.output;
}

TEST_F(SoundClient, WithADeviceLoadsEverySoundAndAMissingOneIsFatal) {
    // The null driver provides a device that opens normally but plays nothing, so loading runs as
    // usual on a machine without sound hardware.
    client_helpers::RunResult r = client_helpers::run_client(game.path, "", "ALSOFT_DRIVERS=null KESTRAVA_FRAMES=3");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find("Could not"), std::string::npos) << r.output;

    // Removed only after the complete folder has started without complaint, so the failure below
    // comes from this one file.
    fs::remove(fs::path(game.path) / "wav/pin.wav");
    r = client_helpers::run_client(game.path, "", "ALSOFT_DRIVERS=null KESTRAVA_FRAMES=3");
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("FATAL"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Could not load sound wav/pin.wav"), std::string::npos) << r.output;
}

} // namespace
