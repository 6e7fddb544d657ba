#!/usr/bin/env bash
# Whole-process comparison of `epsf save` with netpbm's pnmtops on the same
# gray PGM images, in one run: wall time, their ratio, and peak memory.
#
#   bench/save_bench.sh [BIN_DIR]     (default: build/release/bin)
#
# Besides the table it writes build/bench/save.dat (EPSF_BENCH_OUT names
# another folder) and draws it with gnuplot as build/bench/save.svg: time
# against image size for both programs.
#
# pnmtops runs as `pnmtops -nocenter -noturn -dpi 72`: no centring on the
# page, no turning of wide images, one sample per point. It writes the
# samples as hexadecimal text much as epsf does (pnmtops takes no -rle or
# -flate here), so both produce text of about twice the image's size.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$top/build/release/bin}
epsf=$bin/epsf
[ -x "$epsf" ] || { echo "save_bench: no $epsf; build the release preset first" >&2; exit 2; }
command -v pnmtops >/dev/null || { echo "save_bench: pnmtops (netpbm) is missing" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "save_bench: /usr/bin/time (Debian's time) is missing" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/epsf-save-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

bench=save_bench
. "$top/bench/measure.sh"
. "$top/bench/plot.sh"
out=${EPSF_BENCH_OUT:-$top/build/bench}
mkdir -p "$out"
echo "# side epsf_s pnmtops_s (best of $runs runs)" >"$out/save.dat"

printf '%-11s %10s %10s %8s %12s %14s %12s\n' size epsf_s pnmtops_s ratio epsf_peak pnmtops_peak eps_bytes
for n in ${EPSF_BENCH_SIZES:-1024 2048 4096 8192}; do
  img=$work/gray$n.pgm
  { printf 'P5\n%d %d\n255\n' "$n" "$n"; head -c $((n * n)) /dev/urandom; } >"$img"
  # epsf writes OUT itself; its standard output goes to a scratch file.
  read -r et em < <(measure "$work/out.eps" "$work/stdout" "$epsf" save "$img" "$work/out.eps")
  size=$(stat -c %s "$work/out.eps")
  rm -f "$work/out.eps"
  read -r pt pm < <(measure "$work/pnmtops.ps" "$work/pnmtops.ps" pnmtops -nocenter -noturn -dpi 72 "$img")
  rm -f "$work/pnmtops.ps" "$img"
  ratio=$(awk -v a="$pt" -v b="$et" 'BEGIN { printf "%.1fx", (b > 0 ? a / b : 0) }')
  printf '%-11s %10s %10s %8s %9s KiB %11s KiB %12s\n' "${n}x$n" "$et" "$pt" "$ratio" "$em" "$pm" "$size"
  echo "$n $et $pt" >>"$out/save.dat"
done
echo "best of $runs runs; ratio = pnmtops time / epsf time (higher: epsf faster); peak = maximum resident set size"
plot_svg "$out/save.dat" "$out/save.svg" "Saving a PGM image as EPS" "epsf save" "pnmtops"
