/*
 * Builds the model, view and projection matrices in place through cglm and derives the culling
 * planes from them. The transform helpers change whichever matrix they are given, while the camera
 * functions overwrite the shared view or projection. frustum_extract has to run again after these
 * matrices change, because frustum_box_visible only tests against the planes stored last.
 */
#include "core/matrix.h"

#include <cmath>
#include <cstring>

#include "core/log.h"

mat4 matrix_model = GLM_MAT4_IDENTITY_INIT;
mat4 matrix_view = GLM_MAT4_IDENTITY_INIT;
mat4 matrix_projection = GLM_MAT4_IDENTITY_INIT;
float frustum_planes[6][4];

namespace {
mat4 stack[MATRIX_STACK_DEPTH];
// Index of the next free slot and, equally, the number of saved matrices; stays within 0 to
// MATRIX_STACK_DEPTH.
int depth = 0;
} // namespace

void matrix_identity(mat4 m) {
    glm_mat4_identity(m);
}

void matrix_push(mat4 m) {
    if (depth >= MATRIX_STACK_DEPTH) {
        log_fatal("Matrix stack overflow!");
        return;
    }
    glm_mat4_copy(m, stack[depth++]);
}

void matrix_pop(mat4 m) {
    if (depth <= 0) {
        log_fatal("Matrix stack underflow!");
        return;
    }
    glm_mat4_copy(stack[--depth], m);
}

int matrix_stack_depth() {
    return depth;
}

void matrix_translate(mat4 m, float x, float y, float z) {
    vec3 v = {x, y, z};
    glm_translate(m, v);
}

void matrix_rotate(mat4 m, float degrees, float x, float y, float z) {
    vec3 axis = {x, y, z};
    glm_vec3_normalize(axis);
    glm_rotate(m, degrees / 180.0f * GLM_PIf, axis);
}

void matrix_scale(mat4 m, float sx, float sy, float sz) {
    vec3 v = {sx, sy, sz};
    glm_scale(m, v);
}

// Yaws about Y, then pitches about the turned Z axis: (0, 0, 1) gives -90 degrees of yaw and no
// pitch, (0, 1, 0) no yaw and 90 degrees of pitch.
void matrix_point_at(mat4 m, float dx, float dy, float dz) {
    float length = sqrtf(dx * dx + dy * dy + dz * dz);
    if (length > 0) {
        dx /= length;
        dy /= length;
        dz /= length;
    }
    matrix_rotate(m, -atan2f(dz, dx) / GLM_PIf * 180.0f, 0, 1, 0);
    if (dy != 0)
        matrix_rotate(m, asinf(dy) / GLM_PIf * 180.0f, 0, 0, 1);
}

void matrix_transform_point(mat4 m, vec4 v, vec4 out) {
    glm_mat4_mulv(m, v, out);
}

void matrix_perspective(float fovy_radians, float aspect, float near_plane, float far_plane) {
    glm_perspective(fovy_radians, aspect, near_plane, far_plane, matrix_projection);
}

void matrix_ortho(float left, float right, float bottom, float top, float near_plane, float far_plane) {
    glm_ortho(left, right, bottom, top, near_plane, far_plane, matrix_projection);
}

void matrix_lookat(const vec3 eye, const vec3 centre, const vec3 up) {
    glm_lookat(const_cast<float*>(eye), const_cast<float*>(centre), const_cast<float*>(up), matrix_view);
}

void frustum_extract() {
    mat4 pv, m;
    glm_mat4_mul(matrix_projection, matrix_view, pv);
    // Including the model matrix puts the planes in model space, so boxes must be given in model
    // coordinates.
    glm_mat4_mul(pv, matrix_model, m);
    // Row r of a column-major matrix is m[0][r], m[1][r], m[2][r], m[3][r].
    auto row = [&](int r, int c) { return m[c][r]; };
    // A visible point has -w <= x <= w in clip space, so row 3 minus row 0 is positive inside the
    // right plane and row 3 plus row 0 inside the left; y and z follow suit.
    const int rows[6] = {0, 0, 1, 1, 2, 2};
    const float signs[6] = {-1, 1, 1, -1, -1, 1};
    for (int p = 0; p < 6; p++) {
        for (int c = 0; c < 4; c++)
            frustum_planes[p][c] = row(3, c) + signs[p] * row(rows[p], c);
        float length = sqrtf(frustum_planes[p][0] * frustum_planes[p][0] + frustum_planes[p][1] * frustum_planes[p][1] +
                             frustum_planes[p][2] * frustum_planes[p][2]);
        if (length > 0) {
            for (int c = 0; c < 4; c++)
                frustum_planes[p][c] /= length;
        }
    }
}

// Rejects a box only when all eight corners fail the same plane, so a box just outside a frustum
// edge may still count as visible.
bool frustum_box_visible(float x0, float x1, float y0, float y1, float z0, float z1) {
    for (const float* plane : frustum_planes) {
        int inside = 0;
        for (int corner = 0; corner < 8; corner++) {
            float x = (corner & 1) ? x1 : x0;
            float y = (corner & 2) ? y1 : y0;
            float z = (corner & 4) ? z1 : z0;
            if (plane[0] * x + plane[1] * y + plane[2] * z + plane[3] > 0)
                inside++;
        }
        if (inside == 0)
            return false;
    }
    return true;
}
