// Loading and meshing the game's voxel models: the start-up load of every model file, and
// the CPU side of building their face meshes (simple and greedy) and point lists.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>

#include "core/log.h"
#include "render/model.h"

namespace {

// The working directory is saved first and restored after the load, so repeated calls start from
// the same place. If the game folder can't be entered, nothing is loaded.
void load_all_from_game_folder() {
    char cwd[4096];
    if (!getcwd(cwd, sizeof(cwd)) || chdir(KESTRAVA_GAME_DIR) != 0)
        return;
    kv6_load_all();
    if (chdir(cwd) != 0)
        return;
}

void BM_LoadEveryModel(benchmark::State& state) {
    for (auto _ : state)
        load_all_from_game_folder();
    // Summed after the timed loop, so the counting adds nothing to the load time.
    int voxels = 0;
    for (const Kv6ModelFile& f : kv6_model_files)
        voxels += f.model->voxel_count;
    state.counters["voxels"] = voxels;
}
BENCHMARK(BM_LoadEveryModel)->Unit(benchmark::kMillisecond);

void BM_MeshEveryModelFaces(benchmark::State& state) {
    load_all_from_game_folder();
    // Argument 0 selects simple meshing and 1 greedy meshing.
    bool greedy = state.range(0) != 0;
    uint32_t quads = 0;
    for (auto _ : state) {
        // Cleared on each pass, so the counter reports the quads of one pass over the models and
        // not a total that grows with the iteration count.
        quads = 0;
        for (const Kv6ModelFile& f : kv6_model_files) {
            // A new pair for each model, freed before the next one, so the time includes releasing
            // the meshes.
            Tesselator mesh, team;
            kv6_build_faces(f.model, greedy, &mesh, &team);
            quads += mesh.quad_count + team.quad_count;
            tesselator_free(&mesh);
            tesselator_free(&team);
        }
    }
    state.counters["quads"] = quads;
}
BENCHMARK(BM_MeshEveryModelFaces)->Arg(0)->Arg(1)->ArgName("greedy")->Unit(benchmark::kMillisecond);

void BM_MeshEveryModelPoints(benchmark::State& state) {
    load_all_from_game_folder();
    for (auto _ : state) {
        for (const Kv6ModelFile& f : kv6_model_files) {
            Kv6Points points, team;
            kv6_build_points(f.model, &points, &team);
            // Keeps the compiler from treating the point list as unused.
            benchmark::DoNotOptimize(points.positions.data());
        }
    }
}
BENCHMARK(BM_MeshEveryModelPoints)->Unit(benchmark::kMillisecond);

// Start-up load followed by the greedy face meshes of every model.
void BM_LoadAndMeshEveryModel(benchmark::State& state) {
    // Here the load sits inside the timed loop, unlike in the two meshing benchmarks, which load
    // once beforehand.
    for (auto _ : state) {
        load_all_from_game_folder();
        for (const Kv6ModelFile& f : kv6_model_files) {
            Tesselator mesh, team;
            kv6_build_faces(f.model, true, &mesh, &team);
            tesselator_free(&mesh);
            tesselator_free(&team);
        }
    }
}
BENCHMARK(BM_LoadAndMeshEveryModel)->Unit(benchmark::kMillisecond);

} // namespace
