#!/bin/sh
# Builds the packages people install into build/packages/, all with the
# version of CMake's project():
#   halvix_VERSION_ARCH.deb   the Debian package, checked with lintian
#   the Windows ZIP           when the MinGW cross compiler is installed
# Usage: scripts/package.sh [CMAKE_OPTION...]
#   for example -DHALVIX_VENDOR_ID=0x1234 -DHALVIX_PRODUCT_ID=0x5678 for a
#   board with its own USB IDs
set -eu
cd "$(dirname "$0")/.."
OUT=build/packages

scripts/setup.sh --deps
. scripts/lib/packages.sh
# dpkg-shlibdeps and dpkg-buildflags, and the package's checker.
need_packages dpkg-dev lintian

rm -rf "$OUT"
mkdir -p "$OUT"

# Debian's hardening flags, as every package of the system is built with.
# CMake does not read CPPFLAGS, so they join the compiler's flags.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake --preset package -DCMAKE_CXX_FLAGS="$CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" "$@" >/dev/null
cmake --build --preset package -j"$(nproc)"
cpack --preset package -B "$PWD/$OUT" >/dev/null
rm -rf "$OUT/_CPack_Packages"
deb=$(ls "$OUT"/halvix_*.deb)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package/CMakeCache.txt)
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || {
  echo "package.sh: $deb does not carry version $version" >&2
  exit 1
}
echo "Built $deb"
dpkg-deb -f "$deb" Depends

# Every tag lintian still gives is explained in res/debian/lintian-explained.
lintian --fail-on error,warning,info,pedantic --suppress-tags-from-file res/debian/lintian-explained \
  --info --pedantic "$deb"
echo "lintian: nothing unexplained"

# The Windows ZIP, cross-built where the compiler is there.
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "Windows ZIP: skipped, no MinGW cross compiler here (apt-get install g++-mingw-w64-x86-64)"
elif ! cmake --list-presets 2>/dev/null | grep -q '"windows"'; then
  echo "Windows ZIP: skipped, this tree has no 'windows' preset yet"
else
  # The same build the Windows tests use (nothing to do when they ran
  # first); the ZIP takes only the programs' install rules.
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j"$(nproc)"
  cpack --config build/windows/CPackConfig.cmake -G ZIP -B "$PWD/$OUT" >/dev/null
  rm -rf "$OUT/_CPack_Packages"
  zip=$(ls "$OUT"/*.zip)
  case "$zip" in
    *"$version"*) echo "Built $zip" ;;
    *)
      echo "package.sh: $zip does not carry version $version" >&2
      exit 1
      ;;
  esac
  for file in halvix.exe halvix-demo.exe halvix-cli.exe config.ini sample/blinky.bin; do
    unzip -l "$zip" | grep -q "/$file\$" || {
      echo "package.sh: $zip lacks $file" >&2
      exit 1
    }
  done
fi
