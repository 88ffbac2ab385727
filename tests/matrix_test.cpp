/*
 * Checks the matrix stack, aiming, transform order and frustum culling against values worked out
 * by hand. The matrix calls change their argument in place, so the tests start each case from the
 * identity. The frustum test works through shared state instead: projection, view and model
 * matrices are set first, then frustum_extract derives the planes that the box checks read.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/log.h"
#include "core/matrix.h"

namespace {

void expect_matrix_near(mat4 a, mat4 b) {
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++)
            EXPECT_NEAR(a[c][r], b[c][r], 1e-5f) << "column " << c << " row " << r;
}

} // namespace

TEST(MatrixStack, OverflowStoresNothingAndUnderflowKeepsTheMatrix) {
    FILE* sink = tmpfile();
    log_set_console(sink);
    mat4 m;
    // Each push stores a different x translation, 0 to 8, so m[3][0] tells which push a later pop
    // returns.
    for (int i = 0; i < 9; i++) {
        matrix_identity(m);
        matrix_translate(m, (float)i, 0, 0);
        matrix_push(m);
    }
    EXPECT_EQ(matrix_stack_depth(), 8);
    matrix_identity(m);
    matrix_pop(m);
    EXPECT_FLOAT_EQ(m[3][0], 7.0f); // the eighth push, not the ninth
    // These pops return translations 6 down to 0, which empties the stack.
    for (int i = 0; i < 7; i++)
        matrix_pop(m);
    EXPECT_EQ(matrix_stack_depth(), 0);
    EXPECT_FLOAT_EQ(m[3][0], 0.0f);
    matrix_translate(m, 5, 0, 0);
    matrix_pop(m);
    EXPECT_FLOAT_EQ(m[3][0], 5.0f);
    // The log must let go of the sink before fclose, or later messages would go to a closed file.
    log_set_console(nullptr);
    rewind(sink);
    // Zero-filled and read one byte short, so the text stays terminated for strstr.
    char text[4096] = {};
    fread(text, 1, sizeof(text) - 1, sink);
    fclose(sink);
    EXPECT_NE(strstr(text, "FATAL matrix.cpp:"), nullptr) << text;
    EXPECT_NE(strstr(text, "Matrix stack overflow!"), nullptr);
    EXPECT_NE(strstr(text, "Matrix stack underflow!"), nullptr);
}

TEST(Matrix, PointAt) {
    mat4 m, expected;
    matrix_identity(m);
    matrix_point_at(m, 1, 0, 0);
    matrix_identity(expected);
    expect_matrix_near(m, expected);

    matrix_identity(m);
    matrix_point_at(m, 0, 1, 0);
    matrix_identity(expected);
    matrix_rotate(expected, 90, 0, 0, 1);
    expect_matrix_near(m, expected);

    // The model's +X axis ends up along the direction.
    matrix_identity(m);
    // Length 2 still has to give a unit result: the direction is normalised.
    matrix_point_at(m, 0, 0, 2);
    vec4 x = {1, 0, 0, 0}, out;
    matrix_transform_point(m, x, out);
    EXPECT_NEAR(out[0], 0, 1e-5f);
    EXPECT_NEAR(out[1], 0, 1e-5f);
    EXPECT_NEAR(out[2], 1, 1e-5f);

    // A zero direction has no length to divide by; the matrix must stay as it was.
    matrix_identity(m);
    matrix_point_at(m, 0, 0, 0);
    matrix_identity(expected);
    expect_matrix_near(m, expected);
}

TEST(Matrix, TranslateRotateScaleCompose) {
    mat4 m;
    matrix_identity(m);
    matrix_translate(m, 1, 2, 3);
    matrix_rotate(m, 90, 0, 0, 5); // the axis is normalised
    matrix_scale(m, 2, 2, 2);
    // The last call applies first: scaling gives (2, 0, 0), the turn (0, 2, 0), the translation
    // (1, 4, 3).
    vec4 p = {1, 0, 0, 1}, out;
    matrix_transform_point(m, p, out);
    EXPECT_NEAR(out[0], 1, 1e-5f);
    EXPECT_NEAR(out[1], 4, 1e-5f);
    EXPECT_NEAR(out[2], 3, 1e-5f);
}

TEST(Frustum, PlanesAndBoxes) {
    matrix_perspective(glm_rad(70), 800.0f / 600.0f, 0.1f, 192);
    // Camera at (256, 40, 256) looking along -z.
    vec3 eye = {256, 40, 256}, centre = {256, 40, 200}, up = {0, 1, 0};
    matrix_lookat(eye, centre, up);
    matrix_identity(matrix_model);
    frustum_extract();
    for (const float* plane : frustum_planes)
        EXPECT_NEAR(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2], 1, 1e-4f);

    // A chunk in front is visible; one behind the camera is rejected.
    EXPECT_TRUE(frustum_box_visible(248, 264, -8, 40, 224, 240));
    EXPECT_FALSE(frustum_box_visible(248, 264, -8, 40, 260, 276));
    // Beyond the far plane.
    EXPECT_FALSE(frustum_box_visible(248, 264, -8, 40, 0, 16));

    // A thin box just behind the near plane, straddling the camera horizontally, is
    // rejected by the near plane (index 5) and by no other.
    const float box[6] = {255, 257, 39, 41, 256.02f, 256.05f};
    int rejected_by = -1;
    for (int p = 0; p < 6; p++) {
        int inside = 0;
        for (int c = 0; c < 8; c++) {
            // The bits of c pick the corner: c = 5 gives x 257, y 39, z 256.05.
            float x = box[c & 1], y = box[2 + ((c >> 1) & 1)], z = box[4 + ((c >> 2) & 1)];
            const float* pl = frustum_planes[p];
            if (pl[0] * x + pl[1] * y + pl[2] * z + pl[3] > 0)
                inside++;
        }
        // One plane with all eight corners outside rejects the box; stopping at 5 shows that
        // planes 0 to 4 did not.
        if (inside == 0) {
            rejected_by = p;
            break;
        }
    }
    EXPECT_EQ(rejected_by, 5);
    EXPECT_FALSE(frustum_box_visible(box[0], box[1], box[2], box[3], box[4], box[5]));
}
