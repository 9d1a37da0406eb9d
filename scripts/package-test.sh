#!/bin/bash
# Installs the Debian package in a clean Debian 12 root made from Debian's
# archive, uses it there as a user would (the version, a programming run on
# the simulated board, the manual pages, bash completion), removes it again,
# and checks that nothing is left but the user's own settings. Then the
# Windows packages, where scripts/package.sh built them (see
# scripts/package-test-windows.sh).
#   scripts/package-test.sh [DEB]      DEB: build/packages/halvix_*.deb
# Needs root (debootstrap and chroot) and the network. DEBIAN_MIRROR chooses
# the archive; HALVIX_TEST_ROOT_TAR, a tarball of such a root made before,
# saves the debootstrap while working on this script (CI never sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
deb=${1:-$(ls build/packages/halvix_*.deb 2>/dev/null | head -n 1)}
[ -f "$deb" ] || {
  echo "package-test.sh: no package; build it with scripts/package.sh" >&2
  exit 2
}
[ "$(id -u)" = 0 ] || {
  echo "package-test.sh: needs root for debootstrap and chroot" >&2
  exit 2
}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
version=$(dpkg-deb -f "$deb" Version)

root=$(mktemp -d /var/tmp/halvix-root.XXXXXX)
# The root's / as every system has it: the users inside must get through.
chmod 755 "$root"
cleanup() {
  mountpoint -q "$root/proc" && umount "$root/proc"
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
step() { echo "== $*"; }
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
as_user() { chroot --userspec=ann:ann "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/home/ann LANG=C.UTF-8 "$@"; }

if [ -n "${HALVIX_TEST_ROOT_TAR:-}" ]; then
  step "Debian 12 root from $HALVIX_TEST_ROOT_TAR"
  tar -C "$root" -xf "$HALVIX_TEST_ROOT_TAR"
else
  . scripts/lib/packages.sh
  need_packages debootstrap
  step "debootstrap a minimal Debian 12 root from $mirror"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.log" 2>&1 ||
    { tail -20 "$root.log"; rm -f "$root.log"; fail "debootstrap failed"; }
  rm -f "$root.log"
fi
mount -t proc proc "$root/proc"
# No service of a package may start inside the root.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"

step "what the checks need: man-db, bash-completion, zsh, a user"
in_root apt-get update -qq
in_root apt-get install -y -qq --no-install-recommends man-db bash-completion zsh >/dev/null
in_root useradd --create-home --shell /bin/bash ann

# Everything in the root but the package manager's own records, caches and logs.
files() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./run \
    -o -path ./tmp -o -path ./var/tmp -o -path ./var/cache -o -path ./var/log \
    -o -path ./var/lib/dpkg -o -path ./var/lib/apt \) -prune -o -print | sort)
}
files >"$root/tmp/before"

step "install $(basename "$deb") with the dependencies it names"
cp "$deb" "$root/tmp/"
in_root apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" >/dev/null
programs=$(dpkg-deb -c "$deb" | grep -oE '\./usr/bin/[^ ]+$' | sed 's|^\./usr/bin/||' | sort)
echo "programs:" $programs
for program in halvix halvix-demo halvix-cli; do
  echo "$programs" | grep -qx "$program" || fail "the package has no /usr/bin/$program"
done
for program in $programs; do
  [ -x "$root/usr/bin/$program" ] || fail "no /usr/bin/$program after the install"
done
for file in /usr/lib/udev/rules.d/70-halvix.rules /usr/share/applications/halvix.desktop \
  /usr/share/icons/hicolor/48x48/apps/halvix.png /etc/halvix/config.ini; do
  [ -f "$root$file" ] || fail "no $file"
done
in_root dpkg-query -W -f='${Conffiles}\n' halvix | grep -q '^ /etc/halvix/config.ini ' ||
  fail "/etc/halvix/config.ini is not a conffile: an upgrade would replace the administrator's table"
# An administrator's device table outlives a reinstall of the package.
printf '[0x01812000]\nFLASH_SIZE=128\nRAM_SIZE=16\n' >>"$root/etc/halvix/config.ini"
cp "$root/etc/halvix/config.ini" "$root/tmp/table"
in_root dpkg -i "/tmp/$(basename "$deb")" >/dev/null
cmp -s "$root/etc/halvix/config.ini" "$root/tmp/table" || fail "a reinstall replaced the administrator's table"
# Every library the programs need came with the dependencies.
if in_root sh -c 'for p; do ldd "/usr/bin/$p"; done' - $programs | grep 'not found'; then
  fail "a library is missing"
fi

step "halvix-cli --version"
got=$(as_user halvix-cli --version)
echo "$got"
[ "$got" = "halvix-cli $version" ] || fail "the program says '$got', the package is $version"

step "halvix-cli flash --simulate res/sample/blinky.bin, as a plain user"
cp res/sample/blinky.bin "$root/tmp/blinky.bin"
chmod 644 "$root/tmp/blinky.bin"
out=$(as_user sh -c 'cd /home/ann && halvix-cli flash --simulate /tmp/blinky.bin') ||
  fail "the flash failed: $out"
echo "$out" | tail -n 3
echo "$out" | grep -q '^PASS' || fail "no PASS"

step "a manual page for each program:" $programs
for page in $programs; do
  text=$(in_root sh -c "MANWIDTH=80 man --warnings $page 2>&1") || fail "man $page: $text"
  if echo "$text" | grep -q 'warning'; then fail "man $page warns: $text"; fi
done
in_root sh -c 'MANWIDTH=80 man halvix-cli' | grep -q '^EXIT STATUS' || fail "man halvix-cli has no EXIT STATUS"
in_root sh -c 'MANWIDTH=80 man halvix-cli' | grep -q -- "Halvix $version" || fail "man halvix-cli is not of $version"

step "bash completion, loaded on demand as an interactive shell loads it"
completion=$(as_user bash -c '
  source /usr/share/bash-completion/bash_completion
  _completion_loader halvix-cli
  complete -p halvix-cli
  for line in "halvix-cli " "halvix-cli flash --s"; do
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE=$line; COMP_POINT=${#line}
    _halvix_cli halvix-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    echo "$line: ${COMPREPLY[*]}"
  done')
echo "$completion"
echo "$completion" | grep -q '^complete -F _halvix_cli halvix-cli$' || fail "no completion for halvix-cli"
echo "$completion" | grep -q '^halvix-cli : .*flash' || fail "the commands are not completed"
echo "$completion" | grep -q '^halvix-cli flash --s: .*--simulate' || fail "the options are not completed"

step "zsh completion where Debian's zsh looks for it"
in_root zsh -n /usr/share/zsh/vendor-completions/_halvix-cli || fail "_halvix-cli does not parse"
in_root zsh -c 'print -l $fpath' | grep -qx /usr/share/zsh/vendor-completions ||
  fail "zsh does not look in /usr/share/zsh/vendor-completions"

step "remove it: nothing left but the user's settings"
# The settings a user of the window keeps.
as_user mkdir -p /home/ann/.config/halvix
as_user sh -c 'printf "[PATH]\nAPROM=/tmp/blinky.bin\n" >/home/ann/.config/halvix/config.ini'
in_root apt-get purge -y -qq halvix >/dev/null
in_root apt-get autoremove --purge -y -qq >/dev/null
files >"$root/tmp/after"
left=$(comm -13 "$root/tmp/before" "$root/tmp/after")
gone=$(comm -23 "$root/tmp/before" "$root/tmp/after")
expected=$(printf '%s\n' ./home/ann/.config ./home/ann/.config/halvix ./home/ann/.config/halvix/config.ini)
[ "$left" = "$expected" ] || fail "left behind besides the user's settings:
$(comm -13 <(echo "$expected") <(echo "$left"))"
[ -z "$gone" ] || fail "removed from the system: $gone"
echo "left: the user's ~/.config/halvix/config.ini only"

# The Windows packages, where they were built: signed, installed, upgraded
# and removed under wine.
if ls build/packages/halvix-*-windows-x64.exe >/dev/null 2>&1; then
  step "the Windows packages (scripts/package-test-windows.sh)"
  scripts/package-test-windows.sh
else
  echo "Windows packages: none in build/packages, not tested"
fi
echo PASS
