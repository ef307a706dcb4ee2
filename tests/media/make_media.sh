#!/usr/bin/env bash
# Makes the shared test material (DVD title sets, plain MPEG files, a UDF
# image) into the folder given as $1.  The result is cached: the folder's
# .stamp holds a hash of these scripts, and a matching stamp ends the run at
# once.  Otherwise everything is rebuilt from scratch in a temporary folder
# beside $1 and moved into place only when complete, so an interrupted run
# never leaves a set that looks finished.  MANIFEST.txt in the result says
# what each file holds.
set -euo pipefail
export LC_ALL=C

if [[ $# -ne 1 || -z $1 ]]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
OUT=$(realpath -m -- "$1")
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

stamp_of_scripts() {
  local f
  for f in "$HERE"/*.sh "$HERE"/*.py; do
    printf '%s\n' "$(basename "$f")"
    cat "$f"
  done | sha256sum | cut -d' ' -f1
}
STAMP=$(stamp_of_scripts)

stamp_matches() { [[ -f $OUT/.stamp && $(cat "$OUT/.stamp") == "$STAMP" ]]; }
stamp_matches && exit 0

for tool in ffmpeg ffprobe mplex mpeg2enc spumux dvdauthor genisoimage python3 flock; do
  command -v "$tool" >/dev/null || { echo "make_media: $tool is missing (run tools/bootstrap.sh)" >&2; exit 1; }
done

# Two runs on the same build tree take turns; the second one then finds the
# stamp of the first.
mkdir -p "$(dirname "$OUT")"
exec 9>"$OUT.lock"
flock 9
stamp_matches && exit 0
# Leftovers of a run that was killed outright (no trap ran).
rm -rf "$OUT".new.* "$OUT".old.*

STAGE=$(mktemp -d "$OUT.new.XXXXXX")
trap 'rm -rf "$STAGE"' EXIT
WORK=$STAGE/work
mkdir -p "$WORK"
LOG=$WORK/log.txt
started=$SECONDS

# ---- running tools: every exit status and every output is checked ----

fail() {
  echo "make_media: $*" >&2
  [[ -f $LOG ]] && tail -n 40 "$LOG" >&2
  exit 1
}

# run CMD...: runs a tool with its chatter in the log; stops on failure.
run() {
  echo "+ $*" >>"$LOG"
  "$@" >>"$LOG" 2>&1 || fail "failed ($?): $*"
}

# need FILE...: each file must exist and be non-empty.
need() {
  local f
  for f in "$@"; do
    [[ -s $f ]] || fail "missing or empty output: $f"
  done
}

# The material must be byte-identical on any machine and any core count:
# filters, encoders and muxers run on one thread and in their bit-exact modes
# (no encoder version strings), and the MPEG video encoders use the integer
# forward DCT, since the default one picks a SIMD approximation by CPU.  FF
# goes first; OUT_EXACT (or VIDEO_EXACT) follows the last input, as -threads
# before an input would set its decoder instead.  Only "-flags +..." is used
# for codec flags: a "-flags:v" beside a "-flags" replaces it rather than
# adding to it.
FF=(ffmpeg -nostdin -hide_banner -loglevel error -y -filter_threads 1 -filter_complex_threads 1)
OUT_EXACT=(-threads 1 -fflags +bitexact -flags +bitexact)
VIDEO_EXACT=("${OUT_EXACT[@]}" -dct int)
# mpeg2enc: one thread (its default, made explicit).
MPEG2ENC=(mpeg2enc -M 0)

# ---- elementary streams ----

# video_m2v OUT FRAMES GOP SOURCE [ENCODER OPTIONS...]: MPEG-2 video of
# FRAMES pictures from a lavfi SOURCE.  Closed GOPs of exactly GOP pictures
# (scene-cut detection off) so that chapter points land on GOP starts, and a
# sequence end code, without which mplex drops the last picture.
video_m2v() {
  local out=$1 frames=$2 gop=$3 source=$4
  shift 4
  run "${FF[@]}" -f lavfi -i "$source" -frames:v "$frames" \
    -c:v mpeg2video -pix_fmt yuv420p -b:v 1500k -maxrate 4000k -bufsize 1835k \
    -g "$gop" -bf 2 -flags +cgop -mpv_flags +strict_gop -sc_threshold 1000000000 \
    "${VIDEO_EXACT[@]}" "$@" -f mpeg2video "$out"
  printf '\x00\x00\x01\xb7' >>"$out"
  need "$out"
}

# tone OUT SAMPLES LAYOUT EXPRS CODEC_OPTIONS...: a steady tone per channel
# (aevalsrc expressions), SAMPLES long at 48 kHz.
tone() {
  local out=$1 samples=$2 layout=$3 exprs=$4
  shift 4
  run "${FF[@]}" -f lavfi -i "aevalsrc=exprs='$exprs':c=$layout:s=48000,atrim=end_sample=$samples" \
    "${OUT_EXACT[@]}" "$@" "$out"
  need "$out"
}

AC3_51=(-c:a ac3 -b:a 384k -f ac3)
AC3_20=(-c:a ac3 -b:a 192k -f ac3)
MP2_20=(-c:a mp2 -b:a 192k -f mp2)
# Raw big-endian samples with no header are what mplex takes as LPCM
# (with -L 48000:2:16).
LPCM_20=(-c:a pcm_s16be -f s16be)

sine() { printf '0.5*sin(2*PI*%s*t)' "$1"; }

# The tone of each track, so a test can tell the tracks and channels apart.
# 5.1 in ffmpeg's order FL FR FC LFE BL BR; AC-3 codes the back pair as its
# surround pair, which ffmpeg's decoder hands out as SL SR.
EXPR_51="$(sine 440)|$(sine 550)|$(sine 660)|$(sine 110)|$(sine 770)|$(sine 880)"
EXPR_AC3="$(sine 500)|$(sine 1000)"
EXPR_MP2="$(sine 600)|$(sine 1200)"
EXPR_LPCM="$(sine 700)|$(sine 1400)"

# Audio samples covering FRAMES NTSC pictures, rounded up to whole LPCM
# packets of 80 samples (mplex drops a partial last one).
ntsc_samples() { echo $(( ($1 * 8008 / 5 + 79) / 80 * 80 )); }

# four_tracks PREFIX SAMPLES: the ntsc audio set, in title-set order.
four_tracks() {
  tone "$1.a0.ac3" "$2" 5.1 "$EXPR_51" "${AC3_51[@]}"
  tone "$1.a1.ac3" "$2" stereo "$EXPR_AC3" "${AC3_20[@]}"
  tone "$1.a2.mp2" "$2" stereo "$EXPR_MP2" "${MP2_20[@]}"
  tone "$1.a3.lpcm" "$2" stereo "$EXPR_LPCM" "${LPCM_20[@]}"
}

# ---- multiplexing and authoring ----

# dvd_mux OUT VIDEO AUDIO...: a DVD program stream with NAV sectors.  mplex
# numbers the audio streams across types in command-line order (AC-3 0x80+n,
# MPEG 0xC0+n, LPCM 0xA0+n), which is the numbering dvdauthor's stream table
# uses; ffmpeg's muxer would restart at 0 for each type.
dvd_mux() {
  local out=$1
  shift
  local lpcm=() f
  for f in "$@"; do
    [[ $f == *.lpcm ]] && lpcm+=(48000:2:16)
  done
  if ((${#lpcm[@]})); then
    local IFS=,
    run mplex -v 1 -f 8 -L "${lpcm[*]}" -o "$out" "$@"
  else
    run mplex -v 1 -f 8 -o "$out" "$@"
  fi
  need "$out"
}

# author DEST FORMAT XML: a title set from dvdauthor's XML, then the
# VIDEO_TS.IFO table of contents (dvdauthor -T).
author() {
  local dest=$1 format=$2 xml=$3
  mkdir -p "$dest"
  run dvdauthor -o "$dest" -x "$xml"
  VIDEO_FORMAT=$format run dvdauthor -o "$dest" -T
  need "$dest"/VIDEO_TS/{VIDEO_TS.IFO,VIDEO_TS.BUP,VTS_01_0.IFO,VTS_01_0.BUP,VTS_01_1.VOB}
}

# one_title_xml XML FORMAT ASPECT VOB CHAPTERS AUDIO_LANG...
one_title_xml() {
  local xml=$1 format=$2 aspect=$3 vob=$4 chapters=$5
  shift 5
  {
    echo "<dvdauthor>"
    echo "  <titleset>"
    echo "    <titles>"
    echo "      <video format=\"$format\" aspect=\"$aspect\"/>"
    local lang
    for lang in "$@"; do echo "      <audio lang=\"$lang\"/>"; done
    echo "      <pgc><vob file=\"$vob\" chapters=\"$chapters\"/></pgc>"
    echo "    </titles>"
    echo "  </titleset>"
    echo "</dvdauthor>"
  } >"$xml"
}

NTSC_RATE=30000/1001

# ---- ntsc: two titles, four audio tracks, one subpicture track ----

make_ntsc() {
  local w=$WORK/ntsc
  mkdir -p "$w"
  # Title 1: moving test pattern, interlaced top field first (set on the
  # output side, or the field flags are lost), 135 pictures = 9 GOPs.
  video_m2v "$w/t1.m2v" 135 15 "testsrc2=size=720x480:rate=$NTSC_RATE" \
    -aspect 4:3 -flags +ilme+ildct -top 1
  four_tracks "$w/t1" "$(ntsc_samples 135)"
  dvd_mux "$w/t1.mpg" "$w/t1.m2v" "$w"/t1.a0.ac3 "$w"/t1.a1.ac3 "$w"/t1.a2.mp2 "$w"/t1.a3.lpcm

  # The subtitle: a framed box in the lower part of the picture, 1.5-3.0 s.
  run python3 "$HERE/media_png.py" "$w/sub.png" 720 480 160 360 400 64
  need "$w/sub.png"
  cat >"$w/spu.xml" <<EOF
<subpictures format="NTSC">
  <stream>
    <spu start="00:00:01.50" end="00:00:03.00" image="$w/sub.png" force="no"/>
  </stream>
</subpictures>
EOF
  echo "+ spumux -m dvd -s 0 spu.xml" >>"$LOG"
  spumux -m dvd -s 0 "$w/spu.xml" <"$w/t1.mpg" >"$w/t1s.mpg" 2>>"$LOG" || fail "spumux failed"
  need "$w/t1s.mpg"

  # Title 2: still colour bars, progressive, 90 pictures, no subtitle.
  video_m2v "$w/t2.m2v" 90 15 "smptebars=size=720x480:rate=$NTSC_RATE" -aspect 4:3
  four_tracks "$w/t2" "$(ntsc_samples 90)"
  dvd_mux "$w/t2.mpg" "$w/t2.m2v" "$w"/t2.a0.ac3 "$w"/t2.a1.ac3 "$w"/t2.a2.mp2 "$w"/t2.a3.lpcm

  # Chapter points at pictures 0, 45 and 90: GOP starts.
  cat >"$w/dvd.xml" <<EOF
<dvdauthor>
  <titleset>
    <titles>
      <video format="ntsc" aspect="4:3"/>
      <audio lang="en"/>
      <audio lang="fr"/>
      <audio lang="de"/>
      <audio lang="es"/>
      <subpicture lang="en"/>
      <pgc>
        <vob file="$w/t1s.mpg" chapters="0,1.5015,3.003"/>
      </pgc>
      <pgc>
        <vob file="$w/t2.mpg"/>
      </pgc>
    </titles>
  </titleset>
</dvdauthor>
EOF
  author "$STAGE/ntsc" NTSC "$w/dvd.xml"
}

# ---- pal: one 16:9 title, AC-3 stereo ----

make_pal() {
  local w=$WORK/pal
  mkdir -p "$w"
  video_m2v "$w/t1.m2v" 96 12 "testsrc2=size=720x576:rate=25" -aspect 16:9
  tone "$w/t1.a0.ac3" 184320 stereo "$EXPR_AC3" "${AC3_20[@]}"
  dvd_mux "$w/t1.mpg" "$w/t1.m2v" "$w/t1.a0.ac3"
  one_title_xml "$w/dvd.xml" pal 16:9 "$w/t1.mpg" "0,1.92" en
  author "$STAGE/pal" PAL "$w/dvd.xml"
}

# ---- split: the ntsc set with its title VOB cut in three ----

make_split() {
  local src=$STAGE/ntsc/VIDEO_TS dst=$STAGE/split/VIDEO_TS
  mkdir -p "$dst" "$STAGE/split/AUDIO_TS"
  cp "$src"/*.IFO "$src"/*.BUP "$dst"/
  local size sectors a b
  size=$(stat -c %s "$src/VTS_01_1.VOB")
  ((size % 2048 == 0)) || fail "VTS_01_1.VOB is not whole sectors"
  sectors=$((size / 2048))
  a=$((sectors / 3))
  b=$((sectors / 3))
  run dd if="$src/VTS_01_1.VOB" of="$dst/VTS_01_1.VOB" bs=2048 count=$a status=none
  run dd if="$src/VTS_01_1.VOB" of="$dst/VTS_01_2.VOB" bs=2048 skip=$a count=$b status=none
  run dd if="$src/VTS_01_1.VOB" of="$dst/VTS_01_3.VOB" bs=2048 skip=$((a + b)) status=none
  need "$dst"/VTS_01_{1,2,3}.VOB
  cat "$dst"/VTS_01_{1,2,3}.VOB | cmp -s - "$src/VTS_01_1.VOB" || fail "split VOBs differ from the whole"
  echo "$a+$b+$((sectors - a - b))" >"$WORK/split_sectors"
}

# ---- ntsc.iso: UDF (+ISO 9660) image of the ntsc set ----

make_iso() {
  # dvdauthor made the ntsc folder's (empty) AUDIO_TS, which -dvd-video wants.
  [[ -d $STAGE/ntsc/AUDIO_TS ]] || mkdir "$STAGE/ntsc/AUDIO_TS"
  run genisoimage -quiet -dvd-video -udf -V SYLVO_NTSC -o "$STAGE/ntsc.iso" "$STAGE/ntsc"
  need "$STAGE/ntsc.iso"
}

# ---- plain: MPEG files outside any title set ----

make_plain() {
  local p=$STAGE/plain w=$WORK/plain
  mkdir -p "$p" "$w"
  run "${FF[@]}" -f lavfi -i "testsrc2=size=352x240:rate=$NTSC_RATE" \
    -f lavfi -i "aevalsrc=exprs='$EXPR_MP2':c=stereo:s=44100" -t 2 \
    -c:v mpeg1video -b:v 1150k -g 15 -bf 2 -c:a mp2 -b:a 128k -ar 44100 \
    "${VIDEO_EXACT[@]}" -f mpeg "$p/mpeg1_system.mpg"
  run "${FF[@]}" -f lavfi -i "testsrc2=size=720x480:rate=$NTSC_RATE" \
    -f lavfi -i "aevalsrc=exprs='$EXPR_MP2':c=stereo:s=48000" -t 2 \
    -c:v mpeg2video -b:v 1500k -maxrate 4000k -bufsize 1835k -g 15 -bf 2 -aspect 4:3 \
    -c:a mp2 -b:a 192k "${VIDEO_EXACT[@]}" -f vob "$p/mpeg2_ps.mpg"
  video_m2v "$p/video_es.m2v" 60 15 "testsrc2=size=720x480:rate=$NTSC_RATE" -aspect 4:3
  need "$p"/{mpeg1_system.mpg,mpeg2_ps.mpg,video_es.m2v}

  # Three audio types beside the video in a generic MPEG-2 program stream.
  video_m2v "$w/multi.m2v" 60 15 "testsrc2=size=720x480:rate=$NTSC_RATE" -aspect 4:3
  local n
  n=$(ntsc_samples 60)
  tone "$w/multi.a0.ac3" "$n" stereo "$EXPR_AC3" "${AC3_20[@]}"
  tone "$w/multi.a1.mp2" "$n" stereo "$EXPR_MP2" "${MP2_20[@]}"
  tone "$w/multi.a2.lpcm" "$n" stereo "$EXPR_LPCM" "${LPCM_20[@]}"
  run mplex -v 1 -f 3 -L 48000:2:16 -o "$p/mpeg2_multi.mpg" \
    "$w/multi.m2v" "$w/multi.a0.ac3" "$w/multi.a1.mp2" "$w/multi.a2.lpcm"
  need "$p/mpeg2_multi.mpg"
}

# ---- pulldown: 23.976 fps coded, flagged for 3:2 display at 29.97 ----

make_pulldown() {
  local p=$STAGE/plain w=$WORK/pulldown
  mkdir -p "$w"
  echo "+ ffmpeg yuv4mpegpipe | mpeg2enc -p" >>"$LOG"
  "${FF[@]}" -f lavfi -i "testsrc2=size=720x480:rate=24000/1001" -frames:v 48 \
    -pix_fmt yuv420p "${OUT_EXACT[@]}" -f yuv4mpegpipe - 2>>"$LOG" |
    "${MPEG2ENC[@]}" -v 0 -f 8 -F 1 -a 2 -p -b 3000 -g 12 -G 12 -o "$p/pulldown.m2v" >>"$LOG" 2>&1 ||
    fail "ffmpeg | mpeg2enc failed"
  need "$p/pulldown.m2v"
  tone "$w/a0.ac3" 96096 stereo "$EXPR_AC3" "${AC3_20[@]}"
  dvd_mux "$w/t1.mpg" "$p/pulldown.m2v" "$w/a0.ac3"
  one_title_xml "$w/dvd.xml" ntsc 4:3 "$w/t1.mpg" 0 en
  author "$STAGE/pulldown" NTSC "$w/dvd.xml"
}

# ---- sync: black pictures with white flashes, silence with beeps ----

# Onset shifts that cancel the encoders' priming: ffmpeg's AC-3 encoder puts
# 256 samples and its MP2 encoder 481 samples before the first input sample,
# which a raw elementary stream cannot signal and mplex does not correct.
SYNC_FRAMES=180
SYNC_SAMPLES=$(ntsc_samples $SYNC_FRAMES)
SYNC_OFFSET=1920 # 40 ms at 48 kHz
CELL_FRAMES=45

make_sync() {
  local w=$WORK/sync
  mkdir -p "$w"
  video_m2v "$w/flash.m2v" $SYNC_FRAMES 15 \
    "color=c=black:size=720x480:rate=$NTSC_RATE,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='gte(n,30)*not(mod(n,30))'" \
    -aspect 4:3
  local variant kind shift samples offset audio
  for variant in lpcm ac3 mp2 lpcm_early lpcm_late; do
    kind=${variant%%_*}
    samples=$SYNC_SAMPLES
    shift=0
    offset=0
    case $variant in
      ac3) shift=-256 ;;
      mp2) shift=-481 ;;
      lpcm_early) offset=40 samples=$((SYNC_SAMPLES + SYNC_OFFSET)) shift=$SYNC_OFFSET ;;
      lpcm_late) offset=-40 samples=$((SYNC_SAMPLES - SYNC_OFFSET)) shift=-$SYNC_OFFSET ;;
    esac
    if [[ $kind == lpcm ]]; then
      audio=$w/$variant.lpcm
      run python3 "$HERE/media_beeps.py" "$audio" be "$samples" "$shift"
    else
      run python3 "$HERE/media_beeps.py" "$w/$variant.pcm" le "$samples" "$shift"
      audio=$w/$variant.$kind
      if [[ $kind == ac3 ]]; then
        run "${FF[@]}" -f s16le -ar 48000 -ac 2 -i "$w/$variant.pcm" "${OUT_EXACT[@]}" "${AC3_20[@]}" "$audio"
      else
        run "${FF[@]}" -f s16le -ar 48000 -ac 2 -i "$w/$variant.pcm" "${OUT_EXACT[@]}" "${MP2_20[@]}" "$audio"
      fi
    fi
    need "$audio"
    # -O: video PTS minus audio PTS; positive starts the audio earlier.
    if [[ $kind == lpcm ]]; then
      run mplex -v 1 -f 8 -O "${offset}ms" -L 48000:2:16 -o "$w/$variant.mpg" "$w/flash.m2v" "$audio"
    else
      run mplex -v 1 -f 8 -o "$w/$variant.mpg" "$w/flash.m2v" "$audio"
    fi
    need "$w/$variant.mpg"
    one_title_xml "$w/$variant.xml" ntsc 4:3 "$w/$variant.mpg" 0 en
    author "$STAGE/sync/$variant" NTSC "$w/$variant.xml"
  done
  # The AC-3 variant's sound over the same pictures in open GOPs of 15
  # (IBBP, as on most discs): each I picture after the first is shown after
  # the two B pictures that follow it in the data.
  run "${FF[@]}" -f lavfi \
    -i "color=c=black:size=720x480:rate=$NTSC_RATE,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='gte(n,30)*not(mod(n,30))'" \
    -frames:v $SYNC_FRAMES -c:v mpeg2video -pix_fmt yuv420p -b:v 1500k -maxrate 4000k -bufsize 1835k \
    -g 15 -bf 2 -sc_threshold 1000000000 "${VIDEO_EXACT[@]}" -aspect 4:3 -f mpeg2video "$w/flash_open.m2v"
  printf '\x00\x00\x01\xb7' >>"$w/flash_open.m2v"
  need "$w/flash_open.m2v"
  run mplex -v 1 -f 8 -o "$w/ac3_open.mpg" "$w/flash_open.m2v" "$w/ac3.ac3"
  one_title_xml "$w/ac3_open.xml" ntsc 4:3 "$w/ac3_open.mpg" 0 en
  author "$STAGE/sync/ac3_open" NTSC "$w/ac3_open.xml"
  # Six cells from six files, each multiplexed on its own, so that each
  # cell's time stamps start again; one flash and beep per cell, at its
  # picture 30. Open GOPs of 15 (IBBP, as on most discs): each I picture
  # after the first is shown after the two B pictures that follow it.
  run "${FF[@]}" -f lavfi \
    -i "color=c=black:size=720x480:rate=$NTSC_RATE,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='eq(n,30)'" \
    -frames:v $CELL_FRAMES -c:v mpeg2video -pix_fmt yuv420p -b:v 1500k -maxrate 4000k -bufsize 1835k \
    -g 15 -bf 2 -sc_threshold 1000000000 "${VIDEO_EXACT[@]}" -aspect 4:3 -f mpeg2video "$w/cell.m2v"
  printf '\x00\x00\x01\xb7' >>"$w/cell.m2v"
  need "$w/cell.m2v"
  run python3 "$HERE/media_beeps.py" "$w/cell.pcm" le "$(ntsc_samples $CELL_FRAMES)" -256
  run "${FF[@]}" -f s16le -ar 48000 -ac 2 -i "$w/cell.pcm" "${OUT_EXACT[@]}" "${AC3_20[@]}" "$w/cell.ac3"
  run mplex -v 1 -f 8 -o "$w/cell.mpg" "$w/cell.m2v" "$w/cell.ac3"
  local i vobs=""
  for i in 1 2 3 4 5 6; do
    cp "$w/cell.mpg" "$w/cell$i.mpg"
    vobs+="<vob file=\"$w/cell$i.mpg\"/>"
  done
  cat >"$w/cells.xml" <<EOF
<dvdauthor>
  <titleset>
    <titles>
      <video format="ntsc" aspect="4:3"/>
      <audio lang="en"/>
      <pgc>$vobs</pgc>
    </titles>
  </titleset>
</dvdauthor>
EOF
  author "$STAGE/sync/cells" NTSC "$w/cells.xml"
  # The same six cells with LPCM 16-bit stereo sound (no priming), whose
  # sound runs 40 ms past its pictures in cells 1, 3, 5 and ends 40 ms
  # before them in cells 2, 4, 6: each join must trim or pad it.
  local cell_samples len
  cell_samples=$(ntsc_samples $CELL_FRAMES)
  for len in long short; do
    if [[ $len == long ]]; then
      run python3 "$HERE/media_beeps.py" "$w/cell_$len.lpcm" be $((cell_samples + SYNC_OFFSET)) 0
    else
      run python3 "$HERE/media_beeps.py" "$w/cell_$len.lpcm" be $((cell_samples - SYNC_OFFSET)) 0
    fi
    run mplex -v 1 -f 8 -L 48000:2:16 -o "$w/cell_$len.mpg" "$w/cell.m2v" "$w/cell_$len.lpcm"
    need "$w/cell_$len.mpg"
  done
  vobs=""
  for i in 1 2 3 4 5 6; do
    len=long
    ((i % 2 == 0)) && len=short
    cp "$w/cell_$len.mpg" "$w/cell_lpcm$i.mpg"
    vobs+="<vob file=\"$w/cell_lpcm$i.mpg\"/>"
  done
  sed "s|<pgc>.*</pgc>|<pgc>$vobs</pgc>|" "$w/cells.xml" >"$w/cells_lpcm.xml"
  author "$STAGE/sync/cells_lpcm" NTSC "$w/cells_lpcm.xml"
}


# ---- subs_bf: one subtitle track over titles of 0, 1 and 2 B pictures ----

# Open groups of 12 pictures of flat colour (small pictures, many to a
# packet), so that every picture's time comes from its I picture's time
# stamp and its place in display order.
make_subs_bf() {
  local w=$WORK/subs_bf bf
  mkdir -p "$w"
  run python3 "$HERE/media_subs.py" "$w/hi.png" 720 480 120 330 3 "Hi"
  run python3 "$HERE/media_subs.py" "$w/two.png" 720 480 101 41 3 "Two"
  cat >"$w/spu.xml" <<EOF
<subpictures format="NTSC">
  <stream>
    <spu start="00:00:00.25" end="00:00:00.80" image="$w/hi.png" force="no"/>
    <spu start="00:00:01.22" end="00:00:01.50" image="$w/two.png" force="no"/>
  </stream>
</subpictures>
EOF
  tone "$w/a0.ac3" "$(ntsc_samples 60)" stereo "$EXPR_AC3" "${AC3_20[@]}"
  for bf in 0 1 2; do
    run "${FF[@]}" -f lavfi -i "color=c=0x406080:size=720x480:rate=$NTSC_RATE" -frames:v 60 \
      -c:v mpeg2video -pix_fmt yuv420p -b:v 1500k -maxrate 4000k -bufsize 1835k \
      -g 12 -bf $bf -sc_threshold 1000000000 "${VIDEO_EXACT[@]}" -aspect 4:3 -f mpeg2video "$w/bf$bf.m2v"
    printf '\x00\x00\x01\xb7' >>"$w/bf$bf.m2v"
    dvd_mux "$w/bf$bf.mpg" "$w/bf$bf.m2v" "$w/a0.ac3"
    echo "+ spumux -m dvd -s 0 spu.xml (bf $bf)" >>"$LOG"
    spumux -m dvd -s 0 "$w/spu.xml" <"$w/bf$bf.mpg" >"$w/bf${bf}s.mpg" 2>>"$LOG" || fail "spumux failed"
    need "$w/bf${bf}s.mpg"
    cat >"$w/bf$bf.xml" <<EOF
<dvdauthor>
  <titleset>
    <titles>
      <video format="ntsc" aspect="4:3"/>
      <audio lang="en"/>
      <subpicture lang="en"/>
      <pgc><vob file="$w/bf${bf}s.mpg"/></pgc>
    </titles>
  </titleset>
</dvdauthor>
EOF
    author "$STAGE/subs_bf/bf$bf" NTSC "$w/bf$bf.xml"
  done
}

# ---- lpcm: 20 and 24-bit LPCM, and 96 kHz LPCM the program cannot decode ----

make_lpcm() {
  local w=$WORK/lpcm
  mkdir -p "$w"
  video_m2v "$w/v.m2v" 60 15 "color=c=gray:size=720x480:rate=$NTSC_RATE" -aspect 4:3
  run "${FF[@]}" -i "$w/v.m2v" -f lavfi -i "aevalsrc=exprs='0.5*sin(2*PI*1000*t)|0.25*sin(2*PI*500*t)':c=stereo:s=48000" \
    -map 0:v -map 1:a -c:v copy -c:a pcm_dvd -sample_fmt s32 -shortest "${OUT_EXACT[@]}" -f dvd "$w/t24.mpg"
  need "$w/t24.mpg"
  one_title_xml "$w/t24.xml" ntsc 4:3 "$w/t24.mpg" 0 en
  author "$STAGE/lpcm/s24" NTSC "$w/t24.xml"
  # 20 bits, packed by hand (FFmpeg's encoder makes 16 and 24 bits only).
  run python3 "$HERE/media_lpcm20.py" "$w/a20.lpcm" 2.002
  run mplex -v 1 -f 8 -L 48000:2:20 -o "$w/t20.mpg" "$w/v.m2v" "$w/a20.lpcm"
  need "$w/t20.mpg"
  one_title_xml "$w/t20.xml" ntsc 4:3 "$w/t20.mpg" 0 en
  author "$STAGE/lpcm/s20" NTSC "$w/t20.xml"
  # 96 kHz, which the program does not decode.
  run "${FF[@]}" -i "$w/v.m2v" -f lavfi -i "aevalsrc=exprs='0.5*sin(2*PI*1000*t)':c=stereo:s=96000" \
    -map 0:v -map 1:a -c:v copy -c:a pcm_dvd -shortest "${OUT_EXACT[@]}" -f dvd "$w/t96.mpg"
  need "$w/t96.mpg"
  one_title_xml "$w/t96.xml" ntsc 4:3 "$w/t96.mpg" 0 en
  author "$STAGE/lpcm/s96" NTSC "$w/t96.xml"
}

# ---- subs: two subpicture tracks of text made by spumux ----

# subs_png NAME X Y SCALE TEXT: a line of outlined text for spumux.
subs_png() {
  run python3 "$HERE/media_subs.py" "$WORK/subs/$1.png" 720 480 "$2" "$3" "$4" "$5"
  need "$WORK/subs/$1.png"
}

make_subs() {
  local w=$WORK/subs
  mkdir -p "$w"
  video_m2v "$w/t1.m2v" 90 15 "color=c=0x406080:size=720x480:rate=$NTSC_RATE" -aspect 4:3
  tone "$w/t1.a0.ac3" "$(ntsc_samples 90)" stereo "$EXPR_AC3" "${AC3_20[@]}"
  dvd_mux "$w/t1.mpg" "$w/t1.m2v" "$w/t1.a0.ac3"
  subs_png short 120 330 3 "Hi"
  subs_png long 20 380 2 "The quick brown fox jumps over the lazy dog."
  subs_png edge 655 458 3 "EDGE"
  subs_png two 101 41 3 "Two"
  subs_png thin 333 201 1 "odd thin text, one pixel strokes!"
  cat >"$w/spu0.xml" <<EOF
<subpictures format="NTSC">
  <stream>
    <spu start="00:00:00.20" end="00:00:00.90" image="$w/short.png" force="no"/>
    <spu start="00:00:01.00" end="00:00:01.70" image="$w/long.png" force="no"/>
    <spu start="00:00:01.80" end="00:00:02.40" image="$w/edge.png" force="no"/>
  </stream>
</subpictures>
EOF
  cat >"$w/spu1.xml" <<EOF
<subpictures format="NTSC">
  <stream>
    <spu start="00:00:00.30" end="00:00:01.40" image="$w/two.png" force="no"/>
    <spu start="00:00:02.00" end="00:00:02.80" image="$w/thin.png" force="no"/>
  </stream>
</subpictures>
EOF
  echo "+ spumux -m dvd -s 0 spu0.xml; spumux -m dvd -s 1 spu1.xml" >>"$LOG"
  spumux -m dvd -s 0 "$w/spu0.xml" <"$w/t1.mpg" >"$w/t1s0.mpg" 2>>"$LOG" || fail "spumux failed"
  spumux -m dvd -s 1 "$w/spu1.xml" <"$w/t1s0.mpg" >"$w/t1s.mpg" 2>>"$LOG" || fail "spumux failed"
  need "$w/t1s.mpg"
  cat >"$w/dvd.xml" <<EOF
<dvdauthor>
  <titleset>
    <titles>
      <video format="ntsc" aspect="4:3"/>
      <audio lang="en"/>
      <subpicture lang="en"/>
      <subpicture lang="fr"/>
      <pgc><vob file="$w/t1s.mpg"/></pgc>
    </titles>
  </titleset>
</dvdauthor>
EOF
  author "$STAGE/subs" NTSC "$w/dvd.xml"
}

# ---- subs_big: one subtitle unit spread over several packets ----

# A full-width band of noise makes a unit of some 10 KB, which spumux writes
# as a run of packets; the video is coded at a constant 7 Mb/s (stuffed) so
# that the pictures' packs around that run are many, and a seek's target can
# fall inside it.  The PNG stays beside the title for the tests to compare
# the burnt pictures against.  dvdauthor fills the forward subpicture sync
# addresses of this title differently from run to run; they are set to
# "none" afterwards, so that the material is the same each time.
make_subs_big() {
  local w=$WORK/subs_big
  mkdir -p "$w" "$STAGE/subs_big"
  run python3 "$HERE/media_subs_noise.py" "$STAGE/subs_big/noise.png" 720 480 300 64
  need "$STAGE/subs_big/noise.png"
  run "${FF[@]}" -f lavfi -i "color=c=0x406080:size=720x480:rate=$NTSC_RATE" -frames:v 90 \
    -c:v mpeg2video -pix_fmt yuv420p -b:v 7000k -minrate 7000k -maxrate 7000k -bufsize 1835k \
    -g 15 -bf 2 -flags +cgop -mpv_flags +strict_gop -sc_threshold 1000000000 \
    "${VIDEO_EXACT[@]}" -aspect 4:3 -f mpeg2video "$w/t1.m2v"
  printf '\x00\x00\x01\xb7' >>"$w/t1.m2v"
  tone "$w/t1.a0.ac3" "$(ntsc_samples 90)" stereo "$EXPR_AC3" "${AC3_20[@]}"
  dvd_mux "$w/t1.mpg" "$w/t1.m2v" "$w/t1.a0.ac3"
  cat >"$w/spu.xml" <<EOF
<subpictures format="NTSC">
  <stream>
    <spu start="00:00:01.60" end="00:00:02.70" image="$STAGE/subs_big/noise.png" force="no"/>
  </stream>
</subpictures>
EOF
  echo "+ spumux -m dvd -s 0 spu.xml (subs_big)" >>"$LOG"
  spumux -m dvd -s 0 "$w/spu.xml" <"$w/t1.mpg" >"$w/t1s.mpg" 2>>"$LOG" || fail "spumux failed"
  need "$w/t1s.mpg"
  cat >"$w/dvd.xml" <<EOF
<dvdauthor>
  <titleset>
    <titles>
      <video format="ntsc" aspect="4:3"/>
      <audio lang="en"/>
      <subpicture lang="en"/>
      <pgc><vob file="$w/t1s.mpg"/></pgc>
    </titles>
  </titleset>
</dvdauthor>
EOF
  author "$STAGE/subs_big" NTSC "$w/dvd.xml"
  run python3 "$HERE/media_nav_spsync.py" "$STAGE/subs_big/VIDEO_TS/VTS_01_1.VOB"
}

# ---- the sets are independent: make them side by side ----

# Most of the tools run on one core (mplex, dvdauthor, spumux, python), so
# the sets are made in parallel jobs, each with its own log.
make_disc() {
  make_ntsc
  make_split
  make_iso
}
declare -A JOB_NAMES=()
start_job() {
  (
    LOG=$WORK/log.$1.txt
    "make_$1"
  ) &
  JOB_NAMES[$!]=$1
}
for job in disc pal plain pulldown sync subs subs_bf subs_big lpcm; do
  start_job "$job"
done
while ((${#JOB_NAMES[@]})); do
  status=0
  wait -n -p done_pid "${!JOB_NAMES[@]}" || status=$?
  job=${JOB_NAMES[$done_pid]}
  unset "JOB_NAMES[$done_pid]"
  if ((status)); then
    # The failing job has printed its log; stop the others before cleanup.
    for pid in "${!JOB_NAMES[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait || true
    LOG=/dev/null fail "the $job set could not be made"
  fi
done
SPLIT_SECTORS=$(cat "$WORK/split_sectors")

# ---- MANIFEST.txt ----

cat >"$STAGE/MANIFEST.txt" <<EOF
Sylvo test material (made by tests/media/make_media.sh; stamp $STAMP)

Tones: "a/b Hz" is left/right channel; all tones are sines at half scale.
5.1 tones per channel: FL 440, FR 550, FC 660, LFE 110, SL 770, SR 880 Hz.

ntsc/VIDEO_TS/  NTSC 720x480, 30000/1001 fps, 4:3, MPEG-2 muxed by mplex -f 8,
                authored by dvdauthor (VIDEO_TS.IFO by dvdauthor -T).
  Audio streams of the title set (IFO order = VOB stream numbers):
    1: AC-3 5.1 384 kb/s 48 kHz   lang en  stream 0x80  (5.1 tones)
    2: AC-3 2.0 192 kb/s 48 kHz   lang fr  stream 0x81  500/1000 Hz
    3: MPEG-1 Layer II 192 kb/s   lang de  stream 0xC2  600/1200 Hz
    4: LPCM 48 kHz 16-bit stereo  lang es  stream 0xA3  700/1400 Hz
  Subpicture streams: 1: lang en, stream 0x20 (used by title 1 only).
  Title 1: 135 pictures = 4.505 s, testsrc2 (moving), interlaced top field
           first, closed GOPs of 15.  3 chapters at pictures 0, 45, 90
           (0, 1.5015, 3.003 s).  Subtitle (framed white box with a red
           stripe, x 160-559, y 360-423) shown from 1.50 s to 3.00 s.
  Title 2: 90 pictures = 3.003 s, still SMPTE bars, progressive, 1 chapter,
           no subtitle.  Same four audio streams.
  Every stream of a VOB starts at the same PTS.  The IFO playback time of
  title 2 is 91 pictures (3.033 s) as the audio runs on to its last whole
  frame; title 1 reads 4.500 s.

pal/VIDEO_TS/   PAL 720x576, 25 fps, 16:9, progressive, closed GOPs of 12.
  Title 1: 96 pictures = 3.84 s, testsrc2, 2 chapters at pictures 0 and 48
           (0, 1.92 s).  Audio: 1: AC-3 2.0 192 kb/s lang en 0x80 500/1000 Hz.

split/VIDEO_TS/ The ntsc set with VTS_01_1.VOB cut into VTS_01_1.VOB,
                VTS_01_2.VOB, VTS_01_3.VOB at sector boundaries
                ($SPLIT_SECTORS sectors); IFO and BUP files unchanged.

ntsc.iso        genisoimage -dvd-video -udf image (volume SYLVO_NTSC) of the
                ntsc folder (VIDEO_TS and an empty AUDIO_TS).  Not
                byte-reproducible (it carries the time).

plain/mpeg1_system.mpg  MPEG-1 system stream: 352x240 29.97 fps mpeg1video
                        2 s, MP2 44.1 kHz stereo 128 kb/s 600/1200 Hz.
plain/mpeg2_ps.mpg      MPEG-2 program stream (ffmpeg -f vob): 720x480
                        29.97 fps 2 s, MP2 48 kHz stereo 192 kb/s 600/1200 Hz.
plain/video_es.m2v      MPEG-2 video elementary stream, 720x480 29.97 fps,
                        60 pictures (2.002 s), GOP 15, ends with a sequence end.
plain/mpeg2_multi.mpg   MPEG-2 program stream (mplex -f 3): 720x480 video
                        60 pictures; audio 0x80 AC-3 2.0 500/1000 Hz, 0xC1
                        MPEG-1 Layer II 600/1200 Hz, 0xA2 LPCM 16-bit
                        700/1400 Hz (all 48 kHz).
plain/pulldown.m2v      mpeg2enc -p: 48 pictures coded at 24000/1001 fps,
                        flagged for 3:2 pulldown (repeat_first_field) to
                        display at 30000/1001; 2.002 s.
pulldown/VIDEO_TS/      One NTSC title of plain/pulldown.m2v with AC-3 2.0
                        192 kb/s lang en 500/1000 Hz; 1 chapter.

subs/VIDEO_TS/  One NTSC title, 90 pictures (3.003 s), 720x480 30000/1001 4:3,
  flat colour 0x406080, closed GOPs of 15; audio 1: AC-3 2.0 lang en 0x80
  500/1000 Hz.  Two subpicture tracks made by spumux from text drawn by
  media_subs.py (white text, black outline 2 px, grey shadow 3 px down and
  right, on transparency):
    1: lang en, stream 0x20: "Hi" (x3, at 120,330) 0.20-0.90 s; a long
       sentence (x2, at 20,380) 1.00-1.70 s; "EDGE" (x3) cut by the right
       and bottom picture edges 1.80-2.40 s.
    2: lang fr, stream 0x21: "Two" (x3, at 101,41) 0.30-1.40 s; a sentence
       of one-pixel strokes (x1, at 333,201) 2.00-2.80 s.

sync/<variant>/VIDEO_TS/  One NTSC title each, 180 pictures (6.006 s),
  720x480 30000/1001 4:3, closed GOPs of 15, one audio track (lang en).
  Picture: black (Y 16), except pictures 30, 60, 90, 120, 150, which are
  fully white (Y 235), one picture each: the first picture at or after each
  whole second 1..5 (presented at 1.001 * k s).
  Audio: silence, and a 1 kHz sine beep of 100 ms (4800 samples, half
  scale, starting at phase 0) whose onset is at the presentation time of
  each white picture.  No flash or beep at 0 s (codec priming would cut it).
  Variants:
    lpcm        LPCM 48 kHz 16-bit stereo, starts with the video.
    ac3         AC-3 2.0 192 kb/s; input shifted 256 samples earlier.
    mp2         MPEG-1 Layer II 192 kb/s; input shifted 481 samples earlier.
    lpcm_early  LPCM whose first sample is presented 40 ms before the first
                picture (mplex -O 40ms); beeps still on the flashes.
    lpcm_late   LPCM whose first sample is presented 40 ms after the first
                picture (mplex -O -40ms); beeps still on the flashes.
    ac3_open    The ac3 variant's sound over the same pictures coded in open
                GOPs of 15 (IBBP).
    cells       AC-3 2.0 192 kb/s (input shifted 256 samples earlier); six
                cells from six copies of one file (dvdauthor), each 45
                pictures (1.5015 s) in open GOPs of 15 (IBBP) with its time
                stamps starting again, one flash and beep at picture 30 of
                each cell.
    cells_lpcm  The same six cells with LPCM 48 kHz 16-bit stereo sound
                (mplex -L 48000:2:16), its time stamps starting again in
                each cell; the sound runs 40 ms past the cell's pictures
                in cells 1, 3, 5 and ends 40 ms before them in 2, 4, 6.

subs_bf/bf<N>/VIDEO_TS/  One NTSC title each, 60 pictures (2.002 s), flat
  colour 0x406080, open GOPs of 12 with N = 0, 1, 2 B pictures between
  anchors (ffmpeg -bf N); audio 1: AC-3 2.0 lang en 0x80 500/1000 Hz.  One
  subpicture track (spumux, stream 0x20): "Hi" (x3, at 120,330) 0.25-0.80 s,
  "Two" (x3, at 101,41) 1.22-1.50 s.

subs_big/VIDEO_TS/  One NTSC title, 90 pictures (3.003 s), flat colour 0x406080
  coded at a constant 7 Mb/s, closed GOPs of 15 (IBBP); audio 1: AC-3 2.0
  lang en 0x80 500/1000 Hz.  One subpicture track (spumux, stream 0x20): one
  unit of some 10 KB in six packets in a row, from subs_big/noise.png (a
  band of noise in short runs of white, black, grey and transparent over
  the full width, rows 300-363; media_subs_noise.py), 1.60-2.70 s.

lpcm/s24/VIDEO_TS/  One NTSC title, 60 pictures of flat grey, GOP 15; audio
  1: LPCM 48 kHz 24-bit stereo (ffmpeg's pcm_dvd, muxed by ffmpeg -f dvd,
  authored by dvdauthor), 1 kHz sine at half scale left, 500 Hz at quarter
  scale right.
lpcm/s20/VIDEO_TS/  The same pictures and tones; audio 1: LPCM 48 kHz 20-bit
  stereo, packed by media_lpcm20.py and muxed by mplex -L 48000:2:20.
lpcm/s96/VIDEO_TS/  The same pictures; audio 1: LPCM 96 kHz 16-bit stereo
  (ffmpeg's pcm_dvd), 1 kHz sine at half scale.
EOF

# ---- into place ----

rm -rf "$WORK"
echo "$STAMP" >"$STAGE/.stamp"
trap - EXIT
if [[ -e $OUT ]]; then
  OLD=$(mktemp -d "$OUT.old.XXXXXX")
  mv "$OUT" "$OLD/"
  mv "$STAGE" "$OUT"
  rm -rf "$OLD"
else
  mv "$STAGE" "$OUT"
fi
echo "make_media: made $OUT in $((SECONDS - started)) s"
