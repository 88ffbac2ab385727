// The in-game HUD drawn by the real client against the loopback server, in the fixed
// scenes of the KESTRAVA_HUD_SCENE test aid, read back as PNG and checked at the places
// the layout puts each element. The camera looks up into the plain sky, so anything that
// is not the sky colour is HUD. Copies are kept in the build folder as hud_<scene>_<w>.png.
#include "client_helpers.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "core/cp437.h"
#include "font_drawing.h"
#include "game/chat.h"
#include "ui/font.h"
#include "ui/hud_scene.h"

using namespace client_helpers;

namespace {

// The server's sky and fog colour.
const unsigned char SKY[3] = {128, 232, 255};

struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1; // inclusive, image rows from the top
    int count = 0;
    void add(int x, int y) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
        count++;
    }
};

template <typename Fn>
Box find(const Image& image, int x0, int y0, int x1, int y1, Fn&& test) {
    Box box;
    for (int y = std::max(y0, 0); y < std::min(y1, (int)image.height); y++)
        for (int x = std::max(x0, 0); x < std::min(x1, (int)image.width); x++)
            if (test(image.at(x, y)))
                box.add(x, y);
    return box;
}

bool sky(const unsigned char* p) {
    return abs(p[0] - SKY[0]) <= 2 && abs(p[1] - SKY[1]) <= 2 && abs(p[2] - SKY[2]) <= 2;
}
bool not_sky(const unsigned char* p) {
    return !sky(p);
}
bool white(const unsigned char* p) {
    return p[0] > 230 && p[1] > 230 && p[2] > 230;
}
bool yellow(const unsigned char* p) {
    return p[0] > 200 && p[1] > 200 && p[2] < 90;
}
bool red(const unsigned char* p) {
    return p[0] > 200 && p[1] < 60 && p[2] < 60;
}
bool cyan(const unsigned char* p) {
    return p[0] < 60 && p[1] > 200 && p[2] > 200 && !sky(p);
}
bool black(const unsigned char* p) {
    return p[0] < 20 && p[1] < 20 && p[2] < 20;
}

// Image row of the digits' top for a text placed with its top at y (pixels up from the
// bottom) and size × s: the pen sits 0.75 × size below the text's top and the digits of
// the bold face are 0.626 × size tall.
float digits_top(int height, float y, float s) {
    return height - y * s + (0.75f - 0.626f) * y * s;
}

class HudRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
    }

    // An empty scene name runs the client as it is: the overview of a fresh match.
    Image shot(const std::string& scene, int width, int height, RunResult* result = nullptr,
               const std::string& env = "") {
        game_.set("xres", std::to_string(width));
        game_.set("yres", std::to_string(height));
        std::string name = "hud_" + (scene.empty() ? "overview" : scene) + "_" + std::to_string(width) + ".png";
        std::string path = game_.path + "/" + name;
        RunResult r = run_client(game_.path, server_.address(),
                                 env + " KESTRAVA_HUD_SCENE=" + scene + " KESTRAVA_VIEW_MODEL=none KESTRAVA_FRAMES=8 KESTRAVA_SCREENSHOT='" + path + "'");
        EXPECT_EQ(r.exit_code, 0) << r.output;
        if (result)
            *result = r;
        Image image;
        EXPECT_TRUE(image.load(path)) << r.output;
        std::error_code ec;
        fs::copy_file(path, fs::path(KESTRAVA_BINARY_DIR) / name, fs::copy_options::overwrite_existing, ec);
        return image;
    }

    GameFolder game_;
    Server server_;
};

} // namespace

TEST_F(HudRenderTest, HealthAndGunCounterAt800x600) {
    Image image = shot("gun", 800, 600);
    ASSERT_EQ(image.width, 800u);
    ASSERT_EQ(image.height, 600u);
    ASSERT_TRUE(sky(image.at(200, 300))) << "the sky behind the HUD";

    // The health number, right-aligned at x 400 with its top 53 pixels above the bottom.
    Box health = find(image, 320, 450, 400, 600, white);
    EXPECT_NEAR(health.y0, digits_top(600, 53, 1), 2) << "top of the number";
    EXPECT_LE(health.x1, 399);
    EXPECT_GT(health.x1, 385);
    // Its icon: 32 pixels square at (400, 44).
    Box cross = find(image, 396, 450, 460, 600, not_sky);
    EXPECT_GE(cross.x0, 400);
    EXPECT_LE(cross.x1, 431);
    EXPECT_GE(cross.y0, 600 - 44);
    EXPECT_LE(cross.y1, 600 - 44 + 31);

    // The rifle rounds at (756, 44), the clip and reserve in yellow ending where it begins.
    Box icon = find(image, 757, 450, 800, 600, not_sky);
    EXPECT_GE(icon.x0, 757);
    EXPECT_LE(icon.x1, 756 + 31);
    EXPECT_GE(icon.y0, 600 - 44);
    EXPECT_LE(icon.y1, 600 - 44 + 31);
    EXPECT_GT(find(image, 756, 556, 788, 588, yellow).count, 40) << "rounds tinted yellow";
    Box ammo = find(image, 500, 450, 756, 600, yellow);
    EXPECT_NEAR(ammo.y0, digits_top(600, 53, 1), 2);
    EXPECT_GT(ammo.x1, 743) << "the last column's edge blends with the text's shadow";

    // Crosshair in the middle; the chat's newest line in red at 0.15 × H; the kill feed at the top.
    EXPECT_GT(find(image, 392, 292, 408, 308, not_sky).count, 10);
    EXPECT_GT(find(image, 0, 505, 300, 525, red).count, 20) << "chat line 1";
    EXPECT_GT(find(image, 0, 18, 300, 32, white).count, 40) << "kill feed line 1";
    // The minimap: a black frame (656, 14) 130 square around the map sector.
    EXPECT_TRUE(black(image.at(656, 80)));
    EXPECT_TRUE(black(image.at(785, 14)));
    EXPECT_FALSE(black(image.at(700, 80)));
    EXPECT_TRUE(cyan(image.at(720, 78)) || find(image, 712, 70, 728, 86, cyan).count > 4) << "own marker";
}

TEST_F(HudRenderTest, BlockCounterAndPaletteAt800x600) {
    Image image = shot("block", 800, 600);
    ASSERT_EQ(image.width, 800u);
    // The block icon moves 64 pixels left, to (692, 44); the palette takes its place.
    Box icon = find(image, 693, 450, 730, 600, not_sky);
    EXPECT_GE(icon.x0, 692);
    EXPECT_LE(icon.x1, 692 + 31);
    EXPECT_GE(icon.y0, 600 - 44);
    EXPECT_LE(icon.y1, 600 - 44 + 31);
    Box palette = find(image, 730, 450, 800, 600, not_sky);
    EXPECT_EQ(palette.x0, 736);
    EXPECT_EQ(palette.y0, 600 - 64);
    // The frame around the chosen colour (shade 3, hue 2): a one-pixel ring, black or
    // white by the blink, around the 6 × 6 cell at (760, 552).
    const unsigned char* ring = image.at(759, 555);
    EXPECT_TRUE(black(ring) || white(ring)) << (int)ring[0] << "," << (int)ring[1] << "," << (int)ring[2];
    EXPECT_FALSE(black(image.at(763, 555)) || white(image.at(763, 555)));
}

TEST_F(HudRenderTest, SameLayoutAt1920x1080) {
    Image image = shot("gun", 1920, 1080);
    ASSERT_EQ(image.width, 1920u);
    ASSERT_EQ(image.height, 1080u);
    float s = 1080 / 600.0f;
    Box health = find(image, 760, 800, 960, 1080, white);
    EXPECT_NEAR(health.y0, digits_top(1080, 53, s), 2);
    EXPECT_LE(health.x1, 959);
    Box icon = find(image, (int)(1920 - 44 * s) + 1, 800, 1920, 1080, not_sky);
    EXPECT_GE(icon.x0, (int)(1920 - 44 * s));
    EXPECT_LE(icon.x1, (int)(1920 - 44 * s + 32 * s));
    EXPECT_GE(icon.y0, (int)(1080 - 44 * s));
    EXPECT_TRUE(black(image.at((int)(1920 - 144 * s) + 1, 100))) << "minimap frame";
    // The crosshair grows with the HUD: 16 × s pixels square in the middle.
    Box cross = find(image, 960 - 40, 540 - 40, 960 + 40, 540 + 40, not_sky);
    EXPECT_GT(cross.x1 - cross.x0 + 1, 16 * s - 4);
    EXPECT_LE(cross.x1 - cross.x0 + 1, 16 * s + 1);
    EXPECT_NEAR((cross.x0 + cross.x1) / 2.0f, 960, 2);
}

TEST_F(HudRenderTest, DamageIndicatorGrowsWithTheHud) {
    // The indicator is drawn over the middle of the window, 200 pixels at 800 x 600: what it
    // covers there, beyond the crosshair, spans a fixed share of the window's height.
    float extent[2];
    const std::pair<int, int> sizes[2] = {{800, 600}, {1920, 1080}};
    for (int i = 0; i < 2; i++) {
        auto [w, h] = sizes[i];
        Image image = shot("hurt", w, h);
        ASSERT_EQ((int)image.width, w);
        float s = h / 600.0f;
        Box drawn = find(image, (int)(w / 2 - 150 * s), (int)(h / 2 - 150 * s), (int)(w / 2 + 150 * s),
                         (int)(h / 2 + 150 * s), not_sky);
        ASSERT_GT(drawn.count, 100) << w;
        extent[i] = (float)std::max(drawn.x1 - drawn.x0, drawn.y1 - drawn.y0) / h;
        EXPECT_LE(std::max(drawn.x1 - drawn.x0, drawn.y1 - drawn.y0), 200 * s + 2) << w;
    }
    EXPECT_NEAR(extent[1], extent[0], 0.02f) << "the same share of the height at both sizes";
}

TEST_F(HudRenderTest, ScoreboardShowsBothTeamsAndASpectator) {
    Image image = shot("score", 800, 600);
    ASSERT_EQ(image.width, 800u);
    // Score texts at size 53 centred on W / 4 and 3 W / 4, top 113 rows from the top of the
    // window, each in its team's colour (not the sky, not white).
    Box left = find(image, 100, 100, 300, 170, [](const unsigned char* p) { return !sky(p) && !white(p); });
    Box right = find(image, 500, 100, 655, 170, [](const unsigned char* p) { return !sky(p) && !white(p); });
    EXPECT_GT(left.count, 300);
    EXPECT_GT(right.count, 300);
    EXPECT_NEAR((left.x0 + left.x1) / 2, 175, 40) << "name and score end around W / 4";
    EXPECT_NEAR(left.y0, 600 - 487, 14);
    // Rows of 18 pixels from 427: team 1's column ends its names at 200, the spectator's
    // at 400 with an id but no score, team 2's at 600.
    EXPECT_GT(find(image, 140, 173, 200, 191, white).count, 30) << "Alpha";
    EXPECT_GT(find(image, 209, 173, 240, 191, white).count, 10) << "#1";
    EXPECT_GT(find(image, 244, 173, 270, 191, white).count, 10) << "its score";
    EXPECT_GT(find(image, 330, 173, 400, 191, white).count, 30) << "Foxtrot";
    EXPECT_GT(find(image, 409, 173, 440, 191, white).count, 10) << "#6";
    EXPECT_EQ(find(image, 444, 173, 480, 191, not_sky).count, 0) << "no spectator score";
    EXPECT_GT(find(image, 540, 173, 600, 191, white).count, 30) << "Delta";
    EXPECT_GT(find(image, 100, 227, 200, 245, yellow).count, 30) << "the local player";
    // The carried intel beside its carrier's name, in the row's colour.
    Box intel = find(image, 95, 209, 132, 227, not_sky);
    EXPECT_GT(intel.count, 20);
}

TEST_F(HudRenderTest, MinimapWrapsNearTheEdgeAndTheLargeMapShowsMarkers) {
    Image map = shot("map", 800, 600);
    ASSERT_EQ(map.width, 800u);
    // The whole map at (143.5, 556.5), 512 square: map position (px, pz) at (143.5 + px,
    // 43.5 + pz) from the top; the grid's letters above it and digits left of it.
    EXPECT_FALSE(sky(map.at(300, 300)));
    EXPECT_GT(find(map, 170, 30, 182, 42, [](const unsigned char* p) { return !sky(p); }).count, 3) << "A";
    EXPECT_GT(find(map, 125, 70, 140, 82, [](const unsigned char* p) { return !sky(p); }).count, 3) << "1";
    EXPECT_GT(find(map, 392, 292, 408, 308, cyan).count, 8) << "own marker at the camera";

    Image edge = shot("edge", 800, 600);
    ASSERT_EQ(edge.width, 800u);
    // The camera at (20.5, 30.5): the minimap's window starts at (-43.5, -33.5), so its
    // left and top strips show the map's opposite edges, as the large map has them.
    int same = 0, total = 0;
    for (int j = 2; j < 28; j += 3) {
        for (int i = 2; i < 40; i += 3) {
            const unsigned char* a = edge.at(657 + i, 15 + j);
            const unsigned char* b = map.at(612 + i, 522 + j);
            total++;
            same += abs(a[0] - b[0]) < 8 && abs(a[1] - b[1]) < 8 && abs(a[2] - b[2]) < 8;
        }
    }
    EXPECT_GT(same, total * 7 / 10) << same << " of " << total;
}

TEST_F(HudRenderTest, TinyWindowsAndAFullScreenOfText) {
    for (auto [w, h] : {std::pair{40, 20}, std::pair{1, 1}, std::pair{1920, 1080}}) {
        Image image = shot("full", w, h);
        EXPECT_EQ((int)image.width, w);
        EXPECT_EQ((int)image.height, h);
    }
}

TEST_F(HudRenderTest, OverviewOfAFreshMatchShowsControlsScoresAndTeamPrompts) {
    Image image = shot("", 800, 600);
    ASSERT_EQ(image.width, 800u);
    // The splash picture (280, 599) 240 × 180 above the yellow "CONTROLS" at 420 and its
    // 18 rows of help in two columns of nine, above the figures' boxes from 229; the team
    // prompts in red at 61.
    EXPECT_FALSE(sky(image.at(400, 90)));
    Box title = find(image, 300, 170, 500, 205, yellow);
    EXPECT_NEAR((title.x0 + title.x1) / 2, 400, 3);
    EXPECT_NEAR(title.y0, 600 - 420, 8);
    Box help = find(image, 100, 205, 700, 535, yellow);
    EXPECT_NEAR(help.y0, 600 - 393, 8);
    EXPECT_NEAR(help.y1, 600 - 231, 8);
    EXPECT_LT(help.x0, 200) << "two columns";
    EXPECT_GT(help.x1, 560);
    Box prompts = find(image, 0, 530, 800, 570, red);
    EXPECT_NEAR(prompts.y0, 600 - 61, 8);
    EXPECT_LT(prompts.x0, 200 - 40) << "team 1 centred on W / 4";
    EXPECT_GT(prompts.x1, 600 + 40) << "team 2 centred on 3 W / 4";
}

TEST_F(HudRenderTest, DeadWithTheFollowedPlayersEyes) {
    game_.set("show_fps", "1");
    game_.set("chat_shadow", "1");
    Image image = shot("follow", 800, 600);
    ASSERT_EQ(image.width, 800u);
    // "INSERT COIN:4" at 183, above the chat and its input line; the exit prompt at
    // H / 2 + 53 with "Playing for ..." right above it, all red.
    Box coin = find(image, 150, 420, 650, 485, red);
    EXPECT_GT(coin.count, 400);
    EXPECT_NEAR(coin.y0, 600 - 183 + 6, 6);
    EXPECT_NEAR((coin.x0 + coin.x1) / 2, 400, 20) << "centred on W / 2";
    Box exit = find(image, 150, 248, 650, 310, red);
    EXPECT_NEAR(exit.y0, 600 - 353 + 6, 6);
    Box playing = find(image, 200, 210, 600, 246, red);
    EXPECT_GT(playing.count, 100) << "Playing for ...";
    EXPECT_NEAR((playing.x0 + playing.x1) / 2, 400, 20);
    EXPECT_EQ(find(image, 560, 0, 800, 30, red).count, 0) << "the minimap's corner stays clear";
    EXPECT_GT(find(image, 250, 0, 550, 20, yellow).count, 100) << "Click to switch players";
    // The network graph's frame around (8, 380) 160 square.
    EXPECT_TRUE(black(image.at(7, 300)));
    EXPECT_TRUE(black(image.at(100, 219)));
    // The frame-rate readout at 0.33 × H and the followed player's full health.
    EXPECT_GT(find(image, 8, 398, 60, 445, white).count, 40);
    Box health = find(image, 320, 540, 400, 600, white);
    EXPECT_NEAR(health.y0, digits_top(600, 53, 1), 2);
}

namespace {

// A box the HUD drew (KESTRAVA_HUD_BOXES): top-left corner with y up, width, height.
struct DrawnBox {
    float x, y, w, h;
    std::string what;
};

std::vector<DrawnBox> read_boxes(const std::string& path) {
    std::vector<DrawnBox> boxes;
    std::istringstream in(read_file(path));
    DrawnBox b;
    while (in >> b.x >> b.y >> b.w >> b.h) {
        std::getline(in, b.what);
        boxes.push_back(b);
    }
    return boxes;
}

} // namespace

// A button's label: a text inside the box of a button named by it ("[button] Leave").
bool labels(const DrawnBox& button, const DrawnBox& text) {
    const float t = 0.5f;
    return button.what == " [button]" + text.what && text.x > button.x - t && text.x + text.w < button.x + button.w + t &&
           text.y < button.y + t && text.y - text.h > button.y - button.h - t;
}

// Every text and panel of the in-game HUD in its own place: in scenes of the longest texts
// the game shows (names of 15 characters, team names of 10, chat lines and input at their
// limits, a long centred message, a busy network graph) and the usual ones, at the window
// sizes people play in. The screenshots are kept as hud_<scene>_<width>.png.
class HudTextBoxes : public HudRenderTest {
protected:
    void check(int width, int height) {
        game_.set("show_fps", "1");
        for (const char* scene : {"crowd", "crowdteam", "crowdscore", "gun", "block", "follow", "full", "team",
                                  "weapon", "overweapon"}) {
            SCOPED_TRACE(std::string(scene) + " at " + std::to_string(width) + "x" + std::to_string(height));
            const std::string path = game_.path + "/boxes.txt";
            RunResult run;
            Image image = shot(scene, width, height, &run, "KESTRAVA_HUD_BOXES='" + path + "'");
            ASSERT_EQ((int)image.width, width);
            std::vector<DrawnBox> boxes = read_boxes(path);
            ASSERT_GT(boxes.size(), 8u) << run.output;
            // Touching is allowed: rows follow each other at their own height.
            const float t = 0.5f;
            for (size_t i = 0; i < boxes.size(); i++) {
                const DrawnBox& a = boxes[i];
                EXPECT_TRUE(a.x > -t && a.x + a.w < width + t && a.y < height + t && a.y - a.h > -t)
                    << "outside the window:" << a.what << " at " << a.x << "," << a.y << " " << a.w << "x" << a.h;
                for (size_t j = i + 1; j < boxes.size(); j++) {
                    const DrawnBox& b = boxes[j];
                    if (labels(a, b) || labels(b, a))
                        continue;
                    bool overlap = a.x + t < b.x + b.w && b.x + t < a.x + a.w && a.y - a.h + t < b.y &&
                                   b.y - b.h + t < a.y;
                    EXPECT_FALSE(overlap) << a.what << " (" << a.x << "," << a.y << " " << a.w << "x" << a.h
                                          << ") and" << b.what << " (" << b.x << "," << b.y << " " << b.w << "x"
                                          << b.h << ")";
                }
            }
        }
    }
};

TEST_F(HudTextBoxes, KeepClearOfEachOtherAt800x600) {
    check(800, 600);
}

TEST_F(HudTextBoxes, KeepClearOfEachOtherAt1024x768) {
    check(1024, 768);
}

TEST_F(HudTextBoxes, KeepClearOfEachOtherAt1920x1080) {
    check(1920, 1080);
}

TEST_F(HudRenderTest, CaptureBarOfTheTerritoryMode) {
    Image image = shot("capture", 800, 600);
    ASSERT_EQ(image.width, 800u);
    // 440 wide and 20 high with its top at 0.25 × H, from x 180: 40 % (176 pixels) in the
    // capturing team's colour, the rest in the holder's.
    const unsigned char* taken = image.at(180 + 88, 600 - 150 + 10);
    const unsigned char* held = image.at(180 + 176 + 132, 600 - 150 + 10);
    EXPECT_FALSE(sky(taken));
    EXPECT_FALSE(sky(held));
    EXPECT_NE(memcmp(taken, held, 3), 0);
    EXPECT_EQ(memcmp(image.at(181, 452), taken, 3), 0);
    EXPECT_EQ(memcmp(image.at(618, 468), held, 3), 0);
    EXPECT_TRUE(sky(image.at(175, 460)));
    EXPECT_TRUE(sky(image.at(625, 460)));
    EXPECT_TRUE(sky(image.at(400, 447)));
    EXPECT_TRUE(sky(image.at(400, 473)));
}

TEST_F(HudRenderTest, MapDownloadScreen) {
    Image image = shot("download", 800, 600);
    ASSERT_EQ(image.width, 800u);
    // The bar 440 × 20 at 0.25 × H from x 180: 600 KB of 1536 received, 39 % in yellow
    // (255, 255, 50), the rest grey 68; "Loading Map 600KB/1536KB" in grey 69 at 130.
    auto bar_yellow = [](const unsigned char* p) { return p[0] == 255 && p[1] == 255 && p[2] == 50; };
    auto grey68 = [](const unsigned char* p) { return p[0] == 68 && p[1] == 68 && p[2] == 68; };
    Box done = find(image, 150, 440, 650, 480, bar_yellow);
    Box missing = find(image, 150, 440, 650, 470, grey68);
    EXPECT_EQ(done.x0, 180);
    EXPECT_NEAR(done.x1, 180 + 440 * 600 / 1536, 1);
    EXPECT_NEAR(missing.x0, 180 + 440 * 600 / 1536, 1);
    EXPECT_EQ(missing.x1, 619);
    EXPECT_EQ(done.y0, 450);
    EXPECT_EQ(done.y1, 469);
    auto grey69 = [](const unsigned char* p) { return abs(p[0] - 69) < 3 && abs(p[1] - 69) < 3 && abs(p[2] - 69) < 3; };
    Box text = find(image, 100, 476, 700, 505, grey69);
    EXPECT_GT(text.count, 200);
    EXPECT_NEAR((text.x0 + text.x1) / 2, 400, 4);
    // Nothing of the game's HUD: no counters, no minimap.
    EXPECT_EQ(find(image, 740, 540, 800, 600, yellow).count, 0);
}

TEST_F(HudRenderTest, ScopeOfTheRifleFillsAWideWindow) {
    Image image = shot("scope", 1280, 600);
    ASSERT_EQ(image.width, 1280u);
    // The square scope image at full height in the middle (340..940); the strips beside
    // it repeat its outermost columns, the dark housing; the sky shows through the lens.
    auto dark = [](const unsigned char* p) { return p[0] < 40 && p[1] < 40 && p[2] < 40; };
    for (int x : {0, 200, 339, 941, 1100, 1279})
        EXPECT_TRUE(dark(image.at(x, 450))) << x;
    EXPECT_TRUE(sky(image.at(500, 200)));
    EXPECT_TRUE(sky(image.at(780, 400)));
    EXPECT_EQ(find(image, 620, 280, 660, 320, [](const unsigned char* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }).count, 0)
        << "no crosshair while aiming";
}

// The 3D overlay: eye-space models under a 70 degree projection, a point (x, y, z) in front
// of the eye landing at W / 2 · (1 + f / aspect · x / −z) across and H / 2 · (1 − f · y / −z)
// down, with f = 1 / tan(35°).
struct Overlay {
    float W, H;
    float x(float ex, float ez) const { return W / 2 * (1 + 1.4281480f / (W / H) * ex / -ez); }
    float y(float ey, float ez) const { return H / 2 * (1 - 1.4281480f * ey / -ez); }
};

// Team colours of the loopback server (blue and green) × 0.75, lit.
bool team_blue(const unsigned char* p) {
    return p[2] > 90 && p[0] < 50 && p[1] < 50;
}
bool team_green(const unsigned char* p) {
    return p[1] > 90 && p[0] < 50 && p[2] < 50;
}
float centre_x(const Box& b) {
    return (b.x0 + b.x1) / 2.0f;
}
float centre_y(const Box& b) {
    return (b.y0 + b.y1) / 2.0f;
}

TEST_F(HudRenderTest, TeamChoiceFigures) {
    Image image = shot("team", 800, 600);
    ASSERT_EQ(image.width, 800u);
    // Two standing figures, 3 units ahead and 1.4 to either side, their heads above the
    // menu's prompts: team 1's in blue on the left, team 2's in green on the right.
    Overlay o{800, 600};
    Box left = find(image, 60, 300, 340, 500, not_sky);
    Box right = find(image, 460, 300, 740, 500, not_sky);
    EXPECT_NEAR(centre_x(left), o.x(-1.4f, -3), 30);
    EXPECT_NEAR(centre_x(right), o.x(1.4f, -3), 30);
    EXPECT_GT(left.count, 5000);
    EXPECT_GT(right.count, 5000);
    EXPECT_NEAR(left.y0, right.y0, 3) << "both heads at one height";
    EXPECT_GT(find(image, 100, 455, 320, 505, team_blue).count, 300);
    EXPECT_EQ(find(image, 100, 455, 320, 505, team_green).count, 0);
    EXPECT_GT(find(image, 480, 455, 700, 505, team_green).count, 300);
    EXPECT_EQ(find(image, 480, 455, 700, 505, team_blue).count, 0);
    EXPECT_EQ(find(image, 340, 380, 460, 500, not_sky).count, 0) << "nothing between them, below the spectator's box";
    // The prompts over the game: above the heads, below the crosshair, each in its box.
    Box prompts = find(image, 0, 330, 800, 375, red);
    EXPECT_GT(prompts.count, 100);
    EXPECT_NEAR(prompts.y0, 600 - 252 + 3, 5);
    EXPECT_LT(prompts.x0, 200 - 40);
    EXPECT_GT(prompts.x1, 600 + 40);
    EXPECT_EQ(find(image, 0, 150, 800, 300, red).count, 0) << "nothing above the crosshair";
}

TEST_F(HudRenderTest, WeaponChoiceModelsAt800x600And1920x1080) {
    // The rifle, the SMG and the shotgun 3.25 units ahead and 1.25 below the eye, 1.5
    // apart, each turning about its own centre: their middles stay where the projection
    // puts them, which moves with the window's aspect.
    for (auto [w, h] : {std::pair{800, 600}, std::pair{1920, 1080}}) {
        Image image = shot("weapon", w, h);
        ASSERT_EQ((int)image.width, w);
        Overlay o{(float)w, (float)h};
        float s = h / 600.0f, cy = o.y(-1.25f, -3.25f);
        for (int i = 0; i < 3; i++) {
            float cx = o.x(-1.5f + 1.5f * i, -3.25f);
            // Above the prompts' row (61 from the bottom) and clear of the chat at the left.
            Box gun = find(image, (int)(cx - 110 * s), (int)(cy - 80 * s), (int)(cx + 110 * s), (int)(cy + 30 * s),
                           not_sky);
            EXPECT_GT(gun.count, 500 * s * s) << w << " gun " << i;
            EXPECT_NEAR(centre_x(gun), cx, 45 * s) << w << " gun " << i;
            // Its name in white right above it, under its prompt in red.
            Box name = find(image, (int)(cx - 60 * s), (int)(h - 203 * s), (int)(cx + 60 * s), (int)(h - 185 * s), white);
            EXPECT_GT(name.count, 20 * s) << w << " gun " << i;
            EXPECT_NEAR(centre_x(name), cx, 6 * s) << w << " gun " << i;
            EXPECT_GT(find(image, (int)(cx - 90 * s), (int)(h - 223 * s), (int)(cx + 90 * s), (int)(h - 205 * s), red).count,
                      40 * s) << w << " gun " << i;
        }
        EXPECT_EQ(find(image, 0, h / 2 + (int)(20 * s), w, (int)(h - 229 * s), not_sky).count, 0)
            << w << " nothing between the crosshair and the guns' boxes";
    }
}

TEST_F(HudRenderTest, ToolBeltWhileRaising) {
    // Hiding the HUD (F6) leaves the 3D overlay in place.
    for (const char* env : {"", "KESTRAVA_HIDE_HUD=key"}) {
        SCOPED_TRACE(env);
        RunResult run;
        Image image = shot("belt", 800, 600, &run, env);
        ASSERT_EQ(image.width, 800u);
        // Slots 1.5 apart from 2.25 left of the eye, 6 ahead: the spade, the block being
        // raised (lower, larger, in the chosen colour), the rifle, and no grenade: all used up.
        Overlay o{800, 600};
        Box spade = find(image, 170, 360, 296, 450, not_sky);
        Box block = find(image, 300, 380, 396, 500, not_sky);
        Box rifle = find(image, 398, 360, 530, 450, not_sky);
        EXPECT_GT(spade.count, 100);
        EXPECT_GT(rifle.count, 300);
        EXPECT_NEAR(centre_y(spade), o.y(-1.5f, -6), 12);
        EXPECT_NEAR(centre_y(rifle), o.y(-1.5f, -6), 12);
        EXPECT_NEAR(centre_x(block), o.x(-0.75f, -6), 12);
        EXPECT_NEAR(centre_y(block), o.y(-2.0f, -6), 12);
        EXPECT_GT(block.y1 - block.y0, 62) << "raised at 1.5 times the size (about 74 pixels high; 49 unscaled)";
        const unsigned char* face = image.at((int)centre_x(block), (int)centre_y(block));
        EXPECT_TRUE(face[0] > 150 && face[2] < 60) << "orange: " << (int)face[0] << "," << (int)face[1] << "," << (int)face[2];
        EXPECT_EQ(find(image, 520, 340, 640, 480, not_sky).count, 0) << "no grenade";
    }
}

TEST_F(HudRenderTest, CarriedIntelInTheUpperLeft) {
    Image image = shot("intel", 800, 600);
    ASSERT_EQ(image.width, 800u);
    // Team 2's intel, carried by the local player of team 1, turning 10 units ahead in a
    // view moved to (-0.4 W, 0.2 H): its middle near (80, 180) from the top-left.
    Box intel = find(image, 0, 90, 300, 400, not_sky);
    EXPECT_NEAR(centre_x(intel), 80, 15);
    EXPECT_NEAR(centre_y(intel), 180, 25);
    EXPECT_GT(find(image, 0, 90, 300, 400, team_green).count, 500);
    EXPECT_EQ(find(image, 0, 90, 300, 400, team_blue).count, 0);
}

// Bands of image rows holding anything but sky within columns x0..x1 and rows y0..y1.
std::vector<std::pair<int, int>> ink_bands(const Image& image, int x0, int x1, int y0, int y1) {
    std::vector<std::pair<int, int>> bands;
    bool inside = false;
    for (int y = y0; y < y1; y++) {
        bool ink = find(image, x0, y, x1, y + 1, not_sky).count > 0;
        if (ink && !inside)
            bands.push_back({y, y});
        if (ink)
            bands.back().second = y;
        inside = ink;
    }
    return bands;
}

TEST_F(HudRenderTest, EveryChatRowWrappedOrNotHasItsOwnHeight) {
    // At 800 pixels the newest line wraps after "is" and the third after "hill": six rows,
    // each with sky between it and the next; four unwrapped lines at 1920.
    for (auto [w, h] : {std::pair{800, 600}, std::pair{1920, 1080}}) {
        Image image = shot("gun", w, h);
        ASSERT_EQ((int)image.width, w);
        const float s = h / 600.0f;
        const int top = (int)(h - 0.15f * h - 4 * s);
        auto bands = ink_bands(image, 0, (int)(300 * s), top, h);
        EXPECT_EQ(bands.size(), w == 800 ? 6u : 4u) << w << ": rows of the chat run together";
    }
}

// A rebound key is named where the help lists it: the chat on K reads K, not T.
TEST_F(HudRenderTest, TheHelpNamesTheKeysAsBound) {
    std::ofstream(game_.path + "/config.ini", std::ios::app) << "chat_global = 75\n";
    const std::string path = game_.path + "/boxes.txt";
    shot("", 800, 600, nullptr, "KESTRAVA_HUD_BOXES='" + path + "'");
    std::vector<DrawnBox> boxes = read_boxes(path);
    auto keys_of = [&](const std::string& action) {
        for (const DrawnBox& a : boxes) {
            if (a.what != " " + action)
                continue;
            for (const DrawnBox& k : boxes)
                if (k.y == a.y && k.x > a.x + a.w && k.x < a.x + a.w + 20)
                    return k.what.substr(1);
        }
        return std::string("(no row)");
    };
    EXPECT_EQ(keys_of("Global Chat"), "K");
    EXPECT_EQ(keys_of("Reload"), "R");
    EXPECT_EQ(keys_of("Quit"), "Escape");
}

// A new player picks the gun in the overview, under the controls help: the help ends above
// the guns' boxes and leaves the guns, the middle one too, in the clear.
TEST_F(HudRenderTest, TheHelpLeavesTheGunsClearInTheOverview) {
    for (auto [w, h] : {std::pair{800, 600}, std::pair{1920, 1080}}) {
        Image image = shot("overweapon", w, h);
        ASSERT_EQ((int)image.width, w);
        Overlay o{(float)w, (float)h};
        const float s = h / 600.0f, cy = o.y(-1.25f, -3.25f);
        for (int i = 0; i < 3; i++) {
            const float cx = o.x(-1.5f + 1.5f * i, -3.25f);
            EXPECT_EQ(find(image, (int)(cx - 95 * s), (int)(h - 229 * s), (int)(cx + 95 * s), (int)(cy + 50 * s), yellow)
                          .count,
                      0)
                << w << " gun " << i;
        }
        EXPECT_GT(find(image, 0, (int)(h - 393 * s), w, (int)(h - 231 * s), yellow).count, 500 * s * s) << w << " the help";
    }
}

// A chat line of code page 437 letters, Greek and box drawing, from a player named with
// one, is drawn by the HUD glyph for glyph as the font draws it: not as '?', blanks or
// boxes. The chat's newest row starts 11 × s from the left, its top 0.15 × H up, at 8 × s
// in the terminal face.
TEST_F(HudRenderTest, AChatLineOfCodePage437LettersIsDrawnAsTheFontDrawsIt) {
    game_.set("chat_shadow", "0");
    const std::string path = game_.path + "/boxes.txt";
    Image image = shot("letters", 800, 600, nullptr, "KESTRAVA_HUD_BOXES='" + path + "'");
    ASSERT_EQ(image.width, 800u);
    bool listed = false;
    for (const DrawnBox& b : read_boxes(path))
        listed |= b.what == std::string(" ") + HUD_SCENE_LETTERS && b.x == 11;
    EXPECT_TRUE(listed) << "the HUD drew the line whole at x = 11";

    const float x = 11, y = 0.15f * 600, size = 8;
    const int same = font_drawing::differing_pixels(image, HUD_SCENE_LETTERS, x, y, size, SKY);
    EXPECT_LE(same, 4) << "the line differs from the font's own drawing";
    // What the client drew before: each letter a '?', or left out.
    const char* questions = "?got (Blue): na?ve ? ??? ?";
    const char* skipped = "got (Blue): nave  ";
    EXPECT_GT(font_drawing::differing_pixels(image, questions, x, y, size, SKY), 100);
    EXPECT_GT(font_drawing::differing_pixels(image, skipped, x, y, size, SKY), 100);
    font_drawing::release();
}

// The scenes of the longest texts hold chat lines as long as the game keeps them, in
// characters: a full line of words, and a server's worst (control bytes and bytes from 128
// up) as the client holds it, valid UTF-8.
TEST(HudSceneTest, TheLongestChatLinesAreAsLongAsTheGameKeeps) {
    ASSERT_TRUE(hud_scene_apply("crowd", 0));
    const char* longest = chat_lines[0][0].text;
    EXPECT_EQ(utf8_length(longest, strlen(longest)), (size_t)CHAT_TEXT_LENGTH);
    ASSERT_TRUE(hud_scene_apply("full", 0));
    const char* worst = chat_lines[1][5].text;
    EXPECT_TRUE(utf8_valid(worst, strlen(worst)));
    EXPECT_EQ(utf8_length(worst, strlen(worst)), (size_t)CHAT_TEXT_LENGTH);
}
