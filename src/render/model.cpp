/*
 * Turns kv6 voxel data into a checked, sorted voxel list and builds drawable geometry from that
 * list. Parsing fixes the voxel order (x, then y, then z downwards), and the binary search behind
 * face merging depends on it. Building sends black voxels to a separate team output, either as
 * quads or as one point per voxel. The quads can then be indexed into shared vertices, and the
 * mesh and team parts joined into one vertex set sorted by face direction. A load that fails
 * leaves an empty model, for which the builders produce no geometry.
 */
#include "render/model.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "core/file.h"
#include "core/log.h"
#include "core/paths.h"

Kv6Model model_playerdead, model_playerhead, model_playertorso, model_playertorsoc, model_playerarms,
    model_playerleg, model_playerlegc, model_intel, model_cp, model_semi, model_smg, model_shotgun, model_spade,
    model_block, model_grenade, model_semitracer, model_smgtracer, model_shotguntracer, model_semicasing,
    model_smgcasing, model_shotguncasing;

// Each row gives the model, its file, the scale, the size limit and the colorize flag. A limit of
// 0 skips the size check. The rows must fill KV6_MODEL_COUNT, because kv6_load_all writes through
// every model pointer and a missing row would hold null.
const Kv6ModelFile kv6_model_files[KV6_MODEL_COUNT] = {
    {&model_playerdead,    "kv6/playerdead.kv6",    0.1f,    0,     false},
    {&model_playerhead,    "kv6/playerhead.kv6",    0.1f,    1.2f,  false},
    {&model_playertorso,   "kv6/playertorso.kv6",   0.1f,    1.8f,  false},
    {&model_playertorsoc,  "kv6/playertorsoc.kv6",  0.1f,    1.6f,  false},
    {&model_playerarms,    "kv6/playerarms.kv6",    0.1f,    2,     false},
    {&model_playerleg,     "kv6/playerleg.kv6",     0.1f,    2,     false},
    {&model_playerlegc,    "kv6/playerlegc.kv6",    0.1f,    1.6f,  false},
    {&model_intel,         "kv6/intel.kv6",         0.2f,    0,     false},
    {&model_cp,            "kv6/cp.kv6",            0.278f,  0,     false},
    {&model_semi,          "kv6/semi.kv6",          0.05f,   2.25f, false},
    {&model_smg,           "kv6/smg.kv6",           0.05f,   2.25f, false},
    {&model_shotgun,       "kv6/shotgun.kv6",       0.05f,   2.25f, false},
    {&model_spade,         "kv6/spade.kv6",         0.05f,   2.25f, false},
    {&model_block,         "kv6/block.kv6",         0.05f,   2.25f, true},
    {&model_grenade,       "kv6/grenade.kv6",       0.05f,   2.25f, false},
    {&model_semitracer,    "kv6/semitracer.kv6",    0.05f,   0,     false},
    {&model_smgtracer,     "kv6/smgtracer.kv6",     0.05f,   0,     false},
    {&model_shotguntracer, "kv6/shotguntracer.kv6", 0.05f,   0,     false},
    {&model_semicasing,    "kv6/semicasing.kv6",    0.0125f, 0,     false},
    {&model_smgcasing,     "kv6/smgcasing.kv6",     0.0125f, 0,     false},
    {&model_shotguncasing, "kv6/shotguncasing.kv6", 0.0125f, 0,     false},
};

namespace {

// Spreads 255 unit vectors over a sphere along a golden-angle spiral: z rises in equal steps from
// -254/255 at i = 0 through 0 at i = 127 to 254/255 at i = 254, while each step turns by the same
// angle. Entry 255 lies outside the spiral and points straight along +z.
struct NormalTable {
    float v[256][3];
    NormalTable() {
        const double golden = M_PI * (3 - std::sqrt(5.0));
        for (int i = 0; i < 255; i++) {
            double z = (2.0 * i + 1) / 255 - 1;
            double r = std::sqrt(1 - z * z);
            const double n[3] = {r * std::cos(i * golden), r * std::sin(i * golden), z};
            for (int a = 0; a < 3; a++)
                v[i][a] = (float)(std::round(n[a] * 100000) / 100000);
        }
        v[255][0] = 0;
        v[255][1] = 0;
        v[255][2] = 1;
    }
};
// Filled during static initialisation, so static initialisers in other source files must not read
// kv6_normals: they may run first and see zeros.
const NormalTable normal_table;

// File layout sizes.
constexpr size_t HEADER_SIZE = 32;
// Of a record's 8 bytes, 0 to 2 hold the colour, 4 and 5 the depth from the top, 6 the visible
// faces and 7 the normal index. Byte 3 is not read.
constexpr size_t VOXEL_SIZE = 8;

// Assembled byte by byte, so it reads little-endian data at any alignment and on any host. The
// casts come before the shifts so that a high top byte does not shift into the sign bit of an int.
uint32_t read_u32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint16_t read_u16(const uint8_t* p) {
    return (uint16_t)(p[0] | p[1] << 8);
}

float read_float(const uint8_t* p) {
    uint32_t bits = read_u32(p);
    float f;
    memcpy(&f, &bits, sizeof(f));
    return f;
}

// Releases the voxels, so model->voxels must be null or a malloc block on entry. The pointer is
// cleared too, which makes a second call harmless.
void make_empty(Kv6Model* model, float scale) {
    free(model->voxels);
    model->voxels = nullptr;
    model->voxel_count = 0;
    model->xsiz = model->ysiz = model->zsiz = 0;
    model->xpiv = model->ypiv = model->zpiv = 0;
    // Kept so that code scaling by it never divides by zero.
    model->scale = scale;
}

// Returns false so that a failed check in kv6_parse can empty the model and leave in one
// statement.
bool fail(Kv6Model* model, float scale, const char* reason) {
    log_error("Damaged kv6 data: %s", reason);
    make_empty(model, scale);
    return false;
}

// The six voxel faces in emission order, with the render face and the shade factor.
struct FaceKind {
    // Single-bit mask, tested against a voxel's vis and also used to mark the face as taken while
    // merging.
    int bit;
    CubeFace render_face;
    float factor;
    // Both directions lie in the plane of the face and lead to voxels later in the list (+x, +y,
    // -z). kv6_build_faces walks the list forward, so everything behind a starting voxel has
    // already been handled.
    int grow[2][3]; // first and second growth direction in voxel x, y, z
};
const FaceKind FACES[6] = {
    {KV6_FACE_TOP,    FACE_POS_Y, 1.0f,  {{0, 1, 0}, {1, 0, 0}}},
    {KV6_FACE_BOTTOM, FACE_NEG_Y, 0.6f,  {{0, 1, 0}, {1, 0, 0}}},
    {KV6_FACE_NEG_Y,  FACE_NEG_Z, 0.95f, {{0, 0, -1}, {1, 0, 0}}},
    {KV6_FACE_POS_Y,  FACE_POS_Z, 0.9f,  {{0, 0, -1}, {1, 0, 0}}},
    {KV6_FACE_NEG_X,  FACE_NEG_X, 0.85f, {{0, 1, 0}, {0, 0, -1}}},
    {KV6_FACE_POS_X,  FACE_POS_X, 0.8f,  {{0, 1, 0}, {0, 0, -1}}},
};

// Expects exactly one face bit; zero or a combination of bits gives null.
const FaceKind* face_kind(int bit) {
    for (const FaceKind& f : FACES) {
        if (f.bit == bit)
            return &f;
    }
    return nullptr;
}

// Index of the voxel at (x, y, z), or -1. The list is ordered by x, y and then z
// downwards (the file's top-to-bottom order within a column).
int find_voxel(const Kv6Model* model, int x, int y, int z) {
    // Growing rectangles step past the model's edges, so out-of-range coordinates are an ordinary
    // miss here.
    if (x < 0 || y < 0 || z < 0 || x >= model->xsiz || y >= model->ysiz || z >= model->zsiz)
        return -1;
    int lo = 0, hi = model->voxel_count - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        const Kv6Voxel& v = model->voxels[mid];
        // Negative means voxel v comes before the wanted place. The z test is reversed because
        // columns run downwards: with heights 9, 7, 4 and 4 wanted, the probe at 7 gives -1 and
        // the search moves on to the later half.
        int order = v.x != x ? (v.x < x ? -1 : 1) : v.y != y ? (v.y < y ? -1 : 1) : v.z != z ? (v.z > z ? -1 : 1) : 0;
        if (order == 0)
            return mid;
        if (order < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

// Besides darkening, this swaps the channel order: red moves from bits 16-23 to the lowest byte,
// so 0xFF8040 at factor 1 becomes 0x4080FF. Fractions are cut off, and a factor above 1 could
// spill into the next channel.
uint32_t shade(uint32_t rgb, float factor) {
    uint32_t r = (uint32_t)(((rgb >> 16) & 0xFF) * factor);
    uint32_t g = (uint32_t)(((rgb >> 8) & 0xFF) * factor);
    uint32_t b = (uint32_t)((rgb & 0xFF) * factor);
    return r | g << 8 | b << 16; // alpha 0
}

// The rectangle's upper bounds are exclusive, so they are already the far edges of the quad. The
// corner table picks the low or high edge for each axis and corner.
void emit_quad(Tesselator* t, CubeFace face, const Kv6Rect& r) {
    // Render space: voxel x, height z, voxel y.
    const int low[3] = {r.x0, r.z0, r.y0};
    const int high[3] = {r.x1, r.z1, r.y1};
    int16_t corners[12];
    for (int c = 0; c < 4; c++) {
        for (int a = 0; a < 3; a++)
            corners[c * 3 + a] = (int16_t)(CUBE_FACE_CORNERS[face][c][a] ? high[a] : low[a]);
    }
    tesselator_quad_int16(t, corners);
}

} // namespace

const float (&kv6_normals)[256][3] = normal_table.v;

// The colour's top byte selects the normal. File z points down while render y points up, hence the
// negated second component. Scaling by 128 would take 1.0 to 128, which does not fit a signed
// byte, so it is clamped to 127; entry 255, (0, 0, 1), becomes (0, -128, 0).
void kv6_normal_bytes(uint32_t color, int8_t out[3]) {
    const float* n = kv6_normals[color >> 24];
    const float render[3] = {n[0], -n[2], n[1]};
    for (int a = 0; a < 3; a++) {
        int v = (int)(render[a] * 128);
        out[a] = (int8_t)(v > 127 ? 127 : v < -128 ? -128 : v);
    }
}

// All checks run before the model's voxels are replaced; any failed check frees the old ones and
// leaves the model empty with the given scale. Both built marks are cleared either way. colorize
// is left alone.
bool kv6_parse(Kv6Model* model, const uint8_t* data, size_t size, float scale) {
    model->built = 0;
    model->built_points = 0;
    // The size test comes first, so data is not touched when fewer than four bytes exist.
    if (size < 4 || memcmp(data, "Kvxl", 4) != 0) {
        log_error("Data not in kv6 format");
        make_empty(model, scale);
        return false;
    }
    if (size < HEADER_SIZE)
        return fail(model, scale, "header cut short");

    // Dimensions are stored in 16 bits, so larger values would be cut down and no longer match the
    // voxel list.
    uint32_t xsiz = read_u32(data + 4), ysiz = read_u32(data + 8), zsiz = read_u32(data + 12);
    if (xsiz > 0xFFFF || ysiz > 0xFFFF || zsiz > 0xFFFF)
        return fail(model, scale, "dimensions out of range");
    // A pivot that is no number would move every vertex of the model out of sight.
    for (int offset : {16, 20, 24})
        if (!std::isfinite(read_float(data + offset)))
            return fail(model, scale, "pivot not finite");
    // The section ends are computed in 64 bits because count comes straight from the file:
    // 0x20000000 voxels of 8 bytes would wrap to 0 in 32 bits and pass the size check.
    uint32_t count = read_u32(data + 28);
    // Every section must lie inside the file before anything is allocated or read.
    uint64_t voxels_end = HEADER_SIZE + (uint64_t)count * VOXEL_SIZE;
    // Skips a table of 4 bytes per x, which is not read. The 2-byte voxel counts of the columns
    // follow it.
    uint64_t columns = voxels_end + 4ull * xsiz;
    uint64_t end = columns + 2ull * xsiz * ysiz;
    if (end > size || count > INT32_MAX)
        return fail(model, scale, "counts larger than the file");

    const uint8_t* table = data + columns;
    // The counts must add up exactly, because the pass that assigns x and y writes one voxel per
    // counted entry and has no bound of its own.
    uint64_t total = 0;
    for (uint64_t i = 0; i < (uint64_t)xsiz * ysiz; i++)
        total += read_u16(table + 2 * i);
    if (total != count)
        return fail(model, scale, "column table does not add up to the voxel count");
    for (uint32_t i = 0; i < count; i++) {
        // A depth of zsiz or more would make the flipped height negative and wrap it to a large
        // 16-bit value.
        if (read_u16(data + HEADER_SIZE + i * VOXEL_SIZE + 4) >= zsiz)
            return fail(model, scale, "voxel below the model's height");
    }

    Kv6Voxel* voxels = nullptr;
    // A model without voxels is valid and keeps a null list.
    if (count > 0) {
        voxels = static_cast<Kv6Voxel*>(malloc(count * sizeof(Kv6Voxel)));
        if (!voxels)
            log_alloc_failure("kv6_load", __LINE__);
    }
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* v = data + HEADER_SIZE + i * VOXEL_SIZE;
        uint16_t zpos = read_u16(v + 4);
        voxels[i].x = voxels[i].y = 0;
        // Turns depth from the top into height from the bottom: with zsiz 10, depth 0 becomes 9
        // and depth 9 becomes 0.
        voxels[i].z = (uint16_t)(zsiz - zpos - 1);
        voxels[i].vis = v[6];
        voxels[i].color = (uint32_t)v[2] << 16 | (uint32_t)v[1] << 8 | v[0] | (uint32_t)v[7] << 24;
    }
    // The voxel records carry no x or y; these follow from the column counts, with y running
    // fastest. With ysiz 2 and counts 1, 0, 2, 1, voxel 0 lands in column (0,0), voxels 1 and 2 in
    // (1,0) and voxel 3 in (1,1).
    uint32_t next = 0;
    for (uint32_t x = 0; x < xsiz; x++) {
        for (uint32_t y = 0; y < ysiz; y++) {
            uint16_t n = read_u16(table + 2 * ((uint64_t)x * ysiz + y));
            for (uint16_t k = 0; k < n; k++, next++) {
                voxels[next].x = (uint16_t)x;
                voxels[next].y = (uint16_t)y;
            }
        }
    }

    free(model->voxels);
    model->voxels = voxels;
    model->voxel_count = (int32_t)count;
    model->xsiz = (uint16_t)xsiz;
    model->ysiz = (uint16_t)ysiz;
    model->zsiz = (uint16_t)zsiz;
    model->xpiv = read_float(data + 16);
    model->ypiv = read_float(data + 20);
    // The pivot is a position rather than a cell, so it flips without the extra -1 used for
    // voxels: pivot 3 in a height of 10 becomes 7.
    model->zpiv = (float)zsiz - read_float(data + 24);
    model->scale = scale;
    return true;
}

bool kv6_load(Kv6Model* model, const char* path, float scale) {
    size_t size = 0;
    char* data = file_load(path, &size);
    // Cleared on every load, so a caller that wants colorize must set it afterwards, as
    // kv6_load_all does.
    model->colorize = 0;
    bool ok = kv6_parse(model, reinterpret_cast<const uint8_t*>(data), size, scale);
    if (!ok)
        log_error("Model '%s' not loaded", path);
    free(data);
    return ok;
}

void kv6_free(Kv6Model* model) {
    make_empty(model, model->scale);
}

// Compares the longest side in scaled units: at scale 0.05 and limit 2.25, 40 voxels (2.0) pass
// and 46 (2.3) do not. A rejected model only has its count set to 0; its voxel memory stays
// allocated until kv6_free or the next parse.
bool kv6_check_size(Kv6Model* model, float limit) {
    int largest = model->xsiz;
    if (model->ysiz > largest)
        largest = model->ysiz;
    if (model->zsiz > largest)
        largest = model->zsiz;
    if ((float)largest * model->scale > limit) {
        log_error("Model dimensions too large");
        model->voxel_count = 0;
        return false;
    }
    return true;
}

// Grows a rectangle from the start voxel, first as a line along one direction, then by whole rows
// along the other. used holds one byte of taken face bits per voxel and must be zeroed before the
// first call for a model. The caller checks that the start face is visible. On false, rect is left
// unwritten.
bool kv6_merge_face(const Kv6Model* model, uint8_t* used, int start, int face, Kv6Rect* rect, uint32_t match) {
    const FaceKind* kind = face_kind(face);
    if (!kind || start < 0 || start >= model->voxel_count || (used[start] & face))
        return false;
    const Kv6Voxel& s = model->voxels[start];
    const uint32_t key = s.color & match;
    // Claims a neighbour's face if the voxel exists, shows that face, matches the start voxel in
    // the masked colour bits and is not yet taken. A refusal marks nothing.
    auto take = [&](int x, int y, int z) {
        int i = find_voxel(model, x, y, z);
        if (i < 0 || !(model->voxels[i].vis & face) || (model->voxels[i].color & match) != key ||
            (used[i] & face))
            return -1;
        used[i] |= (uint8_t)face;
        return i;
    };
    used[start] |= (uint8_t)face;
    const int* d1 = kind->grow[0];
    const int* d2 = kind->grow[1];

    int length = 1;
    while (take(s.x + d1[0] * length, s.y + d1[1] * length, s.z + d1[2] * length) >= 0)
        length++;

    int rows = 1;
    std::vector<int> row;
    // A row counts only if every voxel along the full length can be claimed; the first incomplete
    // one ends the growth.
    for (;;) {
        row.clear();
        bool whole = true;
        for (int k = 0; k < length; k++) {
            int i = take(s.x + d2[0] * rows + d1[0] * k, s.y + d2[1] * rows + d1[1] * k,
                         s.z + d2[2] * rows + d1[2] * k);
            if (i < 0) {
                whole = false;
                break;
            }
            row.push_back(i);
        }
        if (!whole) {
            // Gives back the claims of the incomplete row. Otherwise those faces would count as
            // taken although no quad covers them.
            for (int i : row)
                used[i] &= (uint8_t)~face;
            break;
        }
        rows++;
    }

    // The covered voxels span from the start along both growth directions.
    const int start_pos[3] = {s.x, s.y, s.z};
    int lo[3], hi[3];
    for (int a = 0; a < 3; a++) {
        // Growth along z runs downwards, so the end can lie below the start: from z 9 with length
        // 4 the end is 6, giving the range 6 to 10 with an exclusive upper bound.
        int end = start_pos[a] + d1[a] * (length - 1) + d2[a] * (rows - 1);
        lo[a] = start_pos[a] < end ? start_pos[a] : end;
        hi[a] = (start_pos[a] < end ? end : start_pos[a]) + 1;
    }
    *rect = {lo[0], hi[0], lo[1], hi[1], lo[2], hi[2]};
    return true;
}

// The flag selects between full greedy merging and no merging; the remaining mode needs the other
// overload.
void kv6_build_faces(const Kv6Model* model, bool greedy, Tesselator* mesh, Tesselator* team_mesh) {
    kv6_build_faces(model, greedy ? KV6_FACES_GREEDY : KV6_FACES_UNIT, mesh, team_mesh);
}

// Creates both tesselators itself, so they must not hold live buffers on entry, and the caller
// frees them. A merged quad takes its colour and normal from the voxel it started at.
void kv6_build_faces(const Kv6Model* model, Kv6FaceMerge merge, Tesselator* mesh, Tesselator* team_mesh) {
    tesselator_create(mesh, VERTEX_INT16, 1);
    tesselator_create(team_mesh, VERTEX_INT16, 1);
    uint8_t* used = nullptr;
    const uint32_t match = merge == KV6_FACES_GREEDY ? KV6_MATCH_COLOR : KV6_MATCH_LOOK;
    // Without merging, used stays null, which makes the loop below emit a unit square for each
    // visible face.
    if (merge != KV6_FACES_UNIT && model->voxel_count > 0) {
        used = static_cast<uint8_t*>(calloc((size_t)model->voxel_count, 1));
        if (!used)
            log_alloc_failure("kv6_build_faces", __LINE__);
    }
    for (int i = 0; i < model->voxel_count; i++) {
        const Kv6Voxel& v = model->voxels[i];
        // The normal index in the top byte is masked off, since a black voxel can have any normal.
        bool team = (v.color & 0xFFFFFF) == 0;
        Tesselator* t = team ? team_mesh : mesh;
        // White leaves nothing but the face's shade factor in the vertex colour.
        uint32_t rgb = team || model->colorize ? 0xFFFFFF : v.color & 0xFFFFFF;
        int8_t normal[3];
        kv6_normal_bytes(v.color, normal);
        tesselator_set_normal(t, normal[0], normal[1], normal[2]);
        for (const FaceKind& f : FACES) {
            if (!(v.vis & f.bit))
                continue;
            tesselator_set_color(t, shade(rgb, f.factor));
            Kv6Rect rect = {v.x, v.x + 1, v.y, v.y + 1, v.z, v.z + 1};
            // False here means that an earlier rectangle already covers this face.
            if (used && !kv6_merge_face(model, used, i, f.bit, &rect, match))
                continue;
            emit_quad(t, f.render_face, rect);
        }
    }
    free(used);
}

// Merges corners at the same place into shared vertices. Flat shading takes the look of a triangle
// from its last vertex, so only corner 3 must match in colour and normal; the other three may
// reuse any vertex at their place. Two adjacent quads of one look need 6 vertices instead of 8.
// The input must hold 16-bit positions.
void kv6_index_faces(const Tesselator* quads, Kv6IndexedFaces* out) {
    *out = Kv6IndexedFaces{};
    const int16_t* corners = static_cast<const int16_t*>(quads->vertices);
    // Corners by place; each corner links to the next one at the same place.
    std::unordered_map<uint64_t, uint32_t> first_at;
    std::vector<uint32_t> next_at;
    // Packs the coordinates into 48 bits. Going through uint16_t keeps a negative value's sign
    // bits out of its neighbours: (1, 2, 3) gives 0x000300020001.
    auto place = [](const int16_t* p) {
        return (uint64_t)(uint16_t)p[0] | (uint64_t)(uint16_t)p[1] << 16 | (uint64_t)(uint16_t)p[2] << 32;
    };
    auto add = [&](const int16_t* p, const uint8_t* color, const int8_t* normal) {
        const uint32_t index = (uint32_t)next_at.size();
        out->positions.insert(out->positions.end(), p, p + 3);
        out->colors.insert(out->colors.end(), color, color + 4);
        // Input without normals still gets three zeros per vertex, so the arrays keep matching
        // lengths.
        if (normal)
            out->normals.insert(out->normals.end(), normal, normal + 3);
        else
            out->normals.insert(out->normals.end(), 3, 0);
        // The map holds the newest vertex at a place, and next_at leads from it to the older ones,
        // ending at UINT32_MAX. For a known place emplace changes nothing, so the old head is
        // linked before being replaced.
        auto [it, fresh] = first_at.emplace(place(p), index);
        next_at.push_back(fresh ? UINT32_MAX : it->second);
        if (!fresh)
            it->second = index;
        return index;
    };
    for (uint32_t q = 0; q < quads->quad_count; q++) {
        const int16_t* c = corners + q * 12;
        // The look of the corner flat shading takes it from.
        const uint8_t* color = quads->colors + q * 16 + 12;
        const int8_t* normal = quads->normals ? quads->normals + q * 12 + 9 : nullptr;
        uint32_t v[4];
        for (int k = 0; k < 4; k++) {
            auto found = first_at.find(place(c + k * 3));
            v[k] = found == first_at.end() ? UINT32_MAX : found->second;
            // The last corner must carry this quad's look.
            while (k == 3 && v[k] != UINT32_MAX &&
                   (memcmp(&out->colors[(size_t)v[k] * 4], color, 4) != 0 ||
                    (normal && memcmp(&out->normals[(size_t)v[k] * 3], normal, 3) != 0)))
                v[k] = next_at[v[k]];
            // Reached when the place is new or, for corner 3, when no vertex there has this look.
            if (v[k] == UINT32_MAX)
                v[k] = add(c + k * 3, color, normal);
        }
        // Both triangles end at corner 3, keeping the quad's winding.
        const uint32_t tris[6] = {v[0], v[1], v[3], v[1], v[2], v[3]};
        out->indices.insert(out->indices.end(), tris, tris + 6);
    }
}

// Both inputs must already have their indices grouped by direction as their groups describe, and
// neither may be part of out, which is cleared first. Vertices are simply appended, mesh before
// team, while the indices are interleaved by direction so that one range covers both parts.
void kv6_join_faces(const Kv6IndexedFaces& mesh, const ChunkFaceGroups& mesh_groups, const Kv6IndexedFaces& team,
                    const ChunkFaceGroups& team_groups, Kv6JoinedFaces* out) {
    *out = Kv6JoinedFaces{};
    Kv6IndexedFaces& f = out->faces;
    f.positions = mesh.positions;
    f.positions.insert(f.positions.end(), team.positions.begin(), team.positions.end());
    f.colors = mesh.colors;
    f.colors.insert(f.colors.end(), team.colors.begin(), team.colors.end());
    f.normals = mesh.normals;
    f.normals.insert(f.normals.end(), team.normals.begin(), team.normals.end());
    const uint32_t team_first = (uint32_t)(mesh.positions.size() / 3);
    // One value per vertex tells the parts apart: 0 for mesh, 1 for team. resize fills only the
    // added tail with 1.
    out->texcoords.assign(team_first, 0);
    out->texcoords.resize(team_first + team.positions.size() / 3, 1);
    f.indices.reserve(mesh.indices.size() + team.indices.size());
    uint32_t quads = 0;
    // In the order chunk_group_ranges joins neighbouring groups in.
    for (ChunkFaceDirection d : CHUNK_FACE_ORDER) {
        const auto from = [&](const Kv6IndexedFaces& part, const ChunkFaceGroups& groups, uint32_t offset) {
            // Groups count quads and each quad has six indices: first 10 and count 4 cover indices
            // 60 to 83.
            const size_t begin = (size_t)groups.first[d] * 6, end = begin + (size_t)groups.count[d] * 6;
            for (size_t i = begin; i < end && i < part.indices.size(); i++)
                f.indices.push_back(part.indices[i] + offset);
        };
        from(mesh, mesh_groups, 0);
        from(team, team_groups, team_first);
        ChunkFaceGroups& g = out->groups;
        // With 4 mesh and 2 team quads in the first direction, its group holds 6 and the next one
        // starts at quad 6.
        g.first[d] = quads;
        g.count[d] = mesh_groups.count[d] + team_groups.count[d];
        g.plane_min[d] = std::min(mesh_groups.plane_min[d], team_groups.plane_min[d]);
        g.plane_max[d] = std::max(mesh_groups.plane_max[d], team_groups.plane_max[d]);
        quads += g.count[d];
    }
}

// Places a point at each voxel's centre, relative to the pivot and already scaled, unlike the
// quads, which stay in voxel units. At scale 0.1 and pivot 2.5, x 4 gives 0.1 * (4 - 2.5 + 0.5) =
// 0.2. Team points keep their black colour here, and colorize has no effect.
void kv6_build_points(const Kv6Model* model, Kv6Points* points, Kv6Points* team_points) {
    *points = Kv6Points{};
    *team_points = Kv6Points{};
    for (int i = 0; i < model->voxel_count; i++) {
        const Kv6Voxel& v = model->voxels[i];
        Kv6Points* out = (v.color & 0xFFFFFF) == 0 ? team_points : points;
        out->positions.push_back(model->scale * ((float)v.x - model->xpiv + 0.5f));
        out->positions.push_back(model->scale * ((float)v.z - model->zpiv + 0.5f));
        out->positions.push_back(model->scale * ((float)v.y - model->ypiv + 0.5f));
        int8_t normal[3];
        kv6_normal_bytes(v.color, normal);
        out->normals.insert(out->normals.end(), normal, normal + 3);
        out->colors.push_back((uint8_t)(v.color >> 16));
        out->colors.push_back((uint8_t)(v.color >> 8));
        out->colors.push_back((uint8_t)v.color);
        out->colors.push_back(255);
        out->count++;
    }
}

void kv6_load_all() {
    for (const Kv6ModelFile& f : kv6_model_files) {
        kv6_load(f.model, paths_data_file(f.path).c_str(), f.scale);
        // Must follow kv6_load, which resets the flag.
        f.model->colorize = f.colorize;
    }
    for (const Kv6ModelFile& f : kv6_model_files) {
        if (f.size_limit > 0)
            kv6_check_size(f.model, f.size_limit);
    }
}
