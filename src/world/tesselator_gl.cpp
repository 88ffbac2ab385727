// The OpenGL side of the tesselator: drawing from client memory and GPU mesh buffers.
#include <GL/glew.h>
#include <cstdlib>

#include "core/config.h"
#include "world/tesselator.h"

// While this is false, a new mesh becomes a display list, so it has to be set before the first
// mesh_buffer_create for buffer objects to be used.
bool gl_modern = false;

namespace {

// Consulted only by mesh_buffer_create, which stores the answer in uses_buffer. Upload, draw and
// destroy go by that field instead, because asking again after a settings change could give a name
// of the wrong kind.
bool use_buffers() {
    return gl_modern && !settings.force_displaylist;
}

// VERTEX_POINTS holds floats too, so it shares GL_FLOAT with VERTEX_FLOAT. position_stride splits
// the types the same way, and the two must stay in step.
GLenum vertex_gl_type(VertexType type) {
    return type == VERTEX_INT16 ? GL_SHORT : GL_FLOAT;
}

// Bytes of one tightly packed position: 3 x 2 for int16, 3 x 4 for float.
size_t position_stride(VertexType type) {
    return type == VERTEX_INT16 ? 6 : 12;
}

// Enables (or disables) the client arrays of the kinds the mesh has.
void client_arrays(const MeshBuffer* mesh, bool on) {
    auto set = [on](GLenum array) {
        if (on)
            glEnableClientState(array);
        else
            glDisableClientState(array);
    };
    set(GL_VERTEX_ARRAY);
    // An enabled array is read by the draw call, so kinds the mesh lacks are left alone: no
    // pointer is set for them.
    if (mesh->has_colors)
        set(GL_COLOR_ARRAY);
    if (mesh->has_normals)
        set(GL_NORMAL_ARRAY);
    if (mesh->has_texcoords)
        set(GL_TEXTURE_COORD_ARRAY);
}

// Records a display list of the mesh from client memory: quads or points, or with
// indices the triangles they give.
void compile_list(MeshBuffer* mesh, VertexType type, const void* colors, const void* vertices, const void* normals,
                  uint32_t count, const uint32_t* indices, uint32_t index_count, const int16_t* texcoords) {
    // Client array state is not recorded in a list but takes effect at once. The draw call reads
    // the arrays while the list is compiled, so the list keeps its own copy and the caller may
    // free the memory afterwards.
    client_arrays(mesh, true);
    glNewList(mesh->list, GL_COMPILE);
    // An empty mesh still begins and ends the list, which replaces the earlier contents with
    // nothing.
    if (count > 0) {
        if (mesh->has_colors)
            glColorPointer(4, GL_UNSIGNED_BYTE, 0, colors);
        glVertexPointer(3, vertex_gl_type(type), 0, vertices);
        if (mesh->has_normals)
            glNormalPointer(GL_BYTE, 0, normals);
        if (mesh->has_texcoords)
            glTexCoordPointer(1, GL_SHORT, 0, texcoords);
        if (indices)
            glDrawElements(GL_TRIANGLES, (GLsizei)index_count, GL_UNSIGNED_INT, indices);
        else
            glDrawArrays(type == VERTEX_POINTS ? GL_POINTS : GL_QUADS, 0, (GLsizei)count);
    }
    glEndList();
    client_arrays(mesh, false);
}

} // namespace

// atoi stops at the first character that is not a digit, so "2.1" gives 2 and true, "1.4" gives 1
// and false. Null, or text without a leading number, gives false.
bool tesselator_gl_is_modern(const char* version) {
    return version && atoi(version) > 1;
}

// The pointers count as client addresses only while no GL_ARRAY_BUFFER is bound, which is why the
// mesh functions unbind theirs before they return.
void tesselator_draw(const Tesselator* t) {
    glEnableClientState(GL_VERTEX_ARRAY);
    if (t->has_normals) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_BYTE, 0, t->normals);
    }
    glVertexPointer(3, vertex_gl_type(t->vertex_type), 0, t->vertices);
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, t->colors);
    glDrawArrays(GL_QUADS, 0, (GLsizei)(t->quad_count * 4));
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    if (t->has_normals)
        glDisableClientState(GL_NORMAL_ARRAY);
}

void mesh_buffer_create(MeshBuffer* mesh, bool has_normals, bool has_colors, bool has_texcoords) {
    *mesh = MeshBuffer{};
    mesh->has_normals = has_normals;
    mesh->has_colors = has_colors;
    mesh->has_texcoords = has_texcoords;
    mesh->uses_buffer = use_buffers();
    if (mesh->uses_buffer)
        glGenBuffers(1, &mesh->buffer);
    else
        mesh->list = glGenLists(1);
}

namespace {

// A buffer object holds its arrays one after the other: positions, colours, texture
// coordinates, normals.
size_t texcoords_at(const MeshBuffer* mesh, VertexType type) {
    // Positions and colours come first. With int16 positions and colours, 100 vertices put the
    // texture coordinates at 100 x (6 + 4) = 1000.
    return mesh->size * (position_stride(type) + (mesh->has_colors ? 4 : 0));
}
// Continues the example above: 2 bytes per texture coordinate put the normals at 1000 + 200 =
// 1200. Without texture coordinates both offsets are equal.
size_t normals_at(const MeshBuffer* mesh, VertexType type) {
    return texcoords_at(mesh, type) + (mesh->has_texcoords ? mesh->size * 2 : 0);
}

void upload_arrays(MeshBuffer* mesh, uint32_t count, VertexType type, const void* colors, const void* vertices,
                   const void* normals, const int16_t* texcoords) {
    // Kept because mesh->capacity is raised just below, while the test for new storage needs the
    // value from before.
    uint32_t old_capacity = mesh->capacity;
    // Has to be set before the sub-data calls, since texcoords_at and normals_at compute their
    // offsets from it.
    mesh->size = count;
    if (count > mesh->capacity)
        mesh->capacity = count;

    // Bytes per vertex of each array. Floats with colours and normals take 12 + 4 + 3 = 19, so 24
    // vertices need 456 bytes, with colours at 288 and normals at 384.
    size_t p = position_stride(type);
    size_t c = mesh->has_colors ? 4 : 0;
    size_t t = mesh->has_texcoords ? 2 : 0;
    size_t n = mesh->has_normals ? 3 : 0;

    if (mesh->uses_buffer) {
        glBindBuffer(GL_ARRAY_BUFFER, mesh->buffer);
        // The storage only ever grows; smaller meshes refill it with sub-data.
        if (old_capacity < count)
            glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)((p + c + t + n) * count), nullptr, GL_STATIC_DRAW);
        glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)(count * p), vertices);
        if (mesh->has_colors)
            glBufferSubData(GL_ARRAY_BUFFER, (GLintptr)(count * p), (GLsizeiptr)(count * 4), colors);
        if (mesh->has_texcoords)
            glBufferSubData(GL_ARRAY_BUFFER, (GLintptr)texcoords_at(mesh, type), (GLsizeiptr)(count * 2), texcoords);
        if (mesh->has_normals)
            glBufferSubData(GL_ARRAY_BUFFER, (GLintptr)normals_at(mesh, type), (GLsizeiptr)(count * 3), normals);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return;
    }

    compile_list(mesh, type, colors, vertices, normals, count, nullptr, 0, texcoords);
}

} // namespace

void mesh_buffer_upload(MeshBuffer* mesh, uint32_t count, VertexType type, const void* colors, const void* vertices,
                        const void* normals) {
    upload_arrays(mesh, count, type, colors, vertices, normals, nullptr);
}

// Four vertices per quad. The mesh's own flags decide which arrays are read, so a mesh created
// with normals needs a tesselator that has them.
void mesh_buffer_upload_tesselator(MeshBuffer* mesh, const Tesselator* t) {
    mesh_buffer_upload(mesh, t->quad_count * 4, t->vertex_type, t->colors, t->vertices, t->normals);
}

void mesh_buffer_draw(const MeshBuffer* mesh, VertexType type) {
    // One range over the whole mesh. The type must be the one used for the upload, because the
    // array offsets are derived from it.
    const int32_t first = 0, count = (int32_t)mesh->size;
    mesh_buffer_draw_ranges(mesh, type, &first, &count, 1);
}

namespace {

// Points the enabled client arrays at a buffer object's vertices (or disables them).
void mesh_arrays(const MeshBuffer* mesh, VertexType type, bool on) {
    client_arrays(mesh, on);
    if (!on)
        return;
    // Each gl...Pointer call remembers the buffer bound at that moment and takes its pointer as a
    // byte offset into it. The binding can therefore be dropped again before drawing.
    glBindBuffer(GL_ARRAY_BUFFER, mesh->buffer);
    glVertexPointer(3, vertex_gl_type(type), 0, (const void*)0);
    if (mesh->has_colors)
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, (const void*)(mesh->size * position_stride(type)));
    if (mesh->has_texcoords)
        glTexCoordPointer(1, GL_SHORT, 0, (const void*)texcoords_at(mesh, type));
    if (mesh->has_normals)
        glNormalPointer(GL_BYTE, 0, (const void*)normals_at(mesh, type));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Draws the ranges of a buffer object's vertices, or with indexed the ranges of its
// indices; a display list is drawn whole.
void draw_mesh(const MeshBuffer* mesh, VertexType type, const int32_t* first, const int32_t* count, int ranges,
               bool indexed) {
    // Each draw costs a software rasteriser its set-up even when it has nothing to draw
    // (models without team-coloured voxels have an empty team mesh).
    if (mesh->size == 0 || ranges <= 0)
        return;
    if (!mesh->uses_buffer) {
        glCallList(mesh->list);
        return;
    }
    mesh_arrays(mesh, type, true);
    if (!indexed) {
        const GLenum mode = type == VERTEX_POINTS ? GL_POINTS : GL_QUADS;
        if (ranges == 1)
            glDrawArrays(mode, first[0], count[0]);
        else
            glMultiDrawArrays(mode, first, count, ranges);
    } else {
        // Unlike the vertex arrays, the element buffer must stay bound during the draw itself, or
        // the offsets would be taken as client addresses.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh->index_buffer);
        const void* offsets[6];
        // An indexed draw takes at most six ranges, the room in offsets.
        const int n = ranges < 6 ? ranges : 6;
        // Ranges count indices, GL wants bytes: a range starting at index 30 begins at byte 120.
        for (int i = 0; i < n; i++)
            offsets[i] = (const void*)((size_t)first[i] * sizeof(uint32_t));
        if (n == 1)
            glDrawElements(GL_TRIANGLES, count[0], GL_UNSIGNED_INT, offsets[0]);
        else
            glMultiDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, offsets, n);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
    mesh_arrays(mesh, type, false);
}

} // namespace

void mesh_buffer_draw_ranges(const MeshBuffer* mesh, VertexType type, const int32_t* first, const int32_t* count,
                             int ranges) {
    draw_mesh(mesh, type, first, count, ranges, false);
}

void mesh_buffer_upload_indexed(MeshBuffer* mesh, uint32_t vertex_count, VertexType type, const void* colors,
                                const void* vertices, const void* normals, const uint32_t* indices,
                                uint32_t index_count, const int16_t* texcoords) {
    if (!mesh->uses_buffer) {
        compile_list(mesh, type, colors, vertices, normals, vertex_count, indices, index_count, texcoords);
        // A list is drawn whole, so size only has to tell draw_mesh whether there is anything to
        // draw. For a buffer object it stays the vertex count, which the array offsets depend on.
        mesh->size = index_count;
        return;
    }
    upload_arrays(mesh, vertex_count, type, colors, vertices, normals, texcoords);
    // Created on the first indexed upload and reused by later ones; glBufferData replaces the
    // whole index storage each time.
    if (!mesh->index_buffer)
        glGenBuffers(1, &mesh->index_buffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh->index_buffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)(index_count * sizeof(uint32_t)), indices, GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void mesh_buffer_draw_indexed_ranges(const MeshBuffer* mesh, VertexType type, const int32_t* first,
                                     const int32_t* count, int ranges) {
    draw_mesh(mesh, type, first, count, ranges, true);
}

// The stored mode picks the delete call, since list and buffer names are separate number spaces.
void mesh_buffer_destroy(MeshBuffer* mesh) {
    if (mesh->uses_buffer)
        glDeleteBuffers(1, &mesh->buffer);
    else
        glDeleteLists(mesh->list, 1);
    if (mesh->index_buffer)
        glDeleteBuffers(1, &mesh->index_buffer);
    // GL ignores the name 0 when deleting, so destroying the same mesh twice does no harm.
    mesh->index_buffer = 0;
    mesh->buffer = 0;
    mesh->list = 0;
}
