// kestrava-server: the loopback game server for local play and manual testing.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/log.h"
#include "core/memory.h"
#include "core/paths.h"
#include "match.h"
#include "server.h"

// Turns the command line into one ServerOptions, creates the server from it and services it in a
// loop until a signal asks it to stop. Arguments are read left to right, while settings that
// depend on others, such as the HTTP port and the news folder, are settled after the last one. A
// rotation is split and checked before the server exists, and its first entry becomes the starting
// map. Several options hold plain pointers into argv or into strings owned by main, which stay
// alive until the server is destroyed.
static volatile std::sig_atomic_t stop_requested = 0;

static void request_stop(int) {
    // Setting a volatile sig_atomic_t is among the few things a signal handler may do; the
    // shutdown itself runs in main once the loop sees the flag.
    stop_requested = 1;
}

static void usage() {
    printf("Usage: kestrava-server [--port N] [--seed N] [--map FILE.vxl] [--name NAME]\n"
           "                       [--newer-only] [--chunk-size N] [--territory [N]]\n"
           "                       [--cap-limit N] [--bots N] [--bot-skill S] [--players N]\n"
           "Listens on 127.0.0.1 (default port 32887; --lan: every interface).\n"
           "  --newer-only     refuse the older protocol revision with \"Wrong protocol\"\n"
           "  --territory [N]  play the territory mode with N territories (1-16, default 4)\n"
           "                   instead of the flag mode\n"
           "  --cap-limit N    flag mode: captures that win a round (default 10)\n"
           "  --bots N         keep N computer players in the match; one leaves for each\n"
           "                   person joining a full server\n"
           "  --bot-skill S    0 (slow to react, poor aim) to 1 (quick and exact), default 0.5\n"
           "  --players N      player slots, bots included (default 8, at most 32)\n"
           "  --rotation LIST  maps played in turn, the next after each won round, from the\n"
           "                   first (instead of --seed and --map): seed:N or FILE.vxl,\n"
           "                   comma-separated, e.g. seed:7,seed:12,maps/x.vxl\n"
           "Being found by the server browser:\n"
           "  --http [PORT]    serve /serverlist.json, /kst/version/ and /kst/news/\n"
           "                   (default port: the game port - 1)\n"
           "  --lan            listen on every interface (game port and HTTP): host a LAN game\n"
           "  --title TEXT     the server's name in lists and LAN replies\n"
           "  --list vsk://... another server the list names (repeatable)\n"
           "  --news-dir DIR   the news pictures (default png/news, else the game folder's)\n"
           "  --version        print the version and end\n");
}

// The pictures of the game folder beside the build's server folder, when not run from it,
// or of the installed game.
static std::string default_news_dir(const char* argv0) {
    namespace fs = std::filesystem;
    // Relative to the working directory, so a run from the game folder takes its own pictures
    // first.
    if (fs::is_directory("png/news"))
        return "png/news";
    std::error_code ec;
    // On Linux this link names the running executable even when it was started through PATH or a
    // symlink. The error_code form reports failure without throwing, and argv[0] then stands in.
    fs::path exe = fs::canonical("/proc/self/exe", ec);
    if (ec)
        exe = fs::absolute(argv0, ec);
    Paths installed = paths_decide(exe.parent_path().string(), [](const char* name) { return (const char*)getenv(name); });
    // The folder name is appended with no separator, so data has to end in a slash.
    if (installed.layout == PATHS_INSTALLED)
        return installed.data + "png/news";
    // Two levels up from the executable: /a/server/kestrava-server gives /a/game/png/news.
    return (exe.parent_path().parent_path() / "game" / "png" / "news").string();
}

// A whole number in [low, high], or false.
static bool parse_int(const char* text, int low, int high, int* out) {
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    // Refuses empty text and trailing characters such as "12x". On failure *out keeps its value,
    // so a caller's default survives.
    if (!*text || *end || v < low || v > high)
        return false;
    *out = (int)v;
    return true;
}

// Comma-separated rotation entries, each a seed or a readable file; the first is served.
static bool parse_rotation(const char* text, ServerOptions* options) {
    std::string list = text;
    // The <= lets a trailing comma or an empty list yield an empty entry, which the check below
    // refuses: "seed:7," splits into "seed:7" and "".
    for (size_t at = 0; at <= list.size();) {
        size_t end = list.find(',', at);
        end = end == std::string::npos ? list.size() : end;
        options->rotation.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    for (const std::string& entry : options->rotation) {
        uint32_t seed = 0;
        std::string path;
        if (!match_rotation_entry(entry, &seed, &path)) {
            fprintf(stderr, "--rotation: \"%s\" is neither seed:N nor a map file\n", entry.c_str());
            return false;
        }
        // Opened only to prove that it can be read, so a mistyped name ends the start instead of
        // surfacing rounds later.
        FILE* f = path.empty() ? nullptr : fopen(path.c_str(), "rb");
        if (!path.empty() && !f) {
            fprintf(stderr, "--rotation: cannot read %s\n", path.c_str());
            return false;
        }
        if (f)
            fclose(f);
    }
    // Starts from the current seed because a file entry leaves it untouched.
    uint32_t seed = options->seed;
    std::string path;
    // The result needs no check: the split gives at least one entry, and the loop above has
    // accepted them all.
    match_rotation_entry(options->rotation[0], &seed, &path);
    options->seed = seed;
    // Points into the rotation's own string, so it holds only while that vector is unchanged. A
    // repeated --rotation appends to the list and sets the pointer again here.
    options->vxl_path = path.empty() ? nullptr : options->rotation[0].c_str();
    return true;
}

int main(int argc, char** argv) {
    memory_keep_freed();
    ServerOptions options;
    bool http = false;
    std::string news_dir;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        bool has_value = i + 1 < argc;
        if (!strcmp(a, "--version")) {
            printf("kestrava %s\n", KESTRAVA_VERSION);
            return 0;
        } else if (!strcmp(a, "--port") && has_value) {
            options.port = atoi(argv[++i]);
        } else if (!strcmp(a, "--seed") && has_value) {
            options.seed = (uint32_t)strtoul(argv[++i], nullptr, 10);
        } else if (!strcmp(a, "--map") && has_value) {
            options.vxl_path = argv[++i];
        } else if (!strcmp(a, "--name") && has_value) {
            options.map_name = argv[++i];
        } else if (!strcmp(a, "--chunk-size") && has_value) {
            options.chunk_size = (uint32_t)strtoul(argv[++i], nullptr, 10);
        } else if (!strcmp(a, "--http")) {
            http = true;
            // The port is optional, so the next argument is taken only if it starts with a digit;
            // "--http --lan" leaves --lan to be read as an option.
            if (has_value && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9')
                options.http_port = atoi(argv[++i]);
        } else if (!strcmp(a, "--lan")) {
            options.lan = true;
        } else if (!strcmp(a, "--title") && has_value) {
            options.server_name = argv[++i];
        } else if (!strcmp(a, "--list") && has_value) {
            options.listed.push_back(argv[++i]);
        } else if (!strcmp(a, "--news-dir") && has_value) {
            news_dir = argv[++i];
        } else if (!strcmp(a, "--territory")) {
            options.gamemode = 1;
            // Without a valid count the next argument is not consumed: "--territory --bots 3"
            // keeps the default, while "--territory 20" sets the mode and then ends in the usage
            // text at "20".
            if (has_value && parse_int(argv[i + 1], 1, 16, &options.territories))
                i++;
        } else if (!strcmp(a, "--cap-limit") && has_value && parse_int(argv[i + 1], 1, 255, &options.cap_limit)) {
            // The value was parsed in the condition, so one out of range falls through to the
            // usage text.
            i++;
        } else if (!strcmp(a, "--bots") && has_value && parse_int(argv[i + 1], 0, 31, &options.bots)) {
            i++;
        } else if (!strcmp(a, "--players") && has_value && parse_int(argv[i + 1], 1, 32, &options.max_clients)) {
            i++;
        } else if (!strcmp(a, "--bot-skill") && has_value) {
            char* end = nullptr;
            float skill = strtof(argv[++i], &end);
            // Written as a negated range so that "nan", which fails both comparisons, is refused
            // too.
            if (*end || !(skill >= 0 && skill <= 1)) {
                fprintf(stderr, "--bot-skill takes a number from 0 to 1\n");
                return 1;
            }
            options.bot_skill = skill;
        } else if (!strcmp(a, "--rotation") && has_value) {
            if (!parse_rotation(argv[++i], &options))
                return 1;
        } else if (!strcmp(a, "--newer-only")) {
            options.accept_older = false;
        } else {
            usage();
            // strcmp gives 0 for --help, making that a success; an unknown option or a missing
            // value exits with 1.
            return strcmp(a, "--help") ? 1 : 0;
        }
    }
    if (options.port <= 0 || options.port > 65535) {
        fprintf(stderr, "invalid port %i\n", options.port);
        return 1;
    }
    // Done after the loop because --port may follow --http: "--http --port 4000" serves HTTP on
    // 3999. Game port 1 would give 0, which the next check refuses.
    if (http && options.http_port == 0)
        options.http_port = options.port - 1;
    if (http && (options.http_port <= 0 || options.http_port > 65535)) {
        fprintf(stderr, "invalid HTTP port %i\n", options.http_port);
        return 1;
    }
    if (news_dir.empty())
        news_dir = default_news_dir(argv[0]);
    options.news_dir = news_dir.c_str();
    Server* server = server_create(&options);
    if (!server)
        return 1;
    const char* interface = options.lan ? "every interface" : "127.0.0.1";
    // Zero means HTTP was not asked for.
    if (options.http_port > 0)
        log_info("HTTP on %s port %i: /serverlist.json, /kst/version/, /kst/news/", interface, options.http_port);
    log_info("Serving %s (%u bytes of VXL, %u compressed) on %s port %i", options.map_name,
             (unsigned)server_map_vxl(server).size(), (unsigned)server_map_stream(server).size(), interface,
             options.port);
    signal(SIGINT, request_stop);
    signal(SIGTERM, request_stop);
    // The flag is read between service calls, so a stop request waits for the current call to
    // return.
    while (!stop_requested)
        server_service(server, 10);
    server_destroy(server);
    return 0;
}
