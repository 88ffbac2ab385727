// KV6 voxel models: parsed, then meshed every way the renderer meshes them (unit faces,
// merged faces, points). Whatever parses must lie inside its box and mesh to its voxels.
#include <cmath>

#include "fuzz_support.h"
#include "render/model.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBlock file(data, size);
    Kv6Model m = {};
    if (!kv6_parse(&m, file.bytes, file.size, 0.1f)) {
        FUZZ_REQUIRE(m.voxels == nullptr && m.voxel_count == 0);
        FUZZ_REQUIRE(m.xsiz == 0 && m.ysiz == 0 && m.zsiz == 0);
        return 0;
    }
    FUZZ_REQUIRE(m.voxel_count >= 0);
    FUZZ_REQUIRE(std::isfinite(m.xpiv) && std::isfinite(m.ypiv) && std::isfinite(m.zpiv));
    for (int i = 0; i < m.voxel_count; i++) {
        const Kv6Voxel& v = m.voxels[i];
        FUZZ_REQUIRE(v.x < m.xsiz && v.y < m.ysiz && v.z < m.zsiz);
    }
    for (Kv6FaceMerge merge : {KV6_FACES_UNIT, KV6_FACES_SAME_LOOK, KV6_FACES_GREEDY}) {
        Tesselator mesh, team;
        kv6_build_faces(&m, merge, &mesh, &team);
        // Merging never adds quads: at most one per visible face.
        FUZZ_REQUIRE((int64_t)mesh.quad_count + team.quad_count <= 6 * (int64_t)m.voxel_count);
        Kv6IndexedFaces indexed;
        kv6_index_faces(&mesh, &indexed);
        FUZZ_REQUIRE(indexed.indices.size() == 6 * (size_t)mesh.quad_count);
        for (uint32_t index : indexed.indices)
            FUZZ_REQUIRE(index < indexed.positions.size() / 3);
        tesselator_free(&mesh);
        tesselator_free(&team);
    }
    Kv6Points points, team;
    kv6_build_points(&m, &points, &team);
    FUZZ_REQUIRE(points.count + team.count == (uint32_t)m.voxel_count);
    for (float p : points.positions)
        FUZZ_REQUIRE(std::isfinite(p));
    kv6_check_size(&m, 1.2f);
    kv6_free(&m);
    return 0;
}
