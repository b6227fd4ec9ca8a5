#!/usr/bin/env python3
"""Starts the program with no arguments under Wine and Xvfb, takes a
screenshot of the screen, and checks that the splash picture is blended over
the plain background pixel by pixel: transparent pixels show the background,
opaque ones the picture, soft edges the mix.

usage: splash_screenshot_test.py PROGRAM BACKDROP SPLASH_PNG [SAVE_CROP_PNG]
Needs DISPLAY and WINEPREFIX of a running Wine environment (with-wine.sh).
Xvfb blends nothing by itself: a compositing manager (xcompmgr) runs for the
length of the test, over a plain coloured window (BACKDROP) filling the screen."""
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

BACKGROUND = (0x4F, 0x8F, 0xD0)
SIZE = 120
TOLERANCE = 4


def read_png_rgba(path):
    """Decodes an 8-bit RGBA, non-interlaced PNG (all five row filters)."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert (depth, colour, interlace) == (8, 6, 0), "expected 8-bit RGBA, not interlaced"
    raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b, c = prev[i], prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def screen_pixels(x, y, w, h):
    shot = tempfile.mktemp(suffix=".png")
    subprocess.run(["import", "-window", "root", shot], check=True)
    raw = subprocess.run(["/usr/bin/convert", shot, "-crop", f"{w}x{h}+{x}+{y}", "+repage",
                          "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    return shot, raw


def shown_settled(x, y, w, h, limit=20.0):
    """The screen once the window has come up and stopped changing: Wine and
    the X server may take seconds to show it on a loaded machine, and a
    picture taken before then would blame the splash for the wait."""
    deadline = time.time() + limit
    time.sleep(1.0)
    shot, raw = screen_pixels(x, y, w, h)
    while time.time() < deadline:
        time.sleep(0.5)
        os.unlink(shot)
        previous = raw
        shot, raw = screen_pixels(x, y, w, h)
        if raw == previous and raw != bytes(BACKGROUND) * (w * h):
            break
    return shot, raw


def backdrop_shown(x, y, w, h, limit=30.0):
    deadline = time.time() + limit
    while time.time() < deadline:
        shot, raw = screen_pixels(x, y, w, h)
        os.unlink(shot)
        if raw == bytes(BACKGROUND) * (w * h):
            return True
        time.sleep(0.2)
    return False


def main():
    program, backdrop, splash_png = sys.argv[1], sys.argv[2], sys.argv[3]
    save = sys.argv[4] if len(sys.argv) > 4 else None
    width, height, rows = read_png_rgba(splash_png)
    assert (width, height) == (SIZE, SIZE)

    screen = subprocess.run(["xdpyinfo"], capture_output=True, text=True).stdout
    dims = [l for l in screen.splitlines() if "dimensions:" in l][0].split()[1]
    screen_w, screen_h = map(int, dims.split("x"))
    left, top = screen_w - 130, screen_h - 130  # no taskbar under Xvfb: work area = screen

    started = [subprocess.Popen(["xcompmgr"]),
               subprocess.Popen(["/usr/lib/wine/wine64", backdrop])]
    # Without a window manager the window mapped last is on top, whatever its
    # style says: on a loaded machine a backdrop that comes up after the
    # splash would cover it, so the splash starts only once the backdrop shows.
    if not backdrop_shown(left - 40, top - 40, SIZE + 50, SIZE + 50):
        sys.exit("FAIL: the backdrop window never showed")
    banner = tempfile.TemporaryFile()
    server = subprocess.Popen(["/usr/lib/wine/wine64", program], stdout=banner)
    started.append(server)
    try:
        deadline = time.time() + 30
        while time.time() < deadline:
            banner.seek(0)
            if banner.read().startswith(b"info:Vessimar Plugin Scan Server"):
                break
            time.sleep(0.1)
        else:
            sys.exit("FAIL: no banner from the server")
        shot, raw = shown_settled(left - 40, top - 40, SIZE + 50, SIZE + 50)
    finally:
        for process in reversed(started):
            process.send_signal(signal.SIGTERM)
            process.wait(timeout=30)

    stride = (SIZE + 50) * 3
    def shown(x, y):
        i = (y + 40) * stride + (x + 40) * 3
        return tuple(raw[i:i + 3])

    failures, counts = [], {"transparent": 0, "opaque": 0, "partial": 0}
    for y in range(SIZE):
        for x in range(SIZE):
            r, g, b, a = rows[y][x * 4:x * 4 + 4]
            expected = tuple(c * a // 255 + bg * (255 - a) // 255
                             for c, bg in zip((r, g, b), BACKGROUND))
            got = shown(x, y)
            kind = "transparent" if a == 0 else "opaque" if a == 255 else "partial"
            counts[kind] += 1
            if max(abs(e - s) for e, s in zip(expected, got)) > TOLERANCE:
                failures.append((x, y, a, expected, got))
    # Outside the splash: the background, untouched.
    for x, y in [(-30, -30), (-1, 60), (60, -1), (SIZE + 5, SIZE + 5)]:
        if shown(x, y) != BACKGROUND:
            failures.append((x, y, "outside", BACKGROUND, shown(x, y)))
    if save:
        subprocess.run(["/usr/bin/convert", shot, "-crop", f"{SIZE + 60}x{SIZE + 60}+{left - 30}+{top - 30}",
                        "+repage", save], check=True)
    os.unlink(shot)
    print("pixels checked:", counts, "mismatches:", len(failures))
    for f in failures[:10]:
        print("  at", f[:2], "alpha", f[2], "expected", f[3], "shown", f[4])
    print("1 passed, 0 failed" if not failures else "0 passed, 1 failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
