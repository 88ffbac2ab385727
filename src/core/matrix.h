// The renderer's own matrices (model, view, projection), an 8-deep stack shared by all
// three, and the view frustum the renderers cull against. Column-major, as OpenGL and
// cglm use them. Main thread only.
#pragma once

#include <cglm/cglm.h>

extern mat4 matrix_model;
extern mat4 matrix_view;
extern mat4 matrix_projection;

// Six planes (a, b, c, d) with unit normals, inner side where a·x + b·y + c·z + d > 0:
// right, left, bottom, top, far, near.
extern float frustum_planes[6][4];

constexpr int MATRIX_STACK_DEPTH = 8;

void matrix_identity(mat4 m);
// At full depth logs "Matrix stack overflow!" and stores nothing.
void matrix_push(mat4 m);
// On an empty stack logs "Matrix stack underflow!" and leaves m as it is.
void matrix_pop(mat4 m);
// Depth of the stack (tests).
int matrix_stack_depth();

void matrix_translate(mat4 m, float x, float y, float z);
void matrix_rotate(mat4 m, float degrees, float x, float y, float z);
void matrix_scale(mat4 m, float sx, float sy, float sz);
// Turns m so its +X axis points along the direction.
void matrix_point_at(mat4 m, float dx, float dy, float dz);
void matrix_transform_point(mat4 m, vec4 v, vec4 out);

void matrix_perspective(float fovy_radians, float aspect, float near_plane, float far_plane);
void matrix_ortho(float left, float right, float bottom, float top, float near_plane, float far_plane);
void matrix_lookat(const vec3 eye, const vec3 centre, const vec3 up);

// modelview = view × model; projection loaded as it is. Defined beside the OpenGL code.
void matrix_upload();
void matrix_upload_projection();

void frustum_extract();
bool frustum_box_visible(float x0, float x1, float y0, float y1, float z0, float z1);
