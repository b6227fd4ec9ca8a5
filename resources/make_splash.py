#!/usr/bin/env python3
"""Draws the splash picture: a rounded tile with a level meter and a soft
shadow, 120 x 120 RGBA, written as a PNG with an sRGB chunk. Standard library
only, so anyone can regenerate it: python3 resources/make_splash.py"""
import math
import struct
import sys
import zlib

SIZE = 120


def smoothstep(edge0, edge1, x):
    t = min(max((x - edge0) / (edge1 - edge0), 0.0), 1.0)
    return t * t * (3 - 2 * t)


def rounded_box_distance(x, y, cx, cy, half, radius):
    qx = abs(x - cx) - (half - radius)
    qy = abs(y - cy) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def over(top, bottom):
    """Porter-Duff over for straight-alpha (r, g, b, a) in 0..1."""
    ta, ba = top[3], bottom[3]
    a = ta + ba * (1 - ta)
    if a == 0:
        return (0.0, 0.0, 0.0, 0.0)
    return tuple((top[i] * ta + bottom[i] * ba * (1 - ta)) / a for i in range(3)) + (a,)


def pixel(x, y):
    px, py = x + 0.5, y + 0.5
    # Soft shadow, offset down and right.
    shadow_d = rounded_box_distance(px, py, 62, 64, 50, 18)
    shadow = (0.0, 0.0, 0.0, 0.45 * (1 - smoothstep(-4, 8, shadow_d)))
    # Tile with a vertical gradient and an anti-aliased edge.
    tile_d = rounded_box_distance(px, py, 58, 58, 50, 16)
    tile_a = 1 - smoothstep(-0.75, 0.75, tile_d)
    t = py / SIZE
    top, bottom = (0.16, 0.20, 0.36), (0.05, 0.07, 0.14)
    colour = tuple(top[i] * (1 - t) + bottom[i] * t for i in range(3))
    result = over((*colour, tile_a), shadow)
    if tile_a == 0:
        return result
    # Inner rim light.
    rim = smoothstep(-3.0, -0.5, tile_d) * (1 - smoothstep(-0.5, 0.5, tile_d))
    result = over((0.55, 0.65, 0.95, 0.35 * rim), result)
    # Level meter: seven bars whose heights trace a wave.
    for i in range(7):
        bx = 22 + i * 11.5
        height = 14 + 44 * (0.5 + 0.5 * math.sin(i * 0.9 + 0.6))
        d = rounded_box_distance(px, py, bx + 4, 86 - height / 2, 0, 0)
        dx = abs(px - (bx + 4)) - 4
        dy = abs(py - (86 - height / 2)) - height / 2
        d = math.hypot(max(dx, 0), max(dy, 0)) + min(max(dx, dy), 0) - 0.5
        a = 1 - smoothstep(-0.75, 0.75, d)
        if a > 0:
            level = (86 - py) / 58
            bar = (0.25 + 0.75 * level, 0.85 - 0.35 * level, 0.55 - 0.45 * level)
            result = over((*bar, a * tile_a), result)
    return result


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main(path):
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)  # filter: none
        for x in range(SIZE):
            r, g, b, a = pixel(x, y)
            rows += bytes(int(round(max(0.0, min(1.0, c)) * 255)) for c in (r, g, b, a))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"sRGB", b"\x00")  # perceptual rendering intent
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "resources/splash.png")
