#!/bin/bash
# An installation a plain user cannot write: the user's choice of image is
# remembered across runs (in the user's own config.ini), the shared device
# table beside the programs is read and left alone, and a second install keeps
# the table its administrator extended.
# Usage: installed_copy_remembers.sh BUILD_DIR PROBE
# Exit 77 (skipped) where no other user can be taken on.
set -euo pipefail
build=$1
probe=$2
if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null || ! id nobody >/dev/null 2>&1; then
  echo "skipped: needs root and setpriv to run as the user 'nobody'"
  exit 77
fi
fail() {
  echo "FAIL: $*"
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
table=$prefix/bin/config.ini
[ -f "$table" ] || fail "no config.ini installed"
# The administrator adds the bench's chip to the shared table.
printf '[0x01812000]\nFLASH_SIZE=128\nRAM_SIZE=16\n' >>"$table"
cp "$table" "$work/table-before"
install -m 755 "$probe" "$prefix/bin/halvix-remember-probe"

# A second install keeps it, and leaves the new sample beside it.
cmake --install "$build" --prefix "$prefix" >/dev/null
cmp -s "$table" "$work/table-before" || fail "cmake --install replaced config.ini"
[ -f "$prefix/bin/config.ini.sample" ] || fail "no config.ini.sample beside it"

home=$work/home
mkdir "$home"
image=$home/image.bin
head -c 1000 /dev/urandom >"$image"
chown -R nobody:nogroup "$home"
as_user() {
  setpriv --reuid=nobody --regid=nogroup --clear-groups env -i HOME="$home" PATH=/usr/bin:/bin "$@"
}
as_user test -w "$prefix/bin" && fail "the user can write the installation: nothing is tested"

first=$(as_user "$prefix/bin/halvix-remember-probe" "$image") || fail "first run: $first"
echo "$first"
case "$first" in *box:*) fail "the first run showed a box" ;; esac
second=$(as_user "$prefix/bin/halvix-remember-probe") || fail "second run: $second"
echo "$second"
[ "$second" = "remembered: $image" ] || fail "the image was not remembered"
settings=$home/.config/halvix/config.ini
grep -q "APROM=$image" "$settings" || fail "no APROM in $settings"
[ "$(stat -c %U "$settings")" = nobody ] || fail "$settings does not belong to the user"
cmp -s "$table" "$work/table-before" || fail "the shared table was changed"
echo "PASS"
