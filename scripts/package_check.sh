#!/usr/bin/env bash
# Checks the Debian package of a build folder (made by `make package`): lintian finds no
# error in it, its desktop entry and AppStream data are valid, and the game it holds starts.
set -euo pipefail
build=${1:-build}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/kestrava_${version}_amd64.deb"
[ -f "$deb" ] || { echo "no package $deb: run make package first" >&2; exit 1; }

lintian --fail-on error "$deb"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/kestrava.desktop"
appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml

# The unpacked game finds its data from /usr/games and starts in an empty home folder,
# asking no server but 127.0.0.1.
[ "$("$unpacked/usr/games/kestrava" --version)" = "kestrava $version" ]
mkdir "$unpacked/home" "$unpacked/start"
(cd "$unpacked/start" && env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME \
  HOME="$unpacked/home" KESTRAVA_FRAMES=3 ALSOFT_DRIVERS=null \
  KESTRAVA_CONFIG="discovery_address=127.0.0.1;discovery_ports=9;serverlist_url=http://127.0.0.1:9/;news_url=http://127.0.0.1:9" \
  xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$unpacked/usr/games/kestrava" > "$unpacked/run.txt" 2>&1) ||
  { cat "$unpacked/run.txt"; exit 1; }
[ -f "$unpacked/home/.config/kestrava/config.ini" ] && [ -z "$(ls -A "$unpacked/start")" ] ||
  { echo "the unpacked game did not keep its files in the home folder" >&2; exit 1; }
echo "$deb: lintian, desktop-file-validate and appstreamcli validate pass; the game starts"
