#!/usr/bin/env bash
# Frame time of the client at 800 x 600 from typical in-game viewpoints, under the X
# display in $DISPLAY (run it under xvfb-run for Mesa's software OpenGL). The client is
# connected to a loopback server; it renders 300 frames once the map is meshed.
# usage: bench/frame_time.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/frame_common.sh"
run() {
    local label=$1 camera=$2 greedy=$3 ao=$4
    sed -i "s/^greedy_meshing .*/greedy_meshing                 = $greedy/; s/^ambient_occlusion .*/ambient_occlusion              = $ao/" "$work/config.ini"
    local line
    line=$(cd "$work" && KESTRAVA_FRAMES=301 KESTRAVA_CAMERA="$camera" ./kestrava "-vsk://127.0.0.1:$port" 2>&1 |
           grep -o '[0-9]* frames in .*')
    printf '%-34s greedy=%s ao=%s  %s\n' "$label" "$greedy" "$ao" "$line"
}
for mode in "1 0" "0 0" "0 1"; do
    run "eye height, looking over the map" "256,45,180,0.4,1.65" $mode
    run "high above, looking down" "256,70,256,0.4,2.6" $mode
done
