/*
 * Exercises the tesselator's quad buffers through its C-style calls: create, optionally set the
 * current colour and normal, append quads, read the arrays back, then free. The first tests check
 * storage, growth and the per-corner layout of vertices, colours and normals. The later ones check
 * geometry, comparing cube faces with a table and cube billboards with an independently computed
 * image. For the billboards, a small camera model projects corners onto an image plane, where the
 * areas of the square and of the cube's outline are compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "world/tesselator.h"

TEST(Tesselator, CreateAllocatesByLayout) {
    Tesselator t;
    tesselator_create(&t, VERTEX_INT16, 1);
    // A new tesselator has room for 128 quads but holds none; the growth test relies on that
    // starting capacity.
    EXPECT_EQ(t.quad_count, 0u);
    EXPECT_EQ(t.capacity, 128u);
    EXPECT_NE(t.normals, nullptr);
    tesselator_free(&t);
    EXPECT_EQ(t.vertices, nullptr);
    // The same struct is created again after being freed, this time with the normals argument 0,
    // which must leave the normals pointer null.
    tesselator_create(&t, VERTEX_FLOAT, 0);
    EXPECT_EQ(t.normals, nullptr);
    tesselator_free(&t);
}

TEST(Tesselator, GrowthKeepsEarlierQuads) {
    Tesselator t;
    tesselator_create(&t, VERTEX_INT16, 1);
    // 129 quads is one more than the initial capacity of 128, so the last append forces a single
    // doubling to 256. Values differ from quad to quad, so data lost or shifted while growing
    // would show up.
    for (int i = 0; i < 129; i++) {
        tesselator_set_color(&t, 0x01020300u + i);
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
        // One colour and one normal are set per quad but stored for each of its four corners. A
        // quad therefore takes 16 colour bytes and 12 normal bytes, and corner c starts at c * 4
        // and c * 3 within them.
        for (int c = 0; c < 4; c++) {
            uint32_t color;
            memcpy(&color, t.colors + i * 16 + c * 4, 4);
            ASSERT_EQ(color, 0x01020300u + i);
            // The expected value needs the same cast as the input: at i = 128 the int8_t wraps to
            // -128.
            ASSERT_EQ(t.normals[i * 12 + c * 3 + 0], (int8_t)i);
            ASSERT_EQ(t.normals[i * 12 + c * 3 + 1], (int8_t)-i);
            ASSERT_EQ(t.normals[i * 12 + c * 3 + 2], 3);
        }
    }
    // Colours read R, G, B, A in memory.
    EXPECT_EQ(t.colors[0], 0x00);
    // Quad 0 has the colour 0x01020300, stored lowest byte first as 00 03 02 01.
    EXPECT_EQ(t.colors[1], 0x03);
    EXPECT_EQ(t.colors[3], 0x01);
    // Clearing drops the quads but keeps the grown capacity, so refilling needs no new growth up
    // to 256 quads.
    tesselator_clear(&t);
    EXPECT_EQ(t.quad_count, 0u);
    EXPECT_EQ(t.capacity, 256u);
    tesselator_free(&t);
}

TEST(Tesselator, PerCornerColoursZeroTheNormals) {
    Tesselator t;
    tesselator_create(&t, VERTEX_INT16, 1);
    // A non-zero normal is set first so that the zeros expected below can't simply be the current
    // normal copied through.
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
    // Faces 6 and 99 are outside the six named ones and must give the same corners as FACE_NEG_X.
    for (const Case& c : cases) {
        Tesselator t;
        tesselator_create(&t, VERTEX_FLOAT, 0);
        tesselator_cube_face(&t, c.face, 1, 2, 5, 2);
        ASSERT_EQ(t.quad_count, 1u);
        const float* v = static_cast<const float*>(t.vertices);
        for (int k = 0; k < 12; k++)
            EXPECT_EQ(v[k], c.expected[k]) << "face " << c.face << " component " << k;
        // For FACE_NEG_X, a = (0, 0, 2) and b = (0, 2, 2), so n = (-4, 0, 0); its dot product with
        // the outward (-1, 0, 0) is 4, which is positive as required.
        float a[3], b[3];
        for (int k = 0; k < 3; k++) {
            a[k] = v[3 + k] - v[k];
            b[k] = v[6 + k] - v[k];
        }
        float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        EXPECT_GT(n[0] * c.outward[0] + n[1] * c.outward[1] + n[2] * c.outward[2], 0) << "face " << c.face;
        tesselator_free(&t);
    }
}

namespace {

// A camera position with three perpendicular unit axes, in world coordinates.
struct View {
    float eye[3], right[3], up[3], ahead[3];
};

// A camera at the origin looking along ahead, level (no roll).
View view_along(float x, float y, float z) {
    // Zeroing the struct is what puts the eye at the origin. The direction needs a horizontal
    // part: straight up or down would make r zero and the division below meaningless.
    View v = {};
    float length = sqrtf(x * x + y * y + z * z);
    const float f[3] = {x / length, y / length, z / length};
    // right = ahead x world up, up = right x ahead.
    float r[3] = {-f[2], 0, f[0]};
    length = sqrtf(r[0] * r[0] + r[2] * r[2]);
    r[0] /= length;
    r[2] /= length;
    const float u[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
    for (int a = 0; a < 3; a++) {
        v.right[a] = r[a];
        v.up[a] = u[a];
        v.ahead[a] = f[a];
    }
    return v;
}

// Where a point lands on the image plane one unit ahead of the eye.
void project(const View& v, const float p[3], double out[2]) {
    // The offset from the eye is split along the three axes, and dividing by the depth gives the
    // perspective. The point must lie ahead of the eye, since a depth of zero can't be divided by
    // and a negative one would mirror the image.
    double along = 0, x = 0, y = 0;
    for (int a = 0; a < 3; a++) {
        along += (p[a] - v.eye[a]) * v.ahead[a];
        x += (p[a] - v.eye[a]) * v.right[a];
        y += (p[a] - v.eye[a]) * v.up[a];
    }
    out[0] = x / along;
    out[1] = y / along;
}

// Signed area of a polygon, positive when counter-clockwise.
double polygon_area(const std::vector<std::array<double, 2>>& p) {
    double twice = 0;
    for (size_t i = 0; i < p.size(); i++) {
        // The modulo joins the last point back to the first, closing the polygon.
        const auto &a = p[i], &b = p[(i + 1) % p.size()];
        twice += a[0] * b[1] - b[0] * a[1];
    }
    return twice / 2;
}

// The image area a cube covers: the convex hull of its eight corners' images.
double cube_image_area(const View& v, const float centre[3], float half) {
    std::vector<std::array<double, 2>> points;
    for (int corner = 0; corner < 8; corner++) {
        // Bits 0, 1 and 2 of the corner number choose the side in x, y and z; corner 5 is +x, -y,
        // +z.
        const float p[3] = {centre[0] + (corner & 1 ? half : -half), centre[1] + (corner & 2 ? half : -half),
                            centre[2] + (corner & 4 ? half : -half)};
        double image[2];
        project(v, p, image);
        points.push_back({image[0], image[1]});
    }
    // The hull is built by a monotone chain, which needs the points sorted by x and then y. The
    // first pass makes the lower edge, and the second, over the reversed points, the upper edge,
    // giving a counter-clockwise outline.
    std::sort(points.begin(), points.end());
    auto cross = [](const auto& o, const auto& a, const auto& b) {
        return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
    };
    std::vector<std::array<double, 2>> hull;
    for (int pass = 0; pass < 2; pass++) {
        const size_t start = hull.size();
        for (const auto& p : points) {
            // Points that don't make a left turn are dropped, including collinear and repeated
            // ones. Counting from start stops the second pass from removing points of the first.
            while (hull.size() >= start + 2 && cross(hull[hull.size() - 2], hull.back(), p) <= 0)
                hull.pop_back();
            hull.push_back(p);
        }
        // The last point of each pass is also the first of the other, so it is removed to avoid
        // duplicates.
        hull.pop_back();
        std::reverse(points.begin(), points.end());
    }
    return polygon_area(hull);
}

} // namespace

// A small cube drawn as one square facing the camera covers as much of the image as the
// cube did, straight ahead, off to the side and seen from above at a slant, and is wound
// to face the camera; nothing is drawn for a cube at or behind the eye.
TEST(Tesselator, CubeBillboardCoversTheCubesImage) {
    struct Case {
        const char* what;
        float ahead[3];  // the camera's direction
        float toward[3]; // the cube's, 20 blocks away
    };
    const Case cases[] = {
        {"straight ahead", {0, 0, -1}, {0, 0, -1}},
        {"27 degrees to the right", {0, 0, -1}, {0.5f, 0, -1}},
        {"up and to the left, 40 degrees off", {0, 0, -1}, {-0.6f, 0.5f, -1}},
        {"looking down at a slant", {1, -1, 1}, {1, -1, 1}},
        {"below, off the slant", {1, -1, 1}, {1.4f, -1.5f, 0.7f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const View v = view_along(c.ahead[0], c.ahead[1], c.ahead[2]);
        const float length = sqrtf(c.toward[0] * c.toward[0] + c.toward[1] * c.toward[1] + c.toward[2] * c.toward[2]);
        // Scaling the unit direction by 20 keeps the distance equal across cases, so only the
        // angle changes.
        const float centre[3] = {c.toward[0] / length * 20, c.toward[1] / length * 20, c.toward[2] / length * 20};
        const float half = 0.2f;
        Tesselator t;
        tesselator_create(&t, VERTEX_FLOAT, 0);
        tesselator_cube_billboard(&t, centre, half, v.eye, v.right, v.up);
        ASSERT_EQ(t.quad_count, 1u);
        std::vector<std::array<double, 2>> square;
        for (int corner = 0; corner < 4; corner++) {
            double image[2];
            project(v, static_cast<const float*>(t.vertices) + corner * 3, image);
            square.push_back({image[0], image[1]});
        }
        const double cube = cube_image_area(v, centre, half);
        // The area is signed, so a ratio near 1 checks the winding as well as the size: a square
        // wound the wrong way would give about -1. The 2% tolerance leaves room for the square
        // only approximating the cube's outline.
        EXPECT_NEAR(polygon_area(square) / cube, 1.0, 0.02);
        tesselator_free(&t);
    }

    const View v = view_along(0, 0, -1);
    // With the camera looking along -z, these centres have depths of 0 and -3, so neither may add
    // a quad.
    const float at_eye[3] = {0, 0, 0}, behind[3] = {0.5f, 0, 3};
    Tesselator t;
    tesselator_create(&t, VERTEX_FLOAT, 0);
    tesselator_cube_billboard(&t, at_eye, 0.2f, v.eye, v.right, v.up);
    tesselator_cube_billboard(&t, behind, 0.2f, v.eye, v.right, v.up);
    EXPECT_EQ(t.quad_count, 0u);
    tesselator_free(&t);
}
