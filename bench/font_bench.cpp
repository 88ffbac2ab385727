// Glyph baking of both faces at the sizes the HUD uses, without a display (the upload to
// OpenGL is not part of it), and the measuring of a chat-length line.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include "core/log.h"
#include "ui/font.h"

namespace {

void setup_fonts() {
    static bool done = false;
    if (done)
        return;
    if (chdir(KESTRAVA_GAME_DIR) != 0)
        abort();
    log_set_threshold(LOG_WARN); // every bake logs its texture size
    font_init();
    done = true;
}

// Arguments: face, requested size in pixels.
void BM_FontBake(benchmark::State& state) {
    setup_fonts();
    font_select((int)state.range(0));
    float size = (float)state.range(1);
    for (auto _ : state) {
        font_reset();
        benchmark::DoNotOptimize(font_find(size));
    }
    font_reset();
    font_select(FONT_FIXEDSYS);
}
BENCHMARK(BM_FontBake)
    ->ArgNames({"face", "size"})
    ->Args({FONT_FIXEDSYS, 16})
    ->Args({FONT_FIXEDSYS, 29})
    ->Args({FONT_FIXEDSYS, 48})
    ->Args({FONT_TERMINAL, 16})
    ->Args({FONT_TERMINAL, 29})
    ->Args({FONT_TERMINAL, 48})
    ->Unit(benchmark::kMillisecond);

void BM_FontLength(benchmark::State& state) {
    setup_fonts();
    const char* line = "Deuce: we need someone on the left flank, the intel is almost ours now!!";
    font_find(16);
    for (auto _ : state)
        benchmark::DoNotOptimize(font_length(16, line));
}
BENCHMARK(BM_FontLength);

} // namespace
