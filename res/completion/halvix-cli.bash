# bash completion for halvix-cli
#
# The commands and options come from `halvix-cli --help` of the program that
# is run, so the completion always offers what that program takes.

# Words of the help text: commands (the lines of the Commands: section) or
# options (every --name in it).
_halvix_cli_help_words() {
  local what=$1 help
  help=$("$2" --help 2>/dev/null) || return
  if [[ $what == commands ]]; then
    printf '%s\n' "$help" | awk '/^Commands:/ { on = 1; next }
      on && /^[^ ]/ { exit }
      on && /^  [a-z]/ { print $1 }'
  else
    printf '%s\n' "$help" | grep -o -- '--[a-z][a-z-]*' | sort -u
  fi
}

# Selectors of the attached boards: device paths, USB locations and serial
# numbers as `halvix-cli list` gives them.
_halvix_cli_devices() {
  local out
  out=$("$1" list --json 2>/dev/null) || out=
  if [[ -n $out ]]; then
    printf '%s\n' "$out" |
      grep -oE '"(path|location|serial)": *"[^"]+"' | sed -E 's/^"[a-z]+": *"(.*)"$/\1/'
  else
    "$1" list 2>/dev/null | grep -oE '/dev/[^[:space:]]+'
  fi
}

_halvix_cli() {
  local cur prev words cword split
  _init_completion -s || return
  local program=${words[0]}

  case $prev in
    --out | --capture | --log)
      _filedir
      return
      ;;
    --config)
      _filedir ini
      return
      ;;
    --device)
      local IFS=$'\n'
      COMPREPLY=($(compgen -W "$(_halvix_cli_devices "$program")" -- "$cur"))
      return
      ;;
    --wait | --time-limits)
      return
      ;;
  esac
  $split && return

  local command= i
  local commands
  commands=$(_halvix_cli_help_words commands "$program")
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --out | --capture | --log | --config | --device | --wait | --time-limits) ((i++)) ;;
      -*) ;;
      *)
        command=${words[i]}
        break
        ;;
    esac
  done

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(_halvix_cli_help_words options "$program")" -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    return
  fi
  if [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    return
  fi
  case $command in
    info | flash)
      # The images the tool reads: Intel HEX and raw binary.
      _filedir '@(hex|HEX|bin|BIN)'
      ;;
  esac
} &&
  complete -F _halvix_cli halvix-cli
