#!/usr/bin/env bash
# Whole-process comparison of `epsf load FILE OUT.pgm` on the rasters of
# PostScript programs (which the EPS filter leaves to the PostScript raster
# filter, VFPSR11N.DLL) with Ghostscript rendering the same files at one
# device pixel per sample, in one run: wall time, ratios and peak memory.
#
#   bench/psraster_bench.sh [BIN_DIR]     (default: build/release/bin)
#
# For each size and each kind of image (EPSF_BENCH_IMAGES, both by default):
#   noise  random samples, as the other benchmarks use; Flate stores them
#          (its blocks are copied, not decoded);
#   photo  a smooth ramp with 4 bits of noise, which compresses as a
#          photograph does (to about 85%), all of it Huffman-coded literals,
#          zlib's slowest kind of data;
# it makes a gray image and two files of it:
#   hex  pnmtops -noturn: hexadecimal samples read by readhexstring in the
#        image's data procedure;
#   zip  ImageMagick's eps3 with -compress Zip: one binary Flate stream read
#        through `currentfile /FlateDecode filter`, where zlib's inflate is
#        most of the work. Its floor is zlib alone inflating the same stream
#        (inflate_floor) plus `cat` of what it wrote.
# Ghostscript renders each with -dEPSCrop -sDEVICE=pgmraw at the resolution
# that gives one device pixel per sample, read from the file's own scale.
#
# Then the CCITT Group 4, LZW and DCT decoders against their floors (see
# codec_row below).
#
# Besides the table it writes build/bench/psraster-IMAGE.dat for each kind of
# image (EPSF_BENCH_OUT names another folder) and draws it with gnuplot as
# build/bench/psraster-IMAGE.svg.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$top/build/release/bin}
epsf=$bin/epsf
for tool in "$epsf" "$bin/inflate_floor"; do
  [ -x "$tool" ] || { echo "psraster_bench: no $tool; build the release preset first" >&2; exit 2; }
done
for tool in gs pnmtops pgmramp pgmnoise pamfunc pamarith python3; do
  command -v "$tool" >/dev/null || { echo "psraster_bench: $tool is missing (scripts/install-deps)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "psraster_bench: /usr/bin/time (Debian's time) is missing" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/epsf-psraster-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
bench=psraster_bench
. "$top/bench/measure.sh"
. "$top/bench/plot.sh"
# ImageMagick's convert, with the real one preferred, and a policy of our own
# that lets it write EPS (Debian's refuses PS and EPS).
convert=/usr/bin/convert
[ -x "$convert" ] || convert=$(command -v convert || true)
[ -n "$convert" ] || { echo "psraster_bench: ImageMagick's convert is missing" >&2; exit 2; }
mkdir -p "$work/magick"
cat >"$work/magick/policy.xml" <<'EOF'
<policymap>
  <policy domain="coder" rights="read|write" pattern="{PS,PS2,PS3,EPS,EPS2,EPS3,EPI,EPSF,EPSI}" />
  <policy domain="resource" name="memory" value="2GiB"/>
  <policy domain="resource" name="map" value="4GiB"/>
  <policy domain="resource" name="area" value="1GP"/>
  <policy domain="resource" name="disk" value="16GiB"/>
  <policy domain="resource" name="width" value="64KP"/>
  <policy domain="resource" name="height" value="64KP"/>
</policymap>
EOF
out=${EPSF_BENCH_OUT:-$top/build/bench}
mkdir -p "$out"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1fx", (b > 0 ? a / b : 0) }'; }
sum() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a + b }'; }

# gs at one device pixel per sample: 72 * samples / points across.
dpi() { awk -v n="$1" -v pt="$2" 'BEGIN { printf "%.6f", 72 * n / pt }'; }

# The zlib stream of an ImageMagick eps3 Zip file: the first line behind
# %%BeginData that opens a zlib stream inflating to the whole image.
zstream() {
  python3 - "$1" "$2" "$3" <<'EOF'
import sys, zlib
data, want = open(sys.argv[1], "rb").read(), int(sys.argv[3])
at = data.index(b"%%BeginData")
while True:
    at = data.index(b"\n", at) + 1
    if data[at] == 0x78 and (data[at] << 8 | data[at + 1]) % 31 == 0:
        d = zlib.decompressobj()
        try:
            if len(d.decompress(data[at:])) == want and d.eof:
                open(sys.argv[2], "wb").write(data[at:len(data) - len(d.unused_data)])
                break
        except zlib.error:
            pass
EOF
}

# A gray image of n x n samples of a kind into $img.
make_image() {
  case $1 in
  noise) { printf 'P5\n%d %d\n255\n' "$2" "$2"; head -c $(($2 * $2)) /dev/urandom; } >"$img" ;;
  photo)
    pgmramp -ellipse "$2" "$2" >"$work/ramp.pgm"
    pgmnoise -randomseed=1 "$2" "$2" | pamfunc -multiplier=0.0625 >"$work/noise.pgm"
    pamarith -add "$work/ramp.pgm" "$work/noise.pgm" | pamtopnm >"$img"
    rm -f "$work/ramp.pgm" "$work/noise.pgm"
    ;;
  *) echo "psraster_bench: no image kind $1 (noise, photo)" >&2; exit 2 ;;
  esac
}

sizes=${EPSF_BENCH_SIZES:-1024 2048 4096 8192}
images=${EPSF_BENCH_IMAGES:-noise photo}
printf '%-6s %-10s %-4s %9s %9s %9s %9s %10s %11s %11s\n' image size file load_s gs_s floor_s gs/load \
  load/floor load_peak gs_peak
# One size of one kind of image: the table's two lines and a line of $dat.
bench_size() {
  local image=$1 n=$2 dat=$3 img hex zip kind file line et em gt gm ft fr it ct r hexScale zipWidth
  img=$work/gray$n.pgm hex=$work/hex$n.ps zip=$work/zip$n.eps
  make_image "$image" "$n"
  pnmtops -noturn "$img" >"$hex" 2>/dev/null
  MAGICK_CONFIGURE_PATH=$work/magick "$convert" "$img" -compress Zip "eps3:$zip"
  zstream "$zip" "$work/z.bin" $((n * n))
  hexScale=$(awk '$3 == "scale" { print $1; exit }' "$hex")
  zipWidth=$(awk '$1 == "%%HiResBoundingBox:" { print $4 - $2; exit }' "$zip")
  line=$n
  for kind in hex zip; do
    [ "$kind" = hex ] && file=$hex || file=$zip
    read -r et em < <(measure "$work/out.pgm" "$work/stdout" "$epsf" load "$file" "$work/out.pgm")
    cmp -s "$img" "$work/out.pgm" || { echo "psraster_bench: $kind: the load did not give back the image" >&2; exit 1; }
    [ "$kind" = hex ] && r=$(dpi "$n" "$hexScale") || r=$(dpi "$n" "$zipWidth")
    read -r gt gm < <(measure "$work/gs.pgm" "$work/stdout" gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop "-r$r" \
      -sDEVICE=pgmraw -sOutputFile="$work/gs.pgm" "$file")
    ft=- fr=-
    if [ "$kind" = zip ]; then
      read -r it _ < <(measure "$work/z.out" "$work/stdout" "$bin/inflate_floor" "$work/z.bin" "$work/z.out")
      cmp -s <(tail -c $((n * n)) "$img") "$work/z.out" || { echo "psraster_bench: inflate_floor gave another image" >&2; exit 1; }
      read -r ct _ < <(measure "$work/cat.out" "$work/stdout" sh -c "cat '$work/z.out' > '$work/cat.out'")
      ft=$(sum "$it" "$ct") fr=$(ratio "$et" "$ft")
    fi
    printf '%-6s %-10s %-4s %9s %9s %9s %9s %10s %7s KiB %7s KiB\n' "$image" "${n}x$n" "$kind" "$et" "$gt" "$ft" \
      "$(ratio "$gt" "$et")" "$fr" "$em" "$gm"
    line+=" $et $gt"
    [ "$kind" = zip ] && line+=" $ft"
  done
  echo "$line" >>"$dat"
  rm -f "$img" "$hex" "$zip" "$work"/*.pgm "$work"/z.* "$work/cat.out"
}

for image in $images; do
  dat=$out/psraster-$image.dat
  echo "# side load_hex_s gs_hex_s load_zip_s gs_zip_s floor_zip_s (best of $runs runs)" >"$dat"
  for n in $sizes; do bench_size "$image" "$n" "$dat"; done
done
# The decoders against their floors, side by side (EPSF_BENCH_CODECS=0 skips
# them): each stream in a TIFF or JPEG file and in a PostScript file that
# carries it as it stands, loaded by epsf, rendered by Ghostscript at one
# device pixel per sample, and decoded by its library alone writing the same
# PNM (the floor: tiff_floor for libtiff's Group 4 and LZW, djpeg for
# libjpeg's DCT):
#   g4   1-bit, a thresholded photo, CCITT Group 4 (pnmtotiff -g4, tiff2ps -3)
#   lzw  8-bit gray photo, LZW (pamtotiff -lzw, tiff2ps -3: ASCII85 over LZW)
#   dct  RGB photo, cjpeg -quality 90 behind /DCTDecode filter, binary
codec_row() {
  local kind=$1 n=$2 ps=$3 floorOut=$4 ext=$5 et em gt gm ft fm
  shift 5
  read -r ft fm < <(measure "$floorOut" "$work/stdout" "$@")
  read -r et em < <(measure "$work/out.$ext" "$work/stdout" "$epsf" load "$ps" "$work/out.$ext")
  cmp -s "$floorOut" "$work/out.$ext" || { echo "psraster_bench: $kind: the load and the floor differ" >&2; exit 1; }
  read -r gt gm < <(measure "$work/gs.out" "$work/stdout" gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -r72 \
    -sDEVICE="${ext}raw" -sOutputFile="$work/gs.out" "$ps")
  printf '%-6s %-10s %9s %9s %9s %9s %10s %7s KiB %7s KiB\n' "$kind" "${n}x$n" "$et" "$gt" "$ft" \
    "$(ratio "$gt" "$et")" "$(ratio "$et" "$ft")" "$em" "$gm"
}
if [ "${EPSF_BENCH_CODECS:-1}" != 0 ]; then
  [ -x "$bin/tiff_floor" ] || { echo "psraster_bench: no $bin/tiff_floor (needs libtiff)" >&2; exit 2; }
  for tool in tiff2ps pnmtotiff pamtotiff cjpeg djpeg pamthreshold pgmtoppm; do
    command -v "$tool" >/dev/null || { echo "psraster_bench: $tool is missing (scripts/install-deps)" >&2; exit 2; }
  done
  printf '\n%-6s %-10s %9s %9s %9s %9s %10s %11s %11s\n' codec size load_s gs_s floor_s gs/load load/floor \
    load_peak gs_peak
  for n in ${EPSF_BENCH_CODEC_SIZES:-4096 8192}; do
    img=$work/photo.pgm
    make_image photo "$n"
    pamthreshold -simple -threshold=0.5 "$img" 2>/dev/null | pamtopnm >"$work/bw.pbm"
    pnmtotiff -g4 "$work/bw.pbm" >"$work/g4.tif" 2>/dev/null
    tiff2ps -3 "$work/g4.tif" >"$work/g4.ps"
    codec_row g4 "$n" "$work/g4.ps" "$work/floor.pbm" pbm "$bin/tiff_floor" "$work/g4.tif" "$work/floor.pbm"
    pamtotiff -lzw "$img" >"$work/lzw.tif" 2>/dev/null
    tiff2ps -3 "$work/lzw.tif" >"$work/lzw.ps"
    codec_row lzw "$n" "$work/lzw.ps" "$work/floor.pgm" pgm "$bin/tiff_floor" "$work/lzw.tif" "$work/floor.pgm"
    pgmtoppm red-yellow "$img" >"$work/rgb.ppm"
    cjpeg -quality 90 "$work/rgb.ppm" >"$work/rgb.jpg"
    python3 - "$work/rgb.jpg" "$work/dct.ps" "$n" <<'EOF'
import sys
jpeg, n = open(sys.argv[1], "rb").read(), int(sys.argv[3])
head = ("%%!PS-Adobe-3.0 EPSF-3.0\n%%%%BoundingBox: 0 0 %d %d\n%d %d scale /DeviceRGB setcolorspace\n"
        "<< /ImageType 1 /Width %d /Height %d /BitsPerComponent 8 /Decode [0 1 0 1 0 1] "
        "/ImageMatrix [%d 0 0 -%d 0 %d] /DataSource currentfile /DCTDecode filter >> image\n"
        % (n, n, n, n, n, n, n, n, n))
open(sys.argv[2], "wb").write(head.encode() + jpeg + b"\nshowpage\n")
EOF
    codec_row dct "$n" "$work/dct.ps" "$work/floor.ppm" ppm djpeg -outfile "$work/floor.ppm" "$work/rgb.jpg"
    rm -f "$work"/*.tif "$work"/*.ps "$work"/*.pgm "$work"/*.pbm "$work"/*.ppm "$work"/*.jpg "$work/gs.out" \
      "$work"/out.*
  done
fi
echo "best of $runs runs; gs/load = Ghostscript time / load time (higher: the load is faster);"
echo "load/floor = load time / (inflate_floor + cat of its output; for a codec, its library alone writing the"
echo "same PNM); peak = maximum resident set size"
for image in $images; do
  plot_svg "$out/psraster-$image.dat" "$out/psraster-$image.svg" "The raster of a PostScript program ($image image)" \
    "load, pnmtops hex" "Ghostscript, pnmtops hex" "load, eps3 Zip" "Ghostscript, eps3 Zip" \
    "zlib inflate + cat (floor)"
done
