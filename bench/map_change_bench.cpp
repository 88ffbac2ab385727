// A new map arriving while the real client plays: from the map's last byte to every chunk
// meshed and on the GPU, as the client logs it, for maps sent by the in-process server
// after the first one (a map change). Needs an X display (run under xvfb-run).
//
// KESTRAVA_CLIENTS=DIR:DIR... times the clients of several build directories side by side
// (default: this build's).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server.h"

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The figures of one "all chunks on the GPU" line.
struct Rebuild {
    double total, decompress, decode, meshed;
    double frames = 0, slice = 0, first_upload = 0; // only from clients that log them
};

std::vector<Rebuild> rebuilds_in(const std::string& log) {
    static const std::regex line(R"(all chunks on the GPU ([0-9.]+) ms after the map's last byte \(decompressed in ([0-9.]+) ms, decoded in ([0-9.]+) ms, meshed and uploaded in ([0-9.]+) ms(?:, over (\d+) frames?, at most ([0-9.]+) ms of uploading in one; the first upload ([0-9.]+) ms after the decode)?)");
    std::vector<Rebuild> out;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        Rebuild r{std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])};
        if (m[5].matched) {
            r.frames = std::stod(m[5]);
            r.slice = std::stod(m[6]);
            r.first_upload = std::stod(m[7]);
        }
        out.push_back(r);
    }
    return out;
}

// The client of one build in a private copy of its game folder.
struct Client {
    fs::path folder;
    pid_t pid = -1;

    Client(const std::string& build, int port, int mode) {
        char name[] = "/tmp/kestrava_map_change_XXXXXX";
        folder = mkdtemp(name);
        fs::copy(fs::path(build) / "game", folder, fs::copy_options::recursive);
        for (const char* sub : {"logs", "cache", "screenshots", "vxl"})
            fs::remove_all(folder / sub);
        const std::vector<std::pair<std::string, std::string>> settings = {
            {"greedy_meshing", mode == 2 ? "1" : "0"},
            {"ambient_occlusion", mode == 1 ? "1" : "0"},
            // Nothing leaves this machine.
            {"discovery_address", "127.0.0.1"},
            {"serverlist_url", "http://127.0.0.1:9/serverlist.json"},
            {"news_url", "http://127.0.0.1:9"},
        };
        std::stringstream config;
        std::istringstream in(read_all(folder / "config.ini"));
        for (std::string l; std::getline(in, l);) {
            for (const auto& [key, value] : settings)
                if (l.rfind(key + " ", 0) == 0 || l.rfind(key + "=", 0) == 0)
                    l = key + " = " + value;
            config << l << "\n";
        }
        std::ofstream(folder / "config.ini") << config.str();

        const std::string address = "-vsk://127.0.0.1:" + std::to_string(port);
        pid = fork();
        if (pid == 0) {
            if (chdir(folder.c_str()) != 0)
                _exit(127);
            if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr))
                _exit(127);
            execl("./kestrava", "./kestrava", address.c_str(), (char*)nullptr);
            _exit(127);
        }
    }
    ~Client() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        fs::remove_all(folder);
    }
    // From the day's log file, which is written line by line.
    std::vector<Rebuild> rebuilds() const {
        std::string log;
        std::error_code ec;
        for (const auto& file : fs::directory_iterator(folder / "logs", ec))
            log += read_all(file.path());
        return rebuilds_in(log);
    }

    // Waits until the client has logged `count` rebuilds.
    bool wait_for(size_t count, double seconds) const {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (rebuilds().size() >= count)
                return true;
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

void BM_MapChangeOnTheGpu(benchmark::State& state, int mode, std::string build) {
    if (!getenv("DISPLAY")) {
        state.SkipWithError("no X display");
        return;
    }
    ServerOptions options;
    Server* server = nullptr;
    for (int attempt = 0; attempt < 20 && !server; attempt++) {
        options.port = 40000 + (int)((unsigned)(getpid() * 13 + attempt * 101) % 20000u);
        server = server_create(&options);
    }
    if (!server) {
        state.SkipWithError("no server");
        return;
    }
    server_start(server);
    std::vector<Rebuild> seen;
    Rebuild startup = {};
    {
        Client client(build, options.port, mode);
        // The first map is the start-up's; every later one is a map change.
        if (!client.wait_for(1, 120)) {
            state.SkipWithError("the client did not load the first map");
        } else {
            startup = client.rebuilds()[0];
            for (auto _ : state) {
                const size_t before = client.rebuilds().size();
                server_send_map(server, -1);
                if (!client.wait_for(before + 1, 60)) {
                    state.SkipWithError("the client did not load the new map");
                    break;
                }
                const Rebuild r = client.rebuilds()[before];
                state.SetIterationTime(r.total / 1000);
                seen.push_back(r);
                // Frames with nothing new in between, as between two real map changes.
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
        }
    }
    server_destroy(server);
    if (seen.empty())
        return;
    double worst = 0, decompress = 0, decode = 0, meshed = 0, frames = 0, slice = 0;
    for (const Rebuild& r : seen) {
        worst = std::max(worst, r.total);
        decompress += r.decompress;
        decode += r.decode;
        meshed += r.meshed;
        frames += r.frames;
        slice = std::max(slice, r.slice);
    }
    const double n = (double)seen.size();
    state.counters["worst_ms"] = worst;
    // The start-up map, for comparison: its first upload waits for the main loop.
    state.counters["startup_ms"] = startup.total;
    state.counters["startup_first_upload_ms"] = startup.first_upload;
    state.counters["decompress_ms"] = decompress / n;
    state.counters["decode_ms"] = decode / n;
    state.counters["meshed_uploaded_ms"] = meshed / n;
    state.counters["upload_frames"] = frames / n;
    state.counters["upload_slice_max_ms"] = slice;
    static const char* names[] = {"simple", "simple+ao", "greedy"};
    state.SetLabel(std::string(names[mode]) + " " + build);
}

// One benchmark per client build and meshing mode.
const bool registered = [] {
    std::vector<std::string> builds;
    const char* list = getenv("KESTRAVA_CLIENTS");
    std::string text = list && *list ? list : fs::path(KESTRAVA_GAME_DIR).parent_path().string();
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find(':', at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            builds.push_back(fs::absolute(text.substr(at, end - at)).string());
        at = end + 1;
    }
    // Each mode's builds one after the other, so that they run under the same load.
    for (int mode = 0; mode < 3; mode++)
        for (size_t i = 0; i < builds.size(); i++)
            benchmark::RegisterBenchmark(
                ("BM_MapChangeOnTheGpu/mode:" + std::to_string(mode) + "/client:" + std::to_string(i)).c_str(),
                BM_MapChangeOnTheGpu, mode, builds[i])
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(10);
    return true;
}();

} // namespace
