// Hit detection: one shot's hit_test through a field of players, and one player's body boxes.
#include <benchmark/benchmark.h>

#include <cmath>

#include "core/clock.h"
#include "game/hit.h"
#include "game/player.h"
#include "game/player_pose.h"
#include "world/map.h"

namespace {

// 32 players standing in a 8 x 4 grid 2 blocks apart, 10 to 24 blocks ahead of the shooter
// along +z, on a flat ground.
void setup(int players_in_view) {
    static bool ready = false;
    if (!ready) {
        map_create(&map_world, 512, 512, 64, nullptr, 0);
        ready = true;
    }
    clock_source = [] { return 10.0f; };
    player_init_all();
    for (int i = 0; i < players_in_view; i++) {
        Player* p = &players[i + 1];
        p->connected = p->alive = 1;
        p->team = TEAM_2;
        const float eye[3] = {100.5f + (float)(i % 8) * 2 - 7, 3, 110.5f + (float)(i / 8) * 4};
        for (int a = 0; a < 3; a++) {
            p->eye_pos[a] = p->pos[a] = eye[a];
            p->orientation[a] = p->orientation_smooth[a] = a == 2 ? -1.0f : 0.0f;
        }
    }
}

void BM_HitTestThroughPlayers(benchmark::State& state) {
    setup((int)state.range(0));
    const float origin[3] = {100.5f, 4.1f, 100.5f};
    float d[3] = {0.01f, -0.02f, 1};
    float length = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (float& c : d)
        c /= length;
    HitResult r;
    for (auto _ : state) {
        hit_test(&r, 0, origin, d, 128);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_HitTestThroughPlayers)->Arg(0)->Arg(32);

void BM_PlayerHitTest(benchmark::State& state) {
    setup(1);
    const float origin[3] = {93.5f, 4.1f, 100.5f}, d[3] = {0, 0, 1};
    PlayerHits hits;
    const float now = clock_now();
    for (auto _ : state) {
        player_hit_test(&players[1], origin, d, now, &hits);
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_PlayerHitTest);

} // namespace
