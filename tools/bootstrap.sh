#!/usr/bin/env bash
# Installs what the build and the tests need. Does nothing when all of it is
# already there, so it is cheap to run before every build.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config libgtest-dev qt6-base-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  ffmpeg dvdauthor mjpegtools genisoimage lsdvd clang libclang-rt-dev clang-format xvfb xauth
  xdg-utils  # xdg-open: Help, Support, Home and the output folders open through it
  mpg123  # the MPEG audio peer of the benchmarks
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "bootstrap: installing ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
