#!/usr/bin/env python3
"""Writes the PostScript raster seeds of fuzz/corpus (seed-*.eps; not
seed-written-gray8-50x4.eps, which is `epsf save` of `pgmramp -lr 50 4`): images
wider than the test fixtures at every depth the loader reads, so that the
fuzzers start from rows long enough to reach the row buffer's end. The
samples are a fixed pattern; lines are broken at odd places and end in
CR LF or LF.  Run: fuzz/make-seeds.py fuzz/corpus"""
import os
import struct
import sys


def samples(count):
    return "".join("%02X" % ((i * 37 + 11) & 255) for i in range(count))


def wrap(text, width, eol):
    return eol.join(text[i:i + width] for i in range(0, len(text), width)) + eol


def image(width, height, bits, components, eol, line):
    row = {1: (width + 7) // 8, 4: (width + 1) // 2, 8: width}[bits] * components
    op = "image" if components == 1 else "false %d colorimage" % components
    head = [
        "%!PS-Adobe-3.0 EPSF-3.0",
        "%%%%BoundingBox: 0 0 %d %d" % (width, height),
        "/w %d def" % width,
        "/h %d def" % height,
        "/s %d string def" % row,
        "w h scale",
        "w h %d [w 0 0 h neg 0 h] {currentfile s readhexstring pop} %s" % (bits, op),
    ]
    return eol.join(head) + eol + wrap(samples(row * height), line, eol) + "showpage" + eol + "%%EOF" + eol


def record(function, *words, data=b""):
    body = struct.pack("<%dH" % len(words), *[w & 0xFFFF for w in words]) + data
    if len(body) % 2:
        body += b"\0"
    return struct.pack("<IH", 3 + len(body) // 2, function) + body


def metafile(records):
    records = records + [record(0x0000)]
    words = 9 + sum(len(r) for r in records) // 2
    biggest = max(len(r) for r in records) // 2
    header = struct.pack("<HHHIHIH", 1, 9, 0x0300, words, 8, biggest, 0)
    return header + b"".join(records)


def rgb(r, g, b):
    return r | g << 8 | b << 16


def vector_wmf():
    """Pens, brushes, a font and the drawing records libwmf plays."""
    font = struct.pack("<5h8B32s", -12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, b"Helvetica")
    return metafile([
        record(0x0103, 8),                    # SetMapMode anisotropic
        record(0x020B, 0, 0),                 # SetWindowOrg
        record(0x020C, 48, 64),               # SetWindowExt 64 x 48
        record(0x02FA, 0, 2, 0, data=struct.pack("<I", rgb(200, 0, 0))),       # pen
        record(0x02FC, 0, data=struct.pack("<IH", rgb(0, 0, 255), 0)),         # solid brush
        record(0x02FC, 2, data=struct.pack("<IH", rgb(0, 128, 0), 3)),         # hatched brush
        record(0x02FB, data=font),            # font
        record(0x012D, 0),                    # select pen
        record(0x012D, 1),                    # select brush
        record(0x041B, 20, 30, 2, 2),         # Rectangle
        record(0x0418, 40, 60, 22, 34),       # Ellipse
        record(0x012D, 2),
        record(0x061C, 6, 6, 46, 30, 24, 4),  # RoundRect
        record(0x0324, 4, 40, 2, 62, 10, 56, 20, 44, 18),  # Polygon
        record(0x0325, 3, 2, 46, 20, 30, 38, 46),          # Polyline
        record(0x0538, 2, 3, 3, 4, 4, 10, 4, 7, 9, 50, 30, 60, 30, 55, 40),  # PolyPolygon
        record(0x0214, 1, 1),                 # MoveTo
        record(0x0213, 47, 63),               # LineTo
        record(0x0817, 0, 32, 24, 64, 40, 60, 8, 36),  # Arc
        record(0x081A, 47, 40, 30, 63, 47, 63, 28, 40),  # Pie
        record(0x0102, 1),                    # SetBkMode transparent
        record(0x0209, data=struct.pack("<I", rgb(0, 0, 0))),  # SetTextColor
        record(0x012D, 3),                    # select font
        record(0x0521, 2, data=b"Hi" + struct.pack("<hh", 30, 4)),  # TextOut
        record(0x01F0, 2),                    # DeleteObject
    ])


def bitmap_wmf():
    """An 8-bit palette bitmap stretched onto twice its size, and a pattern
    brush: the records the player resamples through gd."""
    w, h = 6, 4
    palette = b"".join(struct.pack("<4B", i * 40, 255 - i * 40, i * 20, 0) for i in range(6))
    stride = (w + 3) // 4 * 4
    pixels = b"".join(bytes((x + y) % 6 for x in range(w)) + b"\0" * (stride - w) for y in range(h))
    dib = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 0, len(pixels), 0, 0, 6, 0) + palette + pixels
    mono = struct.pack("<IiiHHIIiiII", 40, 8, 8, 1, 1, 0, 32, 0, 0, 2, 0) + \
        struct.pack("<8B", 0, 0, 0, 0, 255, 255, 255, 0) + b"\xaa\0\0\0\x55\0\0\0" * 4
    return metafile([
        record(0x020B, 0, 0),
        record(0x020C, 16, 24),
        record(0x0F43, 0x0020, 0x00CC, 0, h, w, 0, 0, 8, 12, 0, 0, data=dib),  # StretchDIB
        record(0x0142, 5, 0, data=mono),      # DIBCreatePatternBrush
        record(0x012D, 0),
        record(0x041B, 16, 24, 8, 12),        # Rectangle in the pattern
    ])


def main():
    out = sys.argv[1]
    cases = [  # name, width, height, bits, components, line end, line length
        ("seed-bw1-67x3.eps", 67, 3, 1, 1, "\n", 17),
        ("seed-gray4-45x3.eps", 45, 3, 4, 1, "\r\n", 31),
        ("seed-gray8-37x4.eps", 37, 4, 8, 1, "\r\n", 74),
        ("seed-rgb24-29x3.eps", 29, 3, 8, 3, "\n", 61),
        ("seed-cmyk32-21x3.eps", 21, 3, 8, 4, "\r\n", 64),
    ]
    for name, w, h, bits, comps, eol, line in cases:
        with open(os.path.join(out, name), "w", newline="") as f:
            f.write(image(w, h, bits, comps, eol, line))
    for name, data in (("seed-vector.wmf", vector_wmf()), ("seed-bitmap8.wmf", bitmap_wmf())):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


main()
