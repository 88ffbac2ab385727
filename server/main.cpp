// kestrava-server: the loopback game server for local play and manual testing.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/log.h"
#include "server.h"

static volatile std::sig_atomic_t stop_requested = 0;

static void request_stop(int) {
    stop_requested = 1;
}

static void usage() {
    printf("Usage: kestrava-server [--port N] [--seed N] [--map FILE.vxl] [--name NAME]\n"
           "                       [--newer-only] [--chunk-size N] [--territory]\n"
           "Listens on 127.0.0.1 (default port 32887).\n"
           "  --newer-only  refuse the older protocol revision with \"Wrong protocol\"\n"
           "  --territory   play the territory mode instead of the flag mode\n"
           "Being found by the server browser:\n"
           "  --http [PORT]     serve /serverlist.json, /kst/version/ and /kst/news/ (default port: game port - 1)\n"
           "  --lan             listen on every interface (game port and HTTP), for hosting a LAN game\n"
           "  --title TEXT      the server's name in lists and LAN replies\n"
           "  --list vsk://...  another server for the list (repeatable)\n"
           "  --news-dir DIR    the news pictures (default png/news, else the game folder's)\n");
}

// The pictures of the game folder beside the build's server folder, when not run from it.
static std::string default_news_dir(const char* argv0) {
    namespace fs = std::filesystem;
    if (fs::is_directory("png/news"))
        return "png/news";
    std::error_code ec;
    fs::path exe = fs::canonical("/proc/self/exe", ec);
    if (ec)
        exe = fs::absolute(argv0, ec);
    return (exe.parent_path().parent_path() / "game" / "png" / "news").string();
}

int main(int argc, char** argv) {
    ServerOptions options;
    bool http = false;
    std::string news_dir;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        bool has_value = i + 1 < argc;
        if (!strcmp(a, "--port") && has_value) {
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
        } else if (!strcmp(a, "--newer-only")) {
            options.accept_older = false;
        } else {
            usage();
            return strcmp(a, "--help") ? 1 : 0;
        }
    }
    if (options.port <= 0 || options.port > 65535) {
        fprintf(stderr, "invalid port %i\n", options.port);
        return 1;
    }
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
    if (options.http_port > 0)
        log_info("HTTP on %s port %i: /serverlist.json, /kst/version/, /kst/news/", interface, options.http_port);
    log_info("Serving %s (%u bytes of VXL, %u compressed) on %s port %i", options.map_name,
             (unsigned)server_map_vxl(server).size(), (unsigned)server_map_stream(server).size(), interface,
             options.port);
    signal(SIGINT, request_stop);
    signal(SIGTERM, request_stop);
    while (!stop_requested)
        server_service(server, 10);
    server_destroy(server);
    return 0;
}
