#!/usr/bin/env bash
# Installs what is missing, builds the optimised program in build-release/
# and starts it. Arguments are passed on to the program.
set -euo pipefail
cd "$(dirname "$0")"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display (DISPLAY is not set); run it from a desktop session or under xvfb-run" >&2
  exit 1
fi
tools/bootstrap.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j "${JOBS:-$(nproc)}" --target sylvo-disc-studio
exec build-release/sylvo-disc-studio "$@"
