#!/bin/bash
# Bash completion of halvix-cli, run as bash runs it on a TAB: it offers the
# commands and options the program's --help names, the images the tool reads,
# and the boards `halvix-cli list` names for --device.
# Usage: completion_offers_help.sh HALVIX_CLI COMPLETION_FILE
# Exit 77 (skipped) without the bash-completion package.
set -uo pipefail
cli=$1
completion=$2
framework=/usr/share/bash-completion/bash_completion
if [ ! -r "$framework" ]; then
  echo "skipped: needs the bash-completion package"
  exit 77
fi
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A stand-in halvix-cli on PATH: the real one, and a `list` that names two
# boards the way a program with that command does.
mkdir "$work/bin" "$work/images"
cat >"$work/bin/halvix-cli" <<STUB
#!/bin/bash
if [ "\${1:-}" = list ]; then
  echo '{"boards": [{"path": "/dev/hidraw3", "location": "1-2.4", "serial": "A17", "openable": true}, {"path": "/dev/hidraw5", "location": "1-2.3", "serial": null, "openable": false}]}'
  exit 0
fi
exec "$cli" "\$@"
STUB
chmod +x "$work/bin/halvix-cli"
touch "$work/images/a.hex" "$work/images/b.bin" "$work/images/notes.txt"
mkdir "$work/images/sub"

# COMPREPLY, sorted, one a line, for a command line whose last word is the
# one being completed.
complete_line() {
  (
    cd "$work/images"
    PATH="$work/bin:$PATH"
    # shellcheck disable=SC1090
    source "$framework"
    source "$completion"
    read -r -a COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$1
    COMP_POINT=${#1}
    _halvix_cli halvix-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort
  )
}
expect() {
  local line=$1 expected=$2 got
  got=$(complete_line "$line")
  [ "$got" = "$expected" ] || fail "'$line<TAB>' offers [$(echo $got)], not [$(echo $expected)]"
}

help=$("$cli" --help)
commands=$(printf '%s\n' "$help" |
  awk '/^Commands:/ { on = 1; next } on && /^[^ ]/ { exit } on && /^  [a-z]/ { print $1 }' | sort)
options=$(printf '%s\n' "$help" | grep -oE -- '--[a-z][a-z-]*' | sort -u)
[ -n "$commands" ] && [ -n "$options" ] || fail "no commands or options in --help"

expect "halvix-cli " "$commands"
expect "halvix-cli fl" "flash"
expect "halvix-cli flash --" "$options"
expect "halvix-cli --json " "$commands"
expect "halvix-cli flash " "$(printf '%s\n' a.hex b.bin sub | sort)"
expect "halvix-cli info --out x.bin " "$(printf '%s\n' a.hex b.bin sub | sort)"
expect "halvix-cli flash --config " "sub"
expect "halvix-cli flash --wait " ""
expect "halvix-cli flash a.hex --device " "$(printf '%s\n' /dev/hidraw3 /dev/hidraw5 1-2.3 1-2.4 A17 | sort)"
expect "halvix-cli flash a.hex --device 1-2" "$(printf '%s\n' 1-2.3 1-2.4)"

[ "$failed" = 0 ] && echo PASS
exit "$failed"
