// Running the real client and the loopback game server as processes, from a copy of the
// game folder. Needs an X display (the test command runs everything under Xvfb).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <lodepng.h>
#include <netinet/in.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace client_helpers {

namespace fs = std::filesystem;

struct RunResult {
    int exit_code;
    std::string output;
};

// Ends a child process this test started, by its id.
inline void stop_process(pid_t* pid) {
    if (*pid > 0) {
        kill(*pid, SIGTERM);
        waitpid(*pid, nullptr, 0);
        *pid = -1;
    }
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the client in dir (by default the copy there); env is put before the command.
inline RunResult run_client(const std::string& dir, const std::string& args, const std::string& env = "",
                            const std::string& binary = "./kestrava") {
    // The OpenGL driver's own allocations outlive the process: leak checks of a
    // sanitizer build would report them, not ours.
    std::string command = "cd '" + dir + "' && ASAN_OPTIONS=detect_leaks=0 " + env + " timeout 120 '" + binary +
                          "' " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// A UDP port on 127.0.0.1 held open in *fd, where nobody answers; 0 when none was had.
inline int quiet_port(int* fd) {
    *fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(a);
    if (bind(*fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        getsockname(*fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        return ntohs(a.sin_port);
    return 0;
}

// A private copy of the game folder, removed again at the end.
class GameFolder {
public:
    GameFolder() {
        char tmpl[] = "/tmp/kestrava_game_XXXXXX";
        if (mkdtemp(tmpl))
            path = tmpl;
        fs::copy(KESTRAVA_GAME_DIR, path, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        for (const char* sub : {"logs", "cache", "screenshots", "vxl", "servers.ini"})
            fs::remove_all(fs::path(path) / sub);
        // LAN discovery stays on this machine and asks a port the folder holds, where nobody
        // answers (another game server may listen on the default ports; a test discovers its
        // own with discover(port)), and the browser's documents come from no server unless a
        // test names one.
        set("discovery_address", "127.0.0.1");
        int port = quiet_port(&quiet_);
        if (port > 0)
            discover(port);
        else
            ADD_FAILURE() << "no port for the folder's LAN discovery";
        set("serverlist_url", "http://127.0.0.1:9/serverlist.json");
        set("news_url", "http://127.0.0.1:9");
    }
    GameFolder(const GameFolder&) = delete;
    GameFolder& operator=(const GameFolder&) = delete;
    ~GameFolder() {
        fs::remove_all(path);
        if (quiet_ >= 0)
            close(quiet_);
    }

    // LAN discovery asks this port only.
    void discover(int port) { set("discovery_ports", std::to_string(port)); }

    // Replaces one [client] setting of the folder's config.ini.
    void set(const std::string& key, const std::string& value) {
        fs::path file = fs::path(path) / "config.ini";
        std::ifstream in(file);
        std::stringstream out;
        std::string line;
        bool done = false;
        while (std::getline(in, line)) {
            if (line.rfind(key + " ", 0) == 0 || line.rfind(key + "=", 0) == 0) {
                out << key << " = " << value << "\n";
                done = true;
            } else {
                out << line << "\n";
            }
        }
        std::string text = out.str();
        if (!done)
            text.insert(text.find("[client]") + 9, key + " = " + value + "\n");
        std::ofstream(file) << text;
    }

    std::string path;

private:
    int quiet_ = -1;
};

// The loopback game server as a child process, on a port of its own; a port another
// process holds is given up for the next one.
class Server {
public:
    explicit Server(const std::vector<std::string>& extra = {}) {
        static int counter = 0;
        for (int attempt = 0; attempt < 8; attempt++) {
            port = 20000 + (getpid() * 7 + counter++ * 131) % 30000;
            if (start(extra))
                return;
        }
        ADD_FAILURE() << "the loopback server did not start";
    }
    ~Server() { stop(); }
    std::string address() const { return "-vsk://127.0.0.1:" + std::to_string(port); }
    // What the server has logged so far.
    std::string output() const { return read_file(log); }

    pid_t pid = -1;
    int port = 0;

private:
    std::string log;

    // Waits until the server says it is serving, or has ended.
    bool start(const std::vector<std::string>& extra) {
        log = "/tmp/kestrava_server_" + std::to_string(getpid()) + "_" + std::to_string(port) + ".txt";
        pid = fork();
        if (pid == 0) {
            std::vector<std::string> args = {KESTRAVA_BINARY_DIR "/server/kestrava-server", "--port",
                                             std::to_string(port)};
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            freopen("/dev/null", "w", stdout);
            freopen(log.c_str(), "w", stderr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        for (int waited = 0; waited < 400; waited++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
            if (read_file(log).find("Serving") != std::string::npos)
                return true;
        }
        stop();
        return false;
    }

    void stop() {
        stop_process(&pid);
        if (!log.empty())
            unlink(log.c_str());
    }
};

struct Image {
    std::vector<unsigned char> pixels;
    unsigned width = 0, height = 0;

    bool load(const std::string& path) {
        return lodepng::decode(pixels, width, height, path) == 0;
    }
    const unsigned char* at(unsigned x, unsigned y) const { return &pixels[(y * width + x) * 4]; }
};

} // namespace client_helpers

namespace client_helpers {

// A virtual X server of the test's own, so key presses sent to its windows cannot reach
// another test's client. A display number another server holds is given up for the next.
class XServer {
public:
    XServer() {
        for (int attempt = 0; attempt < 8 && display.empty(); attempt++) {
            int number = 200 + (getpid() * 13 + attempt * 17) % 700;
            if (start(number))
                display = ":" + std::to_string(number);
        }
    }
    ~XServer() { stop(); }
    pid_t pid = -1;
    std::string display;

private:
    bool start(int number) {
        std::string name = ":" + std::to_string(number);
        // A number in use would let the readiness probe reach the other server.
        if (fs::exists("/tmp/.X" + std::to_string(number) + "-lock"))
            return false;
        pid = fork();
        if (pid == 0) {
            freopen("/dev/null", "w", stderr);
            execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", (char*)nullptr);
            _exit(127);
        }
        // Ready once a client gets through; gone when the number was taken.
        std::string probe = "DISPLAY=" + name + " xdotool getmouselocation >/dev/null 2>&1";
        for (int waited = 0; waited < 200; waited++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
            status = system(probe.c_str());
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                return true;
        }
        stop();
        return false;
    }

    void stop() { stop_process(&pid); }
};

// The client running in the background, its output going to a file (by default in dir). An
// env entry without '=' unsets that variable.
class ClientProcess {
public:
    ClientProcess(const std::string& dir, const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const std::string& binary = "./kestrava", const std::string& log_path = "")
        : log(log_path.empty() ? dir + "/client_output.txt" : log_path) {
        pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            freopen(log.c_str(), "w", stdout);
            dup2(fileno(stdout), fileno(stderr));
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            for (const std::string& e : env) {
                if (e.find('=') == std::string::npos)
                    unsetenv(e.c_str());
                else
                    putenv(strdup(e.c_str()));
            }
            std::vector<std::string> all = {binary};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~ClientProcess() { stop_process(&pid); }

    std::string output() const { return read_file(log); }

    // Polls the output for a text, up to the given seconds.
    bool wait_for(const std::string& text, double seconds) const {
        for (double waited = 0; waited < seconds; waited += 0.05) {
            if (output().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    pid_t pid = -1;
    std::string log;
};

// The files of a folder, sorted by name (screenshots are named by their time).
inline std::vector<fs::path> files_in_order(const std::string& dir) {
    std::vector<fs::path> out;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir))
            out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

inline int shell(const std::string& command) {
    int status = system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The pixels of the rectangle [x0, x1) x [y0, y1) that pass the test.
template <typename Fn>
inline int count(const Image& image, int x0, int y0, int x1, int y1, Fn&& test) {
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            n += test(image.at(x, y)) ? 1 : 0;
    return n;
}

// F5 in the client, then the picture it wrote (kept in the build folder as keep).
inline Image shot(const std::string& game, const std::string& xdo, const std::string& keep) {
    fs::path dir = fs::path(game) / "screenshots";
    fs::remove_all(dir);
    fs::create_directory(dir);
    EXPECT_EQ(shell(xdo + "key F5"), 0);
    Image image;
    for (int i = 0; i < 200; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const auto& e : fs::directory_iterator(dir)) {
            // A picture still being written fails to load and is read again.
            if (image.load(e.path().string())) {
                fs::copy_file(e.path(), fs::path(KESTRAVA_BINARY_DIR) / keep, fs::copy_options::overwrite_existing);
                return image;
            }
        }
    }
    ADD_FAILURE() << "no screenshot";
    return image;
}

} // namespace client_helpers
