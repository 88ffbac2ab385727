// The KV6 loader, the size check and the CPU side of the model meshes (no display): the
// generated models of the game folder, damaged and lying files, greedy face merging.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/log.h"
#include "kv6_fixture.h"
#include "render/model.h"

using kv6_fixture::Kv6Bytes;

namespace {

// Captures what the logger prints while it lives.
class LogCapture {
public:
    LogCapture() : sink(tmpfile()) { log_set_console(sink); }
    ~LogCapture() {
        log_set_console(nullptr);
        fclose(sink);
    }
    std::string text() {
        fflush(sink);
        rewind(sink);
        std::string out;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), sink)) > 0)
            out.append(buffer, n);
        return out;
    }

private:
    FILE* sink;
};

// Parses from an exact-size heap copy, so a read past the end is caught by the sanitizer.
bool parse(Kv6Model* model, const std::vector<uint8_t>& bytes, float scale = 0.1f) {
    uint8_t* data = new uint8_t[bytes.size() ? bytes.size() : 1];
    if (!bytes.empty())
        memcpy(data, bytes.data(), bytes.size());
    bool ok = kv6_parse(model, data, bytes.size(), scale);
    delete[] data;
    return ok;
}

void expect_empty(const Kv6Model& m) {
    EXPECT_EQ(m.voxel_count, 0);
    EXPECT_EQ(m.voxels, nullptr);
    EXPECT_EQ(m.xsiz, 0);
    EXPECT_EQ(m.ysiz, 0);
    EXPECT_EQ(m.zsiz, 0);
}

// The quads of a tesselator built by kv6_build_faces.
struct Quad {
    int16_t c[12];
    uint32_t color;
};
std::vector<Quad> quads(const Tesselator& t) {
    std::vector<Quad> out;
    for (uint32_t i = 0; i < t.quad_count; i++) {
        Quad q;
        memcpy(q.c, static_cast<const int16_t*>(t.vertices) + i * 12, sizeof(q.c));
        memcpy(&q.color, t.colors + i * 16, 4);
        out.push_back(q);
    }
    return out;
}

// Area of a quad lying in a plane of constant Y (top or bottom faces).
int flat_area(const Quad& q) {
    int x0 = q.c[0], x1 = q.c[0], z0 = q.c[2], z1 = q.c[2];
    for (int k = 1; k < 4; k++) {
        x0 = std::min(x0, (int)q.c[k * 3]);
        x1 = std::max(x1, (int)q.c[k * 3]);
        z0 = std::min(z0, (int)q.c[k * 3 + 2]);
        z1 = std::max(z1, (int)q.c[k * 3 + 2]);
    }
    return (x1 - x0) * (z1 - z0);
}

// Quads at height y facing up (the top faces of voxels at height y - 1).
std::vector<Quad> tops(const Tesselator& t, int y) {
    std::vector<Quad> out;
    for (const Quad& q : quads(t)) {
        bool flat = q.c[1] == y && q.c[4] == y && q.c[7] == y && q.c[10] == y;
        // Counter-clockwise from above: the second corner lies at +Z of the first.
        if (flat && q.c[5] > q.c[2])
            out.push_back(q);
    }
    return out;
}

// Every model of the game folder, loaded as the client loads them.
void load_game_models() {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(KESTRAVA_GAME_DIR), 0);
    kv6_load_all();
    ASSERT_EQ(chdir(cwd), 0);
}

} // namespace

TEST(Kv6Load, EveryGeneratedModelLoadsAndFitsItsLimit) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(KESTRAVA_GAME_DIR), 0);
    LogCapture log;
    kv6_load_all();
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(log.text(), "");
    for (const Kv6ModelFile& f : kv6_model_files) {
        SCOPED_TRACE(f.path);
        const Kv6Model& m = *f.model;
        EXPECT_GT(m.voxel_count, 0);
        EXPECT_FLOAT_EQ(m.scale, f.scale);
        EXPECT_EQ(m.colorize, f.colorize);
        int largest = std::max({m.xsiz, m.ysiz, m.zsiz});
        if (f.size_limit > 0) {
            EXPECT_LE(largest * f.scale, f.size_limit);
        }
        // The pivot lies within reach of the model (guards against a misplaced origin).
        EXPECT_GE(m.xpiv, -1);
        EXPECT_LE(m.xpiv, m.xsiz + 1);
        EXPECT_GE(m.zpiv, -1);
        EXPECT_LE(m.zpiv, m.zsiz + 1);
    }
    EXPECT_EQ(model_block.colorize, 1);
    // Team-colour panels where the team must show.
    for (const Kv6Model* m : {&model_playertorso, &model_playertorsoc, &model_playerarms, &model_playerdead,
                              &model_intel, &model_cp}) {
        int team = 0;
        for (int i = 0; i < m->voxel_count; i++)
            team += (m->voxels[i].color & 0xFFFFFF) == 0;
        EXPECT_GT(team, 0);
    }
    // The three guns differ in size.
    EXPECT_NE(model_semi.ysiz, model_smg.ysiz);
    EXPECT_NE(model_smg.ysiz, model_shotgun.ysiz);
}

TEST(Kv6Load, FieldsAreReadAsStored) {
    Kv6Bytes k(2, 3, 4, 1.0f, 1.5f, 3.0f);
    k.column(0, 0, {{0, 0x112233, KV6_FACE_TOP, 7}, {3, 0x445566, KV6_FACE_BOTTOM, 255}});
    k.column(1, 2, {{1, 0x000000, KV6_FACE_POS_X, 0}});
    Kv6Model m = {};
    ASSERT_TRUE(parse(&m, k.bytes(), 0.05f));
    ASSERT_EQ(m.voxel_count, 3);
    EXPECT_EQ(m.xsiz, 2);
    EXPECT_EQ(m.ysiz, 3);
    EXPECT_EQ(m.zsiz, 4);
    EXPECT_FLOAT_EQ(m.xpiv, 1.0f);
    EXPECT_FLOAT_EQ(m.ypiv, 1.5f);
    EXPECT_FLOAT_EQ(m.zpiv, 1.0f); // 4 - 3: measured upwards
    EXPECT_FLOAT_EQ(m.scale, 0.05f);
    // Heights turn upwards; colours pack red high with the normal index on top.
    const Kv6Voxel& a = m.voxels[0];
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(a.y, 0);
    EXPECT_EQ(a.z, 3);
    EXPECT_EQ(a.vis, KV6_FACE_TOP);
    EXPECT_EQ(a.color, 0x07112233u);
    EXPECT_EQ(m.voxels[1].z, 0);
    EXPECT_EQ(m.voxels[1].color, 0xFF445566u);
    EXPECT_EQ(m.voxels[2].x, 1);
    EXPECT_EQ(m.voxels[2].y, 2);
    EXPECT_EQ(m.voxels[2].z, 2);
    kv6_free(&m);
}

TEST(Kv6Load, WrongMagicIsLoggedAndLeavesAnEmptyModel) {
    Kv6Bytes k(1, 1, 1, 0, 0, 0);
    k.column(0, 0, {{0, 0x808080, KV6_FACE_TOP, 0}});
    std::vector<uint8_t> bytes = k.bytes();
    memcpy(bytes.data(), "Kvxm", 4);
    Kv6Model m = {};
    LogCapture log;
    EXPECT_FALSE(parse(&m, bytes));
    expect_empty(m);
    std::string text = log.text();
    EXPECT_NE(text.find("ERROR model.cpp:"), std::string::npos) << text;
    EXPECT_NE(text.find("Data not in kv6 format"), std::string::npos) << text;
}

TEST(Kv6Load, SizeCheckRejectsAHeadOfThirteenVoxels) {
    struct Case {
        int xs, ys, zs;
        bool fits;
    };
    // 12 × 0.1 is exactly the head's limit of 1.2; 13 × 0.1 exceeds it on any axis.
    const Case cases[] = {{6, 6, 6, true}, {12, 12, 12, true}, {13, 6, 6, false}, {6, 13, 6, false},
                          {6, 6, 13, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.xs) + " x " + std::to_string(c.ys) + " x " + std::to_string(c.zs));
        Kv6Bytes k(c.xs, c.ys, c.zs, 2.5f, 2.5f, 5.5f);
        k.column(0, 0, {{0, 0x808080, KV6_FACE_TOP, 0}});
        Kv6Model m = {};
        ASSERT_TRUE(parse(&m, k.bytes(), 0.1f));
        LogCapture log;
        EXPECT_EQ(kv6_check_size(&m, 1.2f), c.fits);
        EXPECT_EQ(m.voxel_count, c.fits ? 1 : 0);
        EXPECT_EQ(log.text().find("Model dimensions too large") != std::string::npos, !c.fits);
        // Sizes and pivots stay for the code that reads them.
        EXPECT_EQ(m.xsiz, c.xs);
        EXPECT_FLOAT_EQ(m.xpiv, 2.5f);
        kv6_free(&m);
    }
}

TEST(Kv6Load, DamagedAndLyingFilesLeaveNoModel) {
    Kv6Bytes good(3, 2, 5, 1, 1, 2);
    good.column(0, 0, {{0, 0x102030, 0x3F, 1}, {4, 0x102030, 0x3F, 2}});
    good.column(2, 1, {{1, 0x405060, 0x3F, 3}});
    const std::vector<uint8_t> valid = good.bytes();
    const size_t voxels = 32, columns = 32 + 3 * 8 + 3 * 4;

    auto with_u32 = [&](size_t offset, uint32_t v) {
        std::vector<uint8_t> b = valid;
        for (int i = 0; i < 4; i++)
            b.at(offset + i) = (uint8_t)(v >> (8 * i));
        return b;
    };
    auto with_u16 = [&](size_t offset, uint16_t v) {
        std::vector<uint8_t> b = valid;
        b.at(offset) = (uint8_t)v;
        b.at(offset + 1) = (uint8_t)(v >> 8);
        return b;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"more voxels than the file holds", with_u32(28, 4)},
        {"a voxel count near 2^32", with_u32(28, 0xFFFFFFFFu)},
        {"a column table larger than the file", with_u32(8, 40000)},
        {"a width past 16 bits", with_u32(4, 0x10003)},
        {"a height past 16 bits", with_u32(12, 0x10005)},
        {"columns adding up to more voxels", with_u16(columns, 3)},
        {"columns adding up to fewer voxels", with_u16(columns, 1)},
        {"a voxel below the model's height", with_u16(voxels + 4, 5)},
        {"a pivot that is not a number", with_u32(16, 0x7FC00000u)},
        {"an infinite pivot", with_u32(20, 0x7F800000u)},
        {"a pivot of minus infinity", with_u32(24, 0xFF800000u)},
        {"four bytes", std::vector<uint8_t>(valid.begin(), valid.begin() + 4)},
        {"nothing", {}},
    };
    // Every cut of the valid file short of its end.
    for (size_t n = 5; n < valid.size(); n++)
        cases.push_back({"cut", std::vector<uint8_t>(valid.begin(), valid.begin() + n)});

    LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.bytes.size()) + " bytes");
        // A model that held voxels before: nothing half-built or stale may remain.
        Kv6Model m = {};
        ASSERT_TRUE(parse(&m, valid));
        EXPECT_FALSE(parse(&m, c.bytes, 0.1f));
        expect_empty(m);
        EXPECT_FLOAT_EQ(m.scale, 0.1f);
    }
    // Extra bytes after the column table (such as a palette) are allowed.
    std::vector<uint8_t> longer = valid;
    longer.insert(longer.end(), 768, 0x55);
    Kv6Model m = {};
    EXPECT_TRUE(parse(&m, longer));
    EXPECT_EQ(m.voxel_count, 3);
    kv6_free(&m);
}

TEST(Kv6Normals, GoldenAngleTable) {
    for (int i = 0; i < 256; i++) {
        const float* n = kv6_normals[i];
        EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-4f) << i;
        for (int a = 0; a < 3; a++)
            EXPECT_NEAR(n[a] * 100000, std::round(n[a] * 100000), 0.02f) << i; // five decimals
    }
    const double z0 = 1.0 / 255 - 1;
    EXPECT_NEAR(kv6_normals[0][2], z0, 1e-5);
    EXPECT_NEAR(kv6_normals[0][0], std::sqrt(1 - z0 * z0), 1e-5); // angle 0
    EXPECT_FLOAT_EQ(kv6_normals[0][1], 0.0f);
    // Entry 1 turns by the golden angle.
    const double z1 = 3.0 / 255 - 1, g = M_PI * (3 - std::sqrt(5.0));
    EXPECT_NEAR(kv6_normals[1][0], std::sqrt(1 - z1 * z1) * std::cos(g), 1e-5);
    EXPECT_NEAR(kv6_normals[1][1], std::sqrt(1 - z1 * z1) * std::sin(g), 1e-5);
    EXPECT_FLOAT_EQ(kv6_normals[255][2], 1.0f);
    // Render space (x, -z, y) × 128: the last entry points straight down.
    int8_t b[3];
    kv6_normal_bytes(0xFF000000u, b);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], -128);
    EXPECT_EQ(b[2], 0);
    kv6_normal_bytes(0x00FFFFFFu, b); // entry 0: nearly straight up in render space
    EXPECT_EQ(b[0], 11);
    EXPECT_EQ(b[1], 127);
    EXPECT_EQ(b[2], 0);
}

TEST(Kv6Faces, EachFaceGetsItsShadeAndTeamVoxelsTheirOwnMesh) {
    Kv6Bytes k(2, 1, 1, 0, 0, 1);
    k.column(0, 0, {{0, 0xC86432, 0x3F, 0}}); // red 200, green 100, blue 50
    k.column(1, 0, {{0, 0x000000, KV6_FACE_TOP, 0}});
    Kv6Model m = {};
    ASSERT_TRUE(parse(&m, k.bytes()));
    Tesselator mesh, team;
    kv6_build_faces(&m, false, &mesh, &team);
    ASSERT_EQ(mesh.quad_count, 6u);
    ASSERT_EQ(team.quad_count, 1u);
    // Order top, bottom, -y, +y, -x, +x with factors 1, 0.6, 0.95, 0.9, 0.85, 0.8; alpha 0.
    const float factors[6] = {1, 0.6f, 0.95f, 0.9f, 0.85f, 0.8f};
    for (int f = 0; f < 6; f++) {
        const uint8_t* c = mesh.colors + f * 16;
        EXPECT_EQ(c[0], (uint8_t)(200 * factors[f])) << f;
        EXPECT_EQ(c[1], (uint8_t)(100 * factors[f])) << f;
        EXPECT_EQ(c[2], (uint8_t)(50 * factors[f])) << f;
        EXPECT_EQ(c[3], 0) << f;
    }
    // The team voxel is white, to be multiplied by the team colour when drawn.
    EXPECT_EQ(team.colors[0], 255);
    EXPECT_EQ(team.colors[1], 255);
    EXPECT_EQ(team.colors[2], 255);
    tesselator_free(&mesh);
    tesselator_free(&team);

    // A colourised model draws its ordinary voxels white too.
    m.colorize = 1;
    kv6_build_faces(&m, false, &mesh, &team);
    EXPECT_EQ(mesh.colors[0], 255);
    EXPECT_EQ(mesh.colors[2], 255);
    tesselator_free(&mesh);
    tesselator_free(&team);
    kv6_free(&m);
}

TEST(Kv6Faces, GreedyMergingJoinsEqualFacesOnly) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> cells; // (x, y) of a one-voxel-high layer
        uint32_t second_color;                  // colour of cells at x >= 2 (0: same)
        int top_quads;
    };
    const Case cases[] = {
        {"a 4 x 3 plate", {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}, {3, 0}, {3, 1}, {3, 2}},
         0, 1},
        {"two colours side by side", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, 0x00FF00, 2},
        // Row x = 1 is shorter than the first run: it is undone and merged on its own.
        {"an L shape", {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}}, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Kv6Bytes k(4, 3, 1, 0, 0, 1);
        for (auto [x, y] : c.cells) {
            uint32_t color = c.second_color && x >= 2 ? c.second_color : 0xFF0000;
            k.column(x, y, {{0, color, KV6_FACE_TOP | KV6_FACE_BOTTOM, 0}});
        }
        Kv6Model m = {};
        ASSERT_TRUE(parse(&m, k.bytes()));
        Tesselator mesh, team;
        kv6_build_faces(&m, true, &mesh, &team);
        std::vector<Quad> top = tops(mesh, 1);
        EXPECT_EQ((int)top.size(), c.top_quads);
        int area = 0;
        for (const Quad& q : top) {
            area += flat_area(q);
            // No quad mixes colours: each is one of the two.
            EXPECT_TRUE(q.color == 0x0000FFu || q.color == 0x00FF00u) << std::hex << q.color;
        }
        EXPECT_EQ(area, (int)c.cells.size()); // every top face covered exactly once
        tesselator_free(&mesh);
        tesselator_free(&team);

        kv6_build_faces(&m, false, &mesh, &team);
        EXPECT_EQ(tops(mesh, 1).size(), c.cells.size());
        tesselator_free(&mesh);
        tesselator_free(&team);
        kv6_free(&m);
    }
}

TEST(Kv6Faces, MergeGrowsSideFacesDownwardsThenAlongX) {
    // A wall 3 wide and 2 high facing -y: one rectangle from the top-left voxel.
    Kv6Bytes k(3, 1, 2, 0, 0, 2);
    for (int x = 0; x < 3; x++)
        k.column(x, 0, {{0, 0x808080, KV6_FACE_NEG_Y, 0}, {1, 0x808080, KV6_FACE_NEG_Y, 0}});
    Kv6Model m = {};
    ASSERT_TRUE(parse(&m, k.bytes()));
    std::vector<uint8_t> used((size_t)m.voxel_count, 0);
    Kv6Rect r;
    ASSERT_TRUE(kv6_merge_face(&m, used.data(), 0, KV6_FACE_NEG_Y, &r));
    EXPECT_EQ(r.x0, 0);
    EXPECT_EQ(r.x1, 3);
    EXPECT_EQ(r.z0, 0);
    EXPECT_EQ(r.z1, 2);
    for (uint8_t u : used)
        EXPECT_EQ(u, KV6_FACE_NEG_Y);
    // A face already taken emits nothing.
    EXPECT_FALSE(kv6_merge_face(&m, used.data(), 3, KV6_FACE_NEG_Y, &r));
    kv6_free(&m);
}

TEST(Kv6Points, OneScaledVertexPerVoxelAroundThePivot) {
    Kv6Bytes k(2, 2, 2, 1, 1, 1);
    k.column(0, 0, {{0, 0x0A141E, 0x3F, 255}});
    k.column(1, 1, {{1, 0x000000, 0x3F, 255}});
    Kv6Model m = {};
    ASSERT_TRUE(parse(&m, k.bytes(), 0.5f));
    Kv6Points points, team;
    kv6_build_points(&m, &points, &team);
    ASSERT_EQ(points.count, 1u);
    ASSERT_EQ(team.count, 1u);
    // Voxel (0, 0, z 1): 0.5 × (0 - 1 + 0.5, 1 - 1 + 0.5, 0 - 1 + 0.5).
    EXPECT_FLOAT_EQ(points.positions[0], -0.25f);
    EXPECT_FLOAT_EQ(points.positions[1], 0.25f);
    EXPECT_FLOAT_EQ(points.positions[2], -0.25f);
    EXPECT_EQ(points.colors[0], 10);
    EXPECT_EQ(points.colors[1], 20);
    EXPECT_EQ(points.colors[2], 30);
    EXPECT_EQ(points.colors[3], 255);
    EXPECT_EQ(points.normals[1], -128);
    EXPECT_FLOAT_EQ(team.positions[0], 0.25f);
    EXPECT_FLOAT_EQ(team.positions[1], -0.25f);
    kv6_free(&m);
}

namespace {

// What a mesh shows, one entry per unit face: direction and cell -> colour and normal.
struct UnitFace {
    int direction, plane, a, b;
    bool operator<(const UnitFace& o) const {
        return std::tie(direction, plane, a, b) < std::tie(o.direction, o.plane, o.a, o.b);
    }
    bool operator==(const UnitFace& o) const { return !(*this < o) && !(o < *this); }
};
struct Look {
    uint32_t color;
    int8_t normal[3];
    bool operator==(const Look& o) const { return color == o.color && memcmp(normal, o.normal, 3) == 0; }
};

// Every quad split into the unit faces it covers; a face covered twice is an error.
std::map<UnitFace, Look> unit_faces(const Tesselator& t) {
    std::map<UnitFace, Look> out;
    const int16_t* v = static_cast<const int16_t*>(t.vertices);
    for (uint32_t q = 0; q < t.quad_count; q++) {
        const int16_t* c = v + q * 12;
        const int e1[3] = {c[3] - c[0], c[4] - c[1], c[5] - c[2]};
        const int e2[3] = {c[6] - c[3], c[7] - c[4], c[8] - c[5]};
        const int n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        int axis = 0;
        for (int a = 1; a < 3; a++)
            if (std::abs(n[a]) > std::abs(n[axis]))
                axis = a;
        const int u = (axis + 1) % 3, w = (axis + 2) % 3;
        int lo[3] = {c[0], c[1], c[2]}, hi[3] = {c[0], c[1], c[2]};
        for (int k = 1; k < 4; k++)
            for (int a = 0; a < 3; a++) {
                lo[a] = std::min(lo[a], (int)c[k * 3 + a]);
                hi[a] = std::max(hi[a], (int)c[k * 3 + a]);
            }
        Look look;
        memcpy(&look.color, t.colors + q * 16, 4);
        memcpy(look.normal, t.normals + q * 12, 3);
        for (int i = lo[u]; i < hi[u]; i++)
            for (int j = lo[w]; j < hi[w]; j++) {
                const UnitFace f = {2 * axis + (n[axis] > 0), c[axis], i, j};
                EXPECT_TRUE(out.emplace(f, look).second) << "face covered twice";
            }
    }
    return out;
}

} // namespace

TEST(Kv6Faces, SameLookMergeShowsExactlyWhatUnitFacesShow) {
    // A plate of one colour whose right half has another normal: one rectangle per normal.
    Kv6Bytes k(4, 3, 1, 0, 0, 1);
    for (int x = 0; x < 4; x++)
        for (int y = 0; y < 3; y++)
            k.column(x, y, {{0, 0x808080, KV6_FACE_TOP, (uint8_t)(x < 2 ? 10 : 200)}});
    Kv6Model plate = {};
    ASSERT_TRUE(parse(&plate, k.bytes()));
    Tesselator mesh, team;
    kv6_build_faces(&plate, KV6_FACES_SAME_LOOK, &mesh, &team);
    EXPECT_EQ(tops(mesh, 1).size(), 2u);
    tesselator_free(&mesh);
    tesselator_free(&team);

    ASSERT_NO_FATAL_FAILURE(load_game_models());
    std::vector<const Kv6Model*> models = {&plate};
    for (const Kv6ModelFile& f : kv6_model_files)
        models.push_back(f.model);
    uint32_t unit_quads = 0, merged_quads = 0;
    for (const Kv6Model* m : models) {
        Tesselator unit[2], merged[2];
        kv6_build_faces(m, KV6_FACES_UNIT, &unit[0], &unit[1]);
        kv6_build_faces(m, KV6_FACES_SAME_LOOK, &merged[0], &merged[1]);
        for (int t = 0; t < 2; t++) {
            // Every unit face again, with its own colour and normal, and nothing else.
            EXPECT_TRUE(unit_faces(merged[t]) == unit_faces(unit[t])) << (m == &plate ? "plate" : "a game model");
            unit_quads += unit[t].quad_count;
            merged_quads += merged[t].quad_count;
            tesselator_free(&unit[t]);
            tesselator_free(&merged[t]);
        }
    }
    EXPECT_LT(merged_quads, unit_quads * 3 / 4);
    kv6_free(&plate);
}

TEST(Kv6Faces, SharedCornersKeepEveryQuadsPlaceWindingAndLook) {
    ASSERT_NO_FATAL_FAILURE(load_game_models());
    size_t quads_seen = 0, corners = 0;
    for (const Kv6ModelFile& f : kv6_model_files) {
        SCOPED_TRACE(f.path);
        for (Kv6FaceMerge merge : {KV6_FACES_UNIT, KV6_FACES_SAME_LOOK, KV6_FACES_GREEDY}) {
            Tesselator t[2];
            kv6_build_faces(f.model, merge, &t[0], &t[1]);
            for (Tesselator& quads : t) {
                Kv6IndexedFaces faces;
                kv6_index_faces(&quads, &faces);
                ASSERT_EQ(faces.indices.size(), (size_t)quads.quad_count * 6);
                const size_t n = faces.positions.size() / 3;
                ASSERT_EQ(faces.colors.size(), n * 4);
                ASSERT_EQ(faces.normals.size(), n * 3);
                const int16_t* c = static_cast<const int16_t*>(quads.vertices);
                for (uint32_t q = 0; q < quads.quad_count; q++) {
                    const uint32_t* tri = &faces.indices[(size_t)q * 6];
                    // Triangles (0, 1, 3) and (1, 2, 3) of the quad's corners, in its winding.
                    const int corner_of[6] = {0, 1, 3, 1, 2, 3};
                    for (int k = 0; k < 6; k++) {
                        ASSERT_LT(tri[k], n);
                        EXPECT_EQ(memcmp(&faces.positions[(size_t)tri[k] * 3], c + q * 12 + corner_of[k] * 3,
                                         3 * sizeof(int16_t)),
                                  0);
                    }
                    // The corner flat shading shows carries the quad's colour and normal.
                    EXPECT_EQ(tri[2], tri[5]);
                    EXPECT_EQ(memcmp(&faces.colors[(size_t)tri[2] * 4], quads.colors + q * 16 + 12, 4), 0);
                    EXPECT_EQ(memcmp(&faces.normals[(size_t)tri[2] * 3], quads.normals + q * 12 + 9, 3), 0);
                }
                quads_seen += quads.quad_count;
                corners += n;
                tesselator_free(&quads);
            }
        }
    }
    // Neighbouring faces share their corners.
    EXPECT_LT(corners, quads_seen * 2);
}

// A joined mesh holds every face of both meshes in its direction's range, each corner with
// its own kind's texture coordinate, so one draw of the facing ranges shows what the two
// meshes showed, in the team's colour where they used it.
TEST(Kv6Faces, JoinedMeshKeepsEveryFaceInItsDirectionWithItsKindsTexel) {
    ASSERT_NO_FATAL_FAILURE(load_game_models());
    size_t team_faces = 0;
    for (const Kv6ModelFile& f : kv6_model_files) {
        SCOPED_TRACE(f.path);
        Tesselator t[2];
        kv6_build_faces(f.model, KV6_FACES_SAME_LOOK, &t[0], &t[1]);
        ChunkFaceGroups groups[2];
        Kv6IndexedFaces faces[2];
        for (int k = 0; k < 2; k++) {
            chunk_group_faces(&t[k], &groups[k]);
            kv6_index_faces(&t[k], &faces[k]);
            tesselator_free(&t[k]);
        }
        Kv6JoinedFaces joined;
        kv6_join_faces(faces[0], groups[0], faces[1], groups[1], &joined);
        const size_t n = joined.faces.positions.size() / 3;
        ASSERT_EQ(n, faces[0].positions.size() / 3 + faces[1].positions.size() / 3);
        ASSERT_EQ(joined.texcoords.size(), n);
        ASSERT_EQ(joined.faces.indices.size(), faces[0].indices.size() + faces[1].indices.size());
        uint32_t next = 0;
        for (ChunkFaceDirection d : CHUNK_FACE_ORDER) {
            const ChunkFaceGroups& g = joined.groups;
            EXPECT_EQ(g.count[d], groups[0].count[d] + groups[1].count[d]);
            EXPECT_EQ(g.plane_min[d], std::min(groups[0].plane_min[d], groups[1].plane_min[d]));
            EXPECT_EQ(g.plane_max[d], std::max(groups[0].plane_max[d], groups[1].plane_max[d]));
            // The groups lie one after another, as chunk_group_ranges joins them.
            EXPECT_EQ(g.first[d], next);
            next += g.count[d];
            // Ordinary faces first, then the team's, each triangle corner where it was.
            uint32_t q = g.first[d];
            for (int kind = 0; kind < 2; kind++) {
                for (uint32_t s = groups[kind].first[d]; s < groups[kind].first[d] + groups[kind].count[d]; s++, q++) {
                    for (int k = 0; k < 6; k++) {
                        const uint32_t from = faces[kind].indices[(size_t)s * 6 + k];
                        const uint32_t to = joined.faces.indices[(size_t)q * 6 + k];
                        ASSERT_LT(to, n);
                        EXPECT_EQ(joined.texcoords[to], kind);
                        EXPECT_EQ(memcmp(&joined.faces.positions[(size_t)to * 3], &faces[kind].positions[(size_t)from * 3],
                                         3 * sizeof(int16_t)),
                                  0);
                        EXPECT_EQ(memcmp(&joined.faces.colors[(size_t)to * 4], &faces[kind].colors[(size_t)from * 4], 4), 0);
                        EXPECT_EQ(memcmp(&joined.faces.normals[(size_t)to * 3], &faces[kind].normals[(size_t)from * 3], 3), 0);
                    }
                    team_faces += kind;
                }
            }
        }
    }
    // The player models have team-colour faces.
    EXPECT_GT(team_faces, 0u);
}
