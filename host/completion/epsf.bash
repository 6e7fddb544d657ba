# bash completion for epsf: its commands, each command's options and the
# values of the options that take one (file types, folders, and the values
# that a term of the help lists, as --compress none|rle|flate|dct). The
# commands and options are read from epsf's own help (epsf --help, epsf
# COMMAND --help: every term, "--quiet, -q" as two) and the output types from
# its manual, so that they are always those of the epsf being completed.

# The epsf of the command line, with a leading ~ made the home folder.
_epsf_program() {
  local program=${COMP_WORDS[0]}
  [[ $program == "~"* ]] && program=$HOME${program#\~}
  printf '%s\n' "$program"
}

# The commands: the synopsis lines "  epsf NAME ..." of epsf --help.
_epsf_commands() {
  "$1" --help 2>/dev/null | LC_ALL=C sed -n 's/^  epsf \([a-z][a-z]*\)\( .*\)\{0,1\}$/\1/p' | sort -u
}

# A command's options, one "OPTION [VALUE]" a line: the terms of its help.
_epsf_options() {
  "$1" "$2" --help 2>/dev/null | LC_ALL=C awk '/^-/ { n = split($0, t, ", "); for (i = 1; i <= n; ++i) print t[i] }'
}

# The output types, from the FORMATS section's terms ".png", ".tif, .tiff".
_epsf_types() {
  "$1" help all 2>/dev/null | LC_ALL=C awk '
    /^[A-Z]/ { formats = $0 == "FORMATS" }
    formats && /^  \./ { for (i = 1; i <= NF; ++i) { t = $i; sub(/^\./, "", t); sub(/,$/, "", t); print t } }'
}

_epsf() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local program IFS=$'\n'
  program=$(_epsf_program)
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    COMPREPLY=($(compgen -W "$(_epsf_commands "$program")"$'\n--help\n--version' -- "$cur"))
    return
  fi
  local command=${COMP_WORDS[1]}
  if [[ $command == help ]]; then
    ((COMP_CWORD == 2)) && COMPREPLY=($(compgen -W "$(_epsf_commands "$program")"$'\nall' -- "$cur"))
    return
  fi
  local options option value words
  options=$(_epsf_options "$program" "$command")
  # The value of the option before: what its term names.
  while IFS=' ' read -r option value; do
    [[ $prev == "$option" && -n $value ]] || continue
    case $value in
    EXT) words=$(_epsf_types "$program") ;;
    DIR)
      COMPREPLY=($(compgen -d -- "$cur"))
      return
      ;;
    *'|'*) words=${value//|/$'\n'} ;; # the values there are, as --level 1|2|3
    [a-z]*) words=$value ;;            # the one value there is, as --format eps
    *) return ;;                       # a number
    esac
    COMPREPLY=($(compgen -W "$words" -- "$cur"))
    return
  done <<<"$options"
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(cut -d' ' -f1 <<<"$options")"$'\n--help' -- "$cur"))
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _epsf epsf
