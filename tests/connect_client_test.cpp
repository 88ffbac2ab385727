// Joining and losing a server in the real client, on a display of the test's own: a join to a
// port on 127.0.0.1 that never answers keeps the window drawing behind its "Connecting"
// dialog and is given up by its Cancel button, and a game server that stops answering (a
// child process held with SIGSTOP) shows "Connection interrupted" until it answers again.
#include "client_helpers.h"
#include "network_helpers.h"

#include <chrono>
#include <csignal>
#include <functional>

using namespace client_helpers;

namespace {

using Clock = std::chrono::steady_clock;

int pixels(const Image& image, int x0, int y0, int x1, int y1, const std::function<bool(const unsigned char*)>& test) {
    int n = 0;
    for (int y = y0; y < y1 && y < (int)image.height; y++)
        for (int x = x0; x < x1 && x < (int)image.width; x++)
            n += test(image.at(x, y)) ? 1 : 0;
    return n;
}

class ConnectClient : public ::testing::Test {
protected:
    void SetUp() override {
        if (shell("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
            GTEST_SKIP() << "needs Xvfb and xdotool";
        ASSERT_FALSE(x_.display.empty());
        xdo_ = "DISPLAY=" + x_.display + " xdotool ";
    }

    void start(const std::vector<std::string>& args) {
        client_ = std::make_unique<ClientProcess>(game_.path, args,
                                                  std::vector<std::string>{"DISPLAY=" + x_.display, "ALSOFT_DRIVERS=null"});
        ASSERT_TRUE(client_->wait_for("font texsize", 60)) << client_->output();
        ASSERT_EQ(shell(xdo_ + "search --sync --onlyvisible --name 'Kestrava v0.1.5' windowfocus --sync windowmove --sync 0 0"),
                  0);
    }

    // Pointer to (x, y) of the window, then a press and a release a few frames apart.
    void click_at(int x, int y) {
        std::string at = std::to_string(x) + " " + std::to_string(y);
        ASSERT_EQ(shell(xdo_ + "search --name 'Kestrava v0.1.5' mousemove --window %1 --sync " + at +
                        " sleep 0.3 mousedown 1 sleep 0.2 mouseup 1 sleep 0.2"),
                  0);
    }

    // F5, then the picture the client wrote and how long the client took to write it: a
    // client that is not drawing frames does not take the key either.
    Image screenshot(const std::string& keep, double* seconds = nullptr) {
        fs::path dir = fs::path(game_.path) / "screenshots";
        fs::remove_all(dir);
        fs::create_directory(dir);
        auto pressed = Clock::now();
        EXPECT_EQ(shell(xdo_ + "key F5"), 0);
        Image image;
        while (Clock::now() - pressed < std::chrono::seconds(15)) {
            for (const fs::path& file : files_in_order(dir.string())) {
                if (image.load(file.string())) {
                    if (seconds)
                        *seconds = std::chrono::duration<double>(Clock::now() - pressed).count();
                    fs::copy_file(file, fs::path(KESTRAVA_BINARY_DIR) / keep, fs::copy_options::overwrite_existing);
                    return image;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "no screenshot\n" << client_->output();
        return image;
    }

    GameFolder game_;
    XServer x_;
    std::string xdo_;
    std::unique_ptr<ClientProcess> client_;
};

// The dialogs sit at 800 x 600 with their top at y = 250, 360 pixels wide from x = 220.
constexpr int DIALOG_X0 = 230, DIALOG_X1 = 570, TITLE_Y0 = 252, TITLE_Y1 = 268;
constexpr int BOX_X = 300, BOX_Y = 38;

bool title_bar(const unsigned char* p) {
    return abs(p[0] - 25) <= 2 && abs(p[1] - 25) <= 2 && abs(p[2] - 25) <= 2;
}

TEST_F(ConnectClient, JoiningASilentAddressKeepsDrawingAndCancelGivesItUp) {
    SilentSocket silent;
    ASSERT_GT(silent.port, 0);
    const std::string target = "vsk://127.0.0.1:" + std::to_string(silent.port);
    start({});

    // Typed without the scheme, joined with Enter.
    click_at(BOX_X, BOX_Y);
    ASSERT_EQ(shell(xdo_ + "type --delay 20 127.0.0.1:" + std::to_string(silent.port)), 0);
    ASSERT_EQ(shell(xdo_ + "key Return"), 0);
    ASSERT_TRUE(client_->wait_for("Connecting to 127.0.0.1 at port " + std::to_string(silent.port), 10))
        << client_->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double took = 0;
    Image connecting = screenshot("connect_connecting.png", &took);
    // Taken while the join waits for its answer (5 s for both revisions), not after it: the
    // dialog is drawn only meanwhile. A window that stopped drawing takes the key only after.
    EXPECT_GT(pixels(connecting, DIALOG_X0, TITLE_Y0, DIALOG_X1, TITLE_Y1, title_bar), 2500) << "no Connecting dialog";
    EXPECT_EQ(client_->output().find("Could not connect"), std::string::npos) << "the screenshot came only after the join";
    EXPECT_LT(took, 4.0) << "the window stopped drawing while connecting";

    // Cancel, at the right of the dialog's last row.
    click_at(495, 312);
    ASSERT_TRUE(client_->wait_for("Connecting to " + target + " cancelled", 5)) << client_->output();
    Image cancelled = screenshot("connect_cancelled.png");
    EXPECT_LT(pixels(cancelled, DIALOG_X0, TITLE_Y0, DIALOG_X1, TITLE_Y1, title_bar), 500) << "the dialog stayed";
    // Nothing of the join comes later.
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    EXPECT_EQ(client_->output().find("Could not connect"), std::string::npos) << client_->output();
    EXPECT_EQ(client_->output().find("No response"), std::string::npos) << client_->output();

    // The same join left to its end says why, in a dialog of its own.
    click_at(BOX_X, BOX_Y);
    ASSERT_EQ(shell(xdo_ + "key Return"), 0);
    ASSERT_TRUE(client_->wait_for("Could not connect to " + target + ": no answer", 15)) << client_->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Image failed = screenshot("connect_failed.png");
    EXPECT_GT(pixels(failed, DIALOG_X0, TITLE_Y0, DIALOG_X1, TITLE_Y1, title_bar), 2500) << "no dialog";
}

TEST_F(ConnectClient, ASilentServerShowsConnectionInterruptedUntilItAnswersAgain) {
    Server server;
    ASSERT_GT(server.pid, 0);
    start({server.address()});
    ASSERT_TRUE(client_->wait_for("map data was", 60)) << client_->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto red_text = [](const Image& image) {
        return pixels(image, 250, 0, 550, 36, [](const unsigned char* p) { return p[0] > 200 && p[1] < 90 && p[2] < 90; });
    };
    EXPECT_LT(red_text(screenshot("connect_playing.png")), 20);

    ASSERT_EQ(kill(server.pid, SIGSTOP), 0);
    bool seen = client_->wait_for("Connection interrupted", 15);
    // The line is logged before the frame that shows it is drawn: on a loaded machine the
    // next few frames may come late.
    Image interrupted = screenshot("connect_interrupted.png");
    for (int i = 0; seen && i < 10 && red_text(interrupted) <= 200; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        interrupted = screenshot("connect_interrupted.png");
    }
    kill(server.pid, SIGCONT);
    ASSERT_TRUE(seen) << client_->output();
    EXPECT_GT(red_text(interrupted), 200) << "no \"Connection interrupted\"";

    ASSERT_TRUE(client_->wait_for("Connection back", 15)) << client_->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(red_text(screenshot("connect_back.png")), 20);
    EXPECT_EQ(client_->output().find("server disconnected"), std::string::npos) << client_->output();
}

} // namespace
