// The client connected to the loopback server, drawing the downloaded map from pinned
// camera positions; the frames are read back as PNG and checked.
#include "client_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "world/chunk.h"
#include "world/map.h"
#include "world/mapgen.h"

using namespace client_helpers;

namespace {

// The server's sky and fog colour.
const int FOG[3] = {128, 232, 255};

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
    }

    // Runs the client until the world has settled and returns its last frame, the world
    // alone (no HUD, no overlay models), with the client's output in *output when asked.
    Image frame(GameFolder& game, const std::string& camera, const std::string& name = "frame.png",
                const std::string& env = "", std::string* output = nullptr) {
        Server server;
        std::string shot = game.path + "/" + name;
        RunResult r = run_client(game.path, server.address(),
                                 "KESTRAVA_HIDE_HUD=1 KESTRAVA_FRAMES=8 KESTRAVA_SCREENSHOT='" + shot + "' KESTRAVA_CAMERA='" +
                                     camera + "' " + env);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        Image image;
        EXPECT_TRUE(image.load(shot)) << r.output;
        if (output)
            *output = r.output;
        return image;
    }

    static bool is_fog(const unsigned char* p) {
        return p[0] == FOG[0] && p[1] == FOG[1] && p[2] == FOG[2];
    }
};

} // namespace

TEST_F(RenderTest, TopColourIsSunShadedAndTheSkyIsTheFogColour) {
    VoxelMap map = {};
    mapgen_generate(&map, 512, 512, 64, 1);

    // Straight down onto a few columns: the centre pixel is the top block's colour times
    // its sun shade (simple meshing, top faces unshaded otherwise, no fog at the camera).
    const int columns[][2] = {{256, 256}, {100, 300}, {400, 50}};
    GameFolder game;
    game.set("greedy_meshing", "0");
    for (const auto& c : columns) {
        int x = c[0], y = c[1];
        int z = 0;
        while (z < 64 && !map_is_solid(&map, x, y, z))
            z++;
        ASSERT_LT(z, 64);
        uint32_t colour = map_get_color(&map, x, y, z);
        float shade = z == 0 ? 1.0f
                             : chunk_sunlight(x, y, z, [&](int sx, int sy, int sz) {
                                   return map_is_solid(&map, sx, sy, sz);
                               }) / 127.0f;
        int expected[3] = {(int)(((colour >> 16) & 0xFF) * shade), (int)(((colour >> 8) & 0xFF) * shade),
                           (int)((colour & 0xFF) * shade)};
        float eye = 63 - z + 1 + 4.0f;
        char camera[96];
        snprintf(camera, sizeof(camera), "%f,%f,%f,0,3.14", x + 0.5f, eye, y + 0.5f);
        Image image = frame(game, camera);
        ASSERT_EQ(image.width, 800u);
        const unsigned char* p = image.at(400, 300);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(p[k], expected[k], 3) << "column " << x << "," << y << " channel " << k;
    }
    map_free(&map);

    // Level view: the top rows are sky, exactly the fog colour.
    Image level = frame(game, "256,60,256,0,1.5708");
    for (unsigned x = 0; x < level.width; x += 7)
        ASSERT_TRUE(is_fog(level.at(x, 0))) << x;
}

TEST_F(RenderTest, WrappedCopyIsDrawnAcrossTheMapEdge) {
    // At x = 1 looking towards -x and down: everything below the horizon lies beyond the
    // map's edge and exists only as the wrapped copy of the far side.
    GameFolder game;
    Image image = frame(game, "1,50,256,4.7124,2.2");
    int ground = 0, total = 0;
    for (unsigned y = image.height / 2 + 60; y < image.height; y += 5) {
        for (unsigned x = 0; x < image.width; x += 5) {
            total++;
            ground += !is_fog(image.at(x, y));
        }
    }
    EXPECT_EQ(ground, total);
}

// Buffer objects draw only the face groups that face the camera, display lists draw every
// face: the images agree wherever the camera stands, exactly on chunk borders and face
// planes too, and out to the screen's edges.
TEST_F(RenderTest, BufferObjectsAndDisplayListsDrawTheSameImage) {
    const char* cameras[] = {
        "200,55,180,0.8,1.9",
        "256,40,240,0,1.5708",      // on the corner of four chunks, looking along +z
        "240,33,256,2.3562,2.4",    // on a chunk border, in a plane of whole heights
    };
    for (const char* camera : cameras) {
        GameFolder buffers;
        buffers.set("force_displaylist", "0");
        Image a = frame(buffers, camera);
        GameFolder lists;
        lists.set("force_displaylist", "1");
        Image b = frame(lists, camera);
        ASSERT_EQ(a.pixels.size(), b.pixels.size());
        size_t different = 0;
        for (size_t i = 0; i < a.pixels.size(); i++)
            different += a.pixels[i] != b.pixels[i];
        EXPECT_EQ(different, 0u) << camera;
    }
}

TEST_F(RenderTest, SimpleAndGreedyMeshingLeaveNoHoles) {
    // Looking down from above the terrain every pixel is ground: a missing face would
    // show the sky's clear colour.
    struct Mode {
        const char* greedy;
        const char* ao;
    };
    for (Mode mode : {Mode{"0", "0"}, Mode{"0", "1"}, Mode{"1", "0"}}) {
        SCOPED_TRACE(std::string("greedy ") + mode.greedy + " ao " + mode.ao);
        GameFolder game;
        game.set("greedy_meshing", mode.greedy);
        game.set("ambient_occlusion", mode.ao);
        Image image = frame(game, "300,62,300,0.3,2.9");
        size_t holes = 0;
        for (unsigned y = 0; y < image.height; y++)
            for (unsigned x = 0; x < image.width; x++)
                holes += is_fog(image.at(x, y));
        EXPECT_EQ(holes, 0u);
    }
}

// One of each effect is drawn at the first frame where it is clipped away, so that a software
// rasteriser compiles its shaders before play needs them. Drawn in every frame it changes no
// pixel, in either fog mode, with either model mode, whichever way the camera looks; and a
// run draws it once.
TEST_F(RenderTest, WarmUpDrawsNothingIntoTheFrame) {
    struct Case {
        const char* camera;
        const char* smooth_fog;
        const char* voxlap_models;
    };
    const Case cases[] = {
        {"256,45,180,0.4,1.5708", "0", "0"}, // level
        {"200,55,180,0.8,2.6", "1", "0"},    // down onto the ground
        {"256,40,256,3.0,0.6", "0", "1"},    // up into the sky
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.camera);
        GameFolder game;
        game.set("smooth_fog", c.smooth_fog);
        game.set("voxlap_models", c.voxlap_models);
        Image without = frame(game, c.camera, "never.png", "KESTRAVA_WARM_UP=never");
        Image with = frame(game, c.camera, "every.png", "KESTRAVA_WARM_UP=every");
        ASSERT_EQ(without.pixels.size(), with.pixels.size());
        size_t different = 0;
        for (size_t i = 0; i < with.pixels.size(); i++)
            different += with.pixels[i] != without.pixels[i];
        EXPECT_EQ(different, 0u);
    }
    GameFolder game;
    std::string output;
    frame(game, cases[0].camera, "once.png", "", &output);
    size_t lines = 0;
    for (size_t at = output.find("Drew one of each effect"); at != std::string::npos;
         at = output.find("Drew one of each effect", at + 1))
        lines++;
    EXPECT_EQ(lines, 1u) << output;
}

namespace {

// Where a frame differs from the same view without particles, in the frame's colours;
// transparent elsewhere.
std::vector<unsigned char> particle_pixels(const Image& with, const Image& without) {
    std::vector<unsigned char> out(with.pixels.size(), 0);
    for (size_t i = 0; i + 3 < with.pixels.size(); i += 4) {
        if (memcmp(&with.pixels[i], &without.pixels[i], 3) == 0)
            continue;
        memcpy(&out[i], &with.pixels[i], 3);
        out[i + 3] = 255;
    }
    return out;
}

} // namespace

// A burst of particles is drawn as one square each facing the camera instead of a cube.
// tests/data/particles_*.png hold the particles of two views as the cubes drew them (the
// pixels that differ from the view without them): the squares cover as many pixels, in the
// same places, in the same colours.
TEST_F(RenderTest, ParticlesCoverWhatTheirCubesCovered) {
    struct Case {
        const char* camera;
        const char* fixture;
    };
    const Case cases[] = {
        {"256,45,180,0.4,1.5708", "particles_level.png"},
        {"256,38,180,0.4,2.3", "particles_down.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        GameFolder game;
        Image without = frame(game, c.camera, "without.png");
        Image with = frame(game, c.camera, "with.png", "KESTRAVA_PARTICLES=300");
        std::vector<unsigned char> drawn = particle_pixels(with, without);
        std::string path = std::string(KESTRAVA_SOURCE_DIR) + "/tests/data/" + c.fixture;
        Image cubes;
        ASSERT_TRUE(cubes.load(path)) << path;
        ASSERT_EQ(cubes.pixels.size(), drawn.size());
        size_t old_count = 0, new_count = 0, both = 0, either = 0, same_colour = 0;
        for (size_t i = 0; i < drawn.size(); i += 4) {
            const bool was = cubes.pixels[i + 3] != 0, is = drawn[i + 3] != 0;
            old_count += was;
            new_count += is;
            both += was && is;
            either += was || is;
            if (was && is) {
                int off = 0;
                for (int k = 0; k < 3; k++)
                    off = std::max(off, std::abs(cubes.pixels[i + k] - drawn[i + k]));
                same_colour += off <= 8;
            }
        }
        // A square is not a cube's outline, and nearer particles may now cover farther ones
        // a little differently; that is all the tolerance here.
        EXPECT_NEAR((double)new_count / (double)old_count, 1.0, 0.05) << new_count << " of " << old_count;
        EXPECT_GE((double)both / (double)either, 0.75) << both << " of " << either;
        EXPECT_GE((double)same_colour / (double)both, 0.9) << same_colour << " of " << both;
    }
}

// KESTRAVA_FRAME_STATS=n logs the frame times of every n seconds while the client runs, and
// names a value it cannot read.
TEST_F(RenderTest, FrameStatsAreLoggedEveryPeriod) {
    GameFolder game;
    std::string output;
    frame(game, "256,45,180,0.4,1.65", "stats.png", "KESTRAVA_FRAMES=120 KESTRAVA_FRAME_STATS=0.05", &output);
    std::regex line("frame times of the last [0-9.]+ s: ([0-9]+) frames, [0-9.]+ ms per frame, median [0-9.]+ ms, "
                    "99th percentile [0-9.]+ ms, worst [0-9.]+ ms");
    int lines = 0;
    for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it) {
        lines++;
        EXPECT_GT(std::stoi((*it)[1]), 0) << it->str();
    }
    // 120 frames take longer than two periods on any machine this runs on.
    EXPECT_GE(lines, 2) << output;

    frame(game, "256,45,180,0.4,1.65", "bad.png", "KESTRAVA_FRAME_STATS=abc", &output);
    EXPECT_NE(output.find("KESTRAVA_FRAME_STATS: cannot read 'abc'"), std::string::npos) << output;
    EXPECT_EQ(output.find("frame times of the last"), std::string::npos) << output;
}
