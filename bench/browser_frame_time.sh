#!/usr/bin/env bash
# Frame times of the server browser at 1920 x 1080 while a master list of 100,000 servers
# (about 15 MB; or the number given) arrives, under the X display in $DISPLAY (run it under
# xvfb-run for Mesa's software OpenGL). The list comes from a small HTTP server on
# 127.0.0.1 on the first free port of the benchmarks' range; the rows name loopback ports nobody answers, so
# every ping goes unanswered as a real dead server's would. Every buffer swap is timed by a
# small preloaded library, so the line printed holds the median and the worst frame of the
# run, the frames of the list's arrival included.
# usage: bench/browser_frame_time.sh [build-dir] [frames] [rows]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
frames=${2:-300}
rows=${3:-100000}
work=$(mktemp -d)
web=$(mktemp -d)
http=
trap '[ -n "$http" ] && kill "$http" 2>/dev/null; rm -rf "$work" "$web"' EXIT
cp -r "$build/game/." "$work/"

# Times every glfwSwapBuffers of the client; written out when it exits.
cat >"$web/swap_times.c" <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
enum { MAX = 1 << 16 };
static double stamps[MAX];
static int count;
static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}
void glfwSwapBuffers(void* window) {
    static void (*real)(void*);
    if (!real)
        real = (void (*)(void*))dlsym(RTLD_NEXT, "glfwSwapBuffers");
    real(window);
    if (count < MAX)
        stamps[count++] = now();
}
__attribute__((destructor)) static void write_out(void) {
    const char* path = getenv("SWAP_TIMES");
    FILE* f = path ? fopen(path, "w") : NULL;
    if (!f)
        return;
    for (int i = 1; i < count; i++)
        fprintf(f, "%.3f\n", (stamps[i] - stamps[i - 1]) * 1000);
    fclose(f);
}
C
cc -shared -fPIC -O2 -o "$web/swap_times.so" "$web/swap_times.c" -ldl

python3 - "$web" "$rows" <<'PY'
import json, os, sys
rows = [{"players_current": i % 33, "players_max": 32,
         "name": "Server %06d %s" % (i, "x" * (i % 8)), "map": "map%03d" % (i % 200),
         "game_mode": ["ctf", "tc", "babel", "territory"][i % 4],
         "identifier": "vsk://127.0.0.1:%d" % (40000 + i % 20000), "country": ["DE", "US", "GB", "ZZ", "FR"][i % 5]}
        for i in range(int(sys.argv[2]))]
json.dump(rows, open(os.path.join(sys.argv[1], "serverlist.json"), "w"), separators=(",", ":"))
PY
echo "list: $rows rows, $(stat -c %s "$web/serverlist.json") bytes"

# The server binds the first free port of the benchmarks' range and names it once it listens.
source "$(dirname "$0")/../scripts/ports.sh"
python3 - "$web" "$(free_port "$BENCH_PORT_FIRST" "$BENCH_PORT_LAST")" >"$web/http.log" 2>&1 <<'PY' &
import functools, http.server, os, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
handler.log_message = lambda *a: None
server = http.server.HTTPServer(("127.0.0.1", int(sys.argv[2])), handler)
with open(os.path.join(sys.argv[1], "port"), "w") as f:
    f.write(str(server.server_address[1]))
server.serve_forever()
PY
http=$!
for i in $(seq 100); do
    [ -s "$web/port" ] && break
    sleep 0.05
done
port=$(cat "$web/port")
sed -i "s#^serverlist_url .*#serverlist_url                 = http://127.0.0.1:$port/serverlist.json#;
        s#^news_url .*#news_url                       = http://127.0.0.1:$port#;
        s#^discovery_address .*#discovery_address              = 127.0.0.1#;
        /^discovery_ports /d; s#^\[client\]#[client]\ndiscovery_ports = $port#;
        s/^vsync .*/vsync                          = 0/; s/^xres .*/xres                           = 1920/;
        s/^yres .*/yres                           = 1080/" "$work/config.ini"
# The frame count starts once the window is up; the list arrives within the first frames.
(cd "$work" && SWAP_TIMES="$work/frames.txt" LD_PRELOAD="$web/swap_times.so" KESTRAVA_FRAMES=$((frames + 1)) \
    KESTRAVA_SCREENSHOT="$work/browser.png" ./kestrava 2>&1 | grep -o -e '[0-9]* frames in .*' -e 'Server list.*')
# The first frames bake the fonts and open the window, the last one writes the screenshot:
# they are not the browser's.
python3 - "$work/frames.txt" <<'PY'
import statistics, sys
times = [float(line) for line in open(sys.argv[1])][3:-1]
worst = max(range(len(times)), key=lambda i: times[i])
print("%d frames: median %.2f ms, worst %.2f ms (frame %d), frames over 50 ms: %d"
      % (len(times), statistics.median(times), times[worst], worst + 4, sum(t > 50 for t in times)))
PY
cp "$work/browser.png" "$build/browser_${rows}_rows.png"
