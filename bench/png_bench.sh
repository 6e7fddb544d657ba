#!/usr/bin/env bash
# Whole-process comparison of `epsf load IN.eps OUT.png` with Ghostscript's
# PNG devices on the same EPS files, netpbm's pnmtopng (libpng at zlib's
# level 6, adaptive filters, one thread) on the same images, and zlib alone
# deflating the raw samples on one thread (deflate_floor, levels 1 and 6), in
# one run: wall time, ratios and file sizes.
#
#   bench/png_bench.sh [BIN_DIR]     (default: build/release/bin)
#   EPSF_BENCH_SIZE=2048 EPSF_BENCH_IMAGES="photo noise" EPSF_BENCH_PNG_LEVELS="1 6" bench/png_bench.sh
#
# Images, EPSF_BENCH_SIZE (4096) pixels square, EPSF_BENCH_IMAGES (all):
#   photo  gray, a smooth ramp with 4 bits of noise, as psraster_bench.sh's:
#          PNG's filters take the ramp out, the noise is left to deflate;
#   rgb    three such channels, ramps of three directions and three noises;
#   noise  gray, random samples, which deflate stores.
# Each is written as an EPS file by `epsf save` (hexadecimal samples), which
# epsf loads to PNM (its peer: the same load without PNG) and to PNG at each
# level of EPSF_BENCH_PNG_LEVELS (1 3 6 9) on its threads, and at the default
# level on one processor (taskset), and which Ghostscript renders with
# pnggray or png16m at one device pixel per sample. Every PNG epsf writes is
# checked to decode (pngtopnm) to the image.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$top/build/release/bin}
epsf=$bin/epsf
for tool in "$epsf" "$bin/deflate_floor"; do
  [ -x "$tool" ] || { echo "png_bench: no $tool; build the release preset first" >&2; exit 2; }
done
for tool in gs pnmtopng pngtopnm pgmramp pgmnoise pamfunc pamarith pamtopnm rgb3toppm taskset; do
  command -v "$tool" >/dev/null || { echo "png_bench: $tool is missing (scripts/install-deps)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "png_bench: /usr/bin/time (Debian's time) is missing" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/epsf-png-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
bench=png_bench
. "$top/bench/measure.sh"
n=${EPSF_BENCH_SIZE:-4096}
levels=${EPSF_BENCH_PNG_LEVELS:-1 3 6 9}
# The first processor this process may run on, for the one-thread row.
one=$(awk '/^Cpus_allowed_list/ { split($2, a, /[,-]/); print a[1] }' /proc/self/status)

# photo_channel SEED RAMP OUT: a ramp with 4 bits of noise.
photo_channel() {
  pgmramp "$2" "$n" "$n" >"$work/ramp.pgm"
  pgmnoise -randomseed="$1" "$n" "$n" | pamfunc -multiplier=0.0625 >"$work/noise.pgm"
  pamarith -add "$work/ramp.pgm" "$work/noise.pgm" | pamtopnm >"$3"
}
make_image() {
  case $1 in
  photo) photo_channel 1 -ellipse "$2" ;;
  rgb)
    photo_channel 1 -ellipse "$work/r.pgm"
    photo_channel 2 -lr "$work/g.pgm"
    photo_channel 3 -tb "$work/b.pgm"
    rgb3toppm "$work/r.pgm" "$work/g.pgm" "$work/b.pgm" >"$2"
    ;;
  noise) { printf 'P5\n%d %d\n255\n' "$n" "$n"; head -c $((n * n)) /dev/urandom; } >"$2" ;;
  *) echo "png_bench: no image kind $1 (photo, rgb, noise)" >&2; exit 2 ;;
  esac
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", (b > 0 ? a / b : 0) }'; }
# same_pixels PNG PNM: the PNG decodes to the image.
same_pixels() {
  pngtopnm "$1" | cmp -s - "$2" || { echo "png_bench: $1 does not decode to $2" >&2; exit 1; }
}

echo "# $n x $n, best of $runs runs; epsf's PNG on $(nproc) processors (at most 8 threads); load average $(cut -d' ' -f1-3 /proc/loadavg)"
for kind in ${EPSF_BENCH_IMAGES:-photo rgb noise}; do
  ext=pgm device=pnggray
  [ "$kind" = rgb ] && ext=ppm device=png16m
  img=$work/$kind.$ext
  make_image "$kind" "$img"
  "$epsf" save "$img" "$work/$kind.eps"
  # One device pixel per sample: 72 * samples / points across.
  points=$(awk '/^%%BoundingBox:/ { print $4 - $2; exit }' "$work/$kind.eps")
  dpi=$(awk -v s="$n" -v p="$points" 'BEGIN { printf "%.6f", 72 * s / p }')
  labels=() times=() sizes=()
  row() { labels+=("$1") times+=("$2") sizes+=("$3"); }

  read -r t _ < <(measure "$work/out.$ext" "$work/stdout" "$epsf" load "$work/$kind.eps" "$work/out.$ext")
  cmp -s "$work/out.$ext" "$img" || { echo "png_bench: the load to .$ext is not the image" >&2; exit 1; }
  row "epsf load .$ext" "$t" "$(stat -c %s "$work/out.$ext")"
  for level in $levels; do
    read -r t _ < <(measure "$work/out.png" "$work/stdout" "$epsf" load --png-level "$level" "$work/$kind.eps" "$work/out.png")
    same_pixels "$work/out.png" "$img"
    row "epsf load .png, level $level" "$t" "$(stat -c %s "$work/out.png")"
  done
  read -r t _ < <(measure "$work/out.png" "$work/stdout" taskset -c "$one" "$epsf" load "$work/$kind.eps" "$work/out.png")
  same_pixels "$work/out.png" "$img"
  row "epsf load .png, 1 processor" "$t" "$(stat -c %s "$work/out.png")"
  read -r gs_t _ < <(measure "$work/gs.png" "$work/stdout" gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -r"$dpi" \
    -sDEVICE="$device" -o "$work/gs.png" "$work/$kind.eps")
  same_pixels "$work/gs.png" "$img"
  row "gs -sDEVICE=$device" "$gs_t" "$(stat -c %s "$work/gs.png")"
  read -r t _ < <(measure "$work/pnmtopng.png" "$work/pnmtopng.png" pnmtopng "$img")
  ref=$(stat -c %s "$work/pnmtopng.png")
  row "pnmtopng" "$t" "$ref"
  for level in 1 6; do
    read -r t _ < <(measure "$work/floor.z" "$work/stdout" "$bin/deflate_floor" "$level" "$img" "$work/floor.z")
    row "zlib floor, level $level" "$t" "$(stat -c %s "$work/floor.z")"
  done

  echo
  printf '%-7s %-30s %9s %9s %12s %10s\n' "$kind" run seconds gs/run bytes /pnmtopng
  for i in "${!labels[@]}"; do
    printf '%-7s %-30s %9s %9s %12s %10s\n' "" "${labels[$i]}" "${times[$i]}" "$(ratio "$gs_t" "${times[$i]}")" \
      "${sizes[$i]}" "$(ratio "${sizes[$i]}" "$ref")"
  done
  rm -f "$work"/*.png "$work"/out.* "$work/floor.z"
done
echo
echo "gs/run: Ghostscript's time over the run's (higher: faster than Ghostscript); /pnmtopng: the file's size over pnmtopng's"
