// Players and held items drawn by the real client against the loopback server, staged by
// the KESTRAVA_PLAYERS and KESTRAVA_VIEW_MODEL test aids. Each frame is compared with the
// same view without them, and the parts that matter are kept as fixtures in tests/data
// (KESTRAVA_UPDATE_FIXTURES=1 rewrites them after a deliberate change of the look).
#include "client_helpers.h"

#include <cmath>
#include <cstdlib>

using namespace client_helpers;

namespace {

// Along +z from above column (256, 238), a little down over the rise in front; the players
// stand 8 blocks ahead.
const char* SCENE_CAMERA = "256,13.5,238,0,1.72";
constexpr float SCENE_DEPTH = 8;
// The lineup, x = 250 .. 262 in steps of 2, facing the camera.
const char* SCENE_PLAYERS = "0,250,246,3.1416,s,2,0;0,252,246,3.1416,c,2,1;0,254,246,3.1416,w,0,0;"
                            "1,256,246,3.1416,d,2,0;1,258,246,3.1416,s,2,2;1,260,246,3.1416,c,1,0;"
                            "1,262,246,3.1416,w,3,0";

struct Staged {
    float x;
    int team;
    char pose;
};
const Staged LINEUP[] = {{250, 0, 's'}, {252, 0, 'c'}, {254, 0, 'w'}, {256, 1, 'd'},
                         {258, 1, 's'}, {260, 1, 'c'}, {262, 1, 'w'}};

// Looking a little down from behind a standing player's eyes.
const char* VIEW_CAMERA = "255,14,238,0,1.8";

bool differs(const Image& a, const Image& b, unsigned x, unsigned y) {
    const unsigned char *p = a.at(x, y), *q = b.at(x, y);
    return p[0] != q[0] || p[1] != q[1] || p[2] != q[2];
}

class PlayerRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
    }

    Image frame(GameFolder& game, const std::string& camera, const std::string& env) {
        Server server;
        std::string shot = game.path + "/frame.png";
        unlink(shot.c_str());
        RunResult r = run_client(game.path, server.address(),
                                 "KESTRAVA_HIDE_HUD=1 KESTRAVA_FRAMES=8 KESTRAVA_SCREENSHOT='" + shot + "' KESTRAVA_CAMERA='" + camera +
                                     "' " + env);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        Image image;
        EXPECT_TRUE(image.load(shot)) << r.output;
        return image;
    }

    static size_t changed(const Image& a, const Image& b, unsigned x0, unsigned y0, unsigned x1, unsigned y1) {
        size_t n = 0;
        for (unsigned y = y0; y < y1; y++)
            for (unsigned x = x0; x < x1; x++)
                n += differs(a, b, x, y);
        return n;
    }

    // The crop against tests/data/name: fewer than 1% of its pixels may be off by more than
    // 24 in a channel (driver rounding), none of the look may change.
    static void expect_fixture(const Image& image, unsigned x0, unsigned y0, unsigned w, unsigned h,
                               const std::string& name) {
        std::vector<unsigned char> crop((size_t)w * h * 4);
        for (unsigned y = 0; y < h; y++)
            memcpy(&crop[(size_t)y * w * 4], image.at(x0, y0 + y), (size_t)w * 4);
        std::string path = std::string(KESTRAVA_SOURCE_DIR) + "/tests/data/" + name;
        if (getenv("KESTRAVA_UPDATE_FIXTURES")) {
            ASSERT_EQ(lodepng::encode(path, crop, w, h), 0u);
            return;
        }
        Image fixture;
        ASSERT_TRUE(fixture.load(path)) << path;
        ASSERT_EQ(fixture.width, w);
        ASSERT_EQ(fixture.height, h);
        size_t off = 0;
        for (size_t i = 0; i < crop.size(); i += 4) {
            for (int c = 0; c < 3; c++) {
                if (std::abs((int)crop[i + c] - (int)fixture.pixels[i + c]) > 24) {
                    off++;
                    break;
                }
            }
        }
        EXPECT_LT(off, (size_t)w * h / 100) << name;
    }
};

// Screen column of a point SCENE_DEPTH ahead of the level scene camera (vertical field of
// view 70 degrees, 800 x 600): +x lies to the left looking along +z.
int scene_column(float x) {
    float focal = 300 / tanf(35 * 3.14159265f / 180);
    return (int)lroundf(400 + (256 - x) * focal / SCENE_DEPTH);
}

struct Band {
    size_t drawn = 0;     // pixels that differ from the empty scene
    int top = -1;         // first such row
    size_t blue = 0, green = 0; // of those, clearly blue or clearly green
};

Band band(const Image& with, const Image& without, float x) {
    Band b;
    int c = scene_column(x);
    for (unsigned y = 0; y < with.height; y++) {
        for (int px = c - 22; px <= c + 22; px++) {
            if (px < 0 || px >= (int)with.width || !differs(with, without, (unsigned)px, y))
                continue;
            const unsigned char* p = with.at((unsigned)px, y);
            b.drawn++;
            if (b.top < 0)
                b.top = (int)y;
            if (p[2] > p[0] + 40 && p[2] > p[1] + 40)
                b.blue++;
            if (p[1] > p[0] + 40 && p[1] > p[2] + 40)
                b.green++;
        }
    }
    return b;
}

void check_lineup(const Image& with, const Image& without) {
    ASSERT_EQ(with.width, 800u);
    ASSERT_EQ(without.width, 800u);
    Band bands[7];
    for (int i = 0; i < 7; i++) {
        SCOPED_TRACE("player at x " + std::to_string((int)LINEUP[i].x));
        bands[i] = band(with, without, LINEUP[i].x);
        EXPECT_GT(bands[i].drawn, 300u);
        // Team colour panels: blue for the first team, green for the second (the server's).
        if (LINEUP[i].team == 0)
            EXPECT_GT(bands[i].blue, 3 * bands[i].green + 20);
        else
            EXPECT_GT(bands[i].green, 3 * bands[i].blue + 20);
    }
    // Crouching players stand lower; the corpse lies on the ground.
    EXPECT_GT(bands[1].top, bands[0].top + 20);
    EXPECT_GT(bands[5].top, bands[4].top + 20);
    EXPECT_GT(bands[3].top, bands[4].top + 60);
}

} // namespace

TEST_F(PlayerRenderTest, BothTeamsStandingCrouchingWalkingAndACorpse) {
    GameFolder game;
    Image without = frame(game, SCENE_CAMERA, "");
    Image with = frame(game, SCENE_CAMERA, std::string("KESTRAVA_PLAYERS='") + SCENE_PLAYERS + "'");
    check_lineup(with, without);
    if (with.width == 800)
        expect_fixture(with, 0, 230, 800, 300, "players_lineup.png");
}

TEST_F(PlayerRenderTest, PointModeDrawsTheSameLineup) {
    GameFolder game;
    game.set("voxlap_models", "1");
    Image without = frame(game, SCENE_CAMERA, "");
    Image with = frame(game, SCENE_CAMERA, std::string("KESTRAVA_PLAYERS='") + SCENE_PLAYERS + "'");
    check_lineup(with, without);
    if (with.width == 800)
        expect_fixture(with, 0, 230, 800, 300, "players_lineup_points.png");
}

TEST_F(PlayerRenderTest, EachHeldItemInFirstPersonAndTheShotgunKick) {
    struct Item {
        const char* view;
        const char* fixture;
    };
    const Item items[] = {
        {"0,0", "view_spade.png"},   {"1,0", "view_block.png"},   {"2,0", "view_rifle.png"},
        {"2,1", "view_smg.png"},     {"2,2", "view_shotgun.png"}, {"3,0", "view_grenade.png"},
        {"2,2,kick", "view_shotgun_kick.png"},
    };
    GameFolder game;
    Image empty = frame(game, VIEW_CAMERA, "");
    ASSERT_EQ(empty.width, 800u);
    std::vector<Image> shots;
    for (const Item& item : items) {
        SCOPED_TRACE(item.view);
        Image image = frame(game, VIEW_CAMERA, std::string("KESTRAVA_VIEW_MODEL='") + item.view + "'");
        ASSERT_EQ(image.width, 800u);
        // Held low and to the right, in front of the world; the upper half stays the world.
        EXPECT_GT(changed(image, empty, 400, 300, 800, 600), 2000u);
        EXPECT_EQ(changed(image, empty, 0, 0, 800, 300), 0u);
        expect_fixture(image, 400, 300, 400, 300, item.fixture);
        shots.push_back(std::move(image));
    }
    // Every item looks different, and the kicked shotgun sits elsewhere than at rest.
    for (size_t i = 0; i < shots.size(); i++)
        for (size_t j = i + 1; j < shots.size(); j++)
            EXPECT_GT(changed(shots[i], shots[j], 400, 300, 800, 600), 1000u) << items[i].view << " / " << items[j].view;
}

TEST_F(PlayerRenderTest, CarriedIntelRidesOnTheBack) {
    // The same player with and without the other team's intel: seen from behind the case
    // shows, seen from the front the body hides it.
    GameFolder game;
    auto staged = [](char pose, const char* yaw) {
        return std::string("KESTRAVA_PLAYERS='1,256,246,") + yaw + "," + pose + ",2,0'";
    };
    Image back = frame(game, SCENE_CAMERA, staged('s', "0"));
    Image back_carrying = frame(game, SCENE_CAMERA, staged('S', "0"));
    Image front = frame(game, SCENE_CAMERA, staged('s', "3.1416"));
    Image front_carrying = frame(game, SCENE_CAMERA, staged('S', "3.1416"));
    ASSERT_EQ(back.width, 800u);
    Band behind = band(back_carrying, back, 256);
    EXPECT_GT(behind.drawn, 400u);
    EXPECT_GT(behind.blue, 300u); // the first team's case
    EXPECT_LT(band(front_carrying, front, 256).drawn, 60u);
    if (back_carrying.width == 800)
        expect_fixture(back_carrying, 300, 230, 200, 300, "players_intel_back.png");
}
