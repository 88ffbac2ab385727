#!/usr/bin/env bash
# Starts a local game server on 127.0.0.1 with the HTTP endpoints the server browser reads
# (the list, version and news on the port below the game port), then the game at its server
# browser, from the game folder (the working directory the game reads its data from), pointed
# at that server for this run (KESTRAVA_CONFIG; config.ini is left as it is). When the game
# port 32887 (or KESTRAVA_PORT) or the HTTP port below it is taken, for example by another
# copy, the next free pair is used. The server stops with the game.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
first=${KESTRAVA_PORT:-32887}
source "$(dirname "$0")/ports.sh"
cd "$build/game"
log=$(mktemp)
server_pid=
watch=
stop() {
    [ -n "$watch" ] && kill "$watch" 2>/dev/null
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    rm -f "$log"
}
trap stop EXIT
# A few computer players to play with and against; KESTRAVA_BOTS=0 plays alone.
if ! SERVER_ECHO=1 server_start "$first" $((first + 40)) 1 "$log" \
        "$build/server/kestrava-server" --bots "${KESTRAVA_BOTS:-6}"; then
    echo "The local server did not start: the game is not started" >&2
    exit 1
fi
http=$((server_port - 1))
echo "Local server on 127.0.0.1 port $server_port, its list on http://127.0.0.1:$http" >&2
# Said at once rather than found out at a browser that keeps fetching.
(
    while kill -0 "$server_pid" 2>/dev/null; do sleep 0.5; done
    echo "The local server (port $server_port) has stopped; restart with make run" >&2
) &
watch=$!
url="http://127.0.0.1:$http"
KESTRAVA_CONFIG="serverlist_url=$url/serverlist.json;news_url=$url;download_url=$url/" ./kestrava
