#!/usr/bin/env bash
# Checksums of the test material of a build tree.
#
#   tools/media_manifest.sh BUILD_DIR          rewrites tests/media/MANIFEST.txt
#   tools/media_manifest.sh --list BUILD_DIR   prints the lines to stdout
#
# Run it after the tests have made their material (ctest in BUILD_DIR) and
# commit the new MANIFEST.txt whenever material is added or its recipe
# changes; test_manifest compares every build tree against it.
#
# What counts as material:
#   media/**   everything make_media.sh makes, except
#              - MANIFEST.txt and .stamp: they describe the scripts (the stamp
#                is their hash), not material;
#              - *.iso: genisoimage writes the time of making into the volume
#                descriptors and the UDF tags, and has no option to fix it.
#   cache/**   material the test programs make on first use: each piece has
#              its recipe beside it (NAME.recipe; NAME a file or a folder).
#              Reference decodes kept beside a stream (NAME.*.yuv, .f32) are
#              ffmpeg's output, not material, and have no recipe; *.iso is
#              left out as above.  The UDF sample (cache/udf) is written by
#              the tests' own generator, not by a tool, and only its image
#              comes from genisoimage, so it has no recipe either.
set -euo pipefail
export LC_ALL=C

list_only=0
if [[ ${1:-} == --list ]]; then
  list_only=1
  shift
fi
if [[ $# -ne 1 || ! -d $1 ]]; then
  echo "usage: $0 [--list] BUILD_DIR" >&2
  exit 2
fi
BUILD=$(realpath -- "$1")
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if [[ ! -f $BUILD/media/.stamp ]]; then
  echo "media_manifest: no finished media folder in $BUILD (run ctest -R make_media there)" >&2
  exit 1
fi

material() {
  (cd "$BUILD" && find media -type f ! -name .stamp ! -path media/MANIFEST.txt ! -name '*.iso')
  if [[ -d $BUILD/cache ]]; then
    local recipe stem
    while IFS= read -r recipe; do
      stem=${recipe%.recipe}
      [[ -e $BUILD/$stem ]] || continue
      (cd "$BUILD" && find "$stem" -type f ! -name '*.iso')
    done < <(cd "$BUILD" && find cache -type f -name '*.recipe')
  fi
}

lines() {
  material | sort | while IFS= read -r f; do
    (cd "$BUILD" && sha256sum -- "$f")
  done
}

if ((list_only)); then
  lines
  exit 0
fi

out=$HERE/../tests/media/MANIFEST.txt
body=$(lines)
{
  echo "# sha256 of the test material (tools/media_manifest.sh; checked by test_manifest)."
  echo "# The material is the same on every machine and core count; ISO images"
  echo "# (they carry the time of making) and reference decodes are left out."
  echo "# Paths are relative to the build tree."
  printf '%s\n' "$body"
} >"$out.new"
mv "$out.new" "$out"
echo "media_manifest: $(printf '%s\n' "$body" | grep -c .) files in $(realpath "$out")"
