#!/usr/bin/env python3
"""Draws the programs' pictures and writes them with a resource script.

    qrx_make_art.py OUTPUT_FOLDER

Writes quarix.ico (the programs' icon: 16 to 64 pixels, the sizes of 16 and
32 at 100 % to 200 % scale, 32-bit with alpha), qrxlogo.bmp (the maker's logo
of the uninstaller window, 51 x 43), numeditglyph.bmp (the calculator glyph of
the numeric edit's button, 16 x 16), each bitmap also drawn at 1.5 and 2 times
its size (suffixes _150 and _200), and art.rc, which names them as the
resources the programs load: icon 1, bitmaps QRXLOGO and QRXNEWNUMEDITGLYPH
(QRXLOGO_150, QRXLOGO_200...). Everything is drawn from geometry
here; the two bitmaps mark their transparent pixels with the colour of their
bottom-left pixel, as the controls that show them expect.
"""
import math
import os
import struct
import sys

NAVY = (14, 46, 92)
SKY = (58, 132, 206)
WHITE = (255, 255, 255)
FACE = (240, 240, 240)  # button face the logo's soft edges are blended on
KEY = (255, 0, 255)     # transparent colour of the bitmaps


def emblem(x, y):
    """The Quarix emblem on the unit square: colour and coverage (0..1) at x, y."""
    # Rounded square in navy.
    r = 0.2
    dx = max(abs(x - 0.5) - (0.5 - r), 0.0)
    dy = max(abs(y - 0.5) - (0.5 - r), 0.0)
    if dx * dx + dy * dy > r * r:
        return None
    # A white ring with a tail: the letter Q.
    d = math.hypot(x - 0.47, y - 0.46)
    ring = 0.19 <= d <= 0.31
    t = (x - 0.55) + (y - 0.55)  # along the tail's direction
    n = abs((x - 0.55) - (y - 0.55)) / math.sqrt(2)
    tail = 0.0 <= t <= 0.52 and n <= 0.055
    if ring or tail:
        return WHITE
    # A lighter band across the lower part gives the square some depth.
    return SKY if y > 0.78 else NAVY


def render(width, height, inset=0.0):
    """RGBA rows (top first) of the emblem, supersampled 4 x 4."""
    rows = []
    s = 4
    for py in range(height):
        row = []
        for px in range(width):
            acc = [0.0, 0.0, 0.0]
            hits = 0
            for sy in range(s):
                for sx in range(s):
                    x = (px + (sx + 0.5) / s) / width
                    y = (py + (sy + 0.5) / s) / height
                    x = (x - inset) / (1 - 2 * inset)
                    y = (y - inset) / (1 - 2 * inset)
                    c = emblem(x, y) if 0 <= x <= 1 and 0 <= y <= 1 else None
                    if c is not None:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(int(round(v / hits)) for v in acc) + (int(round(255 * hits / (s * s))),))
        rows.append(row)
    return rows


def ico_image(size):
    rows = render(size, size, inset=0.03)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def write_ico(path, sizes):
    images = [ico_image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, img in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


def write_bmp(path, rows):
    """24-bit bitmap file of RGB rows (top first)."""
    height = len(rows)
    width = len(rows[0])
    stride = (width * 3 + 3) & ~3
    data = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for (r, g, b) in row:
            line += bytes((b, g, r))
        line += bytes(stride - len(line))
        data += line
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(data), 0, 0, 14 + len(info))
    with open(path, "wb") as f:
        f.write(head + info + data)


def logo_rows(width, height):
    side = min(width, height)
    left = (width - side) // 2
    top = (height - side) // 2
    square = render(side, side)
    rows = [[KEY] * width for _ in range(height)]
    for y in range(side):
        for x in range(side):
            r, g, b, a = square[y][x]
            if a == 0:
                continue
            k = a / 255.0
            rows[top + y][left + x] = tuple(int(round(c * k + f * (1 - k))) for c, f in zip((r, g, b), FACE))
    return rows


def glyph_rows(scale=1.0):
    """A small calculator: body, display and a grid of keys, drawn on a
    16 x 16 grid whose cells are scaled edge by edge (crisp at every size)."""
    body = (64, 64, 64)
    display = (178, 214, 178)
    key = (224, 224, 224)
    size = int(round(16 * scale))
    rows = [[KEY] * size for _ in range(size)]

    def fill(x0, y0, x1, y1, colour):
        for y in range(int(round(y0 * scale)), int(round(y1 * scale))):
            for x in range(int(round(x0 * scale)), int(round(x1 * scale))):
                rows[y][x] = colour

    fill(3, 1, 13, 15, body)
    fill(4, 2, 12, 5, display)
    for ky in (6, 9, 12):
        for kx in (4, 7, 10):
            colour = (240, 160, 64) if (ky, kx) == (12, 10) else key  # the "=" key
            fill(kx, ky, kx + 2, ky + 2, colour)
    return rows


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: qrx_make_art.py OUTPUT_FOLDER")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_ico(os.path.join(out, "quarix.ico"), [16, 20, 24, 32, 40, 48, 64])
    folder = out.replace("\\", "/")
    with open(os.path.join(out, "art.rc"), "w") as f:
        f.write("1 ICON \"%s/quarix.ico\"\n" % folder)
        for suffix, scale in (("", 1.0), ("_150", 1.5), ("_200", 2.0)):
            logo = "qrxlogo%s.bmp" % suffix
            glyph = "numeditglyph%s.bmp" % suffix
            write_bmp(os.path.join(out, logo), logo_rows(int(round(51 * scale)), int(round(43 * scale))))
            write_bmp(os.path.join(out, glyph), glyph_rows(scale))
            f.write("QRXLOGO%s BITMAP \"%s/%s\"\n" % (suffix, folder, logo))
            f.write("QRXNEWNUMEDITGLYPH%s BITMAP \"%s/%s\"\n" % (suffix, folder, glyph))


if __name__ == "__main__":
    main()
