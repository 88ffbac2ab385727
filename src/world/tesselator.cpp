/*
 * Builds quads on the CPU into parallel arrays of positions, colours and optional normals, all
 * indexed by quad_count. The current colour and normal are state that stays set until changed and
 * is stamped onto the quads added afterwards, except those that bring their own corner colours. An
 * added quad first gets its room checked, then its attributes and corners written at index
 * quad_count, and only then is the count raised. The cube face and billboard helpers work out four
 * corners and hand them to the float form, so they need a float tesselator.
 */
#include "world/tesselator.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cmath>
#include <cstring>

#include "core/log.h"

// 24 bytes for int16 corners, 48 for any other type.
static size_t vertex_bytes_per_quad(VertexType type) {
    return type == VERTEX_INT16 ? 4 * 3 * sizeof(int16_t) : 4 * 3 * sizeof(float);
}

static void* allocate(size_t size, const char* function, int line) {
    void* p = malloc(size);
    if (!p)
        log_alloc_failure(function, line);
    return p;
}

void tesselator_create(Tesselator* t, VertexType vertex_type, int has_normals) {
    tesselator_create_sized(t, vertex_type, has_normals, TESSELATOR_INITIAL_CAPACITY);
}

// A capacity of 0 is raised to 1 because growth works by doubling, and twice 0 would stay 0.
void tesselator_create_sized(Tesselator* t, VertexType vertex_type, int has_normals, uint32_t capacity) {
    t->quad_count = 0;
    t->capacity = capacity > 0 ? capacity : 1;
    t->has_normals = has_normals;
    t->vertex_type = vertex_type;
    t->color = 0xFFFFFFFF;
    t->normal[0] = t->normal[1] = t->normal[2] = 0;
    t->vertices = allocate(t->capacity * vertex_bytes_per_quad(vertex_type), "tesselator_create", __LINE__);
    t->colors = static_cast<uint8_t*>(allocate(t->capacity * 16, "tesselator_create", __LINE__));
    t->normals = has_normals
                     ? static_cast<int8_t*>(allocate(t->capacity * 12, "tesselator_create", __LINE__))
                     : nullptr;
}

// Keeps the storage, the current colour and the current normal, so refilling allocates nothing
// until the old capacity is exceeded.
void tesselator_clear(Tesselator* t) {
    t->quad_count = 0;
}

void tesselator_free(Tesselator* t) {
    free(t->vertices);
    free(t->colors);
    free(t->normals);
    t->vertices = nullptr;
    t->colors = nullptr;
    t->normals = nullptr;
}

void tesselator_set_color(Tesselator* t, uint32_t color) {
    t->color = color;
}

void tesselator_set_normal(Tesselator* t, int8_t x, int8_t y, int8_t z) {
    t->normal[0] = x;
    t->normal[1] = y;
    t->normal[2] = z;
}

static void* reallocate(void* p, size_t size, int line) {
    void* q = realloc(p, size);
    if (!q)
        log_alloc_failure("tesselator_check_space", line);
    return q;
}

// Makes room for one more quad, so it has to run before each write. Growing may move the arrays:
// pointers into them do not survive this call.
void tesselator_check_space(Tesselator* t) {
    if (t->quad_count < t->capacity)
        return;
    // Doubled first, since the three sizes below are computed from it: a full 128 becomes 256,
    // with 4096 bytes of colours.
    t->capacity *= 2;
    t->vertices = reallocate(t->vertices, t->capacity * vertex_bytes_per_quad(t->vertex_type), __LINE__);
    t->colors = static_cast<uint8_t*>(reallocate(t->colors, t->capacity * 16, __LINE__));
    if (t->has_normals)
        t->normals = static_cast<int8_t*>(reallocate(t->normals, t->capacity * 12, __LINE__));
}

// Writes at quad_count, hence after the space check and before the count goes up.
static void write_flat_attributes(Tesselator* t) {
    uint8_t* colors = t->colors + t->quad_count * 16;
    for (int i = 0; i < 4; i++)
        memcpy(colors + 4 * i, &t->color, 4);
    if (t->has_normals) {
        int8_t* normals = t->normals + t->quad_count * 12;
        for (int i = 0; i < 4; i++)
            memcpy(normals + 3 * i, t->normal, 3);
    }
}

void tesselator_quad_int16(Tesselator* t, const int16_t corners[12]) {
    assert(t->vertex_type == VERTEX_INT16);
    tesselator_check_space(t);
    write_flat_attributes(t);
    memcpy(static_cast<int16_t*>(t->vertices) + t->quad_count * 12, corners, 12 * sizeof(int16_t));
    t->quad_count++;
}

void tesselator_quad_float(Tesselator* t, const float corners[12]) {
    assert(t->vertex_type != VERTEX_INT16);
    tesselator_check_space(t);
    write_flat_attributes(t);
    memcpy(static_cast<float*>(t->vertices) + t->quad_count * 12, corners, 12 * sizeof(float));
    t->quad_count++;
}

void tesselator_quad_int16_colors(Tesselator* t, const int16_t corners[12], const uint32_t colors[4]) {
    assert(t->vertex_type == VERTEX_INT16);
    tesselator_check_space(t);
    // Four packed colours fill the quad's 16 bytes; the current colour is neither used nor
    // changed.
    memcpy(t->colors + t->quad_count * 16, colors, 16);
    if (t->has_normals)
        memset(t->normals + t->quad_count * 12, 0, 12);
    memcpy(static_cast<int16_t*>(t->vertices) + t->quad_count * 12, corners, 12 * sizeof(int16_t));
    t->quad_count++;
}

const uint8_t CUBE_FACE_CORNERS[6][4][3] = {
    {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}, // FACE_NEG_X
    {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}, // FACE_POS_X
    {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, // FACE_NEG_Y
    {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}, // FACE_POS_Y
    {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, // FACE_NEG_Z
    {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}, // FACE_POS_Z
};

void tesselator_cube_face(Tesselator* t, int face, float x, float y, float z, float size) {
    if (face < 0 || face > 5)
        face = FACE_NEG_X;
    const float low[3] = {x, y, z};
    const float high[3] = {x + size, y + size, z + size};
    float corners[12];
    for (int c = 0; c < 4; c++) {
        // With x = 2 and size = 1, the four corners of FACE_POS_X all select the high x, 3.
        for (int a = 0; a < 3; a++)
            corners[c * 3 + a] = CUBE_FACE_CORNERS[face][c][a] ? high[a] : low[a];
    }
    tesselator_quad_float(t, corners);
}

void tesselator_cube_billboard(Tesselator* t, const float centre[3], float half, const float eye[3],
                               const float right[3], const float up[3]) {
    float d[3] = {centre[0] - eye[0], centre[1] - eye[1], centre[2] - eye[2]};
    const float length = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Written as a negation so that a NaN length is turned away too, before the division.
    if (!(length > 0))
        return;
    for (float& c : d)
        c /= length;
    // Into the screen: up x right.
    const float ahead[3] = {up[1] * right[2] - up[2] * right[1], up[2] * right[0] - up[0] * right[2],
                            up[0] * right[1] - up[1] * right[0]};
    // Zero or less means the centre lies beside or behind the view, where no quad is added.
    const float cosine = d[0] * ahead[0] + d[1] * ahead[1] + d[2] * ahead[2];
    if (!(cosine > 0))
        return;
    // Seen along d, a cube of edge e covers e^2 (|dx| + |dy| + |dz|) of the view; a square
    // facing the screen, seen at an angle to it, its own area times the cosine. Set nearer,
    // it is made smaller by as much.
    const float nearer = std::max(length - half, 0.0f) / length;
    // For a cube of half 0.5 straight ahead along an axis at distance 10, nearer is 0.95 and k is
    // 0.475: a square of edge 0.95 at distance 9.5 looks as large as edge 1 at 10. Seen along a
    // cube diagonal the sum is about 1.73, so k grows by its root, about 1.32. The floor of 0.1
    // limits the stretching towards the edge of a very wide view. An eye within half of the centre
    // gives k = 0, a quad shrunk to a point.
    const float k = half * nearer * sqrtf((fabsf(d[0]) + fabsf(d[1]) + fabsf(d[2])) / std::max(cosine, 0.1f));
    float corners[12];
    static const float signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int c = 0; c < 4; c++) {
        for (int a = 0; a < 3; a++)
            corners[c * 3 + a] = centre[a] - half * d[a] + k * (signs[c][0] * right[a] + signs[c][1] * up[a]);
    }
    tesselator_quad_float(t, corners);
}
