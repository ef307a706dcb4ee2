#!/usr/bin/env bash
# Grows a committed fuzz corpus (tests/fuzz/corpus/TARGET/) only by a
# minimising merge: of the inputs found so far (build-fuzz/) and the seeds
# cut from real streams, libFuzzer adds to the committed folder only those
# that reach coverage its inputs do not, smallest first. Committed inputs
# (named seeds, kept reproducers) are never removed. Review the result with
# git status before committing it.
#
# usage: tools/fuzz_merge.sh TARGET [MAX_BYTES]
#   MAX_BYTES  inputs larger than this are left out (default 16384: the
#              committed corpora stay tiny; seeds larger than that are cut at
#              test time)
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $# -ge 1 ]] || { echo "usage: $0 TARGET [MAX_BYTES]" >&2; exit 2; }
target=$1
max=${2:-16384}
fuzz=build-fuzz/tests/fuzz
[[ -x $fuzz/$target ]] || { echo "fuzz_merge: build $fuzz/$target first (./test.sh)" >&2; exit 1; }
committed=tests/fuzz/corpus/$target
mkdir -p "$committed"
before=$(find "$committed" -type f | wc -l)
sources=()
for d in "$fuzz/seeds/$target" "$fuzz/corpus/$target"; do
  [[ -d $d ]] && sources+=("$d")
done
"$fuzz/$target" -merge=1 -max_len="$max" -timeout=10 -rss_limit_mb=2048 "$committed" "${sources[@]}"
echo "fuzz_merge: $committed: $before -> $(find "$committed" -type f | wc -l) inputs" \
  "($(du -sk "$committed" | cut -f1) KB)"
