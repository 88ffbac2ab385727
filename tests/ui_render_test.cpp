// The UI kit and the fonts drawn by the real client: the sample window test aid over the
// browser screen, read back as PNG and checked at the places its widgets take.
#include "client_helpers.h"

#include <cstdlib>

using namespace client_helpers;

namespace {

class UiRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
    }

    Image sample(GameFolder& game, int width, int height, RunResult* result = nullptr) {
        game.set("xres", std::to_string(width));
        game.set("yres", std::to_string(height));
        std::string shot = game.path + "/sample.png";
        RunResult r = run_client(game.path, "", "KESTRAVA_UI_SAMPLE=1 KESTRAVA_FRAMES=4 KESTRAVA_SCREENSHOT='" + shot + "'");
        EXPECT_EQ(r.exit_code, 0) << r.output;
        if (result)
            *result = r;
        Image image;
        EXPECT_TRUE(image.load(shot)) << r.output;
        return image;
    }

    // Pixels in the rectangle (top-left origin) for which test holds.
    template <typename Fn>
    static int count(const Image& image, int x0, int y0, int x1, int y1, Fn&& test) {
        int n = 0;
        for (int y = y0; y < y1; y++) {
            for (int x = x0; x < x1; x++)
                n += test(image.at(x, y)) ? 1 : 0;
        }
        return n;
    }

    static bool grey(const unsigned char* p, int value) {
        return abs(p[0] - value) <= 1 && abs(p[1] - value) <= 1 && abs(p[2] - value) <= 1;
    }
};

TEST_F(UiRenderTest, SampleWindowAt800x600) {
    GameFolder game;
    RunResult r;
    Image image = sample(game, 800, 600, &r);
    ASSERT_EQ(image.width, 800u);
    ASSERT_EQ(image.height, 600u);

    // The window spans (50, 50)-(450, 500): title bar 24 pixels high, then the body.
    EXPECT_TRUE(grey(image.at(440, 60), 25)) << "title bar";
    EXPECT_TRUE(grey(image.at(440, 480), 50)) << "window background";
    EXPECT_FALSE(grey(image.at(460, 480), 50)) << "outside the window";

    // Title text and the wrapped text lines are light pixels on the dark background.
    auto light = [](const unsigned char* p) { return p[0] > 180 && p[1] > 180 && p[2] > 180; };
    EXPECT_GT(count(image, 52, 52, 120, 72, light), 20) << "\"Sample\"";
    EXPECT_GT(count(image, 55, 198, 445, 216, light), 200) << "first wrapped line";
    EXPECT_GT(count(image, 55, 218, 445, 236, light), 200) << "second wrapped line";
    EXPECT_EQ(count(image, 200, 300, 445, 480, light), 0) << "below the text";

    // The checked box draws the check-mark image; the flag button the atlas cell of DE
    // (black, red and gold stripes).
    EXPECT_GT(count(image, 56, 127, 74, 145, light), 10) << "check mark";
    auto red = [](const unsigned char* p) { return p[0] > 150 && p[1] < 60 && p[2] < 60; };
    EXPECT_GT(count(image, 388, 100, 446, 124, red), 10) << "flag";

    // Both faces drawn straight with font_render, in yellow along the bottom.
    auto yellow = [](const unsigned char* p) { return p[0] > 200 && p[1] > 200 && p[2] < 90; };
    EXPECT_GT(count(image, 0, 530, 400, 565, yellow), 300) << "Fixedsys line";
    EXPECT_GT(count(image, 0, 565, 400, 600, yellow), 300) << "Terminal line";
    EXPECT_NE(r.output.find("font texsize: "), std::string::npos);
}

TEST_F(UiRenderTest, TinyWindowsKeepWorking) {
    for (auto [w, h] : {std::pair{160, 90}, std::pair{40, 20}}) {
        GameFolder game;
        Image image = sample(game, w, h);
        EXPECT_EQ((int)image.width, w);
        EXPECT_EQ((int)image.height, h);
    }
}

} // namespace
