// Damaged KV6 data: random bytes behind the magic, and the game's own models cut short,
// with flipped bytes and with forged counts. Nothing may crash or read past the data (run
// under AddressSanitizer and UndefinedBehaviorSanitizer); whatever loads must also mesh.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/log.h"
#include "render/model.h"

namespace {

// Parses an exact-size heap copy and, when it loads, builds both kinds of mesh from it.
bool load_and_mesh(const std::vector<uint8_t>& bytes) {
    uint8_t* data = new uint8_t[bytes.size() ? bytes.size() : 1];
    if (!bytes.empty())
        memcpy(data, bytes.data(), bytes.size());
    Kv6Model m = {};
    bool ok = kv6_parse(&m, data, bytes.size(), 0.1f);
    delete[] data;
    if (!ok) {
        EXPECT_EQ(m.voxels, nullptr);
        EXPECT_EQ(m.voxel_count, 0);
        return false;
    }
    for (int i = 0; i < m.voxel_count; i++) {
        EXPECT_LT(m.voxels[i].x, m.xsiz);
        EXPECT_LT(m.voxels[i].y, m.ysiz);
        EXPECT_LT(m.voxels[i].z, m.zsiz);
    }
    for (bool greedy : {false, true}) {
        Tesselator mesh, team;
        kv6_build_faces(&m, greedy, &mesh, &team);
        tesselator_free(&mesh);
        tesselator_free(&team);
    }
    Kv6Points points, team;
    kv6_build_points(&m, &points, &team);
    EXPECT_EQ(points.count + team.count, (uint32_t)m.voxel_count);
    kv6_check_size(&m, 1.2f);
    kv6_free(&m);
    return true;
}

std::vector<uint8_t> read(const std::string& path) {
    size_t size = 0;
    char* data = file_load(path.c_str(), &size);
    std::vector<uint8_t> out(data, data + size);
    free(data);
    return out;
}

void put_u32(std::vector<uint8_t>& b, size_t offset, uint32_t v) {
    for (int i = 0; i < 4 && offset + i < b.size(); i++)
        b[offset + i] = (uint8_t)(v >> (8 * i));
}

} // namespace

TEST(ModelFuzzTest, DamagedModelsNeverReadPastTheirData) {
    FILE* sink = fopen("/dev/null", "w");
    log_set_console(sink);
    std::mt19937 rng(6);
    int loaded = 0, rejected = 0;

    // Random bytes with and without the magic.
    for (int i = 0; i < 3000; i++) {
        std::vector<uint8_t> bytes(rng() % (i < 1500 ? 64 : 2048));
        for (uint8_t& v : bytes)
            v = (uint8_t)rng();
        if (bytes.size() >= 4 && (i & 1))
            memcpy(bytes.data(), "Kvxl", 4);
        (load_and_mesh(bytes) ? loaded : rejected)++;
    }

    for (const Kv6ModelFile& f : kv6_model_files) {
        SCOPED_TRACE(f.path);
        const std::vector<uint8_t> valid = read(std::string(KESTRAVA_GAME_DIR) + "/" + f.path);
        ASSERT_TRUE(load_and_mesh(valid));
        for (int round = 0; round < 400; round++) {
            std::vector<uint8_t> b = valid;
            switch (round % 5) {
            case 0: // cut short
                b.resize(rng() % b.size());
                break;
            case 1: // flipped bytes anywhere
                for (int k = 0; k < 4; k++)
                    b[rng() % b.size()] ^= (uint8_t)(1 + rng() % 255);
                break;
            case 2: // flipped bytes in the header
                b[4 + rng() % 28] ^= (uint8_t)(1 + rng() % 255);
                break;
            case 3: // a forged count or dimension
                put_u32(b, 4 + 4 * (rng() % 8), rng() % 3 == 0 ? (uint32_t)rng() : (uint32_t)(rng() % 300));
                break;
            case 4: // voxel bytes changed: heights, faces, normals and colours
                for (int k = 0; k < 16; k++)
                    b[32 + rng() % (b.size() - 32)] = (uint8_t)rng();
                break;
            }
            (load_and_mesh(b) ? loaded : rejected)++;
        }
    }
    log_set_console(nullptr);
    fclose(sink);
    // Both outcomes occur: changed voxel bytes mostly still load, forged counts do not.
    EXPECT_GT(loaded, 200);
    EXPECT_GT(rejected, 2000);
}
