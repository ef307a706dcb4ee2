#!/usr/bin/env python3
"""Sets the forward subpicture sync addresses of a VOB file's navigation
packs to "none", in place.

dvdauthor fills the first subpicture stream's forward sync address of the
VOBUs before a unit of several packets one run with a real address and the
next with "none" (0x7fffffff), so that the same recipe gives two different
files; the backward addresses come out the same each time. The engine does
not read these fields; with them set to "none" the material is the same on
every run.

usage: media_nav_spsync.py VOB
"""
import sys

SECTOR = 2048
NONE = b"\x7f\xff\xff\xff"


def main():
    path = sys.argv[1]
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        for at in range(0, len(data) - SECTOR + 1, SECTOR):
            # A navigation pack: the PCI and DSI private-stream-2 packets,
            # the DSI's substream byte 1.
            if data[at + 0x26:at + 0x2A] != b"\x00\x00\x01\xbf":
                continue
            if data[at + 0x400:at + 0x404] != b"\x00\x00\x01\xbf" or data[at + 0x406] != 1:
                continue
            # SP_SYNCA: 32 addresses from DSI byte 0x1A2; bit 31 marks a
            # backward one.
            for stream in range(32):
                field = at + 0x407 + 0x1A2 + 4 * stream
                value = int.from_bytes(data[field:field + 4], "big")
                if value & 0x80000000 == 0 and value != 0:
                    data[field:field + 4] = NONE
        f.seek(0)
        f.write(data)


if __name__ == "__main__":
    main()
