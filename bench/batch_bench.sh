#!/usr/bin/env bash
# Whole-process figures of many files at once: `epsf load -o` and
# `epsf save -o` over one folder on 1 thread and on N (default 8), in one
# run: wall time, the ratio and peak memory.
#
#   bench/batch_bench.sh [BIN_DIR]     (default: build/release/bin)
#   EPSF_BENCH_FILES=64 EPSF_BENCH_SIZE=1024 EPSF_BENCH_JOBS=4 bench/batch_bench.sh
#
# The folder holds EPSF_BENCH_FILES (default 48) gray images of
# EPSF_BENCH_SIZE squared pixels (default 768) of random samples, as PGM
# for save and, saved by epsf, as EPS for load. The outputs of the N-thread
# run are checked against the 1-thread run's.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$top/build/release/bin}
epsf=$bin/epsf
[ -x "$epsf" ] || { echo "batch_bench: no $epsf; build the release preset first" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "batch_bench: /usr/bin/time (Debian's time) is missing" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/epsf-batch-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
bench=batch_bench
. "$top/bench/measure.sh"

files=${EPSF_BENCH_FILES:-48} size=${EPSF_BENCH_SIZE:-768} jobs=${EPSF_BENCH_JOBS:-8}
mkdir "$work/pgm" "$work/eps"
for i in $(seq "$files"); do
  { printf 'P5\n%d %d\n255\n' "$size" "$size"; head -c $((size * size)) /dev/urandom; } >"$work/pgm/$i.pgm"
done
"$epsf" save -j "$jobs" -o "$work/eps" "$work"/pgm/*.pgm 2>/dev/null

# run OUT JOBS epsf-arguments...: one timed batch into a fresh folder OUT.
run() {
  local out=$1 j=$2; shift 2
  measure "$work/none" "$work/stdout" sh -c 'rm -rf "$1" && mkdir "$1" && shift && exec "$@"' sh \
    "$out" "$epsf" "$@" -j "$j" -o "$out"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", (b > 0 ? a / b : 0) }'; }

printf '%-6s %6s %10s %10s %9s %10s %10s\n' command files "1_thread_s" "${jobs}_threads_s" ratio peak_1 "peak_$jobs"
for command in load save; do
  if [ "$command" = load ]; then inputs=("$work"/eps/*.eps) extra=(--format pgm); else inputs=("$work"/pgm/*.pgm) extra=(); fi
  read -r t1 m1 < <(run "$work/one" 1 "$command" "${extra[@]}" "${inputs[@]}")
  read -r tn mn < <(run "$work/many" "$jobs" "$command" "${extra[@]}" "${inputs[@]}")
  diff -r "$work/one" "$work/many" >/dev/null ||
    { echo "batch_bench: $command -j $jobs wrote other files than -j 1" >&2; exit 1; }
  printf '%-6s %6s %10s %10s %9s %6s KiB %6s KiB\n' "$command" "$files" "$t1" "$tn" "$(ratio "$t1" "$tn")" "$m1" "$mn"
done
echo "best of $runs runs; ratio = 1-thread time / $jobs-thread time (higher: more gained);"
echo "$(nproc) processors; peak = maximum resident set size of the process"
