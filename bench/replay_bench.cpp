// Recordings: seeking in a synthetic 30-minute match of 32 players (to 25 %, 50 %, 99 % and
// back to 1 %, each from where the one before left off, and from the end back to 99 %), the
// main thread's cost of recording one frame's messages of that match, and the file's size per
// minute as the writer makes it.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "core/log.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/tracer.h"
#include "net/network.h"
#include "net/recording.h"
#include "net/replay.h"
#include "replay_helpers.h"
#include "world/block.h"
#include "world/chunk.h"

using namespace replay_helpers;

namespace {

constexpr double MATCH_MINUTES = 30;
constexpr int MATCH_PLAYERS = 32;

struct Fixture {
    std::vector<uint8_t> map;
    std::vector<TimedMessage> match;
    Recording recording;
};

// Made once: the match takes a few seconds to generate.
Fixture& fixture() {
    static Fixture* f = [] {
        start_playback_world();
        auto* f = new Fixture;
        f->map = map_stream(7);
        f->match = synthetic_match(MATCH_MINUTES, MATCH_PLAYERS, 7, f->map);
        std::vector<uint8_t> image = recording_image(f->match);
        std::string error;
        recording_parse(image.data(), image.size(), &f->recording, &error);
        return f;
    }();
    return *f;
}

} // namespace

// state.range(0): the target in per cent; range(1): where playback stands before, per cent.
static void BM_ReplaySeek(benchmark::State& state) {
    Fixture& f = fixture();
    replay_begin(f.recording);
    const double length = replay_length();
    for (auto _ : state) {
        state.PauseTiming();
        replay_seek(length * state.range(1) / 100.0);
        drain_edit_queues();
        state.ResumeTiming();
        double ms = replay_seek(length * state.range(0) / 100.0);
        benchmark::DoNotOptimize(ms);
        state.PauseTiming();
        drain_edit_queues();
        state.ResumeTiming();
    }
    state.counters["records"] = (double)f.recording.records.size();
    replay_close();
}
BENCHMARK(BM_ReplaySeek)
    ->Args({25, 0})
    ->Args({50, 25})
    ->Args({99, 50})
    ->Args({1, 99})
    ->Args({99, 100})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// One frame at 60 frames a second of the match's messages handed to a running writer: what
// recording costs the main thread per frame.
static void BM_RecordingFrame(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string path = "/tmp/replay_bench_" + std::to_string(getpid()) + ".krec";
    std::string error;
    RecordingWriter* w = recording_writer_open(path.c_str(), f.recording.header, &error);
    if (!w) {
        state.SkipWithError(error.c_str());
        return;
    }
    // The messages of the match's middle minute, cut into frames.
    std::vector<std::vector<const TimedMessage*>> frames(3600);
    for (const TimedMessage& m : f.match)
        if (m.ms >= 600000 && m.ms < 660000)
            frames[(m.ms - 600000) * 60 / 1000].push_back(&m);
    size_t i = 0;
    for (auto _ : state) {
        for (const TimedMessage* m : frames[i++ % frames.size()])
            recording_writer_add(w, m->ms, m->kind, m->bytes.data(), m->bytes.size());
    }
    recording_writer_close(w);
    std::filesystem::remove(path);
}
BENCHMARK(BM_RecordingFrame)->Unit(benchmark::kMicrosecond);

// The whole match through the writer: bytes a minute, the map apart.
static void BM_RecordingSize(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string path = "/tmp/replay_bench_size_" + std::to_string(getpid()) + ".krec";
    uint64_t bytes = 0;
    for (auto _ : state) {
        std::string error;
        RecordingWriterOptions options;
        options.sync = false;
        RecordingWriter* w = recording_writer_open(path.c_str(), f.recording.header, &error, options);
        if (!w) {
            state.SkipWithError(error.c_str());
            return;
        }
        for (const TimedMessage& m : f.match)
            recording_writer_add(w, m.ms, m.kind, m.bytes.data(), m.bytes.size());
        recording_writer_close(w);
        bytes = std::filesystem::file_size(path);
    }
    std::filesystem::remove(path);
    state.counters["MB_per_minute"] = (double)(bytes - f.map.size()) / MATCH_MINUTES / 1e6;
    state.counters["map_MB"] = (double)f.map.size() / 1e6;
    state.counters["file_MB"] = (double)bytes / 1e6;
}
BENCHMARK(BM_RecordingSize)->Unit(benchmark::kMillisecond)->Iterations(1);
