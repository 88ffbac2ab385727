# Sourced by the frame-time scripts: copies the game folder of the build directory ($1,
# default build) into a temporary folder with vsync off, and starts a loopback server on
# $port there. Both go away when the script exits.
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
cp -r "$build/game/." "$work/"
sed -i 's/^vsync .*/vsync                          = 0/' "$work/config.ini"
# LAN discovery stays on this machine.
sed -i 's/^discovery_address .*/discovery_address              = 127.0.0.1/' "$work/config.ini"
port=$((20000 + $$ % 20000))
"$build/server/kestrava-server" --port "$port" >/dev/null 2>&1 &
server=$!
sleep 0.5
