#!/usr/bin/env bash
# The bash and zsh completions of epsf, run against the built epsf: each
# case is the words of a command line (the last one being completed) and
# the words the completion must offer among its answers, or "-" for none;
# then the options of each command as its manual, each completion, its
# parser and the host's sources have them, which must agree. zsh's
# completion runs with stand-ins for compadd and _files that print what
# they are given. Usage: completion_test.sh SOURCE_DIR EPSF
set -euo pipefail
src=$(cd "$1" && pwd) epsf=$2
[[ $epsf == /* ]] || epsf=$PWD/$epsf
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
mkdir "$t/pictures" && : >"$t/photo.png"
cd "$t"
failed=0

# What a shell's completion offers for the words after epsf on a command
# line (the last one being completed), one a line: complete SHELL WORD...
complete() {
  local shell=$1
  shift
  local line=("$@")
  if [ "$shell" = bash ]; then
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _epsf; printf "%s\n" "${COMPREPLY[@]}"' \
      - "$src/host/completion/epsf.bash" "$epsf" "${line[@]}"
  else
    zsh -fc '
      compadd() { while (( $# )) && [[ $1 != -- ]]; do shift; done; shift; print -rl -- "$@"; }
      _files() { if [[ $1 == -/ ]]; then print -rl -- *(/); else print -rl -- *; fi; }
      source "$1" >/dev/null; shift
      words=("$@"); CURRENT=$#; PREFIX=${words[-1]}
      _epsf | while read -r w; do [[ $w == $PREFIX* ]] && print -r -- $w; done; :' \
      - "$src/host/completion/_epsf" "$epsf" "${line[@]}"
  fi
}
shells=(bash)
if command -v zsh >/dev/null; then shells+=(zsh); else echo "completion_test: zsh is not installed; only bash was checked"; fi

# words (| separated), what must be offered (space separated), what must not
cases=(
  "|info load save help --help --version|"
  "he|help|info"
  "help |info load save all|"
  "info --j|--json|--module"
  "load --|--type --module --format --spool-limit --png-level --help|--json"
  "load --png-level |-|"
  "load --type |png pgm pam tif tiff|eps"
  "load -o pictures --format |png ppm|"
  "load --module |eps psraster any|"
  "save --type |eps|png"
  "save --format |eps|"
  "load -o |pictures|photo.png"
  "load pho|photo.png|"
  "load -j |-|"
  "load -|--quiet -q --all --image --preview -o -j|--json"
  "list --|--json --spool-limit|--module --type"
  "info --module |any eps psraster|"
  "save --compress |none rle flate dct|eps"
  "save --level |1 2 3|"
)

check() { # check SHELL CASE OFFERED...
  local shell=$1 words=${2%%|*} rest=${2#*|}
  local want=${rest%%|*} unwanted=${rest#*|} got=" ${*:3} " w
  for w in $want; do
    if [ "$w" = - ]; then [ "$got" = "  " ] || { echo "$shell '$words': offered$got, wanted nothing"; failed=1; }
    elif [[ $got != *" $w "* ]]; then echo "$shell '$words': offered$got, not $w"; failed=1; fi
  done
  for w in $unwanted; do
    [[ $got != *" $w "* ]] || { echo "$shell '$words': offered $w"; failed=1; }
  done
}

for shell in "${shells[@]}"; do
  for c in "${cases[@]}"; do
    words=${c%%|*}
    read -ra line <<<"$words"
    [[ $words == *" " || -z $words ]] && line+=("")
    check "$shell" "$c" $(complete "$shell" "${line[@]}")
  done
done

# The options cannot drift apart. For each command of the synopsis: the
# options its manual part (epsf COMMAND --help) gives terms for are exactly
# those each completion offers, each is one the command takes, and every
# option its synopsis lines name has a term. Together the commands' terms
# are the options that the host's sources declare.
sorted() { tr ' ' '\n' | sed '/^$/d' | LC_ALL=C sort -u | tr '\n' ' '; }
# (help takes a command, not options)
commands=$("$epsf" --help | LC_ALL=C sed -n 's/^  epsf \([a-z][a-z]*\) .*/\1/p' | grep -vx help | LC_ALL=C sort -u)
documented=
for command in $commands; do
  terms=$("$epsf" "$command" --help | awk '/^-/ { n = split($0, t, ", "); for (i = 1; i <= n; ++i) print t[i] }' |
    cut -d' ' -f1 | sorted)
  [ -n "$terms" ] || { echo "epsf $command --help has no option terms"; failed=1; }
  documented+=" $terms"
  for shell in "${shells[@]}"; do
    offered=$(complete "$shell" "$command" - | { grep -vx -- --help || :; } | sorted)
    [ "$offered" = "$terms" ] || { echo "$shell completes epsf $command with: $offered; its manual: $terms"; failed=1; }
  done
  for option in $terms; do
    if "$epsf" "$command" "$option" 2>&1 </dev/null | grep -q "unknown option"; then
      echo "epsf $command --help has a term for $option, which epsf $command does not take"
      failed=1
    fi
  done
  named=$("$epsf" --help | grep "^  epsf $command " | { grep -o -- '[[ ]-[-a-z]*' || :; } | tr -d '[ ' | sorted)
  for option in $named; do
    [[ " $terms " == *" $option "* ]] || { echo "epsf $command's synopsis names $option, its manual part no term"; failed=1; }
  done
done
documented=$(sorted <<<"$documented")
declared=$(cat "$src"/host/*.cpp | tr -d '\n' | grep -o '\(Flag\|Value\)( *"-[^"]*"' | sed 's/.*"\(.*\)"/\1/' | sorted)
[ "$declared" = "$documented" ] || {
  echo "the options the host declares: $declared; the manual's terms: $documented"
  failed=1
}

[ "$failed" = 0 ] && echo "completion_test: passed"
exit "$failed"
