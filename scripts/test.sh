#!/bin/sh
# Builds Halvix and runs its whole test suite (unit, integration, window and
# command-line tests). Installs missing packages first, like setup.sh.
#   scripts/test.sh [PRESET]    PRESET: default (the default), asan, tsan, debug,
#                               windows (cross-built, run under wine and Xvfb)
set -eu
cd "$(dirname "$0")/.."
PRESET="${1:-default}"
if [ "$PRESET" = windows ]; then
  exec scripts/test-windows.sh
fi
scripts/setup.sh --deps
cmake --preset "$PRESET" >/dev/null
cmake --build --preset "$PRESET" -j"$(nproc)"
ctest --preset "$PRESET"
