#!/usr/bin/env bash
# Installs the build tree into a temporary prefix (never into the system),
# then, with the installed files only:
#  - builds the small host (host.c) with `pkg-config --cflags --libs vxfilter`
#    and with find_package(VXFilter), and runs both on a fixture;
#  - runs the installed epsf, which finds the module and its siblings in the
#    prefix's module folder, on DOS EPS files whose previews need them (and
#    the WMF filter's player, next to it), and on a file that only the
#    PostScript raster filter there reads;
#  - checks that no installed program or module keeps a run path into the
#    build tree, or one with an empty or relative entry;
#  - checks that the installed kernel and headers carry nothing of the test
#    build: no name that the test kernel's header declares (FAULTS_HEADER),
#    no kernel export that the installed vxkernel.h does not declare, and no
#    test-only state in the installed module.
#
#   install_test.sh BUILD_DIR CMAKE GENERATOR MAKE_PROGRAM CC PKG_CONFIG DATA_DIR FAULTS_HEADER
set -euo pipefail
build=$1 cmake=$2 generator=$3 make_program=$4 cc=$5 pkg_config=$6 data=$7 faults_header=$8
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/epsf-install-test-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
fail() { echo "install test: $*" >&2; exit 1; }
run() { "$@" >"$tmp/log" 2>&1 || { cat "$tmp/log" >&2; fail "$1 failed"; }; }

unset DESTDIR
run "$cmake" --install "$build" --prefix "$prefix"

# pkg-config sees the installed file alone.
pc=$(find "$prefix" -name vxfilter.pc)
[ -n "$pc" ] || fail "no vxfilter.pc under the prefix"
export PKG_CONFIG_LIBDIR=${pc%/*}
unset PKG_CONFIG_PATH
moduledir=$("$pkg_config" --variable=moduledir vxfilter)
[ -f "$moduledir/VFEPS11N.DLL" ] || fail "pkg-config's moduledir $moduledir holds no VFEPS11N.DLL"
[ -f "$moduledir/VFPSR11N.DLL" ] || fail "pkg-config's moduledir $moduledir holds no VFPSR11N.DLL"
# shellcheck disable=SC2046 # pkg-config's output is a list of words
run "$cc" -o "$tmp/host-pc" "$here/host.c" -DVX_MODULE_DIR="\"$moduledir\"" \
  $("$pkg_config" --cflags --libs vxfilter) -ldl

run "$cmake" -S "$here/consumer" -B "$tmp/consumer" -G "$generator" \
  -DCMAKE_MAKE_PROGRAM="$make_program" -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
run "$cmake" --build "$tmp/consumer"

expect() { # expect WANTED COMMAND...: the command succeeds and prints WANTED
  local out
  out=$("${@:2}" 2>&1) || fail "$(basename "$2") ${*:3}: $out"
  [[ $out == *"$1"* ]] || fail "$(basename "$2") ${*:3}: '$out' lacks '$1'"
}
# The words of the installed vxresult.h too.
expect "format 16, 6 x 4, 8 bits per pixel (EPS file with a PostScript raster)" "$tmp/host-pc" "$data/hand_abbrev_gray_6x4.eps"
expect "format 16, 6 x 4, 8 bits per pixel (EPS file with a PostScript raster)" "$tmp/consumer/host" "$data/hand_abbrev_gray_6x4.eps"

expect "(format 16), 3 x 2" "$prefix/bin/epsf" info "$data/hand_cmyk_3x2.eps"
# The PostScript raster filter beside the EPS filter: a raster painted from a
# string operand, which the EPS filter does not resolve.
printf '%%!PS-Adobe-3.0 EPSF-3.0\n%%%%BoundingBox: 0 0 2 1\n/picture <00FF> def\n2 1 8 [2 0 0 -1 0 1] picture image\n' >"$tmp/raster.eps"
expect "(format 65), 2 x 1, 8 bits per pixel, image size 4 bytes, compression None; module psraster (VFPSR11N.DLL)" \
  "$prefix/bin/epsf" info "$tmp/raster.eps"
run "$prefix/bin/epsf" load "$tmp/raster.eps" "$tmp/raster.pgm"
[ "$(od -An -tx1 "$tmp/raster.pgm" | tr -d ' \n')" = "50350a3220310a3235350a00ff" ] || fail "epsf load of a PostScript raster program gave other bytes"
if [ -e "$build/bin/VFTIF11N.DLL" ]; then
  expect "(format 63)" "$prefix/bin/epsf" info "$data/siblings/preview-tiff4.eps"
fi
if [ -e "$build/bin/VFWMF11N.DLL" ]; then
  # The WMF filter plays every metafile in its player, which lies beside it.
  [ -x "$moduledir/vxwmfplay" ] || fail "the WMF filter's player vxwmfplay is not installed in $moduledir"
  expect "(format 64)" "$prefix/bin/epsf" info "$data/siblings/preview-wmf.eps"
  run "$prefix/bin/epsf" load "$data/siblings/preview-wmf.eps" "$tmp/wmf.ppm"
  [ "$(head -c 12 "$tmp/wmf.ppm")" = "$(printf 'P6\n40 30\n255')" ] || fail "epsf load of the WMF preview gave no 40 x 30 PPM"
fi

if [ -e "$build/share/man/man1/epsf.1" ]; then
  [ -f "$prefix/share/man/man1/epsf.1" ] || fail "the man page epsf.1 is not installed"
fi
for f in share/bash-completion/completions/epsf share/zsh/site-functions/_epsf; do
  [ -f "$prefix/$f" ] || fail "the shell completion $f is not installed"
done

for f in "$prefix"/bin/epsf "$moduledir"/*; do
  paths=$(readelf -d "$f" | grep -E 'R(UN)?PATH' || true)
  [[ $paths != *"$build"* ]] || fail "$f keeps a run path into the build tree: $paths"
  # Each entry $ORIGIN-based or absolute: an empty one is the current folder.
  entries=$(sed -n 's/.*\[\(.*\)\]$/\1/p' <<<"$paths")
  [ -z "$paths" ] || [[ :$entries: =~ ^(:(\$ORIGIN(/[^:]*)?|/[^:]*))+:$ ]] ||
    fail "$f has a run path entry that is empty or relative: $entries"
done

# The test build's names: the functions and constants the fault control's
# header declares, and the module's test-only state.
test_names=$(grep -oE 'VX_CALL kern[A-Za-z]+|KERN_FAULT_[A-Z_]+ =' "$faults_header" |
  sed -E 's/^VX_CALL //; s/ =$//' | sort -u)
[ "$(wc -l <<<"$test_names")" -ge 6 ] || fail "found no declarations in $faults_header"
kernel=$moduledir/VXKRN11n.dll
[ -f "$kernel" ] || fail "no installed kernel $kernel"
exports=$(nm -D --defined-only "$kernel" | awk '{print $NF}')
headers=$(find "$prefix/include" -name '*.h')
[ -n "$headers" ] || fail "no headers under $prefix/include"
for name in $test_names; do
  ! grep -qx "$name" <<<"$exports" || fail "the installed kernel exports $name"
  ! grep -lw "$name" $headers >"$tmp/found" || fail "installed headers declare $name: $(cat "$tmp/found")"
done
for name in $(grep -E '^kern' <<<"$exports"); do
  grep -qE "VX_CALL $name\(" "$prefix/include/vxkernel.h" || fail "the installed kernel exports $name, which vxkernel.h does not declare"
done
if nm "$moduledir/VFEPS11N.DLL" 2>/dev/null | grep -qw attachedModule; then
  fail "the installed module holds the test-only attachedModule"
fi
! grep -rlw 'attachedModule\|VX_TEST_BUILD' $headers >"$tmp/found" || fail "installed headers name the test build: $(cat "$tmp/found")"
