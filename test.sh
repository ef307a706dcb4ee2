#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UBSan,
# makes the test material and runs every test; then builds the libFuzzer
# targets with clang and runs each for a bounded time.
set -euo pipefail
cd "$(dirname "$0")"
tools/bootstrap.sh
tools/check_format.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSYLVO_SANITIZE=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

if compgen -G "tests/fuzz/fuzz_*.cpp" >/dev/null; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSYLVO_FUZZ=ON
  cmake --build build-fuzz -j "$jobs"
  ctest --test-dir build-fuzz --output-on-failure -j "$jobs"
fi
