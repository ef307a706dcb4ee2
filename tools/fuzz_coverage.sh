#!/usr/bin/env bash
# Line coverage of the engine reached by fuzz targets replaying their
# corpora: builds the fuzz targets with clang's source-based coverage in
# build-cov/, runs each named target once over its committed seeds, the seeds
# cut from real streams and the inputs found so far (build-fuzz/), merges the
# profiles and prints llvm-cov's table for the engine files.
#
# usage: tools/fuzz_coverage.sh [TARGET...]   (default: fuzz_session fuzz_scan)
#   FUZZ_CORPUS_ROOT  where found inputs live (default build-fuzz/tests/fuzz/corpus)
#   FUZZ_COV_FILES    regex of the files in the table
#                     (default: the decoder's session files and the plain scan)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
targets=("$@")
((${#targets[@]})) || targets=(fuzz_session fuzz_scan)
corpus_root=${FUZZ_CORPUS_ROOT:-$root/build-fuzz/tests/fuzz/corpus}
files=${FUZZ_COV_FILES:-'engine/(decoder/(decode|demux|spu|store|resample|scan)|source/plain_scan)\.cpp$'}
build=$root/build-cov
jobs=${JOBS:-3}
# Anything instrumented that runs outside the replays below (the build, the
# seed maker) writes its profile under the build tree, never into the
# checkout.
export LLVM_PROFILE_FILE="$build/stray/%p.profraw"

for tool in clang++ llvm-profdata llvm-cov; do
  command -v "$tool" >/dev/null || { echo "fuzz_coverage: $tool is missing (apt-get install clang llvm)" >&2; exit 1; }
done

flags="-fprofile-instr-generate -fcoverage-mapping"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSYLVO_FUZZ=ON \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}" >/dev/null
"$root/tests/fuzz/make_seeds.sh" "$build/tests/fuzz/seeds"

profiles=$build/profiles
rm -rf "$profiles"
mkdir -p "$profiles"
objects=()
for t in "${targets[@]}"; do
  dirs=()
  for d in "$root/tests/fuzz/corpus/$t" "$build/tests/fuzz/seeds/$t" "$corpus_root/$t"; do
    [[ -d $d ]] && dirs+=("$d")
  done
  # -runs=0 replays the corpus and stops; a large cap keeps every input whole.
  # A second replay with the portable kernels forced (they are chosen once
  # per process) counts those too.
  for portable in 0 1; do
    SYLVO_PORTABLE=$portable LLVM_PROFILE_FILE="$profiles/$t.$portable.%p.profraw" "$build/tests/fuzz/$t" \
      -runs=0 -max_len=1048576 -rss_limit_mb=4096 -timeout=60 "${dirs[@]}" >"$profiles/$t.$portable.log" 2>&1 ||
      { echo "fuzz_coverage: $t failed on its corpus (see $profiles/$t.$portable.log)" >&2; exit 1; }
  done
  objects+=(-object "$build/tests/fuzz/$t")
done
llvm-profdata merge -sparse "$profiles"/*.profraw -o "$profiles/merged.profdata"
echo "Line coverage of ${targets[*]} replaying their corpora:"
mapfile -t sources < <(find "$root/engine" -name '*.cpp' | sort | grep -E "$files")
# The first object is given bare, the rest with -object.
llvm-cov report "${objects[@]:1}" -instr-profile="$profiles/merged.profdata" "${sources[@]}" |
  sed "s|$root/||"
