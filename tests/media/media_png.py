#!/usr/bin/env python3
"""Writes a palette PNG for spumux: a transparent picture with one framed,
opaque rectangle (at most 4 colours, as a DVD subpicture allows).

usage: media_png.py OUT.png WIDTH HEIGHT X Y W H
"""
import struct
import sys
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_palette_png(out, width, height, palette, alpha, rows):
    """Writes an 8-bit palette PNG; rows are the filtered scanlines."""
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0))
    png += chunk(b"PLTE", palette)
    png += chunk(b"tRNS", alpha)
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


def main():
    out, width, height, x0, y0, w, h = sys.argv[1], *map(int, sys.argv[2:8])
    # index 0: transparent, 1: white fill, 2: black frame, 3: red stripe
    palette = bytes([0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 0, 0])
    alpha = bytes([0, 255, 255, 255])
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter type: none
        for x in range(width):
            inside = x0 <= x < x0 + w and y0 <= y < y0 + h
            if not inside:
                rows.append(0)
            elif x < x0 + 4 or x >= x0 + w - 4 or y < y0 + 4 or y >= y0 + h - 4:
                rows.append(2)
            elif abs(y - (y0 + h // 2)) < 4:
                rows.append(3)
            else:
                rows.append(1)
    write_palette_png(out, width, height, palette, alpha, rows)


if __name__ == "__main__":
    main()
