#!/usr/bin/env bash
# Installs every Debian package the game, its tools and its tests need. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libglfw3-dev libglew-dev libgl-dev libopenal-dev libenet-dev libdeflate-dev
  liblodepng-dev libstb-dev libcglm-dev libinih-dev nlohmann-json3-dev libsndfile1-dev
  libcurl4-openssl-dev libcpp-httplib-dev
  fonts-dejavu-core fonts-proggy xdg-utils
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth libgl1-mesa-dri libglx-mesa0 xdotool time iproute2
  dpkg-dev lintian desktop-file-utils appstream
)

# `deps.sh fuzz`: also clang with its fuzzer and sanitizer runtimes and the symbolizer (make fuzz).
if [ "${1:-}" = fuzz ]; then
  packages+=(clang libclang-rt-14-dev llvm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
