// Chunk meshing on a worker's private map snapshot: simple meshing (one quad per visible
// face, sun shade and optional ambient occlusion) and greedy meshing (equal-coloured faces
// merged into flat rectangles), plus the chunk's minimap tile.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/log.h"

#include "world/chunk.h"
#include "world/map.h"
#include "world/tesselator.h"

namespace {

constexpr int CHUNK = 16;

struct SnapshotView {
    const MapSnapshot* copy;
    int width;
    int depth;

    // Horizontal neighbours wrap; above the top is air, below the bottom solid.
    bool solid(int x, int y, int z) const {
        if (z < 0)
            return false;
        if (z >= depth)
            return true;
        return map_snapshot_is_solid(copy, wrap(x), wrap(y), z);
    }
    // Map sizes are powers of two, where a mask is much cheaper than the modulo.
    int wrap(int v) const { return (width & (width - 1)) == 0 ? v & (width - 1) : ((v % width) + width) % width; }
};

// Face directions in map space, in the order simple meshing tests them.
enum Direction { DIR_NEG_Y, DIR_POS_Y, DIR_NEG_X, DIR_POS_X, DIR_TOP, DIR_BOTTOM };

struct FaceInfo {
    int dx, dy, dz;  // neighbour offset in map space
    CubeFace face;   // corner order in render space
    float shade;
};

const FaceInfo faces[6] = {
    {0, -1, 0, FACE_NEG_Z, 0.875f},
    {0, 1, 0, FACE_POS_Z, 0.625f},
    {-1, 0, 0, FACE_NEG_X, 0.75f},
    {1, 0, 0, FACE_POS_X, 0.75f},
    {0, 0, -1, FACE_POS_Y, 1.0f},
    {0, 0, 1, FACE_NEG_Y, 0.5f},
};

// Corners of a render-space box's face, in the tesselator's face order.
void face_corners(CubeFace face, int x0, int y0, int z0, int x1, int y1, int z1, int16_t out[12]) {
    const int lo[3] = {x0, y0, z0}, hi[3] = {x1, y1, z1};
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 3; k++)
            out[i * 3 + k] = (int16_t)(CUBE_FACE_CORNERS[face][i][k] ? hi[k] : lo[k]);
}

// Where meshing puts its quads: all into one tesselator, or each into the one of the
// direction it faces (the directions number the same as the cube faces).
static_assert(FACE_NEG_X == (int)CHUNK_FACE_NEG_X && FACE_POS_X == (int)CHUNK_FACE_POS_X &&
              FACE_NEG_Y == (int)CHUNK_FACE_NEG_Y && FACE_POS_Y == (int)CHUNK_FACE_POS_Y &&
              FACE_NEG_Z == (int)CHUNK_FACE_NEG_Z && FACE_POS_Z == (int)CHUNK_FACE_POS_Z);
struct QuadSink {
    Tesselator* all;
    Tesselator* groups; // by direction, when all is null
    Tesselator* to(CubeFace face) const { return all ? all : &groups[face]; }
};

// 0xRRGGBB to the tesselator's packed order (R in the low byte), opaque.
uint32_t pack(int r, int g, int b) {
    return (uint32_t)r | (uint32_t)g << 8 | (uint32_t)b << 16 | 0xFF000000u;
}

void scale_color(uint32_t rgb, float f, int* r, int* g, int* b) {
    *r = (int)(((rgb >> 16) & 0xFF) * f);
    *g = (int)(((rgb >> 8) & 0xFF) * f);
    *b = (int)((rgb & 0xFF) * f);
}

int mesh_simple(const MapSnapshot* copy, QuadSink sink, bool ambient_occlusion) {
    SnapshotView view = {copy, (int)copy->width, (int)copy->depth};
    // The game's depth fits a column in one word: the cells a block's faces, shade and
    // occlusion look at are then bits of the words of its 3 x 3 columns and of the nine
    // columns towards -y, read once per column instead of once per cell.
    const bool packed = view.depth <= 64;
    uint64_t near[3][3] = {}; // [y + 1][x + 1] around the current column
    uint64_t sun[10] = {};    // [k]: the column k towards -y
    int column_x = -1, column_y = -1;
    auto column = [&](int x, int y) { return map_snapshot_column(copy, view.wrap(x), view.wrap(y), 0); };
    // A column of the chunk and all it reads lie inside the copied window: read in place.
    auto window_offset = [](int v, uint32_t origin, uint32_t size) {
        return (int)((size & (size - 1)) == 0 ? ((uint32_t)v - origin) & (size - 1) : ((uint32_t)v + size - origin) % size);
    };
    auto bit = [&](uint64_t word, int z) { return z < 0 ? false : z >= view.depth ? true : ((word >> z) & 1) != 0; };
    int top = -1;
    for (uint32_t e = 0; e < copy->count; e++) {
        uint32_t key = copy->entries[e].key;
        int z = key & 0xFF, x = (key >> 8) & 0xFFF, y = key >> 20;
        if (packed && (x != column_x || y != column_y)) {
            column_x = x;
            column_y = y;
            const int wi = window_offset(x, copy->x0, copy->width), wj = window_offset(y, copy->y0, copy->height);
            const int stride = (int)MAP_SNAPSHOT_COLUMNS_X;
            if (wi >= (int)MAP_SNAPSHOT_BEFORE_X && wi + 1 < stride && wj >= (int)MAP_SNAPSHOT_BEFORE_Y &&
                wj + 1 < (int)MAP_SNAPSHOT_COLUMNS_Y) {
                const uint64_t* here = copy->solid_bits + wj * stride + wi;
                for (int j = 0; j < 3; j++)
                    for (int i = 0; i < 3; i++)
                        near[j][i] = here[(j - 1) * stride + i - 1];
                for (int k = 1; k <= 9; k++)
                    sun[k] = here[-k * stride];
            } else {
                for (int j = 0; j < 3; j++)
                    for (int i = 0; i < 3; i++)
                        near[j][i] = column(x + i - 1, y + j - 1);
                for (int k = 1; k <= 9; k++)
                    sun[k] = column(x, y - k);
            }
        }
        // The cell at (x + ox, y + oy, z) for ox, oy in -1 .. 1.
        auto solid = [&](int ox, int oy, int cz) {
            return packed ? bit(near[oy + 1][ox + 1], cz) : view.solid(x + ox, y + oy, cz);
        };
        int h = view.depth - 1 - z;
        if (h > top)
            top = h;
        float sun_shade = 1.0f;
        if (z != 0)
            sun_shade = chunk_sunlight(x, y, z, [&](int sx, int sy, int sz) {
                            return packed ? bit(sun[y - sy], sz) : view.solid(sx, sy, sz);
                        }) / 127.0f;
        int br, bg, bb;
        scale_color(copy->entries[e].color & 0xFFFFFF, sun_shade, &br, &bg, &bb);

        for (const FaceInfo& f : faces) {
            if (solid(f.dx, f.dy, z + f.dz))
                continue;
            Tesselator* t = sink.to(f.face);
            int16_t corners[12];
            face_corners(f.face, x, h, y, x + 1, h + 1, y + 1, corners);
            if (!ambient_occlusion) {
                tesselator_set_color(t, pack((int)(br * f.shade), (int)(bg * f.shade), (int)(bb * f.shade)));
                tesselator_quad_int16(t, corners);
                continue;
            }
            uint32_t colors[4];
            for (int i = 0; i < 4; i++) {
                // The corner's render position, back in map space, gives the direction of
                // the two tangent neighbours that touch it.
                int cx = corners[i * 3], ch = corners[i * 3 + 1], cy = corners[i * 3 + 2];
                int tx = f.dx != 0 ? 0 : (cx == x ? -1 : 1);
                int ty = f.dy != 0 ? 0 : (cy == y ? -1 : 1);
                int tz = f.dz != 0 ? 0 : (ch == h ? 1 : -1); // map z grows downwards
                int side[2][3] = {};
                int n = 0;
                if (tx) { side[n][0] = tx; side[n][1] = 0; side[n][2] = 0; n++; }
                if (ty) { side[n][0] = 0; side[n][1] = ty; side[n][2] = 0; n++; }
                if (tz) { side[n][0] = 0; side[n][1] = 0; side[n][2] = tz; n++; }
                int s1 = solid(f.dx + side[0][0], f.dy + side[0][1], z + f.dz + side[0][2]);
                int s2 = solid(f.dx + side[1][0], f.dy + side[1][1], z + f.dz + side[1][2]);
                int c = solid(f.dx + side[0][0] + side[1][0], f.dy + side[0][1] + side[1][1],
                              z + f.dz + side[0][2] + side[1][2]);
                float ao = (s1 && s2) ? 0.25f : 1.0f - 0.25f * (float)(s1 + s2 + c);
                colors[i] = pack((int)(br * f.shade * ao), (int)(bg * f.shade * ao), (int)(bb * f.shade * ao));
            }
            tesselator_quad_int16_colors(t, corners, colors);
        }
    }
    return top + 1 > 0 ? top + 1 : 1;
}

int mesh_greedy(const MapSnapshot* copy, int chunk_x, int chunk_y, QuadSink sink) {
    SnapshotView view = {copy, (int)copy->width, (int)copy->depth};
    const int depth = view.depth;
    const int bx = chunk_x * CHUNK, by = chunk_y * CHUNK;
    int top = -1;

    // The game's depth fits a column in one word: every face test is then a bit of a mask
    // made once per column, and every colour a read of a table made once per chunk.
    const bool packed = depth <= 64;
    static thread_local uint64_t faces_seen[6][CHUNK][CHUNK]; // [direction][y][x], bit z
    static thread_local uint32_t colors[CHUNK][CHUNK][64];    // [y][x][z], 0 when none
    if (packed) {
        const uint64_t full = depth == 64 ? ~0ull : (1ull << depth) - 1, floor = 1ull << (depth - 1);
        auto column = [&](int x, int y) { return map_snapshot_column(copy, view.wrap(x), view.wrap(y), 0) & full; };
        for (int j = 0; j < CHUNK; j++) {
            for (int i = 0; i < CHUNK; i++) {
                const int x = bx + i, y = by + j;
                const uint64_t c = column(x, y);
                faces_seen[DIR_NEG_Y][j][i] = c & ~column(x, y - 1);
                faces_seen[DIR_POS_Y][j][i] = c & ~column(x, y + 1);
                faces_seen[DIR_NEG_X][j][i] = c & ~column(x - 1, y);
                faces_seen[DIR_POS_X][j][i] = c & ~column(x + 1, y);
                faces_seen[DIR_TOP][j][i] = c & ~(c << 1);             // above z = 0 is air
                faces_seen[DIR_BOTTOM][j][i] = c & ~((c >> 1) | floor); // below the map is solid
            }
        }
        memset(colors, 0, sizeof(colors));
        for (uint32_t e = 0; e < copy->count; e++) {
            const uint32_t key = copy->entries[e].key;
            const int z = key & 0xFF, i = ((key >> 8) & 0xFFF) - bx, j = (key >> 20) - by;
            if (i >= 0 && i < CHUNK && j >= 0 && j < CHUNK && z < 64)
                colors[j][i][z] = copy->entries[e].color & 0xFFFFFF;
        }
    }
    auto color_of = [&](int x, int y, int z) {
        return packed ? colors[y - by][x - bx][z] : map_snapshot_get_color(copy, x, y, z) & 0xFFFFFF;
    };
    auto visible = [&](int x, int y, int z, const FaceInfo& f) {
        if (packed)
            return ((faces_seen[&f - faces][y - by][x - bx] >> z) & 1) != 0;
        return view.solid(x, y, z) && !view.solid(x + f.dx, y + f.dy, z + f.dz);
    };
    auto emit = [&](const FaceInfo& f, uint32_t rgb, int x0, int y0, int z0, int x1, int y1, int z1) {
        int r, g, b;
        scale_color(rgb, f.shade, &r, &g, &b);
        int16_t corners[12];
        face_corners(f.face, x0, y0, z0, x1, y1, z1, corners);
        Tesselator* t = sink.to(f.face);
        tesselator_set_color(t, pack(r, g, b));
        tesselator_quad_int16(t, corners);
    };

    for (int y = by; y < by + CHUNK; y++)
        for (int x = bx; x < bx + CHUNK; x++) {
            if (packed) {
                // A column's highest cell always shows its top.
                const uint64_t c = faces_seen[DIR_TOP][y - by][x - bx];
                if (c && depth - 1 - __builtin_ctzll(c) > top)
                    top = depth - 1 - __builtin_ctzll(c);
                continue;
            }
            for (int z = 0; z < depth; z++)
                if (view.solid(x, y, z)) {
                    if (depth - 1 - z > top)
                        top = depth - 1 - z;
                    break;
                }
        }

    // Side faces: slices across one horizontal axis, rectangles grow up first, then along
    // the other horizontal axis. `along_x` slices by map y and extends along x.
    // By direction, position along the slice and height; as tall as the map.
    static thread_local std::vector<uint8_t> used_faces;
    used_faces.resize((size_t)2 * CHUNK * depth);
    auto used = [&](int d, int a, int h) -> uint8_t& { return used_faces[((size_t)d * CHUNK + a) * depth + h]; };
    for (int pass = 0; pass < 2; pass++) {
        bool along_x = pass == 0;
        const FaceInfo* dirs[2] = {along_x ? &faces[DIR_NEG_Y] : &faces[DIR_NEG_X],
                                   along_x ? &faces[DIR_POS_Y] : &faces[DIR_POS_X]};
        for (int s = 0; s < CHUNK; s++) {
            std::fill(used_faces.begin(), used_faces.end(), 0);
            for (int a = 0; a < CHUNK; a++) {
                // Heights with a face of either direction, lowest first (bit z = height
                // depth - 1 - z); without the packed masks every height is looked at.
                uint64_t heights = ~0ull;
                if (packed) {
                    const int i = along_x ? a : s, j = along_x ? s : a;
                    heights = faces_seen[dirs[0] - faces][j][i] | faces_seen[dirs[1] - faces][j][i];
                }
                // The lowest height from h up with a face: the highest z bit at or below
                // depth - 1 - h.
                auto next_height = [&](int h) {
                    if (!packed || h >= depth)
                        return h;
                    const uint64_t below = heights & ((2ull << (depth - 1 - h)) - 1);
                    return below ? depth - 1 - (63 - __builtin_clzll(below)) : depth;
                };
                for (int h = next_height(0); h < depth; h = next_height(h + 1)) {
                    for (int d = 0; d < 2; d++) {
                        const FaceInfo& f = *dirs[d];
                        auto cell = [&](int aa, int hh, int* x, int* y, int* z) {
                            *x = along_x ? bx + aa : bx + s;
                            *y = along_x ? by + s : by + aa;
                            *z = depth - 1 - hh;
                        };
                        int x, y, z;
                        cell(a, h, &x, &y, &z);
                        if (used(d, a, h) || !visible(x, y, z, f))
                            continue;
                        uint32_t rgb = color_of(x, y, z);
                        auto joins = [&](int aa, int hh) {
                            int cx, cy, cz;
                            cell(aa, hh, &cx, &cy, &cz);
                            return !used(d, aa, hh) && visible(cx, cy, cz, f) && color_of(cx, cy, cz) == rgb;
                        };
                        int h1 = h;
                        while (h1 + 1 < depth && joins(a, h1 + 1))
                            h1++;
                        int a1 = a;
                        while (a1 + 1 < CHUNK) {
                            bool column = true;
                            for (int hh = h; hh <= h1 && column; hh++)
                                column = joins(a1 + 1, hh);
                            if (!column)
                                break;
                            a1++;
                        }
                        for (int aa = a; aa <= a1; aa++)
                            for (int hh = h; hh <= h1; hh++)
                                used(d, aa, hh) = 1;
                        if (along_x)
                            emit(f, rgb, bx + a, h, by + s, bx + a1 + 1, h1 + 1, by + s + 1);
                        else
                            emit(f, rgb, bx + s, h, by + a, bx + s + 1, h1 + 1, by + a1 + 1);
                    }
                }
            }
        }
    }

    // Top and bottom faces: one 16 × 16 table per layer and direction; rectangles grow
    // along x first, then along y a row at a time.
    static thread_local bool flat[2][CHUNK][CHUNK];
    uint64_t layers = ~0ull; // bit z: a top or bottom face in layer z
    if (packed) {
        layers = 0;
        for (int j = 0; j < CHUNK; j++)
            for (int i = 0; i < CHUNK; i++)
                layers |= faces_seen[DIR_TOP][j][i] | faces_seen[DIR_BOTTOM][j][i];
    }
    for (int h = 0; h < depth; h++) {
        int z = depth - 1 - h;
        if (packed && !((layers >> z) & 1))
            continue;
        memset(flat, 0, sizeof(flat));
        for (int d = 0; d < 2; d++) {
            const FaceInfo& f = faces[d == 0 ? DIR_TOP : DIR_BOTTOM];
            if (d == 1 && h == 0)
                continue;
            for (int i = 0; i < CHUNK; i++) {
                for (int j = 0; j < CHUNK; j++) {
                    int x = bx + i, y = by + j;
                    if (flat[d][i][j] || !visible(x, y, z, f))
                        continue;
                    uint32_t rgb = color_of(x, y, z);
                    auto joins = [&](int ii, int jj) {
                        return !flat[d][ii][jj] && visible(bx + ii, by + jj, z, f) &&
                               color_of(bx + ii, by + jj, z) == rgb;
                    };
                    int i1 = i;
                    while (i1 + 1 < CHUNK && joins(i1 + 1, j))
                        i1++;
                    int j1 = j;
                    while (j1 + 1 < CHUNK) {
                        bool row = true;
                        for (int ii = i; ii <= i1 && row; ii++)
                            row = joins(ii, j1 + 1);
                        if (!row)
                            break;
                        j1++;
                    }
                    for (int ii = i; ii <= i1; ii++)
                        for (int jj = j; jj <= j1; jj++)
                            flat[d][ii][jj] = true;
                    emit(f, rgb, bx + i, h, by + j, bx + i1 + 1, h + 1, by + j1 + 1);
                }
            }
        }
    }
    return top + 1 > 0 ? top + 1 : 1;
}

} // namespace

int chunk_mesh_simple(const MapSnapshot* copy, Tesselator* t, bool ambient_occlusion) {
    return mesh_simple(copy, QuadSink{t, nullptr}, ambient_occlusion);
}

int chunk_mesh_greedy(const MapSnapshot* copy, int chunk_x, int chunk_y, Tesselator* t) {
    return mesh_greedy(copy, chunk_x, chunk_y, QuadSink{t, nullptr});
}

int chunk_mesh_grouped(const MapSnapshot* copy, int chunk_x, int chunk_y, ChunkMeshMode mode, Tesselator groups[6]) {
    const QuadSink sink = {nullptr, groups};
    if (mode.greedy)
        return mesh_greedy(copy, chunk_x, chunk_y, sink);
    return mesh_simple(copy, sink, mode.ambient_occlusion != 0);
}

void chunk_join_groups(const Tesselator groups[6], Tesselator* out, ChunkFaceGroups* described) {
    *described = {};
    uint32_t total = 0;
    for (ChunkFaceDirection d : CHUNK_FACE_ORDER) {
        described->first[d] = total;
        described->count[d] = groups[d].quad_count;
        total += groups[d].quad_count;
    }
    tesselator_create_sized(out, VERTEX_INT16, 0, total);
    int16_t* vertices = static_cast<int16_t*>(out->vertices);
    for (ChunkFaceDirection d : CHUNK_FACE_ORDER) {
        const Tesselator& g = groups[d];
        const int16_t* from = static_cast<const int16_t*>(g.vertices);
        // A quad's plane is its first corner's coordinate along the axis it faces.
        int16_t lo = INT16_MAX, hi = INT16_MIN;
        for (uint32_t q = 0; q < g.quad_count; q++) {
            const int16_t plane = from[12 * q + d / 2];
            lo = plane < lo ? plane : lo;
            hi = plane > hi ? plane : hi;
        }
        described->plane_min[d] = lo;
        described->plane_max[d] = hi;
        memcpy(vertices + 12 * (size_t)described->first[d], from, (size_t)g.quad_count * 24);
        memcpy(out->colors + 16 * (size_t)described->first[d], g.colors, (size_t)g.quad_count * 16);
    }
    out->quad_count = total;
}

void chunk_minimap_tile(const MapSnapshot* copy, int chunk_x, int chunk_y, uint8_t tile[1024]) {
    memset(tile, 0, 1024);
    // Grid lines stay unbroken even over a column without any coloured cell.
    for (int row = 0; row < CHUNK; row++) {
        for (int col = 0; col < CHUNK; col++) {
            if ((chunk_x * CHUNK + col) % 64 == 0 || (chunk_y * CHUNK + row) % 64 == 0)
                memset(tile + (row * CHUNK + col) * 4, 255, 4);
        }
    }
    // From the last entry to the first: the topmost cell of each column is written last.
    for (uint32_t e = copy->count; e-- > 0;) {
        uint32_t key = copy->entries[e].key;
        int x = (key >> 8) & 0xFFF, y = key >> 20;
        int col = x - chunk_x * CHUNK, row = y - chunk_y * CHUNK;
        if (col < 0 || col >= CHUNK || row < 0 || row >= CHUNK)
            continue;
        uint8_t* p = tile + (row * CHUNK + col) * 4;
        uint32_t rgb = copy->entries[e].color;
        if (x % 64 == 0 || y % 64 == 0) {
            p[0] = p[1] = p[2] = 255;
        } else {
            p[0] = (rgb >> 16) & 0xFF;
            p[1] = (rgb >> 8) & 0xFF;
            p[2] = rgb & 0xFF;
        }
        p[3] = 255;
    }
}

// The direction of a quad from its winding: counter-clockwise seen from the side it faces.
static ChunkFaceDirection quad_direction(const int16_t* c, int16_t* plane) {
    const int e1[3] = {c[3] - c[0], c[4] - c[1], c[5] - c[2]};
    const int e2[3] = {c[6] - c[3], c[7] - c[4], c[8] - c[5]};
    const int n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    int axis = 0;
    for (int a = 1; a < 3; a++)
        if (abs(n[a]) > abs(n[axis]))
            axis = a;
    *plane = c[axis];
    return (ChunkFaceDirection)(2 * axis + (n[axis] > 0));
}

void chunk_group_faces(Tesselator* t, ChunkFaceGroups* groups) {
    *groups = {};
    for (int d = 0; d < 6; d++) {
        groups->plane_min[d] = INT16_MAX;
        groups->plane_max[d] = INT16_MIN;
    }
    const uint32_t n = t->quad_count;
    const int16_t* vertices = static_cast<const int16_t*>(t->vertices);
    uint8_t* direction = static_cast<uint8_t*>(malloc(n > 0 ? n : 1));
    if (!direction)
        log_alloc_failed();
    for (uint32_t q = 0; q < n; q++) {
        int16_t plane;
        ChunkFaceDirection d = quad_direction(&vertices[12 * q], &plane);
        direction[q] = (uint8_t)d;
        groups->count[d]++;
        if (plane < groups->plane_min[d])
            groups->plane_min[d] = plane;
        if (plane > groups->plane_max[d])
            groups->plane_max[d] = plane;
    }
    uint32_t next[6], at = 0;
    for (ChunkFaceDirection d : CHUNK_FACE_ORDER) {
        groups->first[d] = next[d] = at;
        at += groups->count[d];
    }
    // A counting sort into fresh arrays of the same capacity.
    int16_t* sorted_vertices = static_cast<int16_t*>(malloc((size_t)t->capacity * 24));
    uint8_t* sorted_colors = static_cast<uint8_t*>(malloc((size_t)t->capacity * 16));
    int8_t* sorted_normals = t->has_normals ? static_cast<int8_t*>(malloc((size_t)t->capacity * 12)) : nullptr;
    if (!sorted_vertices || !sorted_colors || (t->has_normals && !sorted_normals))
        log_alloc_failed();
    for (uint32_t q = 0; q < n; q++) {
        uint32_t to = next[direction[q]]++;
        memcpy(&sorted_vertices[12 * to], &vertices[12 * q], 24);
        memcpy(&sorted_colors[16 * to], &t->colors[16 * q], 16);
        if (sorted_normals)
            memcpy(&sorted_normals[12 * to], &t->normals[12 * q], 12);
    }
    free(direction);
    free(t->vertices);
    free(t->colors);
    free(t->normals);
    t->vertices = sorted_vertices;
    t->colors = sorted_colors;
    t->normals = sorted_normals;
}

int chunk_group_ranges(const ChunkFaceGroups* groups, uint32_t facing, int32_t first[6], int32_t count[6]) {
    int ranges = 0;
    for (ChunkFaceDirection d : CHUNK_FACE_ORDER) {
        if (!(facing >> d & 1))
            continue;
        const int32_t start = (int32_t)groups->first[d] * 4, size = (int32_t)groups->count[d] * 4;
        if (ranges > 0 && first[ranges - 1] + count[ranges - 1] == start) {
            count[ranges - 1] += size;
        } else {
            first[ranges] = start;
            count[ranges++] = size;
        }
    }
    return ranges;
}

uint32_t chunk_groups_facing(const ChunkFaceGroups* groups, float x, float y, float z) {
    const float camera[3] = {x, y, z};
    uint32_t mask = 0;
    for (int d = 0; d < 6; d++) {
        if (groups->count[d] == 0)
            continue;
        // A face at plane p facing -axis is seen from below p, one facing +axis from above.
        const float v = camera[d / 2];
        if (d % 2 == 0 ? v < groups->plane_max[d] : v > groups->plane_min[d])
            mask |= 1u << d;
    }
    return mask;
}

bool chunk_slot_within(int i, int j, float x, float z, float distance) {
    const float x0 = 16.0f * i, z0 = 16.0f * j;
    const float dx = x < x0 ? x0 - x : (x > x0 + 16 ? x - x0 - 16 : 0);
    const float dz = z < z0 ? z0 - z : (z > z0 + 16 ? z - z0 - 16 : 0);
    return dx * dx + dz * dz <= distance * distance;
}
