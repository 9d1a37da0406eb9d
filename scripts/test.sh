#!/bin/sh
# Builds Halvix and runs its whole test suite (unit, integration, window and
# command-line tests). Installs what is missing first: what setup.sh installs
# for the build, and what the tests use.
#   scripts/test.sh [PRESET]    PRESET: default (the default), asan, tsan, debug,
#                               windows (cross-built, run under wine and Xvfb)
set -eu
cd "$(dirname "$0")/.."
PRESET="${1:-default}"
if [ "$PRESET" = windows ]; then
  exec scripts/test-windows.sh
fi
scripts/setup.sh --deps
. scripts/lib/packages.sh
# GoogleTest and GoogleMock, Google Benchmark (the default build has the
# benchmarks), a virtual X display and fonts for the window tests, groff for
# the manual pages' check, bash-completion for the completion's.
need_packages libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth fonts-liberation2 groff-base \
  bash-completion
cmake --preset "$PRESET" >/dev/null
cmake --build --preset "$PRESET" -j"$(nproc)"
ctest --preset "$PRESET"
