// The OpenGL side of the tesselator: drawing from client memory and GPU mesh buffers.
#include <GL/glew.h>
#include <cstdlib>

#include "core/config.h"
#include "world/tesselator.h"

bool gl_modern = false;

namespace {

bool use_buffers() {
    return gl_modern && !settings.force_displaylist;
}

GLenum vertex_gl_type(VertexType type) {
    return type == VERTEX_INT16 ? GL_SHORT : GL_FLOAT;
}

size_t position_stride(VertexType type) {
    return type == VERTEX_INT16 ? 6 : 12;
}

} // namespace

bool tesselator_gl_is_modern(const char* version) {
    return version && atoi(version) > 1;
}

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

void mesh_buffer_create(MeshBuffer* mesh, bool has_normals, bool has_colors) {
    *mesh = MeshBuffer{};
    mesh->has_normals = has_normals;
    mesh->has_colors = has_colors;
    mesh->uses_buffer = use_buffers();
    if (mesh->uses_buffer)
        glGenBuffers(1, &mesh->buffer);
    else
        mesh->list = glGenLists(1);
}

void mesh_buffer_upload(MeshBuffer* mesh, uint32_t count, VertexType type, const void* colors, const void* vertices,
                        const void* normals) {
    uint32_t old_capacity = mesh->capacity;
    mesh->size = count;
    if (count > mesh->capacity)
        mesh->capacity = count;

    size_t p = position_stride(type);
    size_t c = mesh->has_colors ? 4 : 0;
    size_t n = mesh->has_normals ? 3 : 0;

    if (mesh->uses_buffer) {
        glBindBuffer(GL_ARRAY_BUFFER, mesh->buffer);
        // The storage only ever grows; smaller meshes refill it with sub-data.
        if (old_capacity < count)
            glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)((p + c + n) * count), nullptr, GL_STATIC_DRAW);
        glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)(count * p), vertices);
        if (mesh->has_colors)
            glBufferSubData(GL_ARRAY_BUFFER, (GLintptr)(count * p), (GLsizeiptr)(count * 4), colors);
        if (mesh->has_normals)
            glBufferSubData(GL_ARRAY_BUFFER, (GLintptr)(count * (p + c)), (GLsizeiptr)(count * 3), normals);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return;
    }

    glEnableClientState(GL_VERTEX_ARRAY);
    if (mesh->has_colors)
        glEnableClientState(GL_COLOR_ARRAY);
    if (mesh->has_normals)
        glEnableClientState(GL_NORMAL_ARRAY);
    glNewList(mesh->list, GL_COMPILE);
    if (count > 0) {
        if (mesh->has_colors)
            glColorPointer(4, GL_UNSIGNED_BYTE, 0, colors);
        glVertexPointer(3, vertex_gl_type(type), 0, vertices);
        if (mesh->has_normals)
            glNormalPointer(GL_BYTE, 0, normals);
        glDrawArrays(type == VERTEX_POINTS ? GL_POINTS : GL_QUADS, 0, (GLsizei)count);
    }
    glEndList();
    if (mesh->has_normals)
        glDisableClientState(GL_NORMAL_ARRAY);
    if (mesh->has_colors)
        glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

void mesh_buffer_upload_tesselator(MeshBuffer* mesh, const Tesselator* t) {
    mesh_buffer_upload(mesh, t->quad_count * 4, t->vertex_type, t->colors, t->vertices, t->normals);
}

void mesh_buffer_draw(const MeshBuffer* mesh, VertexType type) {
    const int32_t first = 0, count = (int32_t)mesh->size;
    mesh_buffer_draw_ranges(mesh, type, &first, &count, 1);
}

void mesh_buffer_draw_ranges(const MeshBuffer* mesh, VertexType type, const int32_t* first, const int32_t* count,
                             int ranges) {
    // Each draw costs a software rasteriser its set-up even when it has nothing to draw
    // (models without team-coloured voxels have an empty team mesh).
    if (mesh->size == 0 || ranges <= 0)
        return;
    if (!mesh->uses_buffer) {
        glCallList(mesh->list);
        return;
    }
    size_t p = position_stride(type);
    size_t c = mesh->has_colors ? 4 : 0;
    glEnableClientState(GL_VERTEX_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, mesh->buffer);
    glVertexPointer(3, vertex_gl_type(type), 0, (const void*)0);
    if (mesh->has_colors) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, (const void*)(mesh->size * p));
    }
    if (mesh->has_normals) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_BYTE, 0, (const void*)(mesh->size * (p + c)));
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    const GLenum mode = type == VERTEX_POINTS ? GL_POINTS : GL_QUADS;
    if (ranges == 1)
        glDrawArrays(mode, first[0], count[0]);
    else if (ranges > 1)
        glMultiDrawArrays(mode, first, count, ranges);
    if (mesh->has_normals)
        glDisableClientState(GL_NORMAL_ARRAY);
    if (mesh->has_colors)
        glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

void mesh_buffer_destroy(MeshBuffer* mesh) {
    if (mesh->uses_buffer)
        glDeleteBuffers(1, &mesh->buffer);
    else
        glDeleteLists(mesh->list, 1);
    mesh->buffer = 0;
    mesh->list = 0;
}
