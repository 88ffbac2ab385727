// kestrava-server: the loopback game server for local play and manual testing.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
           "  --territory   play the territory mode instead of the flag mode\n");
}

int main(int argc, char** argv) {
    ServerOptions options;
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
    Server* server = server_create(&options);
    if (!server)
        return 1;
    log_info("Serving %s (%u bytes of VXL, %u compressed) on 127.0.0.1 port %i", options.map_name,
             (unsigned)server_map_vxl(server).size(), (unsigned)server_map_stream(server).size(),
             options.port);
    signal(SIGINT, request_stop);
    signal(SIGTERM, request_stop);
    while (!stop_requested)
        server_service(server, 10);
    server_destroy(server);
    return 0;
}
