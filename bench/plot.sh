# Sourced by the whole-process benchmarks after measure.sh; needs $bench and
# $runs. Installs gnuplot (scripts/install-deps with EPSF_WITH_BENCH=1) and
# draws a data file as an SVG of wall time against image size, both axes
# logarithmic.
#
# plot_svg DATA SVG TITLE NAME...: DATA holds one line per size, the image's
# side in pixels, then one time per program in the order of the NAMEs; "-"
# where a program did not run at that size.
EPSF_WITH_BENCH=1 "$top/scripts/install-deps" ||
  echo "$bench: gnuplot could not be installed; no picture" >&2
plot_svg() {
  local data=$1 svg=$2 title=$3 col=2 name plots=''
  shift 3
  command -v gnuplot >/dev/null || return 0
  for name in "$@"; do
    plots+="${plots:+, }'$data' using (\$1*\$1/1e6):$col with linespoints pointtype 7 title '$name'"
    col=$((col + 1))
  done
  gnuplot <<EOF
set terminal svg size 640,420 noenhanced font 'sans,12' background '#ffffff'
set output '$svg'
set title '$title'
set datafile missing '-'
set logscale xy
set xlabel 'image size (megapixels, square gray 8-bit images)'
set ylabel 'wall time (s), best of $runs runs'
set key top left
set grid
plot $plots
EOF
  echo "picture: $svg (data: $data)"
}
