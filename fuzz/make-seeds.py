#!/usr/bin/env python3
"""Writes the PostScript raster seeds of fuzz/corpus (seed-*.eps; not
seed-written-gray8-50x4.eps, which is `epsf save` of `pgmramp -lr 50 4`): images
wider than the test fixtures at every depth the loader reads, so that the
fuzzers start from rows long enough to reach the row buffer's end. The
samples are a fixed pattern; lines are broken at odd places and end in
CR LF or LF.  Run: fuzz/make-seeds.py fuzz/corpus"""
import os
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


main()
