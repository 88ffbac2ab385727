#!/usr/bin/env bash
# Frame time of the client at 800 x 600 from typical in-game viewpoints, under the X
# display in $DISPLAY (run it under xvfb-run for Mesa's software OpenGL). The client is
# connected to a loopback server; it renders 300 frames once the map is meshed. With more
# than one build directory each view is timed for every build in turn. Last, the effects:
# 300 frames with 4,000 particles in view (as a collapse throws; the KESTRAVA_PARTICLES test
# aid), and 600 frames while blocks change at 20 a second and while a 2,000-block structure
# falls (KESTRAVA_EDITS; a build without these aids times the still view).
# --effects leaves the still views out. --cold turns the shader cache off (frame_common.sh):
# the first collapse and block edit then show what compiling their shaders costs.
# usage: bench/frame_time.sh [--effects] [--cold] [build-dir...]
set -euo pipefail
views=1
while [ "${1:-}" = --effects ] || [ "${1:-}" = --cold ]; do
    [ "$1" = --effects ] && views=0
    [ "$1" = --cold ] && export MESA_SHADER_CACHE_DISABLE=true
    shift
done
source "$(dirname "$0")/frame_common.sh"
for mode in "1 0" "0 0" "0 1"; do
    [ "$views" = 1 ] || break
    set -- $mode
    settings="s/^greedy_meshing .*/greedy_meshing                 = $1/; s/^ambient_occlusion .*/ambient_occlusion              = $2/"
    # The server's generated map (seed 1) is highest at column (52, 216), 32 blocks up:
    # from there across the map towards its centre, out to the fog.
    for view in "eye height, looking over the map|256,45,180,0.4,1.65" \
                "high above, looking down|256,70,256,0.4,2.6" \
                "highest point, across the map|52.5,35,216.5,1.377,1.62"; do
        frame_run "${view%%|*} greedy=$1 ao=$2" "$settings" KESTRAVA_CAMERA="${view#*|}"
    done
done
settings="s/^greedy_meshing .*/greedy_meshing                 = 0/; s/^ambient_occlusion .*/ambient_occlusion              = 0/"
frame_run "eye height, 4,000 particles" "$settings" KESTRAVA_PARTICLES=4000 KESTRAVA_CAMERA="256,45,180,0.4,1.65"
for edits in blocks collapse; do
    frame_run "eye height, edits=$edits" "$settings" KESTRAVA_FRAMES=601 KESTRAVA_EDITS=$edits \
              KESTRAVA_CAMERA="256,45,180,0.4,1.65"
done
