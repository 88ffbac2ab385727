#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <shared_mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "world/chunk.h"
#include "core/config.h"
#include "world/map.h"
#include "world/mapgen.h"

namespace {

// Face directions in map space, in the order the mesher tests them.
enum Dir { NEG_Y, POS_Y, NEG_X, POS_X, TOP, BOTTOM };

struct DirInfo {
    int dx, dy, dz;   // neighbour offset in map space (z grows downwards)
    int normal[3];    // outward normal in render space (X = x, Y = height, Z = y)
    CubeFace face;
    float shade;
};

const DirInfo dirs[6] = {
    {0, -1, 0, {0, 0, -1}, FACE_NEG_Z, 0.875f},
    {0, 1, 0, {0, 0, 1}, FACE_POS_Z, 0.625f},
    {-1, 0, 0, {-1, 0, 0}, FACE_NEG_X, 0.75f},
    {1, 0, 0, {1, 0, 0}, FACE_POS_X, 0.75f},
    {0, 0, -1, {0, 1, 0}, FACE_POS_Y, 1.0f},
    {0, 0, 1, {0, -1, 0}, FACE_NEG_Y, 0.5f},
};

struct Quad {
    Dir dir;
    int lo[3], hi[3];      // render-space box of the quad (one axis flat)
    int16_t corners[12];
    uint32_t colors[4];
};

// One visible unit face: map cell and direction.
using UnitFace = std::tuple<int, int, int, int>;

struct Mesh {
    std::vector<Quad> quads;
    int top_height;
};

uint32_t pack(uint32_t rgb, float f) {
    uint32_t r = (uint32_t)(((rgb >> 16) & 0xFF) * f), g = (uint32_t)(((rgb >> 8) & 0xFF) * f),
             b = (uint32_t)((rgb & 0xFF) * f);
    return r | g << 8 | b << 16 | 0xFF000000u;
}

// The tesselator's corner order of a face of the render box lo..hi.
void expected_corners(CubeFace face, const int lo[3], const int hi[3], int16_t out[12]) {
    const int x = lo[0], y = lo[1], z = lo[2], X = hi[0], Y = hi[1], Z = hi[2];
    const int c[6][4][3] = {
        {{x, y, z}, {x, y, Z}, {x, Y, Z}, {x, Y, z}},
        {{X, y, z}, {X, Y, z}, {X, Y, Z}, {X, y, Z}},
        {{x, y, z}, {X, y, z}, {X, y, Z}, {x, y, Z}},
        {{x, Y, z}, {x, Y, Z}, {X, Y, Z}, {X, Y, z}},
        {{x, y, z}, {x, Y, z}, {X, Y, z}, {X, y, z}},
        {{x, y, Z}, {X, y, Z}, {X, Y, Z}, {x, Y, Z}},
    };
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 3; k++)
            out[i * 3 + k] = (int16_t)c[face][i][k];
}

// Reads the quads back, finding each one's direction from its winding (counter-clockwise
// seen from outside) and checking its corners follow the face table's order.
std::vector<Quad> decode(const Tesselator& t) {
    std::vector<Quad> out;
    const int16_t* v = static_cast<const int16_t*>(t.vertices);
    for (uint32_t q = 0; q < t.quad_count; q++) {
        Quad quad = {};
        memcpy(quad.corners, v + q * 12, sizeof(quad.corners));
        memcpy(quad.colors, t.colors + q * 16, sizeof(quad.colors));
        const int16_t* c = quad.corners;
        for (int k = 0; k < 3; k++) {
            quad.lo[k] = std::min({c[k], c[3 + k], c[6 + k], c[9 + k]});
            quad.hi[k] = std::max({c[k], c[3 + k], c[6 + k], c[9 + k]});
        }
        int a[3], b[3], n[3];
        for (int k = 0; k < 3; k++) {
            a[k] = c[3 + k] - c[k];
            b[k] = c[6 + k] - c[3 + k];
        }
        n[0] = a[1] * b[2] - a[2] * b[1];
        n[1] = a[2] * b[0] - a[0] * b[2];
        n[2] = a[0] * b[1] - a[1] * b[0];
        int found = -1;
        for (int d = 0; d < 6; d++) {
            bool same = true;
            for (int k = 0; k < 3; k++)
                same = same && (n[k] > 0) - (n[k] < 0) == dirs[d].normal[k];
            if (same)
                found = d;
        }
        EXPECT_GE(found, 0) << "quad " << q << " is not axis-aligned";
        if (found < 0)
            continue;
        quad.dir = (Dir)found;
        int16_t want[12];
        expected_corners(dirs[found].face, quad.lo, quad.hi, want);
        EXPECT_EQ(0, memcmp(want, quad.corners, sizeof(want))) << "corner order of quad " << q;
        out.push_back(quad);
    }
    return out;
}

// The unit faces a quad covers, as map cells.
std::vector<UnitFace> rasterise(const Quad& q, int depth) {
    std::vector<UnitFace> out;
    auto add = [&](int x, int h, int y) { out.emplace_back(x, y, depth - 1 - h, (int)q.dir); };
    switch (q.dir) {
    case NEG_X:
    case POS_X: {
        int x = q.dir == NEG_X ? q.lo[0] : q.lo[0] - 1;
        for (int h = q.lo[1]; h < q.hi[1]; h++)
            for (int y = q.lo[2]; y < q.hi[2]; y++)
                add(x, h, y);
        break;
    }
    case NEG_Y:
    case POS_Y: {
        int y = q.dir == NEG_Y ? q.lo[2] : q.lo[2] - 1;
        for (int h = q.lo[1]; h < q.hi[1]; h++)
            for (int x = q.lo[0]; x < q.hi[0]; x++)
                add(x, h, y);
        break;
    }
    case TOP:
    case BOTTOM: {
        int h = q.dir == TOP ? q.lo[1] - 1 : q.lo[1];
        for (int x = q.lo[0]; x < q.hi[0]; x++)
            for (int y = q.lo[2]; y < q.hi[2]; y++)
                add(x, h, y);
        break;
    }
    }
    return out;
}

// Every visible face of the chunk's solid cells, straight from the map.
std::set<UnitFace> visible_faces(const VoxelMap* map, int cx, int cy) {
    std::set<UnitFace> out;
    for (int y = cy * 16; y < cy * 16 + 16; y++)
        for (int x = cx * 16; x < cx * 16 + 16; x++)
            for (int z = 0; z < (int)map->depth; z++) {
                if (!map_is_solid(map, x, y, z))
                    continue;
                for (int d = 0; d < 6; d++)
                    if (!map_is_solid(map, x + dirs[d].dx, y + dirs[d].dy, z + dirs[d].dz))
                        out.emplace(x, y, z, d);
            }
    return out;
}

enum Mode { SIMPLE, SIMPLE_AO, GREEDY };

Mesh mesh_chunk(const VoxelMap* map, int cx, int cy, Mode mode) {
    MapSnapshot copy;
    map_snapshot(map, &copy, cx * 16, cy * 16);
    Tesselator t;
    tesselator_create(&t, VERTEX_INT16, 0);
    Mesh mesh;
    mesh.top_height = mode == GREEDY ? chunk_mesh_greedy(&copy, cx, cy, &t)
                                     : chunk_mesh_simple(&copy, &t, mode == SIMPLE_AO);
    mesh.quads = decode(t);
    tesselator_free(&t);
    map_snapshot_free(&copy);
    return mesh;
}

// The simple mesh's quads by the unit face each one draws.
std::map<UnitFace, Quad> by_face(const Mesh& mesh, int depth = 64) {
    std::map<UnitFace, Quad> out;
    for (const Quad& q : mesh.quads) {
        std::vector<UnitFace> faces = rasterise(q, depth);
        EXPECT_EQ(faces.size(), 1u) << "simple meshing draws unit quads";
        for (const UnitFace& f : faces)
            EXPECT_TRUE(out.emplace(f, q).second) << "face drawn twice";
    }
    return out;
}

int count_dir(const Mesh& mesh, Dir dir) {
    int n = 0;
    for (const Quad& q : mesh.quads)
        n += q.dir == dir;
    return n;
}

// A map with no solid cell at all: every column one all-air span.
void create_empty_map(VoxelMap* map, uint32_t size = 512) {
    std::vector<uint8_t> vxl;
    for (uint32_t i = 0; i < size * size; i++)
        vxl.insert(vxl.end(), {0x00, 0x40, 0x3F, 0x00});
    ASSERT_EQ(map_create(map, size, size, 64, vxl.data(), (uint32_t)vxl.size()), 1);
}

class ChunkMesh : public ::testing::Test {
protected:
    VoxelMap map = {};
    void TearDown() override { map_free(&map); }
};

} // namespace

TEST_F(ChunkMesh, WrappedNeighboursHideSideFaces) {
    struct Case {
        int x, y, z;          // the cell looked at
        int nx, ny;           // its neighbour across the map's edge, or -1 for none
        Dir dir;
        bool shown;
    };
    const Case cases[] = {
        {0, 5, 62, 511, 5, NEG_X, false},
        {0, 5, 62, -1, -1, NEG_X, true},
        {511, 5, 62, 0, 5, POS_X, false},
        {5, 0, 62, 5, 511, NEG_Y, false},
        {5, 0, 62, -1, -1, NEG_Y, true},
        {5, 511, 62, 5, 0, POS_Y, false},
    };
    for (const Case& c : cases) {
        for (Mode mode : {SIMPLE, SIMPLE_AO, GREEDY}) {
            map_free(&map);
            map_create(&map, 512, 512, 64, nullptr, 0);
            map_set(&map, c.x, c.y, c.z, 0x336699);
            if (c.nx >= 0)
                map_set(&map, c.nx, c.ny, c.z, 0x336699);
            Mesh mesh = mesh_chunk(&map, c.x / 16, c.y / 16, mode);
            std::set<UnitFace> drawn;
            for (const Quad& q : mesh.quads)
                for (const UnitFace& f : rasterise(q, 64))
                    drawn.insert(f);
            EXPECT_EQ(drawn.count({c.x, c.y, c.z, c.dir}), c.shown ? 1u : 0u)
                << "cell " << c.x << "," << c.y << " dir " << c.dir << " mode " << mode;
            // The opposite face, into open air, is always drawn.
            EXPECT_EQ(drawn.count({c.x, c.y, c.z, c.dir ^ 1}), 1u);
        }
    }
}

// A block uncovered across the map's edge gets no colour entry, yet it is seen through the
// wrap: every mode draws it as if it had one of the default colour, as map_get_color
// reports it, and the map and its VXL stay as they were.
TEST_F(ChunkMesh, BlockUncoveredAcrossTheEdgeShowsTheDefaultColour) {
    auto build = [](VoxelMap* m) {
        map_create(m, 16, 16, 64, nullptr, 0);
        for (int z = 60; z <= 62; z++)
            for (int y = 0; y < 16; y++)
                for (int x = 0; x < 16; x++)
                    map_set(m, x, y, z, 0x3366CC);
        map_remove(m, 0, 5, 61); // uncovers (15, 5, 61) through the wrap
    };
    auto vxl = [](const VoxelMap* m) {
        MapStream stream;
        map_stream_create(&stream, m, 1024);
        std::vector<uint8_t> out, block(1024);
        for (uint32_t n; (n = map_stream_read(&stream, block.data())) > 0;)
            out.insert(out.end(), block.begin(), block.begin() + n);
        map_stream_free(&stream);
        return out;
    };
    auto has_entry = [](const VoxelMap* m, int x, int y, int z) {
        const ColorList& list = m->color_lists[0];
        for (uint32_t i = 0; i < list.count; i++)
            if (list.entries[i].key == map_key(x, y, z))
                return true;
        return false;
    };
    build(&map);
    ASSERT_FALSE(has_entry(&map, 15, 5, 61));
    ASSERT_EQ(map_get_color(&map, 15, 5, 61), MAP_DEFAULT_COLOR);
    const std::vector<uint8_t> saved = vxl(&map);
    VoxelMap entry = {};
    build(&entry);
    map_set(&entry, 15, 5, 61, MAP_DEFAULT_COLOR); // exposed: stores the entry
    ASSERT_TRUE(has_entry(&entry, 15, 5, 61));

    for (Mode mode : {SIMPLE, SIMPLE_AO, GREEDY}) {
        Mesh got = mesh_chunk(&map, 0, 0, mode), want = mesh_chunk(&entry, 0, 0, mode);
        std::set<UnitFace> drawn;
        for (const Quad& q : got.quads)
            for (const UnitFace& f : rasterise(q, 64))
                drawn.insert(f);
        EXPECT_EQ(drawn.count({15, 5, 61, POS_X}), 1u) << "mode " << mode;
        ASSERT_EQ(got.quads.size(), want.quads.size()) << "mode " << mode;
        for (size_t q = 0; q < got.quads.size(); q++) {
            EXPECT_EQ(0, memcmp(got.quads[q].corners, want.quads[q].corners, sizeof(got.quads[q].corners)))
                << "mode " << mode << " quad " << q;
            EXPECT_EQ(0, memcmp(got.quads[q].colors, want.quads[q].colors, sizeof(got.quads[q].colors)))
                << "mode " << mode << " quad " << q;
        }
    }
    EXPECT_FALSE(has_entry(&map, 15, 5, 61));
    EXPECT_EQ(vxl(&map), saved);
    map_free(&entry);
}

TEST_F(ChunkMesh, BottomLayerNeverShowsItsBottomFace) {
    map_create(&map, 512, 512, 64, nullptr, 0);
    map_set(&map, 40, 40, 30, 0x808080); // floating, so its bottom face is open
    map_remove(&map, 41, 40, 63);         // a hole in the floor under the next cell
    map_set(&map, 41, 40, 62, 0x808080);
    for (Mode mode : {SIMPLE, SIMPLE_AO, GREEDY}) {
        Mesh mesh = mesh_chunk(&map, 2, 2, mode);
        std::set<UnitFace> drawn;
        for (const Quad& q : mesh.quads)
            for (const UnitFace& f : rasterise(q, 64))
                drawn.insert(f);
        EXPECT_EQ(count_dir(mesh, BOTTOM), 2) << "mode " << mode;
        EXPECT_EQ(drawn.count({40, 40, 30, BOTTOM}), 1u);
        EXPECT_EQ(drawn.count({41, 40, 62, BOTTOM}), 1u);
        EXPECT_EQ(mesh.top_height, 64 - 30);
    }
}

TEST_F(ChunkMesh, TopLayerCellShowsItsTopFaceUnshaded) {
    map_create(&map, 512, 512, 64, nullptr, 0);
    const uint32_t rgb = 0xC86433;
    map_set(&map, 20, 20, 0, rgb);
    for (Mode mode : {SIMPLE, SIMPLE_AO}) {
        Mesh mesh = mesh_chunk(&map, 1, 1, mode);
        std::map<UnitFace, Quad> faces = by_face(mesh);
        ASSERT_EQ(faces.count({20, 20, 0, TOP}), 1u);
        const Quad& q = faces.at({20, 20, 0, TOP});
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(q.colors[i], pack(rgb, 1.0f)) << "corner " << i;
        EXPECT_EQ(q.lo[1], 64);
        EXPECT_EQ(mesh.top_height, 64);
    }
    Mesh greedy = mesh_chunk(&map, 1, 1, GREEDY);
    EXPECT_EQ(greedy.top_height, 64);
    EXPECT_EQ(count_dir(greedy, TOP), 2); // the cell and the floor round it
    for (const Quad& q : greedy.quads) {
        if (q.dir == TOP && q.lo[1] == 64) {
            EXPECT_EQ(q.colors[0], pack(rgb, 1.0f));
        }
    }
}

TEST_F(ChunkMesh, SunlightShadeUnderAnOverhang) {
    struct Case {
        int y, z;
        std::vector<int> ks; // solid cells at (x, y - k, z - k)
        int level;
    };
    const Case cases[] = {
        {40, 30, {}, 127},
        {40, 30, {1}, 109},
        {40, 30, {9}, 125},
        {40, 30, {10, 11}, 127},            // beyond the ninth step
        {40, 30, {1, 2}, 93},
        {40, 30, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 37},
        {40, 4, {1, 2, 3, 4}, 67},          // stops at the top layer
        {40, 1, {1}, 109},
        {1, 30, {2, 3}, 97},                // y - 2 wraps to 511
    };
    const uint32_t rgb = 0xFE7F64;
    const int x = 40;
    for (const Case& c : cases) {
        map_free(&map);
        create_empty_map(&map);
        map_set(&map, x, c.y, c.z, rgb);
        for (int k : c.ks)
            map_set(&map, x, c.y - k < 0 ? c.y - k + 512 : c.y - k, c.z - k, 0x202020);
        std::map<UnitFace, Quad> faces = by_face(mesh_chunk(&map, x / 16, c.y / 16, SIMPLE));
        ASSERT_EQ(faces.count({x, c.y, c.z, TOP}), 1u);
        ASSERT_EQ(faces.count({x, c.y, c.z, POS_X}), 1u);
        uint32_t r = 0xFE * c.level / 127, g = 0x7F * c.level / 127, b = 0x64 * c.level / 127;
        uint32_t base = r << 16 | g << 8 | b;
        EXPECT_EQ(faces.at({x, c.y, c.z, TOP}).colors[0], pack(base, 1.0f)) << "level " << c.level;
        EXPECT_EQ(faces.at({x, c.y, c.z, POS_X}).colors[2], pack(base, 0.75f)) << "level " << c.level;
    }
}

TEST_F(ChunkMesh, FaceShadeFactors) {
    create_empty_map(&map);
    const uint32_t rgb = 0xFFC881;
    map_set(&map, 40, 40, 30, rgb);
    for (Mode mode : {SIMPLE, SIMPLE_AO, GREEDY}) {
        Mesh mesh = mesh_chunk(&map, 2, 2, mode);
        ASSERT_EQ(mesh.quads.size(), 6u);
        for (const Quad& q : mesh.quads)
            for (int i = 0; i < 4; i++)
                EXPECT_EQ(q.colors[i], pack(rgb, dirs[q.dir].shade)) << "dir " << q.dir << " mode " << mode;
    }
}

// Cell (40, 40, 30) floating in an empty map: each diagonal cell darkens one corner only.
TEST_F(ChunkMesh, AmbientOcclusionCornerCells) {
    struct Case {
        Dir dir;
        int corner;
        int x, y, z; // the cell diagonally across that corner in the neighbour's layer
    };
    const Case cases[] = {
        {TOP, 0, 39, 39, 29}, {TOP, 1, 39, 41, 29}, {TOP, 2, 41, 41, 29}, {TOP, 3, 41, 39, 29},
        {POS_X, 0, 41, 39, 31}, {POS_X, 1, 41, 39, 29}, {POS_X, 2, 41, 41, 29}, {POS_X, 3, 41, 41, 31},
        {NEG_Y, 0, 39, 39, 31}, {NEG_Y, 1, 39, 39, 29}, {NEG_Y, 2, 41, 39, 29}, {NEG_Y, 3, 41, 39, 31},
        {BOTTOM, 0, 39, 39, 31}, {BOTTOM, 2, 41, 41, 31},
    };
    const uint32_t rgb = 0xC86432;
    for (const Case& c : cases) {
        map_free(&map);
        create_empty_map(&map);
        map_set(&map, 40, 40, 30, rgb);
        map_set(&map, c.x, c.y, c.z, 0x101010);
        std::map<UnitFace, Quad> faces = by_face(mesh_chunk(&map, 2, 2, SIMPLE_AO));
        ASSERT_EQ(faces.count({40, 40, 30, c.dir}), 1u);
        const Quad& q = faces.at({40, 40, 30, c.dir});
        for (int i = 0; i < 4; i++) {
            float ao = i == c.corner ? 0.75f : 1.0f;
            EXPECT_EQ(q.colors[i], pack(rgb, dirs[c.dir].shade * ao))
                << "dir " << c.dir << " corner " << i << " cell " << c.x << "," << c.y << "," << c.z;
        }
    }
}

TEST_F(ChunkMesh, AmbientOcclusionValues) {
    // Corner 2 of the top face of (40, 40, 30): sides (41, 40, 29) and (40, 41, 29),
    // corner (41, 41, 29).
    struct Case {
        bool side1, side2, corner;
        float ao;
    };
    const Case cases[] = {
        {false, false, false, 1.0f}, {false, false, true, 0.75f}, {true, false, false, 0.75f},
        {false, true, false, 0.75f}, {true, false, true, 0.5f},   {false, true, true, 0.5f},
        {true, true, false, 0.25f},  {true, true, true, 0.25f},
    };
    const uint32_t rgb = 0xC86432;
    for (const Case& c : cases) {
        map_free(&map);
        create_empty_map(&map);
        map_set(&map, 40, 40, 30, rgb);
        if (c.side1)
            map_set(&map, 41, 40, 29, 0x101010);
        if (c.side2)
            map_set(&map, 40, 41, 29, 0x101010);
        if (c.corner)
            map_set(&map, 41, 41, 29, 0x101010);
        std::map<UnitFace, Quad> faces = by_face(mesh_chunk(&map, 2, 2, SIMPLE_AO));
        ASSERT_EQ(faces.count({40, 40, 30, TOP}), 1u);
        EXPECT_EQ(faces.at({40, 40, 30, TOP}).colors[2], pack(rgb, c.ao))
            << c.side1 << c.side2 << c.corner;
        // Without occlusion every corner keeps the flat colour.
        std::map<UnitFace, Quad> flat = by_face(mesh_chunk(&map, 2, 2, SIMPLE));
        EXPECT_EQ(flat.at({40, 40, 30, TOP}).colors[2], pack(rgb, 1.0f));
    }
}

TEST_F(ChunkMesh, AmbientOcclusionLooksAcrossTheMapEdge) {
    // The top face of (0, 0, 62) on the floor: corner 0 looks at (511, 0), (0, 511) and
    // (511, 511) one layer up.
    map_create(&map, 512, 512, 64, nullptr, 0);
    const uint32_t rgb = 0xC86432;
    map_set(&map, 0, 0, 62, rgb);
    map_set(&map, 511, 511, 61, 0x101010);
    std::map<UnitFace, Quad> faces = by_face(mesh_chunk(&map, 0, 0, SIMPLE_AO));
    ASSERT_EQ(faces.count({0, 0, 62, TOP}), 1u);
    const Quad& q = faces.at({0, 0, 62, TOP});
    EXPECT_EQ(q.colors[0], pack(rgb, 0.75f));
    EXPECT_EQ(q.colors[1], pack(rgb, 1.0f));
    // The -x face looks into column x = 511: the floor below its lower corners, the cell
    // at (511, 511, 61) diagonally above corner 3.
    ASSERT_EQ(faces.count({0, 0, 62, NEG_X}), 1u);
    const Quad& side = faces.at({0, 0, 62, NEG_X});
    const float shade = 0.75f;
    EXPECT_EQ(side.colors[0], pack(rgb, shade * 0.5f));
    EXPECT_EQ(side.colors[1], pack(rgb, shade * 0.5f));
    EXPECT_EQ(side.colors[2], pack(rgb, shade * 1.0f));
    EXPECT_EQ(side.colors[3], pack(rgb, shade * 0.75f));
}

TEST_F(ChunkMesh, GreedyMergesOnlyEqualColours) {
    struct Case {
        uint32_t a, b;
        int quads_per_face; // top and -y side of the pair of cells
    };
    const Case cases[] = {
        {0x808080, 0x808080, 1},
        {0x808080, 0x7F808080, 1}, // the top byte is no part of the colour
        {0x808080, 0x808081, 2},
        {0x808080, 0x808180, 2},
        {0x808080, 0x818080, 2},
        {0x808080, 0x808000, 2},
    };
    for (const Case& c : cases) {
        map_free(&map);
        map_create(&map, 512, 512, 64, nullptr, 0);
        map_set(&map, 40, 40, 62, c.a);
        map_set(&map, 41, 40, 62, c.b);
        Mesh mesh = mesh_chunk(&map, 2, 2, GREEDY);
        int tops = 0;
        for (const Quad& q : mesh.quads)
            tops += q.dir == TOP && q.lo[1] == 2;
        EXPECT_EQ(tops, c.quads_per_face) << std::hex << c.a << " " << c.b;
        EXPECT_EQ(count_dir(mesh, NEG_Y), c.quads_per_face) << std::hex << c.a << " " << c.b;
        EXPECT_EQ(count_dir(mesh, POS_Y), c.quads_per_face);
        EXPECT_EQ(count_dir(mesh, NEG_X), 1);
        EXPECT_EQ(count_dir(mesh, POS_X), 1);
    }
}

TEST_F(ChunkMesh, GreedyFlatChunkIsOneQuad) {
    map_create(&map, 512, 512, 64, nullptr, 0);
    for (auto [cx, cy] : {std::pair{0, 0}, std::pair{31, 31}, std::pair{7, 12}}) {
        Mesh mesh = mesh_chunk(&map, cx, cy, GREEDY);
        ASSERT_EQ(mesh.quads.size(), 1u);
        const Quad& q = mesh.quads[0];
        EXPECT_EQ(q.dir, TOP);
        EXPECT_EQ(q.lo[0], cx * 16);
        EXPECT_EQ(q.hi[0], cx * 16 + 16);
        EXPECT_EQ(q.lo[2], cy * 16);
        EXPECT_EQ(q.hi[2], cy * 16 + 16);
        EXPECT_EQ(q.lo[1], 1);
        EXPECT_EQ(q.colors[0], pack(MAP_DEFAULT_COLOR, 1.0f));
        EXPECT_EQ(mesh.top_height, 1);
        EXPECT_EQ(mesh_chunk(&map, cx, cy, SIMPLE).quads.size(), 256u);
    }
}

TEST_F(ChunkMesh, GreedyFloatingPlatform) {
    // One colour filling a chunk's 16 x 16 columns in one layer, with air all round: a top,
    // a bottom and one strip per side.
    create_empty_map(&map);
    for (int y = 48; y < 64; y++)
        for (int x = 48; x < 64; x++)
            map_set(&map, x, y, 40, 0x4080C0);
    Mesh mesh = mesh_chunk(&map, 3, 3, GREEDY);
    EXPECT_EQ(mesh.quads.size(), 6u);
    for (int d = 0; d < 6; d++)
        EXPECT_EQ(count_dir(mesh, (Dir)d), 1) << "dir " << d;
    EXPECT_EQ(mesh.top_height, 24);
    EXPECT_EQ(mesh_chunk(&map, 3, 3, SIMPLE).quads.size(), 256u * 2 + 64u);
    // Its neighbour sees the platform's side and draws nothing of it.
    EXPECT_EQ(mesh_chunk(&map, 4, 3, GREEDY).quads.size(), 0u);
    EXPECT_EQ(mesh_chunk(&map, 4, 3, GREEDY).top_height, 1);
    EXPECT_EQ(mesh_chunk(&map, 4, 3, SIMPLE).top_height, 1);
}

TEST_F(ChunkMesh, GreedyRectanglesGrowUpThenAlong) {
    // A 3 wide, 2 high wall face on one colour with one odd cell at the bottom right: the
    // first rectangle takes the left columns full height, then the odd cell, then the rest.
    map_create(&map, 512, 512, 64, nullptr, 0);
    for (int x = 40; x < 43; x++)
        for (int z = 61; z < 63; z++)
            map_set(&map, x, 40, z, x == 42 && z == 62 ? 0x00FF00 : 0xFF0000);
    Mesh mesh = mesh_chunk(&map, 2, 2, GREEDY);
    std::vector<std::array<int, 4>> boxes; // x0, x1, h0, h1 of the -y side quads
    for (const Quad& q : mesh.quads)
        if (q.dir == NEG_Y)
            boxes.push_back({q.lo[0], q.hi[0], q.lo[1], q.hi[1]});
    std::vector<std::array<int, 4>> want = {{40, 42, 1, 3}, {42, 43, 1, 2}, {42, 43, 2, 3}};
    EXPECT_EQ(boxes, want);
}

TEST_F(ChunkMesh, GreedyAndSimpleDrawTheSameFaces) {
    // Random terrain round the map's corner (so across chunk borders and the wrap), in a
    // palette with colours one bit apart, and generated small worlds.
    std::mt19937 rng(7);
    const uint32_t palette[] = {0x808080, 0x808081, 0x204060, 0x204060};
    std::vector<std::pair<int, int>> chunks = {{0, 0}, {1, 0}, {0, 1}, {31, 0}, {0, 31}, {31, 31}, {30, 30}};
    for (int world = 0; world < 4; world++) {
        map_free(&map);
        if (world == 0) {
            map_create(&map, 512, 512, 64, nullptr, 0);
            for (int i = 0; i < 6000; i++) {
                int x = (int)(rng() % 48) - 24, y = (int)(rng() % 48) - 24, z = 48 + (int)(rng() % 15);
                map_set(&map, x & 511, y & 511, z, palette[rng() % 4]);
            }
        } else {
            mapgen_generate(&map, 64, 64, 64, world);
            chunks.clear();
            for (int cy = 0; cy < 4; cy++)
                for (int cx = 0; cx < 4; cx++)
                    chunks.emplace_back(cx, cy);
        }
        for (auto [cx, cy] : chunks) {
            std::set<UnitFace> want = visible_faces(&map, cx, cy);
            std::map<UnitFace, Quad> simple = by_face(mesh_chunk(&map, cx, cy, SIMPLE));
            std::set<UnitFace> simple_faces;
            for (auto& [f, q] : simple)
                simple_faces.insert(f);
            EXPECT_EQ(simple_faces, want) << "simple, world " << world << " chunk " << cx << "," << cy;

            Mesh greedy = mesh_chunk(&map, cx, cy, GREEDY);
            std::set<UnitFace> greedy_faces;
            for (const Quad& q : greedy.quads) {
                for (const UnitFace& f : rasterise(q, 64)) {
                    EXPECT_TRUE(greedy_faces.insert(f).second) << "greedy draws a face twice";
                    auto [x, y, z, d] = f;
                    // Merged faces all carry their own cell's colour.
                    uint32_t rgb = map_get_color(&map, x, y, z) & 0xFFFFFF;
                    EXPECT_EQ(q.colors[0], pack(rgb, dirs[d].shade));
                }
                for (int i = 1; i < 4; i++)
                    EXPECT_EQ(q.colors[i], q.colors[0]);
            }
            EXPECT_EQ(greedy_faces, want) << "greedy, world " << world << " chunk " << cx << "," << cy;
            EXPECT_LE(greedy.quads.size(), simple.size());
            EXPECT_EQ(greedy.top_height, mesh_chunk(&map, cx, cy, SIMPLE).top_height);
        }
    }
}

TEST_F(ChunkMesh, MinimapTileTopColoursAndGridLines) {
    map_create(&map, 512, 512, 64, nullptr, 0);
    map_set(&map, 70, 20, 30, 0x112233);  // above the floor: the topmost cell wins
    map_set(&map, 64, 21, 10, 0xFF0000);  // on the grid line: white regardless
    map_remove(&map, 64, 22, 63);         // a grid column with nothing in it
    map_remove(&map, 65, 22, 63);         // an empty column off the grid
    MapSnapshot copy;
    map_snapshot(&map, &copy, 64, 16);
    uint8_t tile[1024];
    chunk_minimap_tile(&copy, 4, 1, tile);
    map_snapshot_free(&copy);
    auto pixel = [&](int col, int row) {
        uint32_t p;
        memcpy(&p, tile + (row * 16 + col) * 4, 4);
        return p;
    };
    const uint32_t white = 0xFFFFFFFFu, floor = 0xFF284067u; // bytes R, G, B, A
    for (int row = 0; row < 16; row++)
        EXPECT_EQ(pixel(0, row), white) << "row " << row;
    EXPECT_EQ(pixel(6, 4), 0xFF332211u);
    EXPECT_EQ(pixel(1, 4), floor);
    EXPECT_EQ(pixel(15, 15), floor);

    // A chunk with the grid row y = 64 and column x = 0.
    map_snapshot(&map, &copy, 0, 64);
    chunk_minimap_tile(&copy, 0, 4, tile);
    map_snapshot_free(&copy);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(pixel(i, 0), white);
        EXPECT_EQ(pixel(0, i), white);
    }
    EXPECT_EQ(pixel(1, 1), floor);
}

TEST_F(ChunkMesh, BuildFollowsTheJobsMode) {
    {
        std::unique_lock<std::shared_mutex> lock(map_lock);
        map_free(&map_world);
        map_create(&map_world, 512, 512, 64, nullptr, 0);
        map_set(&map_world, 40, 40, 62, 0x112233);
    }
    config_defaults(&settings);
    struct Case {
        int greedy, ao;
        float floor_corner; // the floor beside the cell, at the corner under its wall
    };
    const Case cases[] = {{0, 0, 1.0f}, {0, 1, 0.75f}, {1, 0, 1.0f}, {1, 1, 1.0f}};
    for (const Case& c : cases) {
        ChunkResult r = chunk_build(ChunkWork{2, 2, &chunk_grid[2][2], {(uint8_t)c.greedy, (uint8_t)c.ao}, 0});
        EXPECT_EQ(r.chunk, &chunk_grid[2][2]);
        EXPECT_EQ(r.top_height, 2);
        // The floor less the covered cell, and the cell's five open faces.
        if (c.greedy) {
            EXPECT_LT(r.tesselator.quad_count, 20u);
        } else {
            EXPECT_EQ(r.tesselator.quad_count, 255u + 5u);
        }
        std::map<UnitFace, Quad> faces;
        for (const Quad& q : decode(r.tesselator))
            for (const UnitFace& f : rasterise(q, 64))
                faces.emplace(f, q);
        ASSERT_EQ(faces.count({40, 40, 62, TOP}), 1u);
        EXPECT_EQ(faces.count({40, 40, 63, TOP}), 0u);
        ASSERT_EQ(faces.count({41, 40, 63, TOP}), 1u);
        const Quad& floor = faces.at({41, 40, 63, TOP});
        if (!c.greedy) {
            EXPECT_EQ(floor.lo[0], 41);
        }
        EXPECT_EQ(floor.colors[c.greedy ? 1 : 0], pack(MAP_DEFAULT_COLOR, c.floor_corner))
            << "greedy " << c.greedy << " ao " << c.ao;
        uint32_t tile_pixel;
        memcpy(&tile_pixel, r.minimap_tile + (8 * 16 + 8) * 4, 4);
        EXPECT_EQ(tile_pixel, 0xFF332211u);
        tesselator_free(&r.tesselator);
        free(r.minimap_tile);
    }
    config_defaults(&settings);
    std::unique_lock<std::shared_mutex> lock(map_lock);
    map_free(&map_world);
    map_world = {};
}

// The settings screen rewrites the settings on the main thread while workers mesh: a job
// is meshed in the mode of the settings when it was queued, by a flush or a rebuild.
TEST_F(ChunkMesh, JobsKeepTheModeTheyWereQueuedIn) {
    chunk_init(); // no workers: the test takes the jobs itself
    {
        std::unique_lock<std::shared_mutex> lock(map_lock);
        map_free(&map_world);
        map_create(&map_world, 512, 512, 64, nullptr, 0);
        map_set(&map_world, 40, 40, 62, 0x112233);
        map_set(&map_world, 41, 41, 61, 0x445566);
    }
    struct Case {
        Mode mode;
        bool rebuild;
    };
    const Case cases[] = {{GREEDY, false}, {SIMPLE_AO, false}, {SIMPLE, false},
                          {GREEDY, true},  {SIMPLE_AO, true},  {SIMPLE, true}};
    for (const Case& c : cases) {
        config_defaults(&settings);
        settings.greedy_meshing = c.mode == GREEDY;
        settings.ambient_occlusion = c.mode == SIMPLE_AO;
        channel_clear(&chunk_work_channel);
        if (c.rebuild) {
            chunk_rebuild_all();
        } else {
            chunk_block_update(40, 1, 40);
            chunk_queue_flush();
        }
        ChunkWork job = {};
        size_t queued = channel_size(&chunk_work_channel);
        for (size_t i = 0; i < queued; i++) {
            ChunkWork w;
            channel_take(&chunk_work_channel, &w);
            if (w.chunk == &chunk_grid[2][2])
                job = w;
        }
        ASSERT_EQ(job.chunk, &chunk_grid[2][2]);
        // The settings change before a worker gets to the job.
        settings.greedy_meshing = c.mode != GREEDY;
        settings.ambient_occlusion = c.mode != SIMPLE_AO;

        ChunkResult r = chunk_build(job);
        Mesh want;
        {
            std::shared_lock<std::shared_mutex> lock(map_lock);
            want = mesh_chunk(&map_world, 2, 2, c.mode);
        }
        std::vector<Quad> got = decode(r.tesselator);
        ASSERT_EQ(got.size(), want.quads.size()) << "mode " << c.mode << " rebuild " << c.rebuild;
        // A job's quads come grouped by direction: the same quads in another order.
        auto bytes_order = [](const Quad& a, const Quad& b) {
            int k = memcmp(a.corners, b.corners, sizeof(a.corners));
            return k != 0 ? k < 0 : memcmp(a.colors, b.colors, sizeof(a.colors)) < 0;
        };
        std::sort(got.begin(), got.end(), bytes_order);
        std::sort(want.quads.begin(), want.quads.end(), bytes_order);
        for (size_t q = 0; q < got.size(); q++) {
            ASSERT_EQ(0, memcmp(got[q].corners, want.quads[q].corners, sizeof(got[q].corners))) << q;
            ASSERT_EQ(0, memcmp(got[q].colors, want.quads[q].colors, sizeof(got[q].colors))) << q;
        }
        tesselator_free(&r.tesselator);
        free(r.minimap_tile);
    }
    config_defaults(&settings);
    std::unique_lock<std::shared_mutex> lock(map_lock);
    map_free(&map_world);
    map_world = {};
}

// A worker meshes into tesselators it keeps from job to job, one per direction: each job's
// result is the mesher's own mesh grouped as chunk_group_faces groups it, byte for byte,
// whatever the jobs before it left behind (a large chunk before a small one, other modes).
TEST_F(ChunkMesh, BuildGivesTheMeshersQuadsGroupedByDirection) {
    {
        std::unique_lock<std::shared_mutex> lock(map_lock);
        map_free(&map_world);
        mapgen_generate(&map_world, 64, 64, 64, 3);
        // One chunk of many faces: a checkerboard of towers.
        for (int y = 32; y < 48; y++)
            for (int x = 16; x < 32; x++)
                for (int z = 20 + (x + y) % 2 * 20; z < 64; z++)
                    map_set(&map_world, x, y, z, 0x102030 + (uint32_t)z);
    }
    const std::pair<int, int> chunks[] = {{1, 2}, {0, 0}, {3, 3}, {1, 2}, {2, 1}, {3, 0}};
    for (Mode mode : {SIMPLE, GREEDY, SIMPLE_AO, SIMPLE}) {
        for (auto [cx, cy] : chunks) {
            ChunkWork job = {cx, cy, &chunk_grid[cy][cx], {(uint8_t)(mode == GREEDY), (uint8_t)(mode == SIMPLE_AO)}, 0};
            ChunkResult r = chunk_build(job);
            Tesselator want;
            tesselator_create(&want, VERTEX_INT16, 0);
            int top;
            {
                std::shared_lock<std::shared_mutex> lock(map_lock);
                MapSnapshot copy;
                map_snapshot(&map_world, &copy, cx * 16, cy * 16);
                top = mode == GREEDY ? chunk_mesh_greedy(&copy, cx, cy, &want)
                                     : chunk_mesh_simple(&copy, &want, mode == SIMPLE_AO);
                map_snapshot_free(&copy);
            }
            ChunkFaceGroups groups;
            chunk_group_faces(&want, &groups);
            SCOPED_TRACE(testing::Message() << "mode " << mode << " chunk " << cx << "," << cy);
            EXPECT_EQ(r.top_height, top);
            ASSERT_EQ(r.tesselator.quad_count, want.quad_count);
            EXPECT_GT(want.quad_count, 0u);
            EXPECT_EQ(0, memcmp(r.tesselator.vertices, want.vertices, (size_t)want.quad_count * 24));
            EXPECT_EQ(0, memcmp(r.tesselator.colors, want.colors, (size_t)want.quad_count * 16));
            for (int d = 0; d < 6; d++) {
                EXPECT_EQ(r.groups.first[d], groups.first[d]) << d;
                EXPECT_EQ(r.groups.count[d], groups.count[d]) << d;
                EXPECT_EQ(r.groups.plane_min[d], groups.plane_min[d]) << d;
                EXPECT_EQ(r.groups.plane_max[d], groups.plane_max[d]) << d;
            }
            tesselator_free(&want);
            tesselator_free(&r.tesselator);
            free(r.minimap_tile);
        }
    }
    std::unique_lock<std::shared_mutex> lock(map_lock);
    map_free(&map_world);
    map_world = {};
}

// Maps of another depth than the game's 64 (columns of one partial word, or of two words)
// draw every visible face, in every mode.
TEST_F(ChunkMesh, OtherDepthsDrawEveryVisibleFace) {
    for (uint32_t depth : {32u, 100u, 128u}) {
        map_free(&map);
        ASSERT_EQ(map_create(&map, 64, 64, depth, nullptr, 0), 1);
        std::mt19937 rng(depth);
        for (int i = 0; i < 3000; i++) {
            int x = (int)(rng() % 40) - 8, y = (int)(rng() % 40) - 8, z = (int)(depth - 1 - rng() % 24);
            map_set(&map, x & 63, y & 63, z, 0x808080 + (uint32_t)(rng() % 2));
        }
        for (auto [cx, cy] : {std::pair{0, 0}, std::pair{3, 3}, std::pair{1, 0}}) {
            const std::set<UnitFace> want = visible_faces(&map, cx, cy);
            for (Mode mode : {SIMPLE, SIMPLE_AO, GREEDY}) {
                std::set<UnitFace> got;
                for (const Quad& q : mesh_chunk(&map, cx, cy, mode).quads)
                    for (const UnitFace& f : rasterise(q, (int)depth))
                        EXPECT_TRUE(got.insert(f).second);
                EXPECT_EQ(got, want) << "depth " << depth << " mode " << mode << " chunk " << cx << "," << cy;
            }
        }
    }
}

TEST(ChunkRebuild, QueuesEveryChunkFromTheCentreOut) {
    chunk_init(); // no workers: the test takes the jobs itself
    for (int i = 0; i < 5; i++)
        channel_put(&chunk_work_channel, ChunkWork{3, 3, &chunk_grid[3][3], {}, 0});
    chunk_rebuild_all();
    size_t n = channel_size(&chunk_work_channel);
    ASSERT_EQ(n, 1088u);
    std::vector<ChunkWork> jobs(n);
    for (ChunkWork& w : jobs)
        channel_take(&chunk_work_channel, &w);
    EXPECT_EQ(channel_size(&chunk_work_channel), 0u);

    // Ring 0 is the four centre chunks: top row, bottom row, left column, right column
    // for each step along the ring. Ring 1 starts at its top-left corner.
    std::vector<std::pair<int, int>> first;
    for (int i = 0; i < 12; i++)
        first.emplace_back(jobs[i].chunk_x, jobs[i].chunk_y);
    const std::vector<std::pair<int, int>> want = {
        {15, 15}, {15, 16}, {15, 15}, {16, 15}, {16, 15}, {16, 16}, {15, 16}, {16, 16},
        {14, 14}, {14, 17}, {14, 14}, {17, 14},
    };
    EXPECT_EQ(first, want);

    std::map<std::pair<int, int>, int> times;
    int last_ring = 0;
    for (const ChunkWork& w : jobs) {
        ASSERT_GE(w.chunk_x, 0);
        ASSERT_LT(w.chunk_x, 32);
        ASSERT_GE(w.chunk_y, 0);
        ASSERT_LT(w.chunk_y, 32);
        EXPECT_EQ(w.chunk, &chunk_grid[w.chunk_y][w.chunk_x]);
        times[{w.chunk_x, w.chunk_y}]++;
        // Ring k holds the chunks whose farther coordinate is 15 - k or 16 + k.
        int ring = std::max({15 - w.chunk_x, w.chunk_x - 16, 15 - w.chunk_y, w.chunk_y - 16});
        EXPECT_GE(ring, last_ring);
        last_ring = ring;
    }
    EXPECT_EQ(times.size(), 1024u);
    for (auto& [chunk, count] : times) {
        bool ring_corner = (chunk.first <= 15 ? 15 - chunk.first : chunk.first - 16) ==
                           (chunk.second <= 15 ? 15 - chunk.second : chunk.second - 16);
        EXPECT_EQ(count, ring_corner ? 2 : 1) << chunk.first << "," << chunk.second;
    }
}

// Grouping keeps every quad and puts each into the group of the direction it faces, within
// the group's range of planes.
TEST_F(ChunkMesh, FaceGroupsHoldEveryQuadByItsDirection) {
    mapgen_generate(&map, 64, 64, 64, 2);
    for (Mode mode : {SIMPLE, SIMPLE_AO, GREEDY}) {
        for (auto [cx, cy] : {std::pair{0, 0}, std::pair{1, 3}, std::pair{3, 3}}) {
            MapSnapshot copy;
            map_snapshot(&map, &copy, cx * 16, cy * 16);
            Tesselator t;
            tesselator_create(&t, VERTEX_INT16, 0);
            if (mode == GREEDY)
                chunk_mesh_greedy(&copy, cx, cy, &t);
            else
                chunk_mesh_simple(&copy, &t, mode == SIMPLE_AO);
            map_snapshot_free(&copy);
            std::vector<Quad> before = decode(t);
            ChunkFaceGroups g;
            chunk_group_faces(&t, &g);
            std::vector<Quad> after = decode(t);
            ASSERT_EQ(after.size(), before.size());
            uint32_t expected_first = 0;
            for (ChunkFaceDirection d : CHUNK_FACE_ORDER) {
                EXPECT_EQ(g.first[d], expected_first) << d;
                expected_first += g.count[d];
                const int axis = d / 2, sign = d % 2 ? 1 : -1;
                for (uint32_t q = g.first[d]; q < g.first[d] + g.count[d]; q++) {
                    const Quad& quad = after[q];
                    ASSERT_EQ(dirs[quad.dir].normal[axis], sign) << "quad " << q << " in group " << d;
                    ASSERT_GE(quad.lo[axis], g.plane_min[d]);
                    ASSERT_LE(quad.lo[axis], g.plane_max[d]);
                }
            }
            EXPECT_EQ(expected_first, t.quad_count);
            auto bytes_order = [](const Quad& a, const Quad& b) {
                int k = memcmp(a.corners, b.corners, sizeof(a.corners));
                return k != 0 ? k < 0 : memcmp(a.colors, b.colors, sizeof(a.colors)) < 0;
            };
            std::sort(before.begin(), before.end(), bytes_order);
            std::sort(after.begin(), after.end(), bytes_order);
            for (size_t q = 0; q < after.size(); q++)
                ASSERT_EQ(0, memcmp(&after[q].corners, &before[q].corners, sizeof(Quad::corners)));
            tesselator_free(&t);
        }
    }
}

// Which groups a camera can see, for the mesh of one block at render box
// [40, 41] x [1, 2] x [40, 41] on the flat floor (whose tops lie in plane Y = 1).
TEST_F(ChunkMesh, FaceGroupsFacingAwayFromTheCameraAreSkipped) {
    map_create(&map, 512, 512, 64, nullptr, 0);
    map_set(&map, 40, 40, 62, 0x112233);
    MapSnapshot copy;
    map_snapshot(&map, &copy, 32, 32);
    Tesselator t;
    tesselator_create(&t, VERTEX_INT16, 0);
    chunk_mesh_simple(&copy, &t, false);
    map_snapshot_free(&copy);
    ChunkFaceGroups g;
    chunk_group_faces(&t, &g);
    tesselator_free(&t);
    EXPECT_EQ(g.count[CHUNK_FACE_NEG_Y], 0u) << "the floor shows no bottoms";
    const uint32_t NX = 1 << CHUNK_FACE_NEG_X, PX = 1 << CHUNK_FACE_POS_X, PY = 1 << CHUNK_FACE_POS_Y,
                   NZ = 1 << CHUNK_FACE_NEG_Z, PZ = 1 << CHUNK_FACE_POS_Z;
    struct Case {
        const char* where;
        float x, y, z;
        uint32_t facing;
    };
    const Case cases[] = {
        {"above, inside the block's column", 40.5f, 10, 40.5f, PY},
        {"above, towards -x and -z", 30, 10, 30, PY | NX | NZ},
        {"above, towards +x and +z", 50, 10, 50, PY | PX | PZ},
        {"exactly in the block's -x plane", 40, 10, 45, PY | PZ},
        {"exactly in the block's +x plane", 41, 10, 45, PY | PZ},
        {"just past the +x plane", 41.01f, 10, 45, PY | PX | PZ},
        {"in the floor's plane", 45, 1, 45, PX | PZ},
        {"below the floor", 45, 0.5f, 45, PX | PZ},
        {"between the floor and the block's top", 45, 1.5f, 30, PY | PX | NZ},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chunk_groups_facing(&g, c.x, c.y, c.z), c.facing) << c.where;
}

// A slot is drawn while any of its square lies within the distance: the test measures to
// the square's nearest point, not its centre.
TEST(ChunkCull, SlotsBeyondTheDistanceAreNotDrawn) {
    struct Case {
        const char* where;
        int i, j;
        float x, z;
        bool within;
    };
    const Case cases[] = {
        {"camera inside the slot", 3, 4, 50, 70, true},
        {"nearest edge exactly at the distance", 10, 0, 160 - 128, 8, true},
        {"nearest edge just beyond", 10, 0, 160 - 128.01f, 8, false},
        {"slot beyond the map's -x edge", -1, 0, 127, 8, true},
        {"slot beyond the map's -x edge, far", -2, 0, 112.5f, 8, false},
        {"diagonal corner within", 8, 8, 128 - 90, 128 - 90, true},   // 127.3 away
        {"diagonal corner beyond", 8, 8, 128 - 91, 128 - 91, false},  // 128.7 away
    };
    for (const Case& c : cases)
        EXPECT_EQ(chunk_slot_within(c.i, c.j, c.x, c.z, 128), c.within) << c.where;
}

// Model meshes carry normals: grouping moves each quad's normals with it.
TEST(FaceGroups, NormalsMoveWithTheirQuads) {
    Tesselator t;
    tesselator_create(&t, VERTEX_INT16, 1);
    // A +Y face, a -X face and a +Z face of the unit cube, each with its own normal.
    const int faces[3] = {FACE_POS_Y, FACE_NEG_X, FACE_POS_Z};
    for (int i = 0; i < 3; i++) {
        int16_t c[12];
        for (int k = 0; k < 4; k++)
            for (int a = 0; a < 3; a++)
                c[3 * k + a] = CUBE_FACE_CORNERS[faces[i]][k][a];
        tesselator_set_normal(&t, (int8_t)(10 * i + 1), (int8_t)(10 * i + 2), (int8_t)(10 * i + 3));
        tesselator_quad_int16(&t, c);
    }
    ChunkFaceGroups g;
    chunk_group_faces(&t, &g);
    const struct {
        ChunkFaceDirection dir;
        int quad;
    } want[3] = {{CHUNK_FACE_POS_Y, 0}, {CHUNK_FACE_NEG_X, 1}, {CHUNK_FACE_POS_Z, 2}};
    for (const auto& w : want) {
        ASSERT_EQ(g.count[w.dir], 1u);
        const int8_t* n = &t.normals[12 * g.first[w.dir]];
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(n[3 * k], 10 * w.quad + 1) << w.dir;
    }
    tesselator_free(&t);
}
