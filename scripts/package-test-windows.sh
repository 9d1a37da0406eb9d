#!/bin/bash
# The Windows packages as a signing release manager and an administrator meet
# them: builds them signed with a throwaway certificate and checks every
# signature, then, under wine in a prefix of its own, installs the installer
# silently, uses the installed command line tool, upgrades over a changed
# device table, removes it silently and checks what is left.
#   scripts/package-test-windows.sh      (called by scripts/package-test.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${HALVIX_UNDER_XVFB:-}" ]; then
  scripts/setup.sh windows --deps
  HALVIX_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

work=$(mktemp -d /var/tmp/halvix-windows.XXXXXX)
. scripts/lib/wine.sh
use_wine_prefix "$work/wine"
cleanup() {
  "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
step() { echo "== $*"; }
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# A Windows program's output without its carriage returns.
win() { "$WINE" "$@" 2>/dev/null | tr -d '\r'; }

step "a throwaway certificate authority and code-signing certificate, its key behind a password"
password=$(head -c 18 /dev/urandom | base64)
openssl req -x509 -newkey rsa:3072 -sha256 -days 2 -nodes -subj "/CN=Halvix test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
  -keyout "$work/ca-key.pem" -out "$work/ca.pem" 2>/dev/null
openssl req -new -newkey rsa:3072 -sha256 -subj "/CN=Halvix test signing" \
  -passout "pass:$password" -keyout "$work/key.pem" -out "$work/request.pem" 2>/dev/null
printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
  "extendedKeyUsage=codeSigning" >"$work/extensions"
openssl x509 -req -in "$work/request.pem" -CA "$work/ca.pem" -CAkey "$work/ca-key.pem" \
  -CAcreateserial -days 2 -sha256 -extfile "$work/extensions" -out "$work/cert.pem" 2>/dev/null
openssl x509 -in "$work/cert.pem" -noout -ext extendedKeyUsage | grep -q "Code Signing" ||
  fail "the test certificate is not for code signing"

step "the Windows packages, signed"
HALVIX_SIGN_CERT=$work/cert.pem HALVIX_SIGN_KEY=$work/key.pem HALVIX_SIGN_PASS=$password \
  scripts/package-windows.sh "$work/packages" >"$work/package.log" 2>&1 ||
  { cat "$work/package.log"; fail "scripts/package-windows.sh failed"; }
grep -E '^(Signing|Signed|[0-9]+ Signed|Built)' "$work/package.log"
if grep -qF -- "$password" "$work/package.log"; then fail "the signing password shows in the output"; fi
installer=$(ls "$work"/packages/halvix-*-windows-x64.exe)
zip=$(ls "$work"/packages/halvix-*-windows-x64.zip)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)

# osslsigncode verify: the signature, the file's hash against it, and the
# chain up to the test certificate authority.
verify() {
  osslsigncode verify -CAfile "$work/ca.pem" -in "$1" >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log"; fail "$2: the signature does not verify"; }
  grep -q "Signature verification: ok" "$work/verify.log" || { cat "$work/verify.log"; fail "$2: not verified"; }
}
step "every signature verifies: the installer and the programs in the ZIP"
# The check itself tells: an unsigned program, and a signed one changed after
# signing, fail it.
if osslsigncode verify -CAfile "$work/ca.pem" -in build/windows/src/cli/halvix-cli.exe >/dev/null 2>&1; then
  fail "osslsigncode verify passes an unsigned program"
fi
cp "$installer" "$work/changed.exe"
printf 'X' | dd of="$work/changed.exe" bs=1 seek=1024 conv=notrunc 2>/dev/null
if osslsigncode verify -CAfile "$work/ca.pem" -in "$work/changed.exe" >/dev/null 2>&1; then
  fail "osslsigncode verify passes an installer changed after signing"
fi
rm "$work/changed.exe"
verify "$installer" "$(basename "$installer")"
mkdir "$work/zip"
unzip -q "$zip" -d "$work/zip"
for program in halvix.exe halvix-demo.exe halvix-cli.exe; do
  verify "$work"/zip/*/"$program" "$program in the ZIP"
done
echo "verified: $(basename "$installer"), and halvix.exe, halvix-demo.exe, halvix-cli.exe in the ZIP"

step "a wine prefix of its own"
mkdir -p "$WINEPREFIX"
"$WINESERVER" -p
"$WINE" wineboot -i >/dev/null 2>&1 || true
cp "$installer" "$WINEPREFIX/drive_c/halvix-setup.exe"
unix() { "$WINE" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
programs=$(unix 'C:\Program Files\Halvix')
menu=$(unix 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Halvix')
appdata=$(win cmd /c echo %APPDATA%)
user_settings=$(unix "$appdata\\halvix\\config.ini")
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Halvix'
environment_key='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
# reg_value KEY NAME: the value, empty when there is none.
reg_value() { win reg query "$1" /v "$2" | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }
on_path() { reg_value "$environment_key" PATH | tr ';' '\n' | grep -qixF 'C:\Program Files\Halvix'; }
# Waits for the removal, which goes on in a copy of the uninstaller after the
# one started has ended: the whole wine server ends with it.
remove() {
  "$WINESERVER" -k 2>/dev/null || true
  "$WINE" 'C:\Program Files\Halvix\Uninstall.exe' /S >/dev/null 2>&1
  "$WINESERVER" -w
  "$WINESERVER" -p
}

step "install silently, asking for the PATH: halvix-setup.exe /S /ADDTOPATH"
start=$(date +%s)
"$WINE" 'C:\halvix-setup.exe' /S /ADDTOPATH >/dev/null 2>&1 || fail "the installer failed"
for file in halvix.exe halvix-demo.exe halvix-cli.exe config.ini config.ini.sample LICENSE.txt \
  README-windows.txt sample/blinky.bin Uninstall.exe; do
  [ -f "$programs/$file" ] || fail "no $file in C:\\Program Files\\Halvix"
done
cmp -s "$programs/config.ini" "$programs/config.ini.sample" || fail "a first install's config.ini is not the sample"
for link in Halvix.lnk "Halvix demo.lnk" Uninstall.lnk; do
  [ -f "$menu/$link" ] || fail "no Start-menu entry $link"
done
for program in halvix.exe halvix-demo.exe halvix-cli.exe Uninstall.exe; do
  verify "$programs/$program" "the installed $program"
done
[ "$(reg_value "$uninstall_key" DisplayName)" = Halvix ] || fail "Add/Remove Programs: no DisplayName Halvix"
[ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version" ] || fail "Add/Remove Programs: DisplayVersion is not $version"
[ "$(reg_value "$uninstall_key" Publisher)" = "The Halvix developers" ] || fail "Add/Remove Programs: no Publisher"
[ "$(reg_value "$uninstall_key" UninstallString)" = '"C:\Program Files\Halvix\Uninstall.exe"' ] ||
  fail "Add/Remove Programs: UninstallString is '$(reg_value "$uninstall_key" UninstallString)'"
on_path || fail "C:\\Program Files\\Halvix is not on the PATH after /ADDTOPATH"
echo "installed: the programs, config.ini, the Start-menu entries, the uninstall entry, on the PATH"

step "the installed halvix-cli.exe --version, and from the PATH"
got=$(win 'C:\Program Files\Halvix\halvix-cli.exe' --version)
[ "$got" = "halvix-cli $version" ] || fail "the installed program says '$got', the package is $version"
got=$(PATH=/usr/bin:/bin win cmd /c 'halvix-cli --version')
[ "$got" = "halvix-cli $version" ] || fail "halvix-cli from the PATH says '$got'"
echo "$got"

step "a simulated flash with the installed sample image"
out=$(cd "$work" && win 'C:\Program Files\Halvix\halvix-cli.exe' flash --simulate 'C:\Program Files\Halvix\sample\blinky.bin') ||
  fail "the flash failed: $out"
echo "$out" | tail -n 2
echo "$out" | grep -q '^PASS' || fail "no PASS"

step "upgrade over a table that still is the old sample: the new sample takes its place"
printf '; the sample of an older version\n[SYS]\nCHECKSUM=0\n' | tee "$programs/config.ini" >"$programs/config.ini.sample"
"$WINE" 'C:\halvix-setup.exe' /S >/dev/null 2>&1 || fail "the upgrade failed"
cmp -s "$programs/config.ini" "$programs/config.ini.sample" || fail "an unchanged old table was not replaced by the new sample"
cmp -s "$programs/config.ini.sample" "$work"/zip/*/config.ini.sample || fail "the upgrade did not bring the new sample"

step "upgrade over a table the administrator changed: it stays, the new sample goes beside it"
printf '[0x01812000]\r\nFLASH_SIZE=128\r\nRAM_SIZE=16\r\n' >>"$programs/config.ini"
cp "$programs/config.ini" "$work/table"
echo "an older sample" >"$programs/config.ini.sample"
"$WINE" 'C:\halvix-setup.exe' /S >/dev/null 2>&1 || fail "the upgrade failed"
cmp -s "$programs/config.ini" "$work/table" || fail "the upgrade replaced the administrator's config.ini"
cmp -s "$programs/config.ini.sample" "$work"/zip/*/config.ini.sample || fail "the upgrade did not bring the new sample"
on_path || fail "the upgrade took the folder off the PATH"
echo "kept: config.ini with the administrator's chip; config.ini.sample is the new one"

step "remove it silently: Uninstall.exe /S"
# A user's own remembered settings.
mkdir -p "$(dirname "$user_settings")"
printf '[PATH]\r\nAPROM=C:\\fw\\blinky.bin\r\n' >"$user_settings"
cp "$user_settings" "$work/user-settings"
remove
left=$(cd "$programs" 2>/dev/null && find . -mindepth 1 | sort)
[ "$left" = "./config.ini" ] || fail "left in C:\\Program Files\\Halvix besides the changed config.ini: $left"
cmp -s "$programs/config.ini" "$work/table" || fail "the removal changed the administrator's config.ini"
[ ! -e "$menu" ] || fail "the Start-menu folder is still there: $(ls "$menu")"
if win reg query "$uninstall_key" >/dev/null; then fail "the uninstall entry is still there"; fi
if win reg query 'HKLM\Software\The Halvix developers\Halvix' >/dev/null; then fail "the install folder's key is still there"; fi
if on_path; then fail "C:\\Program Files\\Halvix is still on the PATH"; fi
cmp -s "$user_settings" "$work/user-settings" || fail "the removal touched %APPDATA%\\halvix\\config.ini"
echo "left: the changed config.ini and %APPDATA%\\halvix\\config.ini only"

step "install over the kept table, then remove with an unchanged one: nothing left"
"$WINE" 'C:\halvix-setup.exe' /S >/dev/null 2>&1 || fail "the install failed"
cmp -s "$programs/config.ini" "$work/table" || fail "the install replaced the kept config.ini"
if on_path; then fail "a silent install without /ADDTOPATH put the folder on the PATH"; fi
cp "$programs/config.ini.sample" "$programs/config.ini"
remove
[ ! -e "$programs" ] || fail "C:\\Program Files\\Halvix is still there: $(ls -A "$programs")"
cmp -s "$user_settings" "$work/user-settings" || fail "the removal touched %APPDATA%\\halvix\\config.ini"
echo "left: %APPDATA%\\halvix\\config.ini only"
echo "the installer's runs under wine took $(($(date +%s) - start)) s"
echo PASS
