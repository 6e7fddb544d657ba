#!/usr/bin/env bash
# The bash and zsh completions of epsf, run against the built epsf: each
# case is the words of a command line (the last one being completed) and
# the words the completion must offer among its answers, or "-" for none.
# zsh's completion runs with stand-ins for compadd and _files that print
# what they are given. Usage: completion_test.sh SOURCE_DIR EPSF
set -euo pipefail
src=$(cd "$1" && pwd) epsf=$2
[[ $epsf == /* ]] || epsf=$PWD/$epsf
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
mkdir "$t/pictures" && : >"$t/photo.png"
cd "$t"
failed=0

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

for c in "${cases[@]}"; do
  words=${c%%|*}
  read -ra line <<<"$words"
  [[ $words == *" " || -z $words ]] && line+=("")
  offered=$(bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _epsf; printf "%s\n" "${COMPREPLY[@]}"' \
    - "$src/host/completion/epsf.bash" "$epsf" "${line[@]}")
  check bash "$c" $offered
done

if command -v zsh >/dev/null; then
  for c in "${cases[@]}"; do
    words=${c%%|*}
    read -ra line <<<"$words"
    [[ $words == *" " || -z $words ]] && line+=("")
    offered=$(zsh -fc '
      compadd() { while (( $# )) && [[ $1 != -- ]]; do shift; done; shift; print -rl -- "$@"; }
      _files() { if [[ $1 == -/ ]]; then print -rl -- *(/); else print -rl -- *; fi; }
      source "$1" >/dev/null; shift
      words=("$@"); CURRENT=$#; PREFIX=${words[-1]}
      _epsf | while read -r w; do [[ $w == $PREFIX* ]] && print -r -- $w; done; :' \
      - "$src/host/completion/_epsf" "$epsf" "${line[@]}")
    check zsh "$c" $offered
  done
else
  echo "completion_test: zsh is not installed; only bash was checked"
fi
[ "$failed" = 0 ] && echo "completion_test: passed"
exit "$failed"
