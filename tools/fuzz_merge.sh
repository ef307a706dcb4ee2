#!/usr/bin/env bash
# Grows a committed fuzz corpus (tests/fuzz/corpus/TARGET/) only by a
# minimising merge: of the inputs found so far (build-fuzz/), libFuzzer adds
# to the committed folder only those that reach coverage neither the
# committed inputs nor the seeds cut at test time reach, smallest first.
# Committed inputs (named seeds, kept reproducers) are never removed. Review
# the result with git status before committing it.
#
# usage: tools/fuzz_merge.sh TARGET [MAX_BYTES]
#   MAX_BYTES  inputs larger than this are left out (default 4096: the
#              committed corpora stay tiny; seeds larger than that are cut at
#              test time)
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $# -ge 1 ]] || { echo "usage: $0 TARGET [MAX_BYTES]" >&2; exit 2; }
target=$1
max=${2:-4096}
fuzz=build-fuzz/tests/fuzz
[[ -x $fuzz/$target ]] || { echo "fuzz_merge: build $fuzz/$target first (./test.sh)" >&2; exit 1; }
committed=tests/fuzz/corpus/$target
generated=$fuzz/seeds/$target
mkdir -p "$committed"
before=$(find "$committed" -type f | wc -l)
# The merge adds to its first folder only what that folder does not reach
# yet: it starts as the committed inputs plus the seeds cut at test time, and
# only the inputs it gained are committed.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$committed"/. "$work"/ -r
[[ -d $generated ]] && cp "$generated"/. "$work"/ -r
ls "$work" >"$work.before"
[[ -d $fuzz/corpus/$target ]] || { echo "fuzz_merge: nothing found yet in $fuzz/corpus/$target" >&2; exit 1; }
"$fuzz/$target" -merge=1 -max_len="$max" -timeout=10 -rss_limit_mb=2048 "$work" "$fuzz/corpus/$target"
ls "$work" | grep -vxFf "$work.before" | while read -r name; do cp "$work/$name" "$committed/"; done
rm -f "$work.before"
echo "fuzz_merge: $committed: $before -> $(find "$committed" -type f | wc -l) inputs" \
  "($(du -sk "$committed" | cut -f1) KB)"
