// Starts the real client from a copy of the game folder.
#include "client_helpers.h"

#include <ctime>

using namespace client_helpers;

namespace {

// gtest builds a new fixture object for each test, so a test that deletes config.ini or changes
// its values works on its own GameFolder and leaves nothing behind for the next.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so even the help and missing-config
        // tests here need DISPLAY. ClientCommandLine is a plain TEST and runs without it.
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
    }
    GameFolder game;
};

} // namespace

TEST_F(ClientTest, HelpPrintsUsageAndExitsZero) {
    RunResult r = run_client(game.path, "--help");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("Usage: client                     [server browser]\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("       client -vsk://<ip>:<port>  [custom address]\n"), std::string::npos);
    // Holds only while GameFolder itself does not bring these subfolders along: their absence
    // shows that --help ended before the client made them.
    for (const char* sub : {"logs", "cache", "screenshots", "vxl"})
        EXPECT_FALSE(fs::exists(fs::path(game.path) / sub)) << sub;
}

// --help and a malformed address are answered from any directory, without a display,
// before a folder, the log file or the window exists.
TEST(ClientCommandLine, AnsweredBeforeAnythingIsCreated) {
    // Each entry of lines is searched for separately in the output, so the order between them is
    // not checked.
    struct Case {
        const char* args;
        int exit_code;
        std::vector<std::string> lines;
    };
    const std::string refused = "Error: Connection failed (use --help for instructions)\n";
    // The second row joins --help with a well-formed address and expects 0: help wins over
    // connecting.
    const Case cases[] = {
        {"--help", 0,
         {"Usage: client                     [server browser]\n",
          "       client -vsk://<ip>:<port>  [custom address]\n"}},
        {"--help -vsk://127.0.0.1:9", 0, {"Usage: client"}},
        {"nonsense", 1, {refused}},
        {"-vsk://127.0.0.1:70000", 1, {refused}}, // port beyond 16 bits
        {"''", 1, {refused}},                      // no first character to drop
        {"--replay", 1, {"--replay needs a recording"}},
        {"--replay missing.krec", 1, {"missing.krec: cannot open"}},
        {"--replay-info missing.krec", 1, {"missing.krec: cannot open"}},
    };
    for (const Case& c : cases) {
        // mkdtemp writes the generated name over the X's, so this must be a writable array, and
        // declaring it inside the loop gives each case a fresh template and an empty directory.
        char tmpl[] = "/tmp/kestrava_empty_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        std::string dir = tmpl;
        // Display variables removed: any attempt to open the window would fail.
        RunResult r = run_client(dir, c.args, "env -u DISPLAY -u WAYLAND_DISPLAY", KESTRAVA_GAME_DIR "/kestrava");
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args << "\n" << r.output;
        for (const std::string& line : c.lines)
            EXPECT_NE(r.output.find(line), std::string::npos) << c.args << "\n" << r.output;
        EXPECT_EQ(r.output.find("Game started!"), std::string::npos) << c.args << "\n" << r.output;
        // Must come before remove_all, as is_empty throws on a missing path. The checks above are
        // EXPECTs, so the directory is removed even when one of them fails.
        EXPECT_TRUE(fs::is_empty(dir)) << c.args;
        fs::remove_all(dir);
    }
}

TEST_F(ClientTest, MissingConfigExitsWithOne) {
    fs::remove(fs::path(game.path) / "config.ini");
    RunResult r = run_client(game.path, "");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("ERROR: failed to open 'config.ini', exiting"), std::string::npos) << r.output;
}

TEST_F(ClientTest, GameStartedInTheDaysLogFile) {
    RunResult r = run_client(game.path, "", "KESTRAVA_FRAMES=1");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    char name[32];
    time_t now = time(nullptr);
    // Month first, unlike the year-first stamp inside the log. The name takes 19 characters and a
    // terminator, within the 32 of the buffer.
    strftime(name, sizeof(name), "logs/%m-%d-%Y.log", localtime(&now));
    std::ifstream in(fs::path(game.path) / name);
    ASSERT_TRUE(in.good()) << name;
    std::stringstream ss;
    ss << in.rdbuf();
    // The line break on either side makes this match a whole line, wherever it stands in the file,
    // and \d+ lets the call move within main.cpp.
    std::regex line(R"((^|\n)\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} INFO  main\.cpp:\d+: Game started!\n)");
    EXPECT_TRUE(std::regex_search(ss.str(), line)) << ss.str();
}

TEST_F(ClientTest, OpensTheWindowAndDrawsFrames) {
    std::string shot = game.path + "/frame.png";
    RunResult r = run_client(game.path, "", "KESTRAVA_FRAMES=5 KESTRAVA_SCREENSHOT='" + shot + "'");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    Image image;
    ASSERT_TRUE(image.load(shot)) << r.output;
    EXPECT_EQ(image.width, 800u);
    EXPECT_EQ(image.height, 600u);
}

// A size in config.ini that the window system does not grant: the frame and every buffer
// sized from it (the screenshot here) follow the framebuffer actually made.
TEST_F(ClientTest, HugeWindowSizeFollowsTheGrantedFramebuffer) {
    if (shell("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "needs Xvfb and xdotool";
    // Declared outside the loop, so the one server serves all four cases and lives until the test
    // ends.
    XServer x; // 1024 x 768
    ASSERT_FALSE(x.display.empty());
    struct Case {
        const char* xres;
        const char* yres;
        const char* windowed;
        unsigned width, height;
    };
    const Case cases[] = {
        {"100000", "600", "1", 16384, 600},     // X would wrap 100000 to 34464
        {"65536", "600", "1", 16384, 600},      // ... and 65536 to 0, an X error
        {"2000000000", "600", "1", 16384, 600}, // once an allocation failure
        {"100000", "600", "0", 1024, 768},      // full screen: the monitor's mode
    };
    for (const Case& c : cases) {
        // All three keys are set for every case, so no value of the previous row carries over.
        game.set("xres", c.xres);
        game.set("yres", c.yres);
        game.set("windowed", c.windowed);
        std::string shot = game.path + "/frame.png";
        // The cases share one file name. Without the removal, a run that wrote no screenshot would
        // pass on the image of the case before.
        fs::remove(shot);
        RunResult r = run_client(game.path, "", "DISPLAY=" + x.display + " KESTRAVA_FRAMES=3 KESTRAVA_SCREENSHOT='" + shot + "'");
        EXPECT_EQ(r.exit_code, 0) << c.xres << "\n" << r.output;
        Image image;
        ASSERT_TRUE(image.load(shot)) << c.xres << "\n" << r.output;
        EXPECT_EQ(image.width, c.width) << c.xres;
        EXPECT_EQ(image.height, c.height) << c.xres;
        // The first row expects "Window opened at 16384x600 pixels instead of 100000x600": the
        // granted size, then the text asked for.
        EXPECT_NE(r.output.find("Window opened at " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                                " pixels instead of " + c.xres + "x" + c.yres),
                  std::string::npos)
            << r.output;
    }
}

// The address is well-formed here, so the refusal must come from the attempt to connect and not
// from parsing.
TEST_F(ClientTest, UnreachableServerOnTheCommandLineExitsWithOne) {
    // Nothing listens on this loopback port.
    RunResult r = run_client(game.path, "-vsk://127.0.0.1:9");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("Error: Connection failed (use --help for instructions)"), std::string::npos)
        << r.output;
}

TEST_F(ClientTest, ConnectsToTheServerGivenOnTheCommandLine) {
    Server server;
    RunResult r = run_client(game.path, server.address(), "KESTRAVA_FRAMES=3");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // Exit code 0 proves little, as a run without any server also ends that way after its frames;
    // this message, with the server's own port, shows the connection.
    EXPECT_NE(r.output.find("Connection to vsk://127.0.0.1:" + std::to_string(server.port) + " successful"),
              std::string::npos)
        << r.output;
}
