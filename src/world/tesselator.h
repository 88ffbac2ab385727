// Tesselator: growable arrays of coloured quads (positions, colours, optional normals)
// that world, model and debris geometry is built into. Each tesselator belongs to
// whoever embeds it and is used by one thread at a time. The quad building is pure CPU
// code; drawing and the GPU mesh buffers are defined beside the OpenGL code
// (tesselator_gl.cpp) and may only be called on the main thread.
#pragma once

#include <cstdint>

enum VertexType {
    VERTEX_INT16 = 0,  // three int16 per corner
    VERTEX_FLOAT = 1,  // three floats per corner
    VERTEX_POINTS = 2, // three floats per vertex, drawn as points (mesh buffers only)
};

enum CubeFace {
    FACE_NEG_X = 0,
    FACE_POS_X = 1,
    FACE_NEG_Y = 2,
    FACE_POS_Y = 3,
    FACE_NEG_Z = 4,
    FACE_POS_Z = 5,
};

// Corner selectors per face: 0 picks the low coordinate, 1 the high one (x, y, z per corner),
// in the winding the cube quads are drawn with.
extern const uint8_t CUBE_FACE_CORNERS[6][4][3];

constexpr uint32_t TESSELATOR_INITIAL_CAPACITY = 128;

struct Tesselator {
    void* vertices;     // per quad 4 corners x 3 components, int16 or float by vertex_type
    int8_t* normals;    // per quad 4 x 3 signed bytes; null without normals
    uint8_t* colors;    // per quad 4 x R, G, B, A
    uint32_t quad_count;
    uint32_t capacity;  // in quads
    int has_normals;
    uint32_t color;     // current colour, R in bits 0-7 ... A in bits 24-31
    int8_t normal[3];   // current normal
    VertexType vertex_type;
};

// Allocation failures here end the program like every failed allocation.
void tesselator_create(Tesselator* t, VertexType vertex_type, int has_normals);
// Room for `capacity` quads (at least one) from the start, for a known size.
void tesselator_create_sized(Tesselator* t, VertexType vertex_type, int has_normals, uint32_t capacity);
void tesselator_clear(Tesselator* t);
void tesselator_free(Tesselator* t);
void tesselator_set_color(Tesselator* t, uint32_t color);
void tesselator_set_normal(Tesselator* t, int8_t x, int8_t y, int8_t z);
void tesselator_check_space(Tesselator* t);
// Corners as x, y, z of corner 0 ... corner 3. The int16 forms need a VERTEX_INT16
// tesselator, the float forms a VERTEX_FLOAT one.
void tesselator_quad_int16(Tesselator* t, const int16_t corners[12]);
void tesselator_quad_float(Tesselator* t, const float corners[12]);
// Corner i takes colors[i]; normals, when stored, are zeroed.
void tesselator_quad_int16_colors(Tesselator* t, const int16_t corners[12], const uint32_t colors[4]);
// One face of the cube [x, x+size] x [y, y+size] x [z, z+size], counter-clockwise seen
// from outside; a face value above 5 is taken as FACE_NEG_X.
void tesselator_cube_face(Tesselator* t, int face, float x, float y, float z, float size);
// A cube of edge 2 * half centred on centre, as one square facing the eye, for many small
// cubes at a fraction of the cost: as large on screen as the cube (seen from far), and set
// half an edge towards the eye, where the cube's nearest faces are. right and up are the
// view's unit axes; the square is wound counter-clockwise seen from the eye. Nothing is
// added for a centre at the eye.
void tesselator_cube_billboard(Tesselator* t, const float centre[3], float half, const float eye[3],
                               const float right[3], const float up[3]);

// GPU copy of a mesh: a buffer object, or a display list on old drivers and when the
// force_displaylist setting asks for one. Each buffer keeps the mode it was created in,
// so changing the setting at run time never misuses an older buffer. Main thread only,
// with the GL context current.
struct MeshBuffer {
    uint32_t list;      // display-list name
    uint32_t buffer;    // buffer-object name
    uint32_t size;      // vertices stored by the last upload
    uint32_t capacity;  // vertices the buffer object's storage was last sized for
    uint8_t has_normals;
    uint8_t has_colors;
    uint8_t uses_buffer; // created as a buffer object (else a display list)
    uint8_t has_texcoords; // one int16 texture coordinate (s) per vertex
    uint32_t index_buffer; // element buffer of an indexed upload, else 0
};

// Whether the driver is newer than OpenGL 1.x; set once after the context exists.
extern bool gl_modern;

// Sets gl_modern from a GL_VERSION string: its leading integer is greater than 1.
bool tesselator_gl_is_modern(const char* version);

void mesh_buffer_create(MeshBuffer* mesh, bool has_normals, bool has_colors, bool has_texcoords = false);
void mesh_buffer_upload(MeshBuffer* mesh, uint32_t vertex_count, VertexType type, const void* colors,
                        const void* vertices, const void* normals);
// A tesselator's quads into a mesh buffer.
void mesh_buffer_upload_tesselator(MeshBuffer* mesh, const Tesselator* t);
void mesh_buffer_draw(const MeshBuffer* mesh, VertexType type);
// Only the vertex ranges (first vertex, vertex count) of a buffer object, in one call; a
// display list is drawn whole.
void mesh_buffer_draw_ranges(const MeshBuffer* mesh, VertexType type, const int32_t* first, const int32_t* count,
                             int ranges);
// Triangles given by indices (three per triangle) into the vertices instead of quads.
// texcoords (one per vertex) is read when the buffer was created with them.
void mesh_buffer_upload_indexed(MeshBuffer* mesh, uint32_t vertex_count, VertexType type, const void* colors,
                                const void* vertices, const void* normals, const uint32_t* indices,
                                uint32_t index_count, const int16_t* texcoords = nullptr);
// Only the index ranges (first index, index count) of an indexed buffer object, in one
// call; a display list is drawn whole.
void mesh_buffer_draw_indexed_ranges(const MeshBuffer* mesh, VertexType type, const int32_t* first,
                                     const int32_t* count, int ranges);
void mesh_buffer_destroy(MeshBuffer* mesh);

// Draws all quads straight from client memory.
void tesselator_draw(const Tesselator* t);
