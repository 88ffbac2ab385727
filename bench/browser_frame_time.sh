#!/usr/bin/env bash
# Frame time of the server browser with 1,000 listed servers (or the number given) at 1920 x 1080, under the X
# display in $DISPLAY (run it under xvfb-run for Mesa's software OpenGL). The master list
# comes from a small HTTP server on 127.0.0.1; the rows name loopback ports nobody answers,
# so every ping stays "?" and is retried as a real unanswered server's would be.
# usage: bench/browser_frame_time.sh [build-dir] [frames] [rows]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
frames=${2:-300}
rows=${3:-1000}
work=$(mktemp -d)
web=$(mktemp -d)
http=
trap '[ -n "$http" ] && kill "$http" 2>/dev/null; rm -rf "$work" "$web"' EXIT
cp -r "$build/game/." "$work/"
python3 - "$web" "$rows" <<'PY'
import json, os, sys
rows = [{"players_current": i % 33, "players_max": 32, "name": "Server %04d %s" % (i, "x" * (i % 20)),
         "map": "map%03d" % (i % 200), "game_mode": ["ctf", "tc", "babel"][i % 3],
         "identifier": "vsk://127.0.0.1:%d" % (40000 + i), "country": ["DE", "US", "GB", "ZZ", "FR"][i % 5]}
        for i in range(int(sys.argv[2]))]
json.dump(rows, open(os.path.join(sys.argv[1], "serverlist.json"), "w"))
PY
source "$(dirname "$0")/../scripts/ports.sh"
port=$(free_port "$BENCH_PORT_FIRST" "$BENCH_PORT_LAST")
(cd "$web" && exec python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) &
http=$!
for i in $(seq 50); do
    python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/serverlist.json')" \
        2>/dev/null && break
    sleep 0.1
done
sed -i "s#^serverlist_url .*#serverlist_url                 = http://127.0.0.1:$port/serverlist.json#;
        s#^news_url .*#news_url                       = http://127.0.0.1:$port#;
        s#^discovery_address .*#discovery_address              = 127.0.0.1#;
        /^discovery_ports /d; s#^\[client\]#[client]\ndiscovery_ports = $port#;
        s/^vsync .*/vsync                          = 0/; s/^xres .*/xres                           = 1920/;
        s/^yres .*/yres                           = 1080/" "$work/config.ini"
# The frame count starts once the window is up; the list arrives within the first frames.
(cd "$work" && KESTRAVA_FRAMES=$((frames + 1)) KESTRAVA_SCREENSHOT="$work/browser.png" ./kestrava 2>&1 |
    grep -o '[0-9]* frames in .*')
cp "$work/browser.png" "$build/browser_1000_rows.png"
