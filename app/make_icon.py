#!/usr/bin/env python3
"""Draws the viewer's window icon (icons/icon.ico): a dark tile with a sensor
at its centre and the rings of a scan around it. Run once; the result is
committed."""
import math
import struct
import sys


def pixel(x, y, n):
    c = (n - 1) / 2.0
    dx, dy = (x - c) / n, (y - c) / n
    r = math.hypot(dx, dy)
    # rounded dark tile
    corner = 0.18
    qx, qy = max(abs(dx) - (0.5 - corner), 0), max(abs(dy) - (0.5 - corner), 0)
    if math.hypot(qx, qy) > corner:
        return (0, 0, 0, 0)
    col = [0x22, 0x23, 0x25]
    # scan rings, brighter towards the front sector
    ang = math.atan2(dy, dx)
    for ring, width in ((0.18, 0.035), (0.30, 0.03), (0.41, 0.025)):
        if abs(r - ring) < width:
            front = 0.45 + 0.55 * max(0.0, math.cos(ang + math.pi / 4))
            col = [int(0x22 + (t - 0x22) * front) for t in (0x3F, 0xC8, 0xE8)]
    if r < 0.08:
        col = [0xEE, 0xEE, 0xEE]
    return (col[0], col[1], col[2], 255)


def entry(n):
    rows = []
    for y in range(n - 1, -1, -1):  # bottom-up
        for x in range(n):
            r, g, b, a = pixel(x, y, n)
            rows.append(struct.pack("<BBBB", b, g, r, a))
    xor = b"".join(rows)
    mask_row = ((n + 31) // 32) * 4
    and_mask = b"\x00" * (mask_row * n)
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    return header + xor + and_mask


def main(path):
    sizes = [16, 32, 48]
    images = [entry(n) for n in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for n, img in zip(sizes, images):
        out += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    out += b"".join(images)
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "icons/icon.ico")
