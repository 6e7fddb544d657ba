#!/usr/bin/env bash
# No program or module of the build tree looks for libraries where it is run:
#  - every run path entry of every ELF file in bin/ and bin/test/ is
#    $ORIGIN-based or absolute, never empty (the current folder) or relative;
#  - a libseccomp.so.2 whose constructor leaves a marker, planted in the
#    folder where epsf runs on a DOS EPS file with a WMF preview (whose
#    player links libseccomp), is never loaded.
#
#   search_paths_test.sh BUILD_DIR CC EXAMPLES_DIR
set -euo pipefail
build=$1 cc=$2 examples=$3
tmp=$(mktemp -d "${TMPDIR:-/tmp}/epsf-search-paths-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "search paths test: $*" >&2; exit 1; }

checked=0 bad=
for f in "$build"/bin/* "$build"/bin/test/*; do
  [ -f "$f" ] && [ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] || continue
  checked=$((checked + 1))
  paths=$(readelf -d "$f" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
  [ -n "$paths" ] || continue
  IFS=: read -r -a entries <<<"$paths:"
  # The read drops one trailing empty field: the ':' added above.
  for e in "${entries[@]}"; do
    case $e in
      '$ORIGIN' | '$ORIGIN/'* | /*) ;;
      *) bad+="  ${f#"$build"/}: '$paths'"$'\n'; break ;;
    esac
  done
done
[ "$checked" -ge 5 ] || fail "found only $checked ELF files under $build/bin"
[ -z "$bad" ] || fail "run paths with an empty or relative entry:"$'\n'"$bad"

player=$build/bin/vxwmfplay
if [ ! -x "$player" ]; then
  echo "search paths test: no WMF player in this build; run paths checked in $checked files"
  exit 0
fi
# The library the player links, with a stub of each function it takes from
# it, so that the loader would run the constructor if it loaded it.
{
  echo '#include <stdio.h>'
  echo "__attribute__((constructor)) static void planted(void) { FILE *f = fopen(\"$tmp/marker\", \"w\"); if (f) fclose(f); }"
  nm -D --undefined-only "$player" | awk '$2 ~ /^seccomp_/ { sub(/@.*/, "", $2); print "long " $2 "(void) { return 0; }" }'
} >"$tmp/planted.c"
mkdir "$tmp/work"
"$cc" -shared -fPIC -o "$tmp/work/libseccomp.so.2" "$tmp/planted.c"
cp "$examples/dos-wmf.eps" "$tmp/work/"
status=0
(cd "$tmp/work" && "$build/bin/epsf" info dos-wmf.eps && "$build/bin/epsf" load dos-wmf.eps out.ppm) \
  >"$tmp/log" 2>&1 || status=$?
[ ! -e "$tmp/marker" ] || fail "a libseccomp.so.2 in the current folder was loaded: its constructor ran"
[ "$status" -eq 0 ] || { cat "$tmp/log" >&2; fail "epsf info and load of dos-wmf.eps failed"; }
echo "search paths test: run paths checked in $checked files; a library planted in the current folder was not loaded"
