// The real client records a match against the loopback server with six bots, joined by its
// keys, until it is killed with SIGKILL after 30 s; then --replay-info tells of that file,
// and --replay plays it: a screenshot after a seek to 15 s (kept as build/replay_15s.png),
// the same match state at five times whichever order the seeks come in, and no network
// socket.
#include "client_helpers.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/packets.h"
#include "game/player.h"
#include "server.h"
#include "server_helpers.h"

using namespace client_helpers;

namespace {

// Runs a command, keeping standard output and standard error apart.
struct Split {
    // Minus one when the shell did not exit by itself, as when a signal ended it. When the 120
    // seconds run out, timeout gives 124.
    int exit_code;
    std::string out, err;
};
// Standard output comes through the pipe and standard error through stderr.txt in the folder,
// which each run writes anew. The env text stands in front of timeout as shell assignments, so the
// client inherits it.
Split run_split(const std::string& dir, const std::string& args, const std::string& env = "") {
    const std::string err_path = dir + "/stderr.txt";
    std::string command = "cd '" + dir + "' && ASAN_OPTIONS=detect_leaks=0 " + env + " timeout 120 ./kestrava " +
                          args + " 2>'" + err_path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    // Read to the end of the stream before pclose: a child with more output than the pipe holds
    // would otherwise block on writing while we wait for it to exit.
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, n);
    int status = pclose(pipe);
    // The error file is read after pclose, when the command has ended and the text is whole.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, read_file(err_path)};
}

// The network sockets a process holds: its socket inodes that the kernel's UDP and TCP tables
// list (the X connection is a local socket and not counted).
int inet_sockets(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code ec;
    // With an error code, a folder that cannot be opened gives an empty range and not an
    // exception, so a process that has gone counts as holding none.
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::string target = fs::read_symlink(e.path(), ec).string();
        // The link reads like socket:[12345]. Eight characters go in front and the bracket at the
        // end, so of these 14 characters the 5 from position 8 are kept.
        if (target.rfind("socket:[", 0) == 0)
            inodes.insert(target.substr(8, target.size() - 9));
    }
    int count = 0;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6", "/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream lines(read_file(table));
        std::string line;
        // The first line of each table holds the column titles.
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string f;
            // The inode is the tenth column, so after ten reads f holds it. The tables list the
            // sockets of other processes too, hence the check against this process's own inodes.
            for (int i = 0; i < 10 && fields >> f; i++) {
            }
            if (inodes.count(f))
                count++;
        }
    }
    return count;
}

class ReplayClientTest : public ::testing::Test {
protected:
    // Makes the one recording that the whole suite reads. It cannot fail a test from here with a
    // plain return, so it leaves its result in the static fields and SetUp judges them.
    static void SetUpTestSuite() {
        if (shell("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
            return;
        // From here on game_ is set, so a later early return leaves recording_ empty and SetUp
        // fails. Without the tools above, game_ stays null and SetUp skips.
        game_ = new GameFolder;
        XServer x;
        if (x.display.empty())
            return;
        ServerOptions o;
        o.seed = 1;
        o.bots = 6;
        o.max_clients = 8;
        o.respawn_seconds = 2;
        ::Server* server = server_helpers::start_server(o);
        if (!server)
            return;
        server_start(server);
        {
            // The inner block destroys the client object before server_destroy runs, so the server
            // outlives its client.
            ClientProcess client(game_->path, {"-vsk://127.0.0.1:" + std::to_string(o.port)}, {"DISPLAY=" + x.display});
            const bool recording = client.wait_for("Recording the match into ", 30);
            // The 30 seconds count from here, so the wait for the map, the keys and the pause
            // below are part of them and do not lengthen the recording.
            const auto started = std::chrono::steady_clock::now();
            if (recording && client.wait_for("map data was", 30)) {
                const std::string xdo = "DISPLAY=" + x.display + " xdotool ";
                // Both --sync flags matter: the first waits for the window to exist, the second
                // for it to have the focus. A key sent earlier would go elsewhere.
                shell(xdo + "search --sync --name 'Kestrava v0.1.5' windowfocus --sync key 1");
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                shell(xdo + "key 1");
                // Counted while the client is still running and connected; the playback check
                // later needs this number to show that the count can be above zero at all.
                live_sockets_ = inet_sockets(client.pid);
                // 30 s from the recording's first message, then no goodbye at all.
                std::string out = client.output();
                const auto mark = out.find("Recording the match into ");
                if (mark != std::string::npos) {
                    size_t end = out.find('\n', mark);
                    // The phrase searched for is 25 characters long with its last space, so the
                    // path runs from mark + 25 up to the line's end.
                    recording_ = out.substr(mark + 25, end - mark - 25);
                }
                std::this_thread::sleep_until(started + std::chrono::seconds(30));
                // SIGKILL cannot be caught, so the client gets no chance to finish or close the
                // file, which is the case under test.
                kill(client.pid, SIGKILL);
                waitpid(client.pid, nullptr, 0);
                // The process has been reaped and the system may give its number to another, so
                // the object must not keep it.
                client.pid = -1;
            }
            log_ = client.output();
        }
        server_destroy(server);
    }
    static void TearDownTestSuite() {
        delete game_;
        game_ = nullptr;
    }
    // A null game_ means that the tools are not there and skips; an empty recording_ means that
    // the session went wrong and fails, with the client's output as the explanation.
    void SetUp() override {
        if (!game_)
            GTEST_SKIP() << "needs Xvfb and xdotool";
        ASSERT_FALSE(recording_.empty()) << log_;
        ASSERT_TRUE(fs::exists(game_->path + "/" + recording_)) << log_;
        // Kept for looking over and for the benchmarks.
        fs::copy_file(game_->path + "/" + recording_, std::string(KESTRAVA_BINARY_DIR) + "/replay_client.krec",
                      fs::copy_options::overwrite_existing);
    }

    // One recording for all: it takes 30 s to make.
    void info_tells_length_and_bots();
    void info_refuses_other_files();
    void seek_to_15_shows_the_world();
    void seeks_agree_and_no_socket();

    static GameFolder* game_;
    static std::string recording_; // relative to the game folder
    static std::string log_;
    static int live_sockets_;
};
GameFolder* ReplayClientTest::game_ = nullptr;
std::string ReplayClientTest::recording_;
std::string ReplayClientTest::log_;
int ReplayClientTest::live_sockets_ = 0;

void ReplayClientTest::info_tells_length_and_bots() {
    // Removed first, so that a logs folder found after the run can only come from that run.
    fs::remove_all(game_->path + "/logs");
    Split r = run_split(game_->path, "--replay-info '" + recording_ + "'");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // One object on one line, and no log file made for it.
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_FALSE(fs::exists(game_->path + "/logs"));
    nlohmann::json info = nlohmann::json::parse(r.out);
    EXPECT_EQ(info["format"], 1);
    // A search from the back limited to position 0 is a test for a prefix; the port after it is
    // left open.
    EXPECT_EQ(info["address"].get<std::string>().rfind("vsk://127.0.0.1:", 0), 0u) << r.out;
    EXPECT_NEAR(info["duration"].get<double>(), 30.0, 2.0) << r.out;
    EXPECT_GT(info["messages"].get<int>(), 100) << r.out;
    // A set, so that a bot listed more than once counts once. The six expected are the bots the
    // server was started with.
    std::set<std::string> bots;
    for (const auto& name : info["players"])
        if (name.get<std::string>().rfind("Bot ", 0) == 0)
            bots.insert(name.get<std::string>());
    EXPECT_EQ(bots.size(), 6u) << r.out;
    EXPECT_NE(std::find(info["players"].begin(), info["players"].end(), "DEV_CLIENT"), info["players"].end())
        << r.out;
    std::regex started("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");
    EXPECT_TRUE(std::regex_match(info["started"].get<std::string>(), started)) << r.out;
}

void ReplayClientTest::info_refuses_other_files() {
    std::string bytes = read_file(game_->path + "/" + recording_);
    // The unnamed stream is destroyed at the end of the statement, which writes out and closes the
    // file before the client opens it.
    std::ofstream(game_->path + "/not.krec") << "[client]\nname = x\n";
    // Header whole, the first block cut.
    std::ofstream(game_->path + "/cut.krec", std::ios::binary) << bytes.substr(0, 80);
    // Each case must keep standard output empty and give one line of error naming the file, so
    // that a script reading the output never takes an error for data.
    for (const char* file : {"not.krec", "cut.krec", "missing.krec"}) {
        Split r = run_split(game_->path, std::string("--replay-info ") + file);
        EXPECT_EQ(r.exit_code, 1) << file;
        EXPECT_EQ(r.out, "") << file;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << file << ": " << r.err;
        EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
    }
    Split r = run_split(game_->path, "--replay-info");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

void ReplayClientTest::seek_to_15_shows_the_world() {
    const std::string shot = std::string(KESTRAVA_BINARY_DIR) + "/replay_15s.png";
    // A picture left by an earlier run would otherwise let the load below succeed although this
    // run wrote none.
    fs::remove(shot);
    RunResult r = run_client(game_->path, "--replay '" + recording_ + "'",
                             "KESTRAVA_REPLAY_SEEK=15 KESTRAVA_FRAMES=20 KESTRAVA_SCREENSHOT='" + shot + "'");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("Replay at 15.0 s (seek took "), std::string::npos) << r.output;
    Image image;
    ASSERT_TRUE(image.load(shot));
    // The recorder's own view from where it stood at 15 s, looking level: terrain below the
    // horizon, in many colours, not the sky's.
    std::set<uint32_t> colours;
    int sky_like = 0, lower = 0;
    // One pixel near the top, in the middle column, stands for the sky's colour.
    const unsigned char* sky = image.at(image.width / 2, 5);
    for (unsigned y = image.height / 2; y < image.height - 40; y += 3)
        for (unsigned x = 0; x < image.width; x += 3) {
            const unsigned char* p = image.at(x, y);
            colours.insert((uint32_t)p[0] << 16 | p[1] << 8 | p[2]);
            // The three channel differences are added up, and a sum below 12 counts as sky:
            // differences of 3, 4 and 4 make 11 and count, 4, 4 and 4 do not. The comparison adds
            // 0 or 1.
            sky_like += std::abs(p[0] - sky[0]) + std::abs(p[1] - sky[1]) + std::abs(p[2] - sky[2]) < 12;
            lower++;
        }
    EXPECT_GT(colours.size(), 50u);
    EXPECT_LT(sky_like, lower / 4);
}

void ReplayClientTest::seeks_agree_and_no_socket() {
    const std::string forward = game_->path + "/forward.txt", backward = game_->path + "/backward.txt";
    RunResult a = run_client(game_->path, "--replay '" + recording_ + "'",
                             "KESTRAVA_REPLAY_SEEK=3,9,15,21,27 KESTRAVA_FRAMES=2 KESTRAVA_REPLAY_STATE='" +
                                 forward + "'");
    ASSERT_EQ(a.exit_code, 0) << a.output;
    RunResult b = run_client(game_->path, "--replay '" + recording_ + "'",
                             "KESTRAVA_REPLAY_SEEK=27,21,15,9,3 KESTRAVA_FRAMES=2 KESTRAVA_REPLAY_STATE='" +
                                 backward + "'");
    ASSERT_EQ(b.exit_code, 0) << b.output;
    // Each time's block of lines, by its "at" line.
    auto by_time = [](const std::string& text) {
        // Keyed by the "at" line and sorted by the map, so the two files compare equal when each
        // time has the same lines, whatever order the times were written in.
        std::map<std::string, std::string> out;
        std::istringstream lines(text);
        std::string line, at;
        while (std::getline(lines, line)) {
            if (line.rfind("at ", 0) == 0)
                at = line;
            else
                out[at] += line + "\n";
        }
        return out;
    };
    auto f = by_time(read_file(forward)), g = by_time(read_file(backward));
    // One block for each time asked for. Without this check two empty files would agree as well.
    ASSERT_EQ(f.size(), 5u) << read_file(forward);
    EXPECT_EQ(f, g);
    // Something moved and was compared: positions differ between the first and last time.
    EXPECT_NE(f["at 3.0"], f["at 27.0"]);
    EXPECT_NE(f["at 27.0"].find("score "), std::string::npos);
    int moved = 0;
    std::istringstream lines(f["at 27.0"]);
    std::string line;
    while (std::getline(lines, line)) {
        int id, team, alive;
        float x, y, z;
        // A line counts when all six fields parse, so score lines drop out at the first number. A
        // player still at x and z of zero is not counted either.
        if (sscanf(line.c_str(), "%d %d %d %f %f %f", &id, &team, &alive, &x, &y, &z) == 6 && (x != 0 || z != 0))
            moved++;
    }
    EXPECT_GE(moved, 6) << f["at 27.0"];

    // Live play holds sockets (the connection, the pinger); playback none.
    EXPECT_GT(live_sockets_, 0);
    // So many frames that playback is still running when its sockets are counted; a finished
    // process would show none in any case.
    ClientProcess player(game_->path, {"--replay", recording_}, {"KESTRAVA_FRAMES=100000"});
    ASSERT_TRUE(player.wait_for("Playing ", 30)) << player.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(inet_sockets(player.pid), 0);
}

// The parts run in order on the one recording. A failed ASSERT inside a part returns from that
// part alone, so the later ones still run, and the trace tells which one failed.
TEST_F(ReplayClientTest, ARecordingCutByAKillIsToldOfAndPlays) {
    {
        SCOPED_TRACE("--replay-info");
        info_tells_length_and_bots();
    }
    {
        SCOPED_TRACE("--replay-info of other files");
        info_refuses_other_files();
    }
    {
        SCOPED_TRACE("a seek to 15 s");
        seek_to_15_shows_the_world();
    }
    {
        SCOPED_TRACE("seeks in two orders");
        seeks_agree_and_no_socket();
    }
}

} // namespace
