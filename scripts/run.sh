#!/usr/bin/env bash
# Starts the game from its folder (the working directory it reads its data from).
set -euo pipefail
build=${1:-build}
cd "$build/game"
exec ./kestrava "${@:2}"
