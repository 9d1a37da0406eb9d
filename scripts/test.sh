#!/bin/sh
# Builds Halvix and runs its whole test suite (unit, integration, window and
# command-line tests). Installs missing packages first, like setup.sh.
#   scripts/test.sh [PRESET]    PRESET: default (the default), asan, tsan, debug
set -eu
cd "$(dirname "$0")/.."
PRESET="${1:-default}"
scripts/setup.sh --deps
cmake --preset "$PRESET" >/dev/null
cmake --build --preset "$PRESET" -j"$(nproc)"
ctest --preset "$PRESET"
