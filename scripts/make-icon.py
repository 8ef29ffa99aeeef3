#!/usr/bin/env python3
"""Draw the application icon: a DB9 connector with a loopback jumper between
pins 2 and 3. Writes a 92 x 92, 32-bit .ico (one image) with no dependencies.

    make-icon.py [ICO]                 the program's icon (resources/01.ico)
    make-icon.py --png DIR [SIZE...]   DIR/<size>x<size>/comport-check.png for
                                       the desktop's icon theme (default sizes
                                       48 64 96 128 256)
"""
import math
import struct
import sys
import zlib

SIZE = 92


def inside_shell(x, y):
    # Trapezoid shell of a DB9 plug, wider at the top, with rounded corners.
    top, bottom = 30.0, 70.0
    if y < top or y > bottom:
        return False
    t = (y - top) / (bottom - top)
    half = 38.0 - 8.0 * t
    r = 7.0
    cx = SIZE / 2.0
    if abs(x - cx) > half:
        return False
    # Round the four corners.
    for cy, h in ((top + r, 38.0 - 8.0 * (r / (bottom - top))),
                  (bottom - r, 30.0 + 8.0 * (r / (bottom - top)))):
        if (y < top + r and cy == top + r) or (y > bottom - r and cy == bottom - r):
            ex = cx + (h - r) * (1 if x > cx else -1)
            if abs(x - cx) > h - r and math.hypot(x - ex, y - cy) > r:
                return False
    return True


def pins():
    top = [(SIZE / 2.0 + (k - 2) * 13.0, 42.0) for k in range(5)]
    bottom = [(SIZE / 2.0 + (k - 1.5) * 13.0, 58.0) for k in range(4)]
    return top + bottom


def on_jumper(x, y):
    # Arc above pins 2 and 3 (indices 1 and 2 of the top row).
    p2, p3 = pins()[1], pins()[2]
    cx = (p2[0] + p3[0]) / 2.0
    cy = p2[1]
    radius = (p3[0] - p2[0]) / 2.0 + 4.0
    d = math.hypot(x - cx, (y - cy) * 0.55)
    if y > cy:
        return False
    return abs(d - radius * 0.55 * 2.6) < 2.6


def colour_at(px, py):
    # px, py: a point of the 92 x 92 drawing, in pixels from the top left.
    if on_jumper(px, py):
        return (220, 30, 30, 255)
    for cx, cy in pins():
        d = math.hypot(px - cx, py - cy)
        if d <= 4.2:
            return (235, 190, 60, 255)
        if d <= 5.2:
            return (60, 60, 60, 255)
    if inside_shell(px, py):
        edge = not (inside_shell(px - 2, py) and inside_shell(px + 2, py)
                    and inside_shell(px, py - 2) and inside_shell(px, py + 2))
        return (90, 95, 105, 255) if edge else (40, 70, 130, 255)
    return (0, 0, 0, 0)


def pixel(x, y):
    return colour_at(x + 0.5, y + 0.5)


def smooth_pixel(x, y, size, samples):
    # The same drawing scaled to size, each pixel the average of
    # samples x samples points, so edges stay smooth at any size.
    scale = SIZE / size
    r = g = b = a = 0
    for j in range(samples):
        for i in range(samples):
            cr, cg, cb, ca = colour_at((x + (i + 0.5) / samples) * scale,
                                       (y + (j + 0.5) / samples) * scale)
            r, g, b, a = r + cr * ca, g + cg * ca, b + cb * ca, a + ca
    if a == 0:
        return (0, 0, 0, 0)
    n = samples * samples
    return (round(r / a), round(g / a), round(b / a), round(a / n))


def png_bytes(size, samples=4):
    raw = bytearray()
    for y in range(size):
        raw.append(0)  # filter type None
        for x in range(size):
            raw += bytes(smooth_pixel(x, y, size, samples))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def write_pngs(directory, sizes):
    import os
    for size in sizes:
        folder = os.path.join(directory, "%dx%d" % (size, size))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "comport-check.png"), "wb") as f:
            f.write(png_bytes(size))


def main(path):
    rows = []
    for y in range(SIZE - 1, -1, -1):  # bottom-up
        row = bytearray()
        for x in range(SIZE):
            r, g, b, a = pixel(x, y)
            row += bytes((b, g, r, a))
        rows.append(bytes(row))
    xor = b"".join(rows)
    mask_stride = ((SIZE + 31) // 32) * 4
    and_mask = bytes(mask_stride * SIZE)  # alpha carries transparency
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0,
                         len(xor) + len(and_mask), 0, 0, 0, 0)
    image = header + xor + and_mask
    icondir = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    with open(path, "wb") as f:
        f.write(icondir + entry + image)


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--png":
        write_pngs(sys.argv[2],
                   [int(s) for s in sys.argv[3:]] or [48, 64, 96, 128, 256])
    else:
        main(sys.argv[1] if len(sys.argv) > 1 else "resources/01.ico")
