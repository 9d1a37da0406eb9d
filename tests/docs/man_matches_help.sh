#!/bin/bash
# The manual page says what `halvix-cli --help` says: the same commands, the
# same options (and no option the program does not take), the same exit
# statuses with the same meaning, and the program's version. The page renders
# without warnings.
# Usage: man_matches_help.sh HALVIX_CLI MAN_PAGE [OTHER_PAGE...]
# (the other pages are only checked to render without warnings)
set -euo pipefail
cli=$1
page=$2
shift 2
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
# Two lists, one item a line, must be equal.
same() {
  local what=$1 help=$2 man=$3
  if [ "$help" != "$man" ]; then
    fail "$what differ between --help (<) and $(basename "$page") (>):"
    diff <(printf '%s\n' "$help") <(printf '%s\n' "$man") | grep '^[<>]' || true
  fi
}

help=$("$cli" --help)
# The page as plain text lines: roff's escaped minus and quotes undone.
source=$(sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\f[BIRP]//g' "$page")
# The lines of one section of the page (from .SH NAME to the next .SH).
section() { printf '%s\n' "$source" | awk -v name="$1" '/^\.SH / { on = ($0 == ".SH " name); next } on'; }
# The first line after each .TP of a section, without its font request.
entries() { section "$1" | awk 'tp { sub(/^\.[BIR]+ /, ""); print; tp = 0 } /^\.TP/ { tp = 1 }'; }

# Commands: the first word of each entry of --help's Commands: section.
help_commands=$(printf '%s\n' "$help" |
  awk '/^Commands:/ { on = 1; next } on && /^[^ ]/ { exit } on && /^  [a-z]/ { print $1 }' | sort)
man_commands=$(entries COMMANDS | awk '{ print $1 }' | sort)
same "commands" "$help_commands" "$man_commands"

# Options: every long option --help names, against every option the page
# describes; and the page may mention no other.
options() { grep -oE -- '--[a-z][a-z-]*' | sort -u; }
help_options=$(printf '%s\n' "$help" | options)
man_options=$(entries OPTIONS | options)
same "options" "$help_options" "$man_options"
stale=$(comm -13 <(printf '%s\n' "$help_options") <(printf '%s\n' "$source" | options))
[ -z "$stale" ] || fail "the page mentions options the program does not take: $stale"

# Exit statuses: number and meaning, lower-case, one line each.
normal() { tr 'A-Z' 'a-z' | sed -E -e 's/[[:space:]]+/ /g' -e 's/^ //' -e 's/[ .]*$//'; }
help_status=$(printf '%s\n' "$help" | awk '
  /^Exit status:/ { on = 1; next }
  on && /^[^ ]/ { exit }
  on && /^  [0-9]/ { if (line != "") print line; line = $0; next }
  on && /^   / { line = line " " $0 }
  END { if (line != "") print line }' | while read -r n text; do
  echo "$n $(echo "$text" | normal)"
done)
man_status=$(section "EXIT STATUS" | awk '
  /^\.TP/ { if (line != "") print line; line = ""; next }
  /^\.B [0-9]+$/ { line = $2; next }
  { line = line " " $0 }
  END { if (line != "") print line }' | while read -r n text; do
  echo "$n $(echo "$text" | normal)"
done)
same "exit statuses" "$help_status" "$man_status"

version=$("$cli" --version | awk '{ print $2 }')
grep -q "^\.TH .*\"Halvix $version\"" "$page" || fail "the page does not carry version $version"

if command -v groff >/dev/null; then
  for p in "$page" "$@"; do
    warnings=$(groff -man -Tutf8 -ww -z "$p" 2>&1)
    [ -z "$warnings" ] || fail "groff warns on $(basename "$p"): $warnings"
  done
else
  echo "groff is missing: the pages' rendering is not checked"
fi

[ "$failed" = 0 ] && echo PASS
exit "$failed"
