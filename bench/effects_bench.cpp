// One particle update step of 2,000 particles (and of as many as the list holds): debris of a
// firefight over rough ground, some flying, some bouncing, some lying still. And the step in
// which as many grenades as the list holds all explode at once.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/clock.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "world/map.h"
#include "world/mapgen.h"

namespace {

void BM_ParticleUpdate(benchmark::State& state) {
    const int PARTICLES = (int)state.range(0);
    map_free(&map_world);
    mapgen_generate(&map_world, 512, 512, 64, 3);
    particle_init();
    clock_source = [] { return 1.0f; }; // a fixed clock: nothing ages away
    srand(11);
    for (int i = 0; i < PARTICLES; i++) {
        // Around a few spots, from the surface up to a few blocks above it.
        float x = 200 + (i % 8) * 12 + particle_random() * 6;
        float z = 200 + (i / 8 % 8) * 12 + particle_random() * 6;
        int column = 0;
        while (column < 64 && !map_is_solid(&map_world, (int)x, (int)z, column))
            column++;
        const float pos[3] = {x, 64.0f - column + particle_random() * 4, z};
        float v[3];
        particle_random_direction(v);
        for (float& c : v)
            c *= particle_random() * 6;
        particle_add(0x808080, pos, v, 0.1f + particle_random() * 0.3f);
    }
    std::vector<Particle> start(particles.data, particles.data + particles.count);
    for (auto _ : state) {
        state.PauseTiming();
        memcpy(particles.data, start.data(), sizeof(Particle) * start.size());
        particles.count = (uint32_t)start.size();
        state.ResumeTiming();
        particle_update(1.0f / 60);
    }
    state.SetItemsProcessed(state.iterations() * PARTICLES);
    clock_source = nullptr;
}
BENCHMARK(BM_ParticleUpdate)->Arg(2000)->Arg(PARTICLES_MAX)->Unit(benchmark::kMicrosecond);

// 10,000 grenades reported at once, all with their fuse run out: the list keeps the newest
// GRENADES_MAX, and their 64 particles each are bounded by PARTICLES_MAX.
void BM_GrenadeFloodExplodes(benchmark::State& state) {
    map_free(&map_world);
    mapgen_generate(&map_world, 512, 512, 64, 3);
    particle_init();
    grenade_init();
    clock_source = [] { return 10.0f; };
    srand(5);
    for (auto _ : state) {
        state.PauseTiming();
        particles.count = 0;
        grenades.count = 0;
        for (int i = 0; i < 10000; i++) {
            const float pos[3] = {100.5f + (float)(i % 300), 50, 100.5f + (float)(i / 300)}, v[3] = {0, 0, 0};
            grenade_add(-1, pos, v);
        }
        state.ResumeTiming();
        grenade_update();
    }
    state.counters["particles"] = (double)particles.count;
    clock_source = nullptr;
}
BENCHMARK(BM_GrenadeFloodExplodes)->Unit(benchmark::kMillisecond);

} // namespace
