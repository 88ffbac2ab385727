#!/usr/bin/env bash
# Starts a local game server on 127.0.0.1 with the HTTP endpoints the server browser reads
# (the list, version and news on the port config.ini names, 32886), then the game at its
# server browser, from the game folder (the working directory the game reads its data from).
# The server stops with the game.
set -euo pipefail
build=${1:-build}
port=${KESTRAVA_PORT:-32887}
cd "$build/game"
# A few computer players to play with and against; KESTRAVA_BOTS=0 plays alone.
../server/kestrava-server --port "$port" --http 32886 --bots "${KESTRAVA_BOTS:-6}" &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
sleep 0.5
./kestrava
