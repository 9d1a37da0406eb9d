#!/bin/sh
# Cross-builds the Windows programs and their tests with mingw-w64 and runs the
# tests under wine, the window tests on a virtual X display. Installs the
# cross compiler and wine first when they are missing.
#   scripts/test-windows.sh     (also: scripts/test.sh windows)
set -eu
cd "$(dirname "$0")/.."
if [ -z "${HALVIX_UNDER_XVFB:-}" ]; then
  scripts/setup.sh windows --deps
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j"$(nproc)"
  # Everything of wine below runs on the one virtual display: its desktop
  # process, started with the prefix, serves the windows of every test.
  HALVIX_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

# A wine prefix of the build's own, so that nothing of the user's wine setup
# counts, and one wine server kept up for the whole run: starting one for
# each test costs seconds.
. scripts/lib/wine.sh
use_wine_prefix "$PWD/build/windows/wine"

stop_server() { "$WINESERVER" -k 2>/dev/null || true; }
trap stop_server EXIT
# A server still up for this prefix is kept.
"$WINESERVER" -p 2>/dev/null || true
# The prefix is made on the first run (a few seconds); wineboot waits for it.
"$WINE" wineboot -i >/dev/null 2>&1 || true

ctest --preset windows
