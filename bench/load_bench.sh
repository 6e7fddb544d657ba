#!/usr/bin/env bash
# Whole-process comparison of `epsf load` (to PGM) with Ghostscript rendering
# the same EPS file at one device pixel per sample, and with `cat` of the
# file, in one run: wall time, ratios and peak memory.
#
#   bench/load_bench.sh [BIN_DIR]     (default: build/release/bin)
#
# The files are written by `epsf save` from random gray PGM images, so the
# page is 1.25 points per pixel: Ghostscript runs with -dEPSCrop -r57.6
# (57.6 dpi = 72 / 1.25) and its pnmraw device, which reproduces every sample.
#
# Besides the table it writes build/bench/load.dat (EPSF_BENCH_OUT names
# another folder) and draws it with gnuplot as build/bench/load.svg: time
# against image size for epsf, Ghostscript and cat.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$top/build/release/bin}
epsf=$bin/epsf
[ -x "$epsf" ] || { echo "load_bench: no $epsf; build the release preset first" >&2; exit 2; }
command -v gs >/dev/null || { echo "load_bench: gs (Ghostscript) is missing" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "load_bench: /usr/bin/time (Debian's time) is missing" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/epsf-load-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
bench=load_bench
. "$top/bench/measure.sh"
. "$top/bench/plot.sh"
out=${EPSF_BENCH_OUT:-$top/build/bench}
mkdir -p "$out"
echo "# side epsf_s gs_s cat_s (best of $runs runs; - where gs did not run)" >"$out/load.dat"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1fx", (b > 0 ? a / b : 0) }'; }

sizes=${EPSF_BENCH_SIZES:-1024 2048 4096 8192}
gs_sizes=${EPSF_BENCH_GS_SIZES:-$sizes}
printf '%-10s %9s %9s %9s %10s %10s %11s %11s\n' size epsf_s cat_s gs_s epsf/cat gs/epsf epsf_peak gs_peak
for n in $sizes; do
  img=$work/gray$n.pgm eps=$work/gray$n.eps
  { printf 'P5\n%d %d\n255\n' "$n" "$n"; head -c $((n * n)) /dev/urandom; } >"$img"
  "$epsf" save "$img" "$eps"
  read -r et em < <(measure "$work/out.pgm" "$work/stdout" "$epsf" load "$eps" "$work/out.pgm")
  cmp -s <(tail -c $((n * n)) "$img") <(tail -c $((n * n)) "$work/out.pgm") ||
    { echo "load_bench: epsf load did not give back the image" >&2; exit 1; }
  read -r ct _ < <(measure "$work/cat.out" "$work/stdout" sh -c "cat '$eps' > '$work/cat.out'")
  gt=- gm=- gr=-
  if [[ " $gs_sizes " == *" $n "* ]]; then
    read -r gt gm < <(measure "$work/gs.pnm" "$work/stdout" gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pnmraw \
      -dEPSCrop -r57.6 -sOutputFile="$work/gs.pnm" "$eps")
    gr=$(ratio "$gt" "$et"); gm="$gm KiB"
  fi
  printf '%-10s %9s %9s %9s %10s %10s %7s KiB %11s\n' "${n}x$n" "$et" "$ct" "$gt" \
    "$(ratio "$et" "$ct")" "$gr" "$em" "$gm"
  echo "$n $et $gt $ct" >>"$out/load.dat"
  rm -f "$img" "$eps" "$work/out.pgm" "$work/gs.pnm" "$work/cat.out"
done
echo "best of $runs runs; gs/epsf = Ghostscript time / epsf time (higher: epsf faster);"
echo "Ghostscript runs at ${gs_sizes// /, } (EPSF_BENCH_GS_SIZES); peak = maximum resident set size"
plot_svg "$out/load.dat" "$out/load.svg" "Loading an EPS image" "epsf load" "Ghostscript" "cat"
