#!/usr/bin/env bash
# Makes the fuzz targets' seed inputs from real streams into $1/<target>/:
# small program streams (MPEG-1 system, MPEG-2 with AC-3, MP2 and LPCM, a
# spumux subtitle), a dvdauthor title set and a genisoimage UDF image, made
# with the test media generator's tools and bit-exact settings, then cut to
# each target's input layout by make_seeds.py. Cached: a stamp of these
# scripts ends a repeated run at once.
set -euo pipefail
export LC_ALL=C

[[ $# -eq 1 && -n $1 ]] || { echo "usage: $0 OUTDIR" >&2; exit 2; }
OUT=$(realpath -m -- "$1")
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
MEDIA=$HERE/../media
STAMP=$(cat "$0" "$HERE/make_seeds.py" "$MEDIA/media_png.py" | sha256sum | cut -d' ' -f1)
[[ -f $OUT/.stamp && $(cat "$OUT/.stamp") == "$STAMP" ]] && exit 0

for tool in ffmpeg mplex spumux dvdauthor genisoimage python3; do
  command -v "$tool" >/dev/null || { echo "make_seeds: $tool is missing (run tools/bootstrap.sh)" >&2; exit 1; }
done

rm -rf "$OUT"
mkdir -p "$OUT"
W=$(mktemp -d "$OUT/work.XXXXXX")
trap 'rm -rf "$W"' EXIT
LOG=$W/log.txt
run() {
  echo "+ $*" >>"$LOG"
  "$@" >>"$LOG" 2>&1 || { echo "make_seeds: failed: $*" >&2; tail -n 20 "$LOG" >&2; exit 1; }
}

FF=(ffmpeg -nostdin -hide_banner -loglevel error -y -filter_threads 1 -filter_complex_threads 1)
OUT_EXACT=(-threads 1 -fflags +bitexact -flags +bitexact)
VIDEO_EXACT=("${OUT_EXACT[@]}" -dct int)
RATE=30000/1001
SIZE=352x240

# Video: 18 pictures in GOPs of 6 (I, P and B pictures), low rate so that a
# few GOPs fit in one seed; one interlaced variant with field flags.
video() {
  run "${FF[@]}" -f lavfi -i "testsrc2=size=$SIZE:rate=$RATE" -frames:v 18 -c:v mpeg2video -pix_fmt yuv420p \
    -b:v 400k -maxrate 2000k -bufsize 1835k -g 6 -bf 2 -flags +cgop -mpv_flags +strict_gop \
    -sc_threshold 1000000000 "${VIDEO_EXACT[@]}" "${@:2}" -f mpeg2video "$1"
  printf '\x00\x00\x01\xb7' >>"$1"
}
video "$W/v.m2v" -aspect 4:3
video "$W/vi.m2v" -aspect 16:9 -flags +ilme+ildct -top 1
# Many tiny pictures: more than the store's queue holds fit in one seed.
run "${FF[@]}" -f lavfi -i "testsrc2=size=32x32:rate=25" -frames:v 150 -c:v mpeg2video -pix_fmt yuv420p \
  -b:v 100k -g 12 -bf 2 "${VIDEO_EXACT[@]}" -f mpeg2video "$W/tiny.m2v"

# Audio for 18 pictures (0.6 s): AC-3 stereo and 5.1, MP2, raw LPCM.
tone() {
  run "${FF[@]}" -f lavfi -i "aevalsrc=exprs='$2':c=$3:s=48000,atrim=end_sample=28800" "${OUT_EXACT[@]}" "${@:4}" "$1"
}
S='0.5*sin(2*PI*500*t)|0.5*sin(2*PI*1000*t)'
S6='0.5*sin(2*PI*440*t)|0.5*sin(2*PI*550*t)|0.5*sin(2*PI*660*t)|0.5*sin(2*PI*110*t)|0.5*sin(2*PI*770*t)|0.5*sin(2*PI*880*t)'
tone "$W/a.ac3" "$S" stereo -c:a ac3 -b:a 192k -f ac3
tone "$W/a51.ac3" "$S6" 5.1 -c:a ac3 -b:a 384k -f ac3
tone "$W/a.mp2" "$S" stereo -c:a mp2 -b:a 192k -f mp2
tone "$W/a.lpcm" "$S" stereo -c:a pcm_s16be -f s16be

# DVD program streams: AC-3, MP2 and LPCM beside the video; 5.1 AC-3 alone.
run mplex -v 1 -f 8 -L 48000:2:16 -o "$W/dvd.mpg" "$W/v.m2v" "$W/a.ac3" "$W/a.mp2" "$W/a.lpcm"
run mplex -v 1 -f 8 -o "$W/dvd2.mpg" "$W/v.m2v" "$W/a.ac3" "$W/a.mp2"
run mplex -v 1 -f 8 -o "$W/dvd51.mpg" "$W/vi.m2v" "$W/a51.ac3"
run mplex -v 1 -f 8 -L 48000:2:16 -o "$W/lpcm.mpg" "$W/v.m2v" "$W/a.lpcm"

# Two subtitles early in the stream (so that they lie within a seed's
# cut), muxed in by spumux beside AC-3 and MP2 (LPCM would fill the cut).
run python3 "$MEDIA/media_png.py" "$W/sub.png" 352 240 40 160 240 48
run python3 "$MEDIA/media_png.py" "$W/sub2.png" 352 240 8 8 120 30
cat >"$W/spu.xml" <<EOF
<subpictures format="NTSC">
  <stream>
    <spu start="00:00:00.00" end="00:00:00.20" image="$W/sub.png" force="no"/>
    <spu start="00:00:00.25" end="00:00:00.50" image="$W/sub2.png" force="yes"/>
  </stream>
</subpictures>
EOF
echo "+ spumux" >>"$LOG"
spumux -m dvd -s 0 "$W/spu.xml" <"$W/dvd2.mpg" >"$W/dvds.mpg" 2>>"$LOG" || { echo "make_seeds: spumux failed" >&2; exit 1; }

# A title set with two chapters and its image.
cat >"$W/dvd.xml" <<EOF
<dvdauthor>
  <titleset>
    <titles>
      <video format="ntsc" aspect="4:3"/>
      <audio lang="en"/>
      <audio lang="fr"/>
      <audio lang="de"/>
      <subpicture lang="en"/>
      <pgc>
        <vob file="$W/dvds.mpg" chapters="0,0.2"/>
      </pgc>
      <pgc>
        <vob file="$W/dvd51.mpg"/>
      </pgc>
    </titles>
  </titleset>
</dvdauthor>
EOF
run dvdauthor -o "$W/set" -x "$W/dvd.xml"
VIDEO_FORMAT=NTSC run dvdauthor -o "$W/set" -T
mkdir -p "$W/set/AUDIO_TS"
run genisoimage -quiet -dvd-video -udf -V SYLVO_FUZZ -o "$W/set.iso" "$W/set"

# Plain files: an MPEG-1 system stream, an MPEG-2 program stream with MP2
# (ffmpeg's VOB muxer) and an elementary video stream.
run "${FF[@]}" -f lavfi -i "testsrc2=size=$SIZE:rate=$RATE" -f lavfi -i "aevalsrc=exprs='$S':c=stereo:s=44100" \
  -t 0.6 -c:v mpeg1video -b:v 400k -g 6 -bf 2 -c:a mp2 -b:a 128k -ar 44100 "${VIDEO_EXACT[@]}" -f mpeg "$W/m1.mpg"
run "${FF[@]}" -f lavfi -i "testsrc2=size=$SIZE:rate=25" -f lavfi -i "aevalsrc=exprs='$S':c=stereo:s=48000" \
  -t 0.6 -c:v mpeg2video -b:v 400k -g 6 -bf 2 -c:a mp2 -b:a 192k "${VIDEO_EXACT[@]}" -f vob "$W/ps.mpg"

run python3 "$HERE/make_seeds.py" "$W" "$OUT"
echo "$STAMP" >"$OUT/.stamp"
