#!/usr/bin/env python3
"""Writes a palette PNG for spumux holding a band of noise: the full width of
a transparent WIDTH x HEIGHT picture, rows Y to Y + ROWS - 1, in short runs
of the four colours (transparent, white, black, grey) drawn from a fixed
sequence, so that the subpicture unit spumux makes of it is many kilobytes
long and spans several packets.

usage: media_subs_noise.py OUT.png WIDTH HEIGHT Y ROWS
"""
import sys

from media_png import write_palette_png


def main():
    out, width, height, y0, count = sys.argv[1], *map(int, sys.argv[2:6])
    palette = bytes([0, 0, 0, 255, 255, 255, 0, 0, 0, 128, 128, 128])
    alpha = bytes([0, 255, 255, 255])
    seed = 12345

    def draw():
        nonlocal seed
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        return seed >> 16

    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter type: none
        line = bytearray(width)
        if y0 <= y < y0 + count:
            x = 0
            while x < width:
                n = 1 + draw() % 3
                index = draw() % 4
                line[x:x + n] = bytes([index]) * min(n, width - x)
                x += n
        rows.extend(line)
    write_palette_png(out, width, height, palette, alpha, rows)


if __name__ == "__main__":
    main()
