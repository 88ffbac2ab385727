// The voxel models drawn on a real OpenGL context (a hidden window on the test display)
// into an offscreen framebuffer: face and point mode of the same model, team colours,
// the build-then-draw order and the rebuild. Every generated model is also drawn into a
// contact sheet, build/model_sheet.png, for looking them over.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <lodepng.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "game/camera.h"
#include "game/game_state.h"
#include "core/matrix.h"
#include "render/model.h"
#include "render/texture.h"

#include "gl_helpers.h"


namespace {

constexpr int SIZE = 192;

struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> px; // RGBA, first row at the top
    const uint8_t* at(int x, int y) const { return &px[((size_t)y * w + x) * 4]; }
};

class ModelGlTest : public ::testing::Test {
protected:
    static GLFWwindow* window;
    static GLuint framebuffer;

    static void SetUpTestSuite() {
        window = gl_test_window(64, 64, "model test");
        if (!window)
            return;
        framebuffer = gl_test_framebuffer(SIZE, true);
        glViewport(0, 0, SIZE, SIZE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glFrontFace(GL_CCW);
        // The game folder's models, loaded as the client loads them.
        gl_test_load_models();
    }

    static void TearDownTestSuite() {
        gl_test_close(window);
    }

    void SetUp() override {
        if (!window)
            GTEST_SKIP() << "no OpenGL context";
        config_defaults(&settings);
        settings.yres = SIZE;
        game_state_init();
        fog_color[0] = fog_color[1] = fog_color[2] = 0;
        kv6_world_pass = false;
        kv6_rebuild_all();
    }

    // Light so that a face's colour comes out as its vertex colour: full ambient, no diffuse.
    static void flat_light() {
        const float one[4] = {1, 1, 1, 1}, zero[4] = {0, 0, 0, 1};
        glLightfv(GL_LIGHT0, GL_AMBIENT, one);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, zero);
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, zero);
    }

    // A sun from above and in front, as the world pass lights models.
    static void sun_light() {
        const float ambient[4] = {0.45f, 0.45f, 0.45f, 1}, diffuse[4] = {0.6f, 0.6f, 0.6f, 1};
        const float direction[4] = {0.4f, 1, 0.7f, 0};
        matrix_identity(matrix_model);
        matrix_upload();
        glLightfv(GL_LIGHT0, GL_POSITION, direction);
        glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
        const float zero[4] = {0, 0, 0, 1};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, zero);
    }

    static void clear(float r, float g, float b) {
        glClearColor(r, g, b, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // Camera looking at the model's centre from yaw/pitch (degrees), far enough to see all of it.
    static void view(const Kv6Model* m, float yaw, float pitch) {
        float r = 0.5f * m->scale * sqrtf((float)(m->xsiz * m->xsiz + m->ysiz * m->ysiz + m->zsiz * m->zsiz));
        float d = r / sinf(20.0f * (float)M_PI / 180) * 1.05f;
        matrix_perspective(40.0f * (float)M_PI / 180, 1, d * 0.1f, d * 3);
        matrix_upload_projection();
        float cy = cosf(yaw * (float)M_PI / 180), sy = sinf(yaw * (float)M_PI / 180);
        float cp = cosf(pitch * (float)M_PI / 180), sp = sinf(pitch * (float)M_PI / 180);
        const vec3 eye = {d * cp * sy, d * sp, d * cp * cy}, centre = {0, 0, 0}, up = {0, 1, 0};
        matrix_lookat(eye, centre, up);
        sun_light();
        matrix_identity(matrix_model);
        matrix_translate(matrix_model, -m->scale * (m->xsiz * 0.5f - m->xpiv), -m->scale * (m->zsiz * 0.5f - m->zpiv),
                         -m->scale * (m->ysiz * 0.5f - m->ypiv));
        matrix_upload();
    }

    // Straight down onto the model, orthographic, so its top faces fill the middle.
    static void top_view(const Kv6Model* m) {
        float r = m->scale * (float)(m->xsiz > m->ysiz ? m->xsiz : m->ysiz);
        matrix_ortho(-r, r, -r, r, -100, 100);
        matrix_upload_projection();
        const vec3 eye = {0, 10, 0}, centre = {0, 0, 0}, up = {0, 0, -1};
        matrix_lookat(eye, centre, up);
        matrix_identity(matrix_model);
        matrix_translate(matrix_model, -m->scale * (m->xsiz * 0.5f - m->xpiv), 0,
                         -m->scale * (m->ysiz * 0.5f - m->ypiv));
        matrix_upload();
    }

    // Draws twice: face mode builds on the first call and draws from the second.
    static void draw(Kv6Model* m, int team) {
        kv6_render(m, team);
        matrix_upload();
        kv6_render(m, team);
    }

    // The reference the model drawing is held to: every unit face as its own quad, lit as
    // the models are lit; with team 0, 1 or another code (black) the team-colour faces too,
    // drawn apart with the team's colour as the texture stage's constant after lighting.
    static void draw_unit_faces(Kv6Model* m, int team) {
        Tesselator quads, team_quads;
        kv6_build_faces(m, KV6_FACES_UNIT, &quads, &team_quads);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glEnable(GL_COLOR_MATERIAL);
        glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
        glEnable(GL_NORMALIZE);
        matrix_push(matrix_model);
        matrix_scale(matrix_model, m->scale, m->scale, m->scale);
        matrix_translate(matrix_model, -m->xpiv, -m->zpiv, -m->ypiv);
        matrix_upload();
        tesselator_draw(&quads);
        if (team >= 0) {
            const uint8_t* c = team == 0 ? game_state.team_1.color : team == 1 ? game_state.team_2.color : nullptr;
            const float constant[4] = {c ? c[0] * 0.75f / 255 : 0, c ? c[1] * 0.75f / 255 : 0,
                                       c ? c[2] * 0.75f / 255 : 0, 1};
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
            glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
            glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_RGB, GL_CONSTANT);
            glTexEnvi(GL_TEXTURE_ENV, GL_SRC1_RGB, GL_PREVIOUS);
            glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, constant);
            glBindTexture(GL_TEXTURE_2D, texture_dummy.id);
            glEnable(GL_TEXTURE_2D);
            tesselator_draw(&team_quads);
            glDisable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, 0);
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        }
        matrix_pop(matrix_model);
        matrix_upload();
        glDisable(GL_NORMALIZE);
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHT0);
        glDisable(GL_LIGHTING);
        tesselator_free(&quads);
        tesselator_free(&team_quads);
    }

    // Pixels whose colours differ by more than rounding.
    static int differing(const Image& a, const Image& b) {
        int n = 0;
        for (size_t i = 0; i < a.px.size(); i += 4)
            n += abs(a.px[i] - b.px[i]) + abs(a.px[i + 1] - b.px[i + 1]) + abs(a.px[i + 2] - b.px[i + 2]) > 6;
        return n;
    }

    static Image read() {
        Image img;
        img.w = img.h = SIZE;
        std::vector<uint8_t> raw((size_t)SIZE * SIZE * 4);
        glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
        img.px.resize(raw.size());
        for (int y = 0; y < SIZE; y++)
            memcpy(&img.px[(size_t)y * SIZE * 4], &raw[(size_t)(SIZE - 1 - y) * SIZE * 4], (size_t)SIZE * 4);
        for (size_t i = 3; i < img.px.size(); i += 4)
            img.px[i] = 255;
        return img;
    }

    // Pixels that differ from the background colour.
    static int coverage(const Image& img, const uint8_t bg[3]) {
        int n = 0;
        for (int y = 0; y < img.h; y++)
            for (int x = 0; x < img.w; x++) {
                const uint8_t* p = img.at(x, y);
                n += abs(p[0] - bg[0]) + abs(p[1] - bg[1]) + abs(p[2] - bg[2]) > 6;
            }
        return n;
    }

    static int count_colour(const Image& img, int r, int g, int b, int tolerance) {
        int n = 0;
        for (size_t i = 0; i < img.px.size(); i += 4)
            n += abs(img.px[i] - r) <= tolerance && abs(img.px[i + 1] - g) <= tolerance &&
                 abs(img.px[i + 2] - b) <= tolerance;
        return n;
    }

    static void save(const std::vector<Image>& cells, int columns, const std::string& path) {
        int rows = ((int)cells.size() + columns - 1) / columns;
        Image sheet;
        sheet.w = columns * SIZE;
        sheet.h = rows * SIZE;
        sheet.px.assign((size_t)sheet.w * sheet.h * 4, 40);
        for (size_t i = 0; i < cells.size(); i++) {
            int ox = (int)(i % columns) * SIZE, oy = (int)(i / columns) * SIZE;
            for (int y = 0; y < SIZE; y++)
                memcpy(&sheet.px[((size_t)(oy + y) * sheet.w + ox) * 4], cells[i].at(0, y), (size_t)SIZE * 4);
        }
        lodepng_encode32_file(path.c_str(), sheet.px.data(), sheet.w, sheet.h);
    }
};

GLFWwindow* ModelGlTest::window = nullptr;
GLuint ModelGlTest::framebuffer = 0;

const uint8_t BACKGROUND[3] = {120, 140, 160};

} // namespace

TEST_F(ModelGlTest, EveryModelIsDrawnAndTheSheetIsWritten) {
    game_state.team_1.color[0] = 40, game_state.team_1.color[1] = 90, game_state.team_1.color[2] = 230;
    model_block.tint[0] = 0.2f, model_block.tint[1] = 0.8f, model_block.tint[2] = 0.3f;
    std::vector<Image> cells;
    for (const Kv6ModelFile& f : kv6_model_files) {
        SCOPED_TRACE(f.path);
        ASSERT_GT(f.model->voxel_count, 0);
        clear(BACKGROUND[0] / 255.0f, BACKGROUND[1] / 255.0f, BACKGROUND[2] / 255.0f);
        view(f.model, 35, 25);
        draw(f.model, 0);
        cells.push_back(read());
        EXPECT_GT(coverage(cells.back(), BACKGROUND), SIZE * SIZE / 50);
    }
    save(cells, 7, std::string(KESTRAVA_BINARY_DIR) + "/model_sheet.png");
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(ModelGlTest, PointModeAndFaceModeShowTheSameModel) {
    game_state.team_1.color[0] = 230, game_state.team_1.color[1] = 40, game_state.team_1.color[2] = 40;
    std::vector<Image> cells;
    for (int points : {0, 1}) {
        SCOPED_TRACE(points ? "points" : "faces");
        settings.voxlap_models = points;
        kv6_rebuild_all();
        clear(BACKGROUND[0] / 255.0f, BACKGROUND[1] / 255.0f, BACKGROUND[2] / 255.0f);
        view(&model_playertorso, 30, 15);
        draw(&model_playertorso, 0);
        EXPECT_EQ(model_playertorso.built_points, points);
        cells.push_back(read());
    }
    save(cells, 2, std::string(KESTRAVA_BINARY_DIR) + "/model_modes.png");
    int faces = coverage(cells[0], BACKGROUND), points = coverage(cells[1], BACKGROUND);
    EXPECT_GT(faces, SIZE * SIZE / 20);
    // Points are sized to cover their voxel: the silhouettes match to within a few percent.
    EXPECT_NEAR((double)points / faces, 1.0, 0.15) << faces << " face pixels, " << points << " point pixels";
    // Both show the team's red on the torso.
    for (const Image& img : cells) {
        int reddish = 0;
        for (size_t i = 0; i < img.px.size(); i += 4)
            reddish += img.px[i] > 60 && img.px[i] > 2 * img.px[i + 1] + 10 && img.px[i] > 2 * img.px[i + 2] + 10;
        EXPECT_GT(reddish, faces / 4);
    }
}

TEST_F(ModelGlTest, TeamVoxelsTakeTheTeamColourTimesThreeQuarters) {
    game_state.team_1.color[0] = 200, game_state.team_1.color[1] = 100, game_state.team_1.color[2] = 0;
    game_state.team_2.color[0] = 0, game_state.team_2.color[1] = 40, game_state.team_2.color[2] = 240;
    struct Case {
        int team;
        int r, g, b;
    };
    const Case cases[] = {{0, 150, 75, 0}, {1, 0, 30, 180}, {255, 0, 0, 0}};
    for (int points : {0, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(points ? "points" : "faces") + ", team " + std::to_string(c.team));
            settings.voxlap_models = points;
            kv6_rebuild(&model_intel);
            clear(1, 1, 1);
            top_view(&model_intel);
            flat_light();
            if (points) {
                // The point program shades by the normal; compare the colour's direction instead.
                draw(&model_intel, c.team);
                Image img = read();
                int found = 0;
                for (size_t i = 0; i < img.px.size(); i += 4) {
                    const uint8_t* p = &img.px[i];
                    if (p[0] == 255 && p[1] == 255 && p[2] == 255)
                        continue;
                    int sum = p[0] + p[1] + p[2], want = c.r + c.g + c.b;
                    if (want == 0 ? sum < 10
                                  : sum > 30 && abs(p[0] * want - c.r * sum) < want * 12 &&
                                        abs(p[2] * want - c.b * sum) < want * 12)
                        found++;
                }
                EXPECT_GT(found, 200);
            } else {
                draw(&model_intel, c.team);
                // Top faces come out at the factor 1.0: exactly the team colour × 0.75.
                EXPECT_GT(count_colour(read(), c.r, c.g, c.b, 1), 1000);
            }
        }
    }
}

TEST_F(ModelGlTest, FaceMeshesAreDrawnFromTheCallAfterTheBuild) {
    settings.voxlap_models = 0;
    clear(0, 0, 0);
    view(&model_shotgun, 90, 0);
    kv6_render(&model_shotgun, 255);
    EXPECT_TRUE(model_shotgun.built);
    const uint8_t black[3] = {0, 0, 0};
    EXPECT_EQ(coverage(read(), black), 0);
    matrix_upload();
    kv6_render(&model_shotgun, 255);
    EXPECT_GT(coverage(read(), black), 1000);

    // A rebuild after switching to points builds points and draws them in the same call.
    settings.voxlap_models = 1;
    kv6_rebuild(&model_shotgun);
    EXPECT_FALSE(model_shotgun.built);
    clear(0, 0, 0);
    kv6_render(&model_shotgun, 255);
    EXPECT_TRUE(model_shotgun.built_points);
    EXPECT_GT(coverage(read(), black), 1000);
}

TEST_F(ModelGlTest, SavingTheSettingsReleasesEveryBuiltModel) {
    kv6_render(&model_grenade, 0);
    kv6_render(&model_spade, 0);
    ASSERT_TRUE(model_grenade.built && model_spade.built);
    config_save_hook = kv6_rebuild_all;
    char path[] = "/tmp/kestrava_model_config_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    config_save(path);
    unlink(path);
    config_save_hook = nullptr;
    EXPECT_FALSE(model_grenade.built);
    EXPECT_FALSE(model_spade.built);
}

TEST_F(ModelGlTest, PointsWithoutTheProgramUseFixedFunctionPoints) {
    // An OpenGL 1 driver: no GLSL, display lists, distance-attenuated points.
    bool modern = gl_modern;
    gl_modern = false;
    settings.voxlap_models = 1;
    kv6_rebuild(&model_playerhead);
    clear(BACKGROUND[0] / 255.0f, BACKGROUND[1] / 255.0f, BACKGROUND[2] / 255.0f);
    view(&model_playerhead, 0, 10);
    draw(&model_playerhead, 0);
    Image img = read();
    kv6_rebuild(&model_playerhead);
    gl_modern = modern;
    EXPECT_GT(coverage(img, BACKGROUND), SIZE * SIZE / 10);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// The body parts put together the way the player renderer places them (facing +Z, so no
// turn), standing and crouching: written to build/model_soldier.png for looking over.
TEST_F(ModelGlTest, BodyPartsFitTogether) {
    game_state.team_1.color[0] = 40, game_state.team_1.color[1] = 90, game_state.team_1.color[2] = 230;
    std::vector<Image> cells;
    for (float yaw : {20.0f, 110.0f}) {
        for (int crouch : {0, 1}) {
            clear(BACKGROUND[0] / 255.0f, BACKGROUND[1] / 255.0f, BACKGROUND[2] / 255.0f);
            Kv6Model* torso = crouch ? &model_playertorsoc : &model_playertorso;
            Kv6Model* leg = crouch ? &model_playerlegc : &model_playerleg;
            // A frame around the whole body: the head's top to the feet, about 2.7 units.
            Kv6Model frame = {};
            frame.xsiz = 10, frame.ysiz = 10, frame.zsiz = 28, frame.scale = 0.1f;
            frame.xpiv = 5, frame.ypiv = 5, frame.zpiv = 21;
            view(&frame, yaw, 10);
            mat4 base;
            glm_mat4_copy(matrix_model, base);
            auto part = [&](Kv6Model* m, float x, float y, float z) {
                glm_mat4_copy(base, matrix_model);
                matrix_translate(matrix_model, x, y, z);
                matrix_upload();
                draw(m, 0);
            };
            part(&model_playerhead, 0, 0, 0);
            part(torso, 0, 0, 0);
            float dx = (torso->xsiz - leg->xsiz) * 0.1f * 0.5f;
            float ly = crouch ? -torso->zsiz * 0.1f * 0.6f : -torso->zsiz * 0.1f;
            float lz = crouch ? -torso->zsiz * 0.1f * 0.75f : 0;
            part(leg, dx, ly, lz);
            part(leg, -dx, ly, lz);
            float ay = (crouch ? 0.1f : 0) - 0.2f;
            part(&model_playerarms, 0, ay, 0);
            part(&model_semi, -0.34f, ay, 1);
            cells.push_back(read());
            EXPECT_GT(coverage(cells.back(), BACKGROUND), SIZE * SIZE / 20);
        }
    }
    save(cells, 4, std::string(KESTRAVA_BINARY_DIR) + "/model_soldier.png");
}

TEST_F(ModelGlTest, PointsFadeIntoTheFogOnlyDuringTheWorldPass) {
    if (!gl_modern)
        GTEST_SKIP() << "no GLSL";
    settings.voxlap_models = 1;
    fog_color[0] = 1, fog_color[1] = 0, fog_color[2] = 1;
    for (bool world : {false, true}) {
        SCOPED_TRACE(world ? "world pass" : "overlay");
        kv6_world_pass = world;
        // The model stands at the origin; the camera (as the fog sees it) lies beyond the view distance.
        camera_x = 200, camera_y = 0, camera_z = 0;
        clear(0, 0, 0);
        view(&model_playerhead, 0, 10);
        draw(&model_playerhead, 0);
        Image img = read();
        const uint8_t black[3] = {0, 0, 0};
        int covered = coverage(img, black), fogged = count_colour(img, 255, 0, 255, 2);
        EXPECT_GT(covered, 1000);
        if (world)
            EXPECT_EQ(fogged, covered);
        else
            EXPECT_EQ(fogged, 0);
    }
    camera_x = 0;
    kv6_world_pass = false;
}

TEST_F(ModelGlTest, SharedCornersAndBatchesDrawWhatUnitQuadsDrawAndLeaveTheStateAsFound) {
    // Models without team voxels, so that the reference needs no texture stage.
    for (Kv6Model* m : {&model_playerhead, &model_playerleg, &model_semi}) {
        for (int greedy : {0, 1}) {
            SCOPED_TRACE(std::to_string(m->xsiz) + " x " + std::to_string(m->ysiz) + (greedy ? " greedy" : ""));
            settings.greedy_meshing = greedy;
            kv6_rebuild_all();
            // The caller's smooth shading would blend the shared corners' colours.
            glShadeModel(GL_SMOOTH);
            clear(BACKGROUND[0] / 255.0f, BACKGROUND[1] / 255.0f, BACKGROUND[2] / 255.0f);
            view(m, 35, 25);
            draw(m, 255);
            const Image alone = read();
            GLint shade = 0;
            glGetIntegerv(GL_SHADE_MODEL, &shade);
            EXPECT_EQ(shade, GL_SMOOTH);
            EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
            EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));

            clear(BACKGROUND[0] / 255.0f, BACKGROUND[1] / 255.0f, BACKGROUND[2] / 255.0f);
            view(m, 35, 25);
            kv6_batch_begin();
            kv6_render(m, 255);
            kv6_render(m, 255);
            kv6_batch_end();
            const Image batched = read();
            EXPECT_EQ(differing(batched, alone), 0);
            glGetIntegerv(GL_SHADE_MODEL, &shade);
            EXPECT_EQ(shade, GL_SMOOTH);
            EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
            EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));

            if (!greedy) {
                clear(BACKGROUND[0] / 255.0f, BACKGROUND[1] / 255.0f, BACKGROUND[2] / 255.0f);
                view(m, 35, 25);
                draw_unit_faces(m, -1);
                const Image quads = read();
                const int drawn = coverage(quads, BACKGROUND);
                EXPECT_GT(drawn, SIZE * SIZE / 50);
                // Only where a merged edge meets unit corners may a pixel fall the other way.
                EXPECT_LT(differing(alone, quads), drawn / 100 + 3);
            }
        }
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A model's team-colour faces are drawn in the same call as the rest, their colour taken
// from a texture; they show what drawing them apart with the team's colour as a constant
// after lighting shows, for either team and any other code (black), and follow a change
// of a team's colour.
TEST_F(ModelGlTest, TeamFacesInTheSameDrawShowWhatTwoDrawsShowed) {
    const uint8_t blue[3] = {30, 60, 250}, green[3] = {20, 240, 70};
    memcpy(game_state.team_1.color, blue, 3);
    memcpy(game_state.team_2.color, green, 3);
    glShadeModel(GL_SMOOTH);
    Kv6Model* m = &model_playertorso;
    Image shown[3];
    // Display lists record the texture coordinates too.
    for (int team : {0, 1, 255, 1000}) {
        SCOPED_TRACE(team);
        settings.force_displaylist = team == 1000;
        kv6_rebuild_all();
        team %= 1000;
        clear(BACKGROUND[0] / 255.0f, BACKGROUND[1] / 255.0f, BACKGROUND[2] / 255.0f);
        view(m, 35, 25);
        draw(m, team);
        shown[team == 255 ? 2 : team] = read();
        clear(BACKGROUND[0] / 255.0f, BACKGROUND[1] / 255.0f, BACKGROUND[2] / 255.0f);
        view(m, 35, 25);
        draw_unit_faces(m, team);
        const Image quads = read();
        const int drawn = coverage(quads, BACKGROUND);
        EXPECT_GT(drawn, SIZE * SIZE / 50);
        EXPECT_LT(differing(shown[team == 255 ? 2 : team], quads), drawn / 100 + 3);
    }
    settings.force_displaylist = 0;
    kv6_rebuild_all();
    // The team faces are a good part of the torso: the teams differ there.
    EXPECT_GT(differing(shown[0], shown[1]), coverage(shown[0], BACKGROUND) / 5);

    // A new colour for a team is drawn from the next frame on.
    view(m, 35, 25);
    draw(m, 0);
    const uint8_t red[3] = {250, 30, 30};
    memcpy(game_state.team_1.color, red, 3);
    clear(BACKGROUND[0] / 255.0f, BACKGROUND[1] / 255.0f, BACKGROUND[2] / 255.0f);
    view(m, 35, 25);
    kv6_render(m, 0);
    const Image recoloured = read();
    clear(BACKGROUND[0] / 255.0f, BACKGROUND[1] / 255.0f, BACKGROUND[2] / 255.0f);
    view(m, 35, 25);
    draw_unit_faces(m, 0);
    EXPECT_LT(differing(recoloured, read()), coverage(recoloured, BACKGROUND) / 100 + 3);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}
