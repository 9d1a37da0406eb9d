#!/bin/sh
# Builds the Windows packages with the version of CMake's project():
#   halvix-VERSION-windows-x64.zip   unpack anywhere and run
#   halvix-VERSION-windows-x64.exe   the installer (NSIS), for all users
# and checks what they hold. Called by scripts/package.sh.
#   scripts/package-windows.sh OUT_DIR [CMAKE_OPTION...]
#   (-DHALVIX_WEB_PAGE=FOLDER puts the built page into both, as web\)
# With HALVIX_SIGN_CERT (and HALVIX_SIGN_KEY, HALVIX_SIGN_PASS_FILE or
# HALVIX_SIGN_PASS, HALVIX_SIGN_TIMESTAMP; see scripts/sign-windows.sh) the
# programs are signed before they go into either package, the uninstaller as
# the installer is made, and then the installer itself.
set -eu
cd "$(dirname "$0")/.."
out=${1:?usage: scripts/package-windows.sh OUT_DIR [CMAKE_OPTION...]}
shift
mkdir -p "$out"
out=$(cd "$out" && pwd)

scripts/setup.sh windows --deps
if [ -n "${HALVIX_SIGN_CERT:-}" ]; then
  echo "Signing: with the certificate in HALVIX_SIGN_CERT"
else
  echo "Signing: skipped (HALVIX_SIGN_CERT is not set)"
fi

# The same build the Windows tests use (nothing to do when they ran first);
# the packages take only the programs' install rules.
cmake --preset windows "$@" >/dev/null
cmake --build --preset windows -j"$(nproc)"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)
name=halvix-$version-windows-x64
rm -f "$out/$name.zip" "$out/$name.exe"
cpack --config build/windows/CPackConfig.cmake -G "ZIP;NSIS" -B "$out" >"$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log" >&2
  exit 1
}
grep '^Signed ' "$out/cpack.log" | sort | uniq -c | sed 's/^ *//' || true
rm -rf "$out/_CPack_Packages" "$out/cpack.log"
for package in "$name.zip" "$name.exe"; do
  [ -f "$out/$package" ] || {
    echo "package-windows.sh: cpack made no $package (the project's version is $version)" >&2
    exit 1
  }
done
if [ -n "${HALVIX_SIGN_CERT:-}" ]; then
  scripts/sign-windows.sh "$out/$name.exe"
fi

files="halvix.exe halvix-demo.exe halvix-cli.exe config.ini config.ini.sample sample/blinky.bin
LICENSE.txt README-windows.txt"
case " $* " in
  *" -DHALVIX_WEB_PAGE="*) files="$files web/index.html web/halvix.wasm" ;;
esac
for file in $files; do
  unzip -l "$out/$name.zip" | grep -q " $name/$file\$" || {
    echo "package-windows.sh: $name.zip lacks $file" >&2
    exit 1
  }
done
# The guide and the licence with Windows' line ends: no line ends in LF alone.
for file in LICENSE.txt README-windows.txt; do
  if unzip -p "$out/$name.zip" "$name/$file" | grep -q "[^$(printf '\r')]\$"; then
    echo "package-windows.sh: $file in $name.zip has a line without CRLF" >&2
    exit 1
  fi
done
# Each program names the version in its version resource.
for program in halvix.exe halvix-demo.exe halvix-cli.exe; do
  unzip -p "$out/$name.zip" "$name/$program" >"$out/.program"
  wrestool -x --raw -t 16 "$out/.program" | tr -d '\0' | grep -aq "ProductVersion$version" || {
    rm -f "$out/.program"
    echo "package-windows.sh: $program in $name.zip does not carry version $version" >&2
    exit 1
  }
done
rm -f "$out/.program"
echo "Built $out/$name.zip"
echo "Built $out/$name.exe"
