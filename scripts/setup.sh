#!/bin/sh
# Sets up a Debian 12 machine for Halvix, builds it and starts it.
#   scripts/setup.sh            install what is missing, build, start the tool
#   scripts/setup.sh --deps     only install what is missing
#   scripts/setup.sh --build    install and build, start nothing
#   scripts/setup.sh windows    install the cross compiler and wine, build the
#                               Windows programs into build/windows/src
# Run as root, or as a user who may use sudo.
set -eu
cd "$(dirname "$0")/.."

. scripts/lib/packages.sh

# What building the programs and running them needs. The tests' packages come
# with scripts/test.sh, and each other script installs what it uses itself.
PACKAGES="g++ cmake ninja-build pkgconf qt6-base-dev libhidapi-dev libudev-dev libcanberra-dev"
# The Windows programs: cross compiler, wine to test them, GoogleTest's sources;
# their installer (nsis), signing (osslsigncode; openssl makes the tests' own
# certificate) and a look at their resources (icoutils).
WINDOWS_PACKAGES="g++-mingw-w64-x86-64 wine64 wine fonts-wine googletest cmake
ninja-build xvfb xauth zip unzip nsis osslsigncode openssl icoutils"

WINDOWS=0
if [ "${1:-}" = "windows" ]; then
  WINDOWS=1
  PACKAGES="$WINDOWS_PACKAGES"
  shift
fi

# shellcheck disable=SC2086 # one word per package
need_packages $PACKAGES
[ "${1:-}" = "--deps" ] && exit 0

if [ "$WINDOWS" = 1 ]; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j"$(nproc)"
  echo
  echo "The Windows programs are in build/windows/src (halvix.exe, halvix-demo.exe,"
  echo "halvix-cli.exe, with config.ini beside them). Try one here with:"
  echo "  /usr/lib/wine/wine64 build/windows/src/app/halvix-demo.exe"
  exit 0
fi

# The programs only: the tests, with what they need, are scripts/test.sh's.
cmake --preset default -DHALVIX_BUILD_TESTS=OFF -DHALVIX_BUILD_BENCH=OFF >/dev/null
cmake --build --preset default -j"$(nproc)"
[ "${1:-}" = "--build" ] && exit 0

BIN=build/default/src
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$BIN/app/halvix"
fi
echo
echo "No display here, so instead of the window you see a whole programming run"
echo "against a simulated board:"
echo
"$BIN/cli/halvix-cli" flash --simulate res/sample/blinky.bin
echo
echo "On a desktop, start the window with:  $BIN/app/halvix"
echo "Try it without hardware with:         $BIN/app/halvix-demo"
echo "Program a real board from a terminal: $BIN/cli/halvix-cli flash IMAGE (see --help)"
