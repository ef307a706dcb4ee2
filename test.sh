#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UBSan
# and the program optimised (the Release build run.sh uses), either failing
# on any compiler warning, makes the test material and runs every test; then
# builds the libFuzzer targets with clang and runs each for a bounded time.
set -euo pipefail
cd "$(dirname "$0")"
tools/bootstrap.sh
tools/check_format.sh
# JOBS limits the parallel compiles and tests (default: every CPU), for a
# shared or small machine: JOBS=2 ./test.sh
jobs=${JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "test.sh: JOBS must be a whole number of 1 or more (got '$jobs')" >&2
  exit 2
fi
# Three trees compile the same sources; ccache (installed by the bootstrap)
# makes a second run, and the trees of another clone, cheap.
launch=()
if command -v ccache >/dev/null; then
  # Paths relative to the clone, and the compile folder left out of the
  # hash, so that another clone's objects are found too (their debug
  # information then names that clone's folder).
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
  launch=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSYLVO_SANITIZE=ON -DSYLVO_WERROR=ON "${launch[@]}"
cmake --build build -j "$jobs"
# Some warnings come only from the optimiser's view of the code: the
# program is built as run.sh builds it. The tests are left out here (they are
# compiled with the same warnings above, unoptimised); that halves this tree
# on a small machine.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSYLVO_WERROR=ON -DSYLVO_TESTS=OFF "${launch[@]}"
cmake --build build-release -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

if compgen -G "tests/fuzz/fuzz_*.cpp" >/dev/null; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSYLVO_FUZZ=ON "${launch[@]}"
  cmake --build build-fuzz -j "$jobs"
  ctest --test-dir build-fuzz --output-on-failure -j "$jobs"
fi
