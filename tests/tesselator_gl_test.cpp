// Mesh buffers and client-memory drawing on a real OpenGL context (a hidden window on the
// test display), rendered into an offscreen framebuffer and read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/config.h"
#include "world/tesselator.h"

#include "gl_helpers.h"


namespace {

// Also the extent of the projection, so one model unit covers one pixel and test coordinates can
// be read as pixel positions.
constexpr int SIZE = 16;

// The window, framebuffer and matrices are set up once and shared by the whole suite; settings and
// the colour buffer are reset before each test, so tests may change both freely.
class MeshBufferTest : public ::testing::Test {
protected:
    static GLFWwindow* window;
    static GLuint framebuffer;

    static void SetUpTestSuite() {
        window = gl_test_window(64, 64, "mesh buffer test");
        // Without a window there is no context to call OpenGL on, so setup stops here and SetUp
        // skips each test.
        if (!window)
            return;
        framebuffer = gl_test_framebuffer(SIZE, false);
        glViewport(0, 0, SIZE, SIZE);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // Quads drawn at z = 0 lie inside the -10 to 10 depth range. A quad from 0 to 8 fills
        // pixels 0 to 7, so pixel (2, 2) is inside it and (12, 12) is outside.
        glOrtho(0, SIZE, 0, SIZE, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }

    static void TearDownTestSuite() {
        gl_test_close(window);
    }

    void SetUp() override {
        if (!window)
            GTEST_SKIP() << "no OpenGL context";
        config_defaults(&settings);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    static std::vector<uint8_t> pixels() {
        std::vector<uint8_t> out(SIZE * SIZE * 4);
        // Rows arrive bottom first, which matches the projection's upward y, so pixel() needs no
        // flip.
        glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        return out;
    }

    // The pointer goes into p and is valid only as long as that vector lives.
    static const uint8_t* pixel(const std::vector<uint8_t>& p, int x, int y) { return &p[(y * SIZE + x) * 4]; }

    // A quad covering [x0, x1] × [y0, y1] facing the viewer.
    static void quad(Tesselator* t, int x0, int y0, int x1, int y1, uint32_t colour) {
        // Red is the lowest byte of the colour and alpha the highest: 0xFF0000FF is opaque red.
        tesselator_set_color(t, colour);
        const int16_t corners[12] = {(int16_t)x0, (int16_t)y0, 0, (int16_t)x1, (int16_t)y0, 0,
                                     (int16_t)x1, (int16_t)y1, 0, (int16_t)x0, (int16_t)y1, 0};
        tesselator_quad_int16(t, corners);
    }

    static bool any_array_enabled() {
        return glIsEnabled(GL_VERTEX_ARRAY) || glIsEnabled(GL_COLOR_ARRAY) || glIsEnabled(GL_NORMAL_ARRAY);
    }
};

GLFWwindow* MeshBufferTest::window = nullptr;
GLuint MeshBufferTest::framebuffer = 0;

} // namespace

TEST_F(MeshBufferTest, ClientMemoryDrawLeavesNoArrayEnabled) {
    Tesselator t;
    tesselator_create(&t, VERTEX_INT16, 0);
    // Drawing with no quads must also leave the client arrays disabled.
    tesselator_draw(&t);
    EXPECT_FALSE(any_array_enabled());
    quad(&t, 0, 0, 8, 8, 0xFF0000FF); // red
    tesselator_draw(&t);
    EXPECT_FALSE(any_array_enabled());
    auto p = pixels();
    EXPECT_EQ(pixel(p, 2, 2)[0], 255);
    EXPECT_EQ(pixel(p, 12, 12)[0], 0);
    tesselator_free(&t);
}

TEST_F(MeshBufferTest, BothModesDrawTheSameAndASmallerUploadKeepsTheStorage) {
    for (int force : {0, 1}) {
        SCOPED_TRACE(force ? "display list" : "buffer object");
        settings.force_displaylist = force;
        glClear(GL_COLOR_BUFFER_BIT);
        MeshBuffer mesh;
        mesh_buffer_create(&mesh, false, true);
        EXPECT_EQ(mesh.uses_buffer, gl_modern && !force);

        Tesselator big, small;
        tesselator_create(&big, VERTEX_INT16, 0);
        tesselator_create(&small, VERTEX_INT16, 0);
        // Four columns, each 4 wide, paint the whole target green, so any leftover of this mesh
        // would show at (12, 12).
        for (int i = 0; i < 4; i++)
            quad(&big, i * 4, 0, i * 4 + 4, 16, 0xFF00FF00);
        quad(&small, 0, 0, 8, 8, 0xFFFF0000); // blue
        // Sizes count vertices: the first upload needs 4 quads x 4 = 16, the second only 4, so
        // size drops while capacity stays at 16.
        mesh_buffer_upload_tesselator(&mesh, &big);
        mesh_buffer_upload_tesselator(&mesh, &small);
        EXPECT_EQ(mesh.size, 4u);
        EXPECT_EQ(mesh.capacity, 16u);
        if (mesh.uses_buffer) {
            GLint bytes = 0;
            glBindBuffer(GL_ARRAY_BUFFER, mesh.buffer);
            glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
            // A buffer left bound would make later client-memory pointers be read as offsets into
            // it.
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            // Each vertex takes three 16-bit coordinates (6 bytes) and a 4-byte colour, 160 bytes
            // in all.
            EXPECT_EQ(bytes, 16 * (6 + 4)); // sized for the larger mesh, never shrunk
        }
        mesh_buffer_draw(&mesh, VERTEX_INT16);
        EXPECT_FALSE(any_array_enabled());
        auto p = pixels();
        // Colours are read at the offset of the new vertex count: the small mesh is blue.
        EXPECT_EQ(pixel(p, 2, 2)[2], 255);
        EXPECT_EQ(pixel(p, 2, 2)[1], 0);
        EXPECT_EQ(pixel(p, 12, 12)[1], 0); // nothing of the old, larger mesh
        mesh_buffer_destroy(&mesh);
        tesselator_free(&big);
        tesselator_free(&small);
    }
}

TEST_F(MeshBufferTest, ABufferKeepsItsModeWhenTheSettingChanges) {
    settings.force_displaylist = 0;
    MeshBuffer mesh;
    mesh_buffer_create(&mesh, false, true);
    bool created_as_buffer = mesh.uses_buffer;
    // Flipped between creation and upload, so upload, draw and destroy all run under a setting
    // that may disagree with the mesh's own mode.
    settings.force_displaylist = 1;
    Tesselator t;
    tesselator_create(&t, VERTEX_INT16, 0);
    quad(&t, 0, 0, 16, 16, 0xFFFFFFFF);
    mesh_buffer_upload_tesselator(&mesh, &t);
    mesh_buffer_draw(&mesh, VERTEX_INT16);
    EXPECT_EQ(mesh.uses_buffer, created_as_buffer);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    auto p = pixels();
    EXPECT_EQ(pixel(p, 8, 8)[0], 255);
    mesh_buffer_destroy(&mesh);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    tesselator_free(&t);
}
