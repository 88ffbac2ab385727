// One particle update step of 2,000 particles (and of as many as the list holds): debris of a
// firefight over rough ground, some flying, some bouncing, some lying still. The step in
// which as many grenades as the list holds all explode at once. And the 4,000 particles a
// collapsing structure bursts into, drawn into a hidden 800 x 600 window and finished with
// glFinish, as one square each (the world pass) and, for comparison, as the six-face cubes
// they were drawn as before (run it under the virtual X server for Mesa's software OpenGL:
// xvfb-run -a ./bench/effects_bench). CPU time is the main thread's.
#include <benchmark/benchmark.h>

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/clock.h"
#include "core/matrix.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "world/map.h"
#include "world/mapgen.h"
#include "world/tesselator.h"

#include "bench_window.h"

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

// A 20 x 10 x 10 structure's two particles a block, 8 to 18 blocks ahead of and below an
// eye looking a little down, as they are just after the burst.
void BM_ParticleBurstDraw(benchmark::State& state) {
    static GLFWwindow* window = bench_window(800, 600, "effects_bench", true);
    if (!window) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    const bool cubes = state.range(0) == 0;
    glViewport(0, 0, 800, 600);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    matrix_perspective(1.2f, 4.0f / 3, 0.1f, 192);
    matrix_upload_projection();
    vec3 eye = {0, 10, 0}, centre = {0, 9.3f, 1}, up = {0, 1, 0};
    matrix_lookat(eye, centre, up);
    matrix_identity(matrix_model);
    matrix_upload();
    const float right_axis[3] = {matrix_view[0][0], matrix_view[1][0], matrix_view[2][0]};
    const float up_axis[3] = {matrix_view[0][1], matrix_view[1][1], matrix_view[2][1]};
    struct Burst {
        float pos[3];
        float half;
        uint32_t color;
    };
    std::vector<Burst> burst;
    srand(7);
    for (int x = -10; x < 10; x++)
        for (int z = 0; z < 10; z++)
            for (int y = 0; y < 10; y++)
                for (int k = 0; k < 2; k++)
                    burst.push_back({{x + particle_random(), y + particle_random(), 8 + z + particle_random()},
                                     (0.25f + particle_random() * 0.15f) / 2, 0xFF2080C0u + (uint32_t)(y * 5)});
    Tesselator t;
    tesselator_create(&t, VERTEX_FLOAT, 0);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        tesselator_clear(&t);
        for (const Burst& b : burst) {
            tesselator_set_color(&t, b.color);
            if (cubes) {
                for (int face = 0; face < 6; face++)
                    tesselator_cube_face(&t, face, b.pos[0] - b.half, b.pos[1] - b.half, b.pos[2] - b.half,
                                         2 * b.half);
            } else {
                tesselator_cube_billboard(&t, b.pos, b.half, eye, right_axis, up_axis);
            }
        }
        tesselator_draw(&t);
        glFinish();
    }
    tesselator_free(&t);
    state.SetLabel(cubes ? "six-face cubes (before)" : "one square each");
    state.counters["particles"] = (double)burst.size();
}
BENCHMARK(BM_ParticleBurstDraw)->DenseRange(0, 1)->ArgName("squares")->Unit(benchmark::kMillisecond);

} // namespace
