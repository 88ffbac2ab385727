#include <benchmark/benchmark.h>

#include <cmath>

#include "core/clock.h"
#include "game/physics.h"
#include "game/player.h"
#include "world/map.h"
#include "world/mapgen.h"

namespace {

double bench_time = 0;
float bench_clock() { return (float)bench_time; }

// 32 players spread over a generated map, each standing on the highest block of its column.
void spawn_players(int count) {
    player_init_all();
    for (int id = 0; id < count; id++) {
        Player* p = &players[id];
        int x = 64 + (id % 8) * 48, y = 64 + (id / 8) * 96;
        int top = 0;
        while (top < 63 && !map_is_solid(&map_world, x, y, top))
            top++;
        p->connected = 1;
        p->alive = 1;
        p->airborne = 1;
        p->pos[0] = p->eye_pos[0] = x + 0.5f;
        p->pos[1] = p->eye_pos[1] = 63 - (top - 2.5f);
        p->pos[2] = p->eye_pos[2] = y + 0.5f;
        p->input_keys = PLAYER_KEY_FORWARD | (id % 3 == 0 ? PLAYER_KEY_SPRINT : 0) |
                        (id % 4 == 1 ? PLAYER_KEY_LEFT : 0);
    }
}

// One fixed step of all 256 slots with 32 of them live: walking in circles (so they meet
// walls, steps and water on the way), some sprinting, each jumping about once a second.
void BM_PhysicsStep32Players(benchmark::State& state) {
    map_free(&map_world);
    mapgen_generate(&map_world, 512, 512, 64, 1);
    clock_source = bench_clock;
    constexpr int LIVE = 32;
    spawn_players(LIVE);
    long step = 0;
    for (auto _ : state) {
        bench_time += 1.0 / 60;
        step++;
        for (int id = 0; id < LIVE; id++) {
            Player* p = &players[id];
            float a = step * 0.01f + id;
            p->orientation[0] = std::sin(a);
            p->orientation[1] = 0;
            p->orientation[2] = std::cos(a);
            if ((step + id) % 60 == 0 && !p->airborne)
                p->jump = 1;
        }
        physics_step_players();
        benchmark::DoNotOptimize(players[0].pos[0]);
    }
    clock_source = nullptr;
    state.SetLabel("32 live of 256 slots");
}
BENCHMARK(BM_PhysicsStep32Players)->Unit(benchmark::kMicrosecond);

} // namespace
