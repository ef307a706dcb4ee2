#!/usr/bin/env bash
# Builds an optimised tree and runs the benchmarks; figures go to stdout,
# and the ratios against the peer decoders and the peak memory lines are
# repeated at the end.
#   tools/bench.sh                      every benchmark (target bench)
#   tools/bench.sh bench_m2v bench_ac3  only these
# SYLVO_BENCH_ROUNDS sets the rounds of each paired comparison (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/bootstrap.sh
jobs=$(nproc)
# The tree test.sh leaves holds the program only; the benchmarks live beside
# the tests.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSYLVO_TESTS=ON
log=build-release/bench.log
if [ $# -eq 0 ]; then
  cmake --build build-release -j "$jobs"
  ctest --test-dir build-release -R make_media --output-on-failure
  cmake --build build-release --target bench 2>&1 | tee "$log"
else
  cmake --build build-release -j "$jobs" --target "$@"
  # Some benchmarks read the test material (made once per tree, cached).
  ctest --test-dir build-release -R make_media --output-on-failure
  : >"$log"
  for name in "$@"; do
    (cd build-release && "tests/$name") 2>&1 | tee -a "$log"
  done
fi
echo
echo "== summary"
grep -E "^ *(RATIO|MEMORY)" "$log" || true
