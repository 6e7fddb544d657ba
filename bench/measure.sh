# Sourced by the whole-process benchmarks; needs $work (a scratch folder) and
# a name for messages in $bench.
#
# measure WRITTEN STDOUT COMMAND...: runs the command $EPSF_BENCH_RUNS times
# (default 3) under /usr/bin/time, removing the file it writes before each
# run; prints the least wall time (bash's EPOCHREALTIME, to the microsecond)
# and the largest peak resident set: "seconds peakKiB". The least time is the
# one least disturbed by other work on the machine.
runs=${EPSF_BENCH_RUNS:-3}
measure() {
  local written=$1 stdout=$2; shift 2
  local best='' peak=0 t m start end
  for _ in $(seq "$runs"); do
    rm -f "$written" "$stdout"
    start=$EPOCHREALTIME
    /usr/bin/time -f '%M' -o "$work/time" "$@" >"$stdout" 2>"$work/stderr" ||
      { echo "$bench: $* failed:" >&2; cat "$work/stderr" >&2; exit 1; }
    end=$EPOCHREALTIME
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
    read -r m <"$work/time"
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
    [ "$m" -gt "$peak" ] && peak=$m
  done
  echo "$best $peak"
}
