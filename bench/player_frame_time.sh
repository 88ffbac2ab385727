#!/usr/bin/env bash
# Frame time of the client at 800 x 600 with 32 players in view, in face mode and in point
# mode, against the same view without players, under the X display in $DISPLAY (run it
# under xvfb-run for Mesa's software OpenGL). The players are staged by the
# KESTRAVA_PLAYERS test aid on the loopback server's map; 300 frames once it is meshed.
# With more than one build directory each case is timed for every build in turn.
# usage: bench/player_frame_time.sh [build-dir...]
set -euo pipefail
source "$(dirname "$0")/frame_common.sh"
# Four rows of eight, 6 to 15 blocks ahead of the camera, both teams, every pose and tool.
camera="256,16,232,0,1.75"
players=""
poses=(s c w r s w c s)
for row in 0 1 2 3; do
    for col in 0 1 2 3 4 5 6 7; do
        x=$((249 + col * 2))
        z=$((238 + row * 3))
        players+="$(( (row + col) % 2 )),$x,$z,3.1416,${poses[$col]},$(( col % 4 )),$(( row % 3 ));"
    done
done
for mode in "0 0" "0 1" "1 0"; do
    set -- $mode
    settings="s/^voxlap_models .*/voxlap_models                  = $1/; s/^greedy_meshing .*/greedy_meshing                 = $2/"
    frame_run "no players voxlap_models=$1 greedy=$2" "$settings" KESTRAVA_CAMERA="$camera" KESTRAVA_PLAYERS=
    frame_run "32 players in view voxlap_models=$1 greedy=$2" "$settings" KESTRAVA_CAMERA="$camera" \
              KESTRAVA_PLAYERS="$players"
done
