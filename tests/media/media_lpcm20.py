#!/usr/bin/env python3
"""Writes raw DVD LPCM of 20-bit stereo samples at 48 kHz, packed as a DVD
carries them, for mplex -L 48000:2:20 (FFmpeg's encoder makes only 16 and
24 bits): a 1 kHz sine at half scale left and a 500 Hz sine at quarter
scale right.

Each pair of stereo frames is coded as the top 16 bits of its four
samples (big-endian, in stream order), then their low 4 bits, two to a
byte, in the same order.

usage: media_lpcm20.py OUT SECONDS
"""
import math
import sys

RATE = 48000
FULL = (1 << 19) - 1
TONES = ((0.5, 1000), (0.25, 500))


def sample(amplitude, frequency, k):
    return int(round(amplitude * math.sin(2 * math.pi * frequency * k / RATE) * FULL)) & 0xFFFFF


def main():
    out, seconds = sys.argv[1], float(sys.argv[2])
    frames = int(RATE * seconds) // 2 * 2
    data = bytearray()
    for first in range(0, frames, 2):
        samples = [sample(a, f, k) for k in (first, first + 1) for a, f in TONES]
        for v in samples:
            data += bytes(((v >> 12) & 0xFF, (v >> 4) & 0xFF))
        for j in range(0, len(samples), 2):
            data.append((samples[j] & 0xF) << 4 | (samples[j + 1] & 0xF))
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
