#!/bin/sh
# Builds the packages people install into build/packages/, all with the
# version of CMake's project():
#   halvix_VERSION_ARCH.deb   the Debian package, checked with lintian
#   the Windows ZIP and installer, when the MinGW cross compiler is installed
#                             (scripts/package-windows.sh; signed when
#                             HALVIX_SIGN_CERT and HALVIX_SIGN_KEY are set)
# Usage: scripts/package.sh [CMAKE_OPTION...]
#   for example -DHALVIX_VENDOR_ID=0x1234 -DHALVIX_PRODUCT_ID=0x5678 for a
#   board with its own USB IDs
set -eu
cd "$(dirname "$0")/.."
OUT=build/packages

scripts/setup.sh --deps
. scripts/lib/packages.sh
# dpkg-shlibdeps and dpkg-buildflags, the package's checker, and the
# compiler of the page both packages carry.
need_packages dpkg-dev lintian emscripten

rm -rf "$OUT"
mkdir -p "$OUT"

# The page, built first: both packages carry the same one.
NODE_PATH=/usr/share/nodejs cmake --preset web >/dev/null
NODE_PATH=/usr/share/nodejs cmake --build --preset web -j"$(nproc)"
web="-DHALVIX_WEB_PAGE=$PWD/build/web/page"

# Debian's hardening flags, as every package of the system is built with.
# CMake does not read CPPFLAGS, so they join the compiler's flags.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake --preset package -DCMAKE_CXX_FLAGS="$CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" $web "$@" >/dev/null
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

# The Windows ZIP and installer, cross-built where the compiler is there.
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "Windows packages: skipped, no MinGW cross compiler here (scripts/setup.sh windows)"
else
  scripts/package-windows.sh "$OUT" $web
  for package in "$OUT"/halvix-*-windows-x64.zip "$OUT"/halvix-*-windows-x64.exe; do
    case "$package" in
      *"-$version-"*) ;;
      *)
        echo "package.sh: $package does not carry version $version" >&2
        exit 1
        ;;
    esac
  done
fi
