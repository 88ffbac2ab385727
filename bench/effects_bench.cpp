// One particle update step of 2,000 particles: debris of a firefight over rough ground,
// some flying, some bouncing, some lying still.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/clock.h"
#include "game/particle.h"
#include "world/map.h"
#include "world/mapgen.h"

namespace {

constexpr int PARTICLES = 2000;

void BM_ParticleUpdate(benchmark::State& state) {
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
BENCHMARK(BM_ParticleUpdate)->Unit(benchmark::kMicrosecond);

} // namespace
