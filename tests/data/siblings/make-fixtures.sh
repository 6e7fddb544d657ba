#!/usr/bin/env bash
# Remakes the sibling filter fixtures in this folder from art.eps with
# independent tools only: Ghostscript, epstool, netpbm and libtiff's tools.
# The expected pixels (*.pnm) come from netpbm's tifftopnm.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

# DOS EPS files with previews (40x30 at epstool's default 72 dpi).
epstool --quiet --add-tiff4-preview art.eps preview-tiff4.eps
epstool --quiet --add-tiff6u-preview art.eps preview-tiff6u.eps
epstool --quiet --add-tiff6p-preview art.eps preview-tiff6p.eps
epstool --quiet --add-metafile-preview art.eps preview-wmf.eps
for k in tiff4 tiff6u tiff6p; do epstool --quiet --extract-preview preview-$k.eps preview-$k.tif; done
# The WMF section exactly as it stands in the DOS EPS file (not placeable),
# cut out by the header's offset (bytes 12-15) and length (bytes 16-19).
off=$(od -An -tu4 -j12 -N4 preview-wmf.eps | tr -d ' ')
len=$(od -An -tu4 -j16 -N4 preview-wmf.eps | tr -d ' ')
dd if=preview-wmf.eps of=preview-wmf.wmf bs=1 skip="$off" count="$len" status=none
# epstool's extraction adds a placeable header in front of the same records.
epstool --quiet --extract-preview preview-wmf.eps preview-wmf-placeable.wmf

# Ordinary TIFFs from the same picture rendered by Ghostscript.
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -g40x30 -sOutputFile="$tmp/art.ppm" art.eps
ppmtopgm "$tmp/art.ppm" > "$tmp/gray.pgm"
pnmtotiff -truecolor -none -rowsperstrip 7 "$tmp/art.ppm" > rgb-strips.tif
pnmtotiff -truecolor -packbits -rowsperstrip 4 "$tmp/art.ppm" > rgb-packbits.tif
pnmtotiff -truecolor -lzw -predictor 2 "$tmp/art.ppm" > rgb-lzw.tif
tiffcp -c zip rgb-strips.tif deflate.tif
tiffcp -t -w 16 -l 16 -c lzw rgb-strips.tif rgb-tiles.tif
pnmtotiff -lzw "$tmp/art.ppm" > palette.tif
tiffcp -t -w 16 -l 16 palette.tif palette-tiles.tif
pnmtotiff -none "$tmp/gray.pgm" > gray8.tif
pamdepth 15 "$tmp/gray.pgm" | pnmtotiff -none > gray4.tif
pamdepth 65535 "$tmp/gray.pgm" | pnmtotiff -none > gray16.tif
pamditherbw -threshold "$tmp/gray.pgm" | pamtopnm > "$tmp/bw.pbm"
pnmtotiff -none -miniswhite "$tmp/bw.pbm" > bw-miniswhite.tif
pnmtotiff -g4 -minisblack "$tmp/bw.pbm" > bw-g4.tif
pnmtotiffcmyk -none "$tmp/art.ppm" > cmyk.tif

for f in *.tif; do tifftopnm "$f" > "${f%.tif}.pnm" 2>/dev/null; done
