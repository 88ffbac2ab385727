# Sourced by the frame-time scripts with their arguments, the build directories to time
# (default build): for each, copies its game folder into a temporary folder with vsync off
# and starts a loopback server of that build there, all gone when the script exits.
# frame_run times one client of each build in turn, so that every view's variants run side
# by side under the same machine load.
# --cold (before the directories): every client starts with Mesa's shader cache off
# (MESA_SHADER_CACHE_DISABLE=true), so that it compiles every shader at its first use, as
# on a fresh machine; otherwise a run reuses the shaders earlier runs left in the cache.
if [ "${1:-}" = --cold ]; then
    export MESA_SHADER_CACHE_DISABLE=true
    shift
fi
builds=()
works=()
ports=()
servers=()
trap 'for s in "${servers[@]}"; do kill "$s" 2>/dev/null || true; done; rm -rf "${works[@]}"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/ports.sh"
for dir in "${@:-build}"; do
    build=$(cd "$dir" && pwd)
    work=$(mktemp -d)
    works+=("$work")
    cp -r "$build/game/." "$work/"
    sed -i 's/^vsync .*/vsync                          = 0/' "$work/config.ini"
    # The servers take the first free ports of the bench range, one each.
    server_start "$BENCH_PORT_FIRST" "$BENCH_PORT_LAST" 0 "$work/server.log" "$build/server/kestrava-server"
    servers+=("$server_pid")
    # LAN discovery stays on this machine and asks this run's server only.
    sed -i "s/^discovery_address .*/discovery_address              = 127.0.0.1/;
            /^discovery_ports /d; s/^\[client\]/[client]\ndiscovery_ports = $server_port/" "$work/config.ini"
    builds+=("$build")
    ports+=("$server_port")
done

# frame_run LABEL SED-SCRIPT ENV...: sets the config.ini lines of SED-SCRIPT in every
# game folder, then runs 300 settled frames of each build with the environment ENV and
# prints the label, the build and the timing, with the client's peak resident size and the
# worst frame as a multiple of the median.
frame_run() {
    local label=$1 settings=$2
    shift 2
    local i line
    for i in "${!builds[@]}"; do
        sed -i "$settings" "${works[$i]}/config.ini"
        line=$(cd "${works[$i]}" && env KESTRAVA_FRAMES=301 "$@" /usr/bin/time -f 'peak resident %M KiB' \
               ./kestrava "-vsk://127.0.0.1:${ports[$i]}" 2>&1 | grep -o '[0-9]* frames in .*\|peak resident .*' |
               tr '\n' ' ')
        line+=$(sed -n 's/.*median \([0-9.]*\) ms.* worst \([0-9.]*\) ms.*/\1 \2/p' <<<"$line" |
                awk '$1 > 0 { printf "worst/median %.1f", $2 / $1 }')
        printf '%-40s %-28s %s\n' "$label" "$(basename "$(dirname "${builds[$i]}")")/$(basename "${builds[$i]}")" "$line"
    done
}
