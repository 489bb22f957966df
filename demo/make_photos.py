#!/usr/bin/python3
"""Writes a few small demo photos (PNG) into the folder given: sunsets, seas and meadows."""

import math
import os
import struct
import sys
import zlib

WIDTH, HEIGHT = 480, 320

SCENES = [
    # sky top, sky bottom, ground, sun position (x, y as fractions), horizon
    ((20, 40, 110), (250, 150, 80), (40, 30, 50), (0.70, 0.55), 0.62),
    ((90, 170, 240), (200, 230, 250), (30, 110, 170), (0.25, 0.20), 0.55),
    ((120, 190, 250), (220, 240, 255), (70, 150, 60), (0.80, 0.18), 0.66),
    ((60, 20, 90), (240, 110, 120), (20, 20, 40), (0.40, 0.58), 0.60),
    ((150, 200, 230), (240, 245, 250), (200, 180, 120), (0.15, 0.25), 0.70),
    ((10, 20, 50), (60, 80, 140), (15, 25, 35), (0.60, 0.30), 0.72),
]


def mix(a, b, t):
    return tuple(int(a[i] + (b[i] - a[i]) * t) for i in range(3))


def render(scene):
    top, bottom, ground, (sx, sy), horizon = scene
    sun = (int(sx * WIDTH), int(sy * HEIGHT))
    rows = []
    for y in range(HEIGHT):
        row = bytearray([0])  # filter type: none
        for x in range(WIDTH):
            hill = horizon + 0.05 * math.sin(x / WIDTH * 6.0 + scene[3][0] * 10)
            t = y / HEIGHT
            if t < hill:
                colour = mix(top, bottom, t / hill)
                d = math.hypot(x - sun[0], y - sun[1])
                if d < 26:
                    colour = (255, 240, 190)
                elif d < 60:
                    colour = mix((255, 230, 170), colour, (d - 26) / 34)
            else:
                colour = mix(ground, (0, 0, 0), (t - hill) * 0.8)
            row += bytes(colour)
        rows.append(bytes(row))
    return b"".join(rows)


def png(pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b"")


def main(folder):
    os.makedirs(folder, exist_ok=True)
    for number, scene in enumerate(SCENES, 1):
        with open(os.path.join(folder, "foto%02d.png" % number), "wb") as f:
            f.write(png(render(scene)))


if __name__ == "__main__":
    main(sys.argv[1])
