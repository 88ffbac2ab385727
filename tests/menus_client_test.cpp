// The menu screens in the real client: screenshots at two sizes, and the settings screen
// driven by the mouse through the X test extension on a display of the test's own.
#include "client_helpers.h"

#include <cstdlib>

using namespace client_helpers;

namespace {

bool yellow(const unsigned char* p) {
    return p[0] > 200 && p[1] > 200 && p[2] < 80;
}

// Yellow pixels in a rectangle (top-left origin): the active tab's label.
int yellow_in(const Image& image, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1 && y < (int)image.height; y++)
        for (int x = x0; x < x1 && x < (int)image.width; x++)
            n += yellow(image.at(x, y)) ? 1 : 0;
    return n;
}

class MenusClient : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
    }
};

TEST_F(MenusClient, EachScreenAtTwoSizesShowsItsOwnTabActive) {
    struct Screen {
        const char* menu;
        int tab; // the active tab's cell: 0 Servers, 1 Settings, 2 Controls
    } screens[] = {{"", 0}, {"settings", 1}, {"controls", 2}};
    struct Size {
        int width, height;
    } sizes[] = {{800, 600}, {1920, 1080}};
    for (const Size& size : sizes) {
        int centres[3] = {0, 0, 0};
        for (const Screen& screen : screens) {
            GameFolder game;
            game.set("xres", std::to_string(size.width));
            game.set("yres", std::to_string(size.height));
            std::string shot = game.path + "/menu.png";
            RunResult r = run_client(game.path, "",
                                     std::string("ALSOFT_DRIVERS=null KESTRAVA_MENU=") + screen.menu +
                                         " KESTRAVA_FRAMES=4 KESTRAVA_SCREENSHOT='" + shot + "'");
            ASSERT_EQ(r.exit_code, 0) << r.output;
            Image image;
            ASSERT_TRUE(image.load(shot)) << r.output;
            ASSERT_EQ((int)image.width, size.width);
            ASSERT_EQ((int)image.height, size.height);
            // Yellow is the active tab's label alone, within the tab row.
            int tab_h = size.height / 18;
            long sum = 0, n = 0;
            for (int y = 0; y < tab_h; y++)
                for (int x = 0; x < size.width; x++)
                    if (yellow(image.at(x, y))) {
                        sum += x;
                        n++;
                    }
            ASSERT_GT(n, 20) << screen.menu << " " << size.width;
            EXPECT_EQ(yellow_in(image, 0, tab_h, size.width, size.height), 0) << screen.menu << " " << size.width;
            centres[screen.tab] = (int)(sum / n);
            std::string name = std::string("menu_") + (screen.menu[0] ? screen.menu : "servers") + "_" +
                               std::to_string(size.width) + "x" + std::to_string(size.height) + ".png";
            fs::copy_file(shot, fs::path(KESTRAVA_BINARY_DIR) / name, fs::copy_options::overwrite_existing);
        }
        // Servers, Settings, Controls from the left, in the window's middle three quarters.
        EXPECT_GT(centres[0], size.width / 8);
        EXPECT_LT(centres[0], centres[1]);
        EXPECT_LT(centres[1], centres[2]);
        EXPECT_LT(centres[2], size.width / 2);
    }
}

// Places of the settings screen at 800 x 600 (the layout does not depend on the font): rows
// 24 pixels apart from y 67, the control column from x 489 to 651.
constexpr int SLIDER_LEFT = 489, SLIDER_WIDTH = 162;
int row_y(int row) {
    return 67 + 24 * row;
}
enum { ROW_FOV = 2, ROW_WIDTH = 4, ROW_HEIGHT = 5 };
constexpr int APPLY_X = 570, APPLY_Y = 523;

// The settings screen of a real client on a display of the test's own, its window at (0, 0).
struct SettingsClient {
    XServer x;
    GameFolder game;
    std::unique_ptr<ClientProcess> client;
    std::string xdo;

    // window_commands go on the xdotool line that finds the window.
    void start(const std::string& window_commands = "") {
        ASSERT_FALSE(x.display.empty());
        client = std::make_unique<ClientProcess>(
            game.path, std::vector<std::string>{},
            std::vector<std::string>{"DISPLAY=" + x.display, "KESTRAVA_MENU=settings", "ALSOFT_DRIVERS=null"});
        xdo = "DISPLAY=" + x.display + " xdotool ";
        // Focus only a mapped window: a loaded machine can list the window before the server maps it.
        ASSERT_TRUE(client->wait_for("Renderer:", 30)) << client->output();
        // The first text drawn bakes the font: the screen is up and takes the mouse.
        ASSERT_TRUE(client->wait_for("font texsize", 30)) << client->output();
        ASSERT_EQ(shell(xdo + "search --sync --onlyvisible --name 'Kestrava v0.1.5' windowfocus --sync windowmove --sync 0 0 " +
                        window_commands),
                  0);
    }

    // A hover needs a frame before the press, the press one before the release.
    void click(int px, int py) {
        ASSERT_EQ(shell(xdo + "mousemove --sync " + std::to_string(px) + " " + std::to_string(py) +
                        " sleep 0.4 mousedown 1 sleep 0.3 mouseup 1 sleep 0.3"),
                  0);
    }

    // config.ini holds all these lines within 10 s.
    bool saved(const std::vector<std::string>& lines) {
        for (int i = 0; i < 200; i++) {
            std::string now = read_file(game.path + "/config.ini");
            bool all = true;
            for (const std::string& line : lines)
                all = all && now.find(line) != std::string::npos;
            if (all)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    bool saved_size(int width, int height) {
        return saved({"xres                           = " + std::to_string(width),
                      "yres                           = " + std::to_string(height)});
    }
};

class MenusSettingsClient : public MenusClient {
protected:
    std::unique_ptr<SettingsClient> c;

    void SetUp() override {
        MenusClient::SetUp();
        if (IsSkipped())
            return;
        if (shell("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
            GTEST_SKIP() << "needs Xvfb and xdotool";
        c = std::make_unique<SettingsClient>();
    }
};

TEST_F(MenusSettingsClient, AppliedSettingsResizeTheWindowAndReachConfigIni) {
    c->start();
    if (HasFatalFailure())
        return;
    GameFolder& game = c->game;
    ClientProcess& client = *c->client;
    const std::string& xdo = c->xdo;
    auto click = [&](int px, int py) { c->click(px, py); };
    // Width and height to the fourth preset (1024 x 768), the field of view to its right end.
    click(SLIDER_LEFT + SLIDER_WIDTH / 2, row_y(ROW_WIDTH));
    click(SLIDER_LEFT + SLIDER_WIDTH / 2, row_y(ROW_HEIGHT));
    click(SLIDER_LEFT + SLIDER_WIDTH - 2, row_y(ROW_FOV));
    click(APPLY_X, APPLY_Y);
    ASSERT_TRUE(c->saved_size(1024, 768)) << read_file(game.path + "/config.ini") << client.output();
    std::string config = read_file(game.path + "/config.ini");
    EXPECT_NE(config.find("camera_fov                     = 99."), std::string::npos) << config;

    // The real window has the new size: a screenshot of it is 1024 x 768.
    ASSERT_EQ(shell(xdo + "key F5"), 0);
    fs::path shots = fs::path(game.path) / "screenshots";
    fs::path shot;
    for (int i = 0; i < 200 && shot.empty(); i++) {
        if (fs::is_directory(shots))
            for (const auto& e : fs::directory_iterator(shots))
                shot = e.path();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(shot.empty()) << client.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // written in one piece by now
    Image image;
    ASSERT_TRUE(image.load(shot.string()));
    EXPECT_EQ(image.width, 1024u);
    EXPECT_EQ(image.height, 768u);
    // The tab row, laid out for the new size: the yellow "Settings" label sits in the second cell.
    EXPECT_GT(yellow_in(image, 128 + 1024 / 8, 0, 128 + 2 * 1024 / 8, 40), 20);
    fs::copy_file(shot, fs::path(KESTRAVA_BINARY_DIR) / "menu_settings_applied.png",
                  fs::copy_options::overwrite_existing);
}

TEST_F(MenusSettingsClient, AClickThatComesWithTheMoveOntoAControlActs) {
    c->start();
    if (HasFatalFailure())
        return;
    // From beside the menu window, each move and its click sent at once, as a fast hand or a
    // remote desktop does: the "Show fps" box (row 16), then "Apply changes".
    for (auto [x, y] : {std::pair{499, row_y(16)}, std::pair{APPLY_X, APPLY_Y}}) {
        ASSERT_EQ(shell(c->xdo + "mousemove --sync 50 300 sleep 0.3 mousemove " + std::to_string(x) + " " +
                        std::to_string(y) + " click 1 sleep 0.3"),
                  0);
    }
    EXPECT_TRUE(c->saved({"show_fps                       = 1"})) << read_file(c->game.path + "/config.ini")
                                                                << c->client->output();
}

TEST_F(MenusSettingsClient, AWindowResizedByTheWindowManagerShowsInSettingsAndApplyKeepsIt) {
    c->start("windowsize --sync 1000 700");
    if (HasFatalFailure())
        return;
    // At 1000 x 700 (padding 6, spacing 5, rows 27 apart, a scroll bar of 14) "Apply changes"
    // is centred at (713, 590).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    c->click(713, 590);
    EXPECT_TRUE(c->saved_size(1000, 700)) << read_file(c->game.path + "/config.ini") << c->client->output();
}

} // namespace
