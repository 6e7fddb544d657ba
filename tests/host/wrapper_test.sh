#!/usr/bin/env bash
# The wrapper ./epsf in a tree of its own, where scripts/install-deps,
# scripts/build and ninja are stand-ins that record their calls: it installs
# and builds on the first run and says so, runs epsf alone once built, builds
# again when ninja has work, shows the build's log when the build fails, and
# looks the packages up again when install-deps changed.
# Usage: wrapper_test.sh SOURCE_DIR
set -euo pipefail
src=$1
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
fail() { echo "wrapper_test: $*" >&2; exit 1; }

mkdir -p "$t/tree/scripts" "$t/path"
cp "$src/epsf" "$t/tree/epsf"
cat >"$t/tree/scripts/install-deps" <<'SH'
#!/usr/bin/env bash
echo install >>"${0%/*}/../calls"
SH
cat >"$t/tree/scripts/build" <<'SH'
#!/usr/bin/env bash
top=${0%/*}/..
echo build >>"$top/calls"
if [ -f "$top/fail" ]; then echo "the compiler said no"; exit 1; fi
mkdir -p "$top/build/release/bin"
printf '#!/bin/sh\necho "epsf ran $*"\n' >"$top/build/release/bin/epsf"
chmod +x "$top/build/release/bin/epsf"
: >"$top/build/release/build.ninja"
: >"$top/uptodate"
SH
cat >"$t/path/ninja" <<SH
#!/bin/sh
if [ -f "$t/tree/uptodate" ]; then echo "ninja: no work to do."; else echo "[1/3] Building CXX object"; fi
SH
chmod +x "$t/tree/epsf" "$t/tree/scripts/install-deps" "$t/tree/scripts/build" "$t/path/ninja"

run() { # status, standard output, standard error and the calls made
  : >"$t/tree/calls"
  status=0
  (cd "$t" && PATH="$t/path:$PATH" tree/epsf "$@" >"$t/out" 2>"$t/err") || status=$?
  out=$(cat "$t/out") err=$(cat "$t/err") calls=$(tr '\n' ' ' <"$t/tree/calls")
}

run --version
[ "$status" = 0 ] && [ "$out" = "epsf ran --version" ] || fail "first run: $status, $out, $err"
[ "$calls" = "install build " ] || fail "first run called: $calls"
[[ $err == *"building, about a minute"* ]] || fail "first run said: $err"

run info x.eps
[ "$status" = 0 ] && [ "$out" = "epsf ran info x.eps" ] || fail "built: $status, $out"
[ -z "$calls" ] && [ -z "$err" ] || fail "built, it called '$calls' and said '$err'"

rm "$t/tree/uptodate"
run --version
[ "$calls" = "build " ] && [[ $err == *"building what changed"* ]] || fail "changed: '$calls', '$err'"

rm "$t/tree/uptodate"
: >"$t/tree/fail"
run --version
[ "$status" = 2 ] && [ -z "$out" ] || fail "failed build: $status, $out"
[[ $err == *"the compiler said no"* && $err == *"the build failed"* ]] || fail "failed build said: $err"
rm "$t/tree/fail"

touch -d '+1 hour' "$t/tree/scripts/install-deps"
run --version
[[ $calls == "install "* ]] || fail "install-deps changed, and it called '$calls'"

# install-deps itself, with every package missing and an apt-get that
# fails: it says how many packages it installs, and shows apt's log.
mkdir -p "$t/deps/scripts" "$t/fake"
cp "$src/scripts/install-deps" "$t/deps/scripts/"
# Stand-ins for what install-deps runs: nothing of the machine's own is
# asked or changed (dpkg answers for the Windows packages' architecture).
fake() { # fake NAME LINE...: a shell script of those lines
  { echo '#!/bin/sh'; printf '%s\n' "${@:2}"; } >"$t/fake/$1"
  chmod +x "$t/fake/$1"
}
fake dpkg-query 'echo "deinstall ok config-files"'
fake apt-get 'echo "apt-get $*"' 'echo "E: Unable to locate package"' 'exit 100'
fake sudo 'exec "$@"'
fake dpkg 'echo i386'
status=0
env -u EPSF_WITH_WINDOWS -u EPSF_WITH_BENCH PATH="$t/fake:$PATH" "$t/deps/scripts/install-deps" >"$t/out" \
  2>"$t/err" || status=$?
err=$(cat "$t/err")
[ "$status" = 1 ] || fail "install-deps with a failing apt-get: status $status"
[[ $err =~ "installing "[0-9]+" packages: cmake" ]] || fail "install-deps said: $err"
[[ $err == *"E: Unable to locate package"* && $err == *"its output is in $t/deps/build/install-deps.log"* ]] ||
  fail "install-deps showed no log: $err"
echo "wrapper_test: passed"
