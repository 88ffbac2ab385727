// scripts/run.sh, the script behind `make run`, from a build folder of the test's own (a copy
// of the game folder beside the real server): the local server on the first free pair of
// ports, the game pointed at it for the run, and a clear stop when the server cannot start.
#include "client_helpers.h"

#include <arpa/inet.h>

#include <cstdlib>

using namespace client_helpers;

namespace {

// A socket of the test on 127.0.0.1: a bound UDP port or a listening TCP one; -1 if taken.
int hold(int type, int port) {
    int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    // The connections of an earlier run may still linger on a TCP port nobody listens on.
    int on = 1;
    if (type == SOCK_STREAM)
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || (type == SOCK_STREAM && listen(s, 4) != 0)) {
        close(s);
        return -1;
    }
    return s;
}

// A game port P whose pair (P, P-1) and the next pair (P+2, P+1) are free now.
int free_pairs() {
    for (int attempt = 0; attempt < 50; attempt++) {
        int p = 20001 + (int)(((unsigned)getpid() * 31u + (unsigned)attempt * 977u) % 29000u) / 2 * 2;
        int held[] = {hold(SOCK_DGRAM, p), hold(SOCK_STREAM, p - 1), hold(SOCK_DGRAM, p + 2),
                      hold(SOCK_STREAM, p + 1)};
        bool free = true;
        for (int s : held) {
            free = free && s >= 0;
            if (s >= 0)
                close(s);
        }
        if (free)
            return p;
    }
    return -1;
}

// build/game is the folder's copy, build/server the real server or a stand-in.
class RunScript : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
        char tmpl[] = "/tmp/kestrava_run_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        build_ = tmpl;
        fs::create_symlink(game_.path, build_ / "game");
        fs::create_directory(build_ / "server");
        fs::create_symlink(KESTRAVA_BINARY_DIR "/server/kestrava-server", build_ / "server" / "kestrava-server");
    }
    void TearDown() override {
        if (!build_.empty())
            fs::remove_all(build_);
    }
    RunResult run(int port) {
        std::string command = "cd '" KESTRAVA_SOURCE_DIR "' && ASAN_OPTIONS=detect_leaks=0 ALSOFT_DRIVERS=null "
                              "KESTRAVA_FRAMES=150 KESTRAVA_BOTS=0 KESTRAVA_PORT=" +
                              std::to_string(port) + " timeout 120 bash scripts/run.sh '" + build_.string() + "' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        std::string output;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            output.append(buffer, n);
        int status = pclose(pipe);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
    }

    GameFolder game_;
    fs::path build_;
};

TEST_F(RunScript, TheGameMeetsTheLocalServerOnTheNextFreePair) {
    // The folder's own list address names no server: the game reads the run's. Each case
    // has ports of its own (a port an earlier case served may linger in the kernel).
    const struct {
        const char* what;
        int type, offset; // what the test holds, relative to the first game port
        int served;       // the game port the server gets, relative to the first
        const char* said;
    } cases[] = {
        {"nothing taken", 0, 0, 0, "%d"},
        {"game port taken", SOCK_DGRAM, 0, 2, "Port %d (UDP, game) is taken"},
        {"HTTP port taken", SOCK_STREAM, -1, 2, "Port %d (TCP, HTTP) is taken"},
    };
    for (const auto& c : cases) {
        int p = free_pairs();
        ASSERT_GT(p, 0);
        int held = c.type ? hold(c.type, p + c.offset) : -1;
        ASSERT_TRUE(!c.type || held >= 0) << c.what << ": " << strerror(errno);
        RunResult r = run(p);
        if (held >= 0)
            close(held);
        char said[64];
        snprintf(said, sizeof(said), c.said, p + c.offset);
        int served = p + c.served;
        EXPECT_EQ(r.exit_code, 0) << c.what << "\n" << r.output;
        EXPECT_NE(r.output.find(said), std::string::npos) << c.what << "\n" << r.output;
        EXPECT_NE(r.output.find("Local server on 127.0.0.1 port " + std::to_string(served)), std::string::npos)
            << c.what << "\n" << r.output;
        // The version came from the local server's HTTP, which the game was pointed at.
        EXPECT_NE(r.output.find("serverlist_url = http://127.0.0.1:" + std::to_string(served - 1) +
                                "/serverlist.json for this run"),
                  std::string::npos)
            << c.what << "\n" << r.output;
        EXPECT_NE(r.output.find("newest game version: v0.1.5"), std::string::npos) << c.what << "\n" << r.output;
        EXPECT_EQ(r.output.find("request failed"), std::string::npos) << c.what << "\n" << r.output;
        // The user's settings file still names its own list.
        EXPECT_NE(read_file(game_.path + "/config.ini").find("http://127.0.0.1:9/serverlist.json"), std::string::npos);
    }
}

TEST_F(RunScript, AServerThatEndsAtStartStopsTheScriptWithItsReason) {
    fs::remove(build_ / "server" / "kestrava-server");
    std::ofstream(build_ / "server" / "kestrava-server") << "#!/bin/sh\necho 'cannot read the map'\nexit 1\n";
    fs::permissions(build_ / "server" / "kestrava-server", fs::perms::owner_all);
    int p = free_pairs();
    ASSERT_GT(p, 0);
    RunResult r = run(p);
    EXPECT_NE(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("The local server exited at start"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("cannot read the map"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("the game is not started"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Game started!"), std::string::npos) << r.output;
}

} // namespace
