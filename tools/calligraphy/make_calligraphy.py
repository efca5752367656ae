#!/usr/bin/env python3
"""Draws the About box's calligraphy picture: black brush ink on white, 340 x 382 pixels.

An open brush circle with a dry, bristled tail and a short two-stroke mark beneath it. Standard library
only; the random bristle pattern comes from a fixed seed, so every run writes the same file.

    python3 tools/calligraphy/make_calligraphy.py resources/images/kestal_calligraphy.png
"""

import math
import random
import struct
import sys
import zlib

WIDTH, HEIGHT = 340, 382
SEED = 20261217


def write_png(path, width, height, grey_rows):
    """Writes 8-bit RGB rows (lists of grey levels) as a PNG file."""
    raw = bytearray()
    for row in grey_rows:
        raw.append(0)  # filter type: none
        for v in row:
            raw += bytes((v, v, v))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        f.write(chunk(b"IEND", b""))


class Canvas:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.ink = [[0.0] * width for _ in range(height)]

    def stroke(self, points, rng, bristles=24):
        """points: (x, y, width, load) along the stroke; load 1 = wet, lower = dry brush."""
        gaps = [rng.random() for _ in range(bristles)]
        shades = [0.82 + 0.18 * rng.random() for _ in range(bristles)]
        for i, (x, y, w, load) in enumerate(points):
            # Direction of travel, for the bristle position across the stroke.
            j = min(i + 1, len(points) - 1)
            k = max(i - 1, 0)
            dx, dy = points[j][0] - points[k][0], points[j][1] - points[k][1]
            length = math.hypot(dx, dy) or 1.0
            nx, ny = -dy / length, dx / length
            r = w / 2.0
            for py in range(max(0, int(y - r - 1)), min(self.height, int(y + r + 2))):
                row = self.ink[py]
                for px in range(max(0, int(x - r - 1)), min(self.width, int(x + r + 2))):
                    ox, oy = px + 0.5 - x, py + 0.5 - y
                    dist = math.hypot(ox, oy)
                    cover = min(1.0, max(0.0, r - dist + 0.5))
                    if cover <= 0.0:
                        continue
                    across = (ox * nx + oy * ny) / max(r, 1e-3)  # -1 .. 1
                    b = min(bristles - 1, max(0, int((across + 1.0) * 0.5 * bristles)))
                    # A bristle runs dry where the load falls below its own threshold.
                    if gaps[b] > load * 1.15:
                        continue
                    value = cover * shades[b] * min(1.0, 0.35 + load)
                    if value > row[px]:
                        row[px] = value

    def grey_rows(self):
        return [[int(round(255 * (1.0 - 0.96 * v))) for v in row] for row in self.ink]


def enso(cx, cy, radius, rng):
    """An open circle drawn clockwise from the upper left, heavy at the start, dry at the tail."""
    points = []
    start, sweep = math.radians(200), math.radians(325)
    steps = 1400
    for i in range(steps + 1):
        t = i / steps
        a = start + sweep * t
        wobble = 3.0 * math.sin(5.0 * a) + 1.5 * math.sin(11.0 * a + 0.7)
        rr = radius + wobble + 6.0 * t
        x, y = cx + rr * math.cos(a), cy + rr * math.sin(a)
        width = 8.0 + 22.0 * math.sin(math.pi * min(1.0, t * 1.25)) ** 0.6 * (1.0 - 0.55 * t)
        load = 1.0 if t < 0.55 else max(0.05, 1.0 - (t - 0.55) * 2.0)
        points.append((x, y, width, load))
    return points


def line(x0, y0, x1, y1, w0, w1, load0, load1, bend=0.0):
    points = []
    steps = int(math.hypot(x1 - x0, y1 - y0) * 1.6) + 2
    for i in range(steps + 1):
        t = i / steps
        x = x0 + (x1 - x0) * t + bend * math.sin(math.pi * t)
        y = y0 + (y1 - y0) * t
        points.append((x, y, w0 + (w1 - w0) * t, load0 + (load1 - load0) * t))
    return points


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "kestal_calligraphy.png"
    print("calligraphy seed", SEED)
    rng = random.Random(SEED)
    canvas = Canvas(WIDTH, HEIGHT)
    canvas.stroke(enso(WIDTH / 2.0, 150.0, 112.0, rng), rng)
    canvas.stroke(line(150.0, 300.0, 146.0, 352.0, 13.0, 5.0, 1.0, 0.55, bend=-4.0), rng, bristles=14)
    canvas.stroke(line(176.0, 306.0, 202.0, 348.0, 11.0, 4.0, 1.0, 0.45, bend=3.0), rng, bristles=14)
    write_png(out, WIDTH, HEIGHT, canvas.grey_rows())


if __name__ == "__main__":
    main()
