#!/usr/bin/env python3
"""Cuts the fuzz targets' seed inputs from the streams make_seeds.sh made.

usage: make_seeds.py WORKDIR OUTDIR

Each target's input layout is described in its fuzz_*.cpp; the settings
bytes below follow those descriptions.
"""
import os
import struct
import sys

WORK, OUT = sys.argv[1], sys.argv[2]
SECTOR = 2048
STREAM_CUT = 65536


def read(name, limit=None):
    with open(os.path.join(WORK, name), "rb") as f:
        data = f.read()
    return data if limit is None else data[:limit]


def write(target, name, data):
    folder = os.path.join(OUT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---- fuzz_session ----

FORMAT_INDEX = {0: 0, 2: 1, 4: 2, 3: 6, 6: 7}  # DVD format code -> settings index
MODES = {"av": 0, "video": 2, "audio": 3}
IDCT_INDEX = {0: 0, 1: 1, 2: 2, 4: 3}


def session(track=0, fmt=0, sub=False, mode="av", idct=0, field_op=0, luma_filter=0, audio_mode=0, fps=2,
            detect=0, force=0, title=15, angle=0, drive=0, streaming=0, gain=0, offset=0, sub_offset=0,
            palette=1, av_sync=0, downmix=1, loud=0, ifo=b"", faults=(), ops=(), stream=b""):
    b = bytes([
        track | FORMAT_INDEX[fmt] << 3 | (1 if sub else 0) << 6,
        MODES[mode] | IDCT_INDEX[idct] << 2 | field_op << 5 | luma_filter << 7,
        audio_mode | fps << 3 | detect << 6 | force << 7,
        title | angle << 4 | drive << 6 | streaming << 7,
        gain & 0xFF, (offset * 4) & 0xFF, (sub_offset * 8) & 0xFE | palette, av_sync | downmix << 1 | loud << 2,
    ])
    b += struct.pack(">H", len(ifo)) + ifo
    b += bytes([len(faults)]) + b"".join(struct.pack(">HB", s, c) for s, c in faults)
    b += bytes([len(ops)]) + b"".join(struct.pack(">BH", k, v) for k, v in ops)
    return b + stream


FRAMES, SEEK, SEEK_QUIET, STREAMING = 3, 0, 1, 2
ifo = read("set/VIDEO_TS/VTS_01_0.IFO")
vob = read("set/VIDEO_TS/VTS_01_1.VOB", STREAM_CUT)
seeds = {
    "title_ac3_sub": session(sub=True, fps=3, title=0, ifo=ifo, stream=vob),
    "title_mp2_fields": session(track=1, fmt=2, audio_mode=1, idct=1, field_op=1, luma_filter=1, gain=20,
                                offset=-8, title=0, ifo=ifo, stream=vob),
    "title_lpcm_interpolate": session(track=2, fmt=4, audio_mode=3, fps=4, idct=2, field_op=3, title=0,
                                      ifo=ifo, stream=vob, ops=((FRAMES, 8), (SEEK, 8), (FRAMES, 6))),
    "title_second": session(title=1, sub=True, idct=4, ifo=ifo, stream=vob),
    "drive_faults_seeks": session(sub=True, title=0, drive=1, streaming=1, ifo=ifo, stream=vob,
                                  faults=((12, 2), (30, 1)),
                                  ops=((FRAMES, 4), (STREAMING, 1), (SEEK_QUIET, 20), (FRAMES, 12), (SEEK, 0),
                                       (FRAMES, 5))),
    "drive_plain_error": session(track=1, fmt=2, sub=True, drive=1, streaming=1, stream=read("dvds.mpg", STREAM_CUT),
                                 faults=((20, 4),), ops=((FRAMES, 20),)),
    "plain_sub_audio": session(track=1, fmt=2, sub=True, mode="audio", audio_mode=4,
                               stream=read("dvds.mpg", STREAM_CUT)),
    "plain_sub_video": session(sub=True, mode="video", field_op=2, sub_offset=-3, palette=0,
                               stream=read("dvds.mpg", STREAM_CUT)),
    "plain_lpcm_title_order": session(track=2, fmt=4, stream=read("dvd.mpg", STREAM_CUT)),
    "plain_ac3_copy_51": session(fmt=0, audio_mode=2, downmix=0, av_sync=1, stream=read("dvd51.mpg", STREAM_CUT)),
    "plain_ac3_51_downmix": session(fmt=0, audio_mode=0, fps=0, loud=3, stream=read("dvd51.mpg", STREAM_CUT)),
    "plain_mpeg1_system": session(fmt=2, audio_mode=1, fps=3, stream=read("m1.mpg", STREAM_CUT)),
    "plain_ps_25": session(fmt=2, fps=0, mode="video", idct=4, detect=1, stream=read("ps.mpg", STREAM_CUT)),
    "plain_lpcm": session(fmt=4, audio_mode=0, fps=1, stream=read("lpcm.mpg", STREAM_CUT)),
    "elementary_queue_full": session(fmt=0, fps=2, stream=read("tiny.m2v", STREAM_CUT)),
    "elementary_queue_full_sub": session(fmt=0, sub=True, fps=4, field_op=2, stream=read("tiny.m2v", STREAM_CUT)),
    "elementary_seeks": session(mode="video", fps=4, detect=1, force=1, stream=read("v.m2v", STREAM_CUT),
                                ops=((FRAMES, 3), (SEEK, 4), (FRAMES, 4), (STREAMING, 1), (SEEK_QUIET, 40))),
}
for name, data in seeds.items():
    write("fuzz_session", name, data)

# ---- fuzz_scan: flags, split (16-byte units), the files ----


def scan(files, flags=0x20):
    if len(files) == 2:
        first = files[0][: len(files[0]) // 16 * 16]
        return bytes([flags | 1]) + struct.pack(">H", len(first) // 16) + first + files[1]
    return bytes([flags]) + b"\0\0" + files[0]


half = STREAM_CUT // 2
write("fuzz_scan", "mpeg1_system", scan([read("m1.mpg", STREAM_CUT)]))
write("fuzz_scan", "program_stream_open", scan([read("ps.mpg", STREAM_CUT)], 0x20 | 0x40))
write("fuzz_scan", "elementary_film", scan([read("v.m2v", STREAM_CUT)], 0x20 | 0x02 | 0x04))
write("fuzz_scan", "dvd_sub_drive", scan([read("dvds.mpg", STREAM_CUT)], 0x20 | 0x08))
write("fuzz_scan", "two_files", scan([read("ps.mpg", half), read("m1.mpg", half)], 0x20 | 0xC0))
write("fuzz_scan", "two_files_cancel", scan([read("v.m2v", half), read("dvd.mpg", half)], 0x10))

# ---- fuzz_ifo: whole IFO files ----

write("fuzz_ifo", "tiny_vts.ifo", ifo)
write("fuzz_ifo", "tiny_vmg.ifo", read("set/VIDEO_TS/VIDEO_TS.IFO"))

# ---- fuzz_strip: raw sectors with the title's cells ----


def strip(flags, cells, seek, sectors):
    b = bytes([flags, 0x80 | len(cells)])
    for first, last, vob_id, cell_id, angle in cells:
        b += bytes([first, last, vob_id, cell_id, angle])
    return b + bytes([seek]) + sectors


raw = read("set/VIDEO_TS/VTS_01_1.VOB", 24 * SECTOR)
write("fuzz_strip", "raw_title_cells", strip(0x40, [(0, 11, 1, 1, 0x11), (12, 23, 1, 2, 0x11)], 6, raw))
write("fuzz_strip", "raw_streaming_two_files", strip(0x81 | 0x40, [(0, 23, 1, 1, 0x11)], 16, raw))
write("fuzz_strip", "raw_mpeg_audio", strip(0x02, [], 0, read("m1.mpg", 24 * SECTOR)))

# ---- fuzz_udf: the image's descriptor areas (sectors 16-47, then 256-) ----

iso = read("set.iso")


def udf(piece, last):
    sectors = list(range(16, 48)) + list(range(256, last))
    flag = 2 | (1 if piece == SECTOR else 0)
    return bytes([flag]) + b"".join(iso[s * SECTOR: s * SECTOR + piece].ljust(piece, b"\0") for s in sectors)


write("fuzz_udf", "genisoimage_heads", udf(512, 320))
write("fuzz_udf", "genisoimage_whole", udf(SECTOR, 264))
