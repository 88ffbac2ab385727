// Starts the real client from a copy of the game folder. Needs an X display (the test
// command runs everything under a virtual X server).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <lodepng.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

struct RunResult {
    int exit_code;
    std::string output;
};

RunResult run(const std::string& dir, const std::string& args, const std::string& env = "") {
    std::string command = "cd '" + dir + "' && " + env + " timeout 60 ./kestrava " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class ClientTest : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
        char tmpl[] = "/tmp/kestrava_client_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        fs::copy(KESTRAVA_GAME_DIR, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        // Folders a previous run of the game left behind are not part of the game.
        for (const char* sub : {"logs", "cache", "screenshots", "vxl"})
            fs::remove_all(fs::path(dir) / sub);
    }

    void TearDown() override {
        if (!dir.empty())
            fs::remove_all(dir);
    }
};

} // namespace

TEST_F(ClientTest, HelpPrintsUsageAndExitsZero) {
    RunResult r = run(dir, "--help");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("Usage: client                     [server browser]\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("       client -vsk://<ip>:<port>  [custom address]\n"), std::string::npos);
    for (const char* sub : {"logs", "cache", "screenshots", "vxl"})
        EXPECT_TRUE(fs::is_directory(fs::path(dir) / sub)) << sub;
}

TEST_F(ClientTest, MissingConfigExitsWithOne) {
    fs::remove(fs::path(dir) / "config.ini");
    RunResult r = run(dir, "");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("ERROR: failed to open 'config.ini', exiting"), std::string::npos) << r.output;
}

TEST_F(ClientTest, GameStartedInTheDaysLogFile) {
    RunResult r = run(dir, "--help");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    char name[32];
    time_t now = time(nullptr);
    strftime(name, sizeof(name), "logs/%m-%d-%Y.log", localtime(&now));
    std::ifstream in(fs::path(dir) / name);
    ASSERT_TRUE(in.good()) << name;
    std::stringstream ss;
    ss << in.rdbuf();
    std::regex line(R"((^|\n)\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} INFO  main\.cpp:\d+: Game started!\n)");
    EXPECT_TRUE(std::regex_search(ss.str(), line)) << ss.str();
}

TEST_F(ClientTest, OpensTheWindowAndDrawsFrames) {
    std::string shot = dir + "/frame.png";
    RunResult r = run(dir, "", "KESTRAVA_FRAMES=5 KESTRAVA_SCREENSHOT='" + shot + "'");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    unsigned char* pixels = nullptr;
    unsigned width = 0, height = 0;
    ASSERT_EQ(lodepng_decode32_file(&pixels, &width, &height, shot.c_str()), 0u) << r.output;
    EXPECT_EQ(width, 800u);
    EXPECT_EQ(height, 600u);
    free(pixels);
}
