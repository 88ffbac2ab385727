/*
 * Checks how quads are built in client memory, reading the arrays directly, so no OpenGL context
 * is needed. Each test creates a tesselator for a vertex layout, adds quads and compares the
 * stored data before freeing it. A quad takes 12 position components, 16 colour bytes and, when
 * normals are requested, 12 normal bytes. The current colour and normal are set before a quad is
 * added and are copied to its four corners, unless colours are given per corner.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "world/tesselator.h"

TEST(Tesselator, CreateAllocatesByLayout) {
    Tesselator t;
    tesselator_create(&t, VERTEX_INT16, 1);
    EXPECT_EQ(t.quad_count, 0u);
    // Capacity counts quads, not vertices.
    EXPECT_EQ(t.capacity, 128u);
    EXPECT_NE(t.normals, nullptr);
    tesselator_free(&t);
    // Free clears the pointer, and the same object can then be created again with another layout.
    EXPECT_EQ(t.vertices, nullptr);
    tesselator_create(&t, VERTEX_FLOAT, 0);
    EXPECT_EQ(t.normals, nullptr);
    tesselator_free(&t);
}

TEST(Tesselator, GrowthKeepsEarlierQuads) {
    Tesselator t;
    tesselator_create(&t, VERTEX_INT16, 1);
    // One quad more than the initial 128, so the last one forces the arrays to double to 256.
    for (int i = 0; i < 129; i++) {
        tesselator_set_color(&t, 0x01020300u + i);
        // The casts wrap at i = 128, where both components become -128; the check below casts the
        // same way.
        tesselator_set_normal(&t, (int8_t)i, (int8_t)-i, 3);
        int16_t corners[12];
        for (int k = 0; k < 12; k++)
            corners[k] = (int16_t)(i * 12 + k);
        tesselator_quad_int16(&t, corners);
    }
    EXPECT_EQ(t.quad_count, 129u);
    EXPECT_EQ(t.capacity, 256u);
    const int16_t* v = static_cast<const int16_t*>(t.vertices);
    for (int i = 0; i < 129; i++) {
        for (int k = 0; k < 12; k++)
            ASSERT_EQ(v[i * 12 + k], i * 12 + k);
        for (int c = 0; c < 4; c++) {
            uint32_t color;
            // The colours are a byte array, so the four bytes are copied out rather than read
            // through a cast pointer.
            memcpy(&color, t.colors + i * 16 + c * 4, 4);
            ASSERT_EQ(color, 0x01020300u + i);
            ASSERT_EQ(t.normals[i * 12 + c * 3 + 0], (int8_t)i);
            ASSERT_EQ(t.normals[i * 12 + c * 3 + 1], (int8_t)-i);
            ASSERT_EQ(t.normals[i * 12 + c * 3 + 2], 3);
        }
    }
    // Colours read R, G, B, A in memory.
    EXPECT_EQ(t.colors[0], 0x00);
    // The first colour, 0x01020300, lies in memory as 00, 03, 02, 01.
    EXPECT_EQ(t.colors[1], 0x03);
    EXPECT_EQ(t.colors[3], 0x01);
    // Clearing drops the quads but keeps the storage for reuse.
    tesselator_clear(&t);
    EXPECT_EQ(t.quad_count, 0u);
    EXPECT_EQ(t.capacity, 256u);
    tesselator_free(&t);
}

TEST(Tesselator, PerCornerColoursZeroTheNormals) {
    Tesselator t;
    tesselator_create(&t, VERTEX_INT16, 1);
    // Set to non-zero values so that the zeros checked below must come from the per-corner call.
    tesselator_set_normal(&t, 5, 6, 7);
    const int16_t corners[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const uint32_t colors[4] = {0x11, 0x22, 0x33, 0x44};
    tesselator_quad_int16_colors(&t, corners, colors);
    for (int c = 0; c < 4; c++) {
        uint32_t color;
        memcpy(&color, t.colors + c * 4, 4);
        EXPECT_EQ(color, colors[c]);
    }
    for (int k = 0; k < 12; k++)
        EXPECT_EQ(t.normals[k], 0);
    tesselator_free(&t);
}

// Each face's corners, and its winding: counter-clockwise seen from outside means the
// normal (c1 - c0) x (c2 - c0) points out of the cube.
TEST(Tesselator, CubeFacesFollowTheTable) {
    // Face numbers outside the table, here 6 and 99, are expected to give the same quad as
    // FACE_NEG_X.
    struct Case {
        int face;
        float expected[12];
        float outward[3];
    };
    // Cube [1, 3] x [2, 4] x [5, 7].
    const Case cases[] = {
        {FACE_NEG_X, {1, 2, 5, 1, 2, 7, 1, 4, 7, 1, 4, 5}, {-1, 0, 0}},
        {FACE_POS_X, {3, 2, 5, 3, 4, 5, 3, 4, 7, 3, 2, 7}, {1, 0, 0}},
        {FACE_NEG_Y, {1, 2, 5, 3, 2, 5, 3, 2, 7, 1, 2, 7}, {0, -1, 0}},
        {FACE_POS_Y, {1, 4, 5, 1, 4, 7, 3, 4, 7, 3, 4, 5}, {0, 1, 0}},
        {FACE_NEG_Z, {1, 2, 5, 1, 4, 5, 3, 4, 5, 3, 2, 5}, {0, 0, -1}},
        {FACE_POS_Z, {1, 2, 7, 3, 2, 7, 3, 4, 7, 1, 4, 7}, {0, 0, 1}},
        {6, {1, 2, 5, 1, 2, 7, 1, 4, 7, 1, 4, 5}, {-1, 0, 0}},
        {99, {1, 2, 5, 1, 2, 7, 1, 4, 7, 1, 4, 5}, {-1, 0, 0}},
    };
    for (const Case& c : cases) {
        Tesselator t;
        tesselator_create(&t, VERTEX_FLOAT, 0);
        // The lowest corner is (1, 2, 5) and the edge is 2, which puts the opposite corner at (3,
        // 4, 7).
        tesselator_cube_face(&t, c.face, 1, 2, 5, 2);
        ASSERT_EQ(t.quad_count, 1u);
        const float* v = static_cast<const float*>(t.vertices);
        for (int k = 0; k < 12; k++)
            EXPECT_EQ(v[k], c.expected[k]) << "face " << c.face << " component " << k;
        float a[3], b[3];
        for (int k = 0; k < 3; k++) {
            a[k] = v[3 + k] - v[k];
            b[k] = v[6 + k] - v[k];
        }
        // For FACE_POS_X the edges are a = (0, 2, 0) and b = (0, 2, 2), giving n = (4, 0, 0); its
        // dot product with the outward direction is 4, so the winding is right.
        float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        EXPECT_GT(n[0] * c.outward[0] + n[1] * c.outward[1] + n[2] * c.outward[2], 0) << "face " << c.face;
        tesselator_free(&t);
    }
}
