#!/usr/bin/env python3
"""Compares the screenshots of a Linux run with those of a Windows run of the same
states: the same number of screens, and on each pair at most MAX_DIFFER of the
pixels differ by more than TOLERANCE in a colour channel. Layout and colours are
the same on both; the text is drawn by two renderers (FreeType on Linux, GDI
under Windows), which place and smooth glyphs each their own way.

Usage: compare_screens.py LINUX_DIR WINDOWS_DIR [MAX_DIFFER_PERCENT]"""
import os
import struct
import sys
import zlib

TOLERANCE = 24


def read_png(path):
    """8-bit RGB PNG (as the screenshots are): width, height, bytes R G B."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour != 2:
                raise ValueError(f"{path}: not 8-bit RGB")
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    stride = 3 * width
    out = bytearray()
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b = previous[i]
            c = previous[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out += line
        previous = line
    return width, height, bytes(out)


def main():
    if len(sys.argv) < 3 or sys.argv[1] in ("-h", "--help"):
        print(__doc__)
        return 2
    linux_dir, windows_dir = sys.argv[1], sys.argv[2]
    max_differ = float(sys.argv[3]) if len(sys.argv) > 3 else 5.0
    linux = sorted(n for n in os.listdir(linux_dir) if n.endswith(".png"))
    windows = sorted(n for n in os.listdir(windows_dir) if n.endswith(".png"))
    if not linux or linux != windows:
        print(f"compare_screens: the runs saved different screens: {linux} and {windows}")
        return 1
    failures = 0
    for name in linux:
        w1, h1, a = read_png(os.path.join(linux_dir, name))
        w2, h2, b = read_png(os.path.join(windows_dir, name))
        if (w1, h1) != (w2, h2):
            print(f"{name}: {w1} x {h1} on Linux, {w2} x {h2} on Windows")
            failures += 1
            continue
        differ = sum(1 for k in range(0, len(a), 3)
                     if max(abs(a[k] - b[k]), abs(a[k + 1] - b[k + 1]),
                            abs(a[k + 2] - b[k + 2])) > TOLERANCE)
        percent = 100.0 * differ / (w1 * h1)
        verdict = "ok" if percent <= max_differ else "FAILS"
        print(f"{name}: {percent:.2f}% of the pixels differ (at most {max_differ}%): {verdict}")
        failures += percent > max_differ
    print(f"compare_screens: {len(linux) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
