#!/bin/sh
# Checks the sources' format against .clang-format, the include layers of the
# core, and clang-tidy's checks (.clang-tidy) over the core, the simulator and
# the command line.
# Uses the default build's compile_commands.json, and configures the build
# for it where there is none yet.
#   scripts/lint.sh
set -eu
cd "$(dirname "$0")/.."
. scripts/lib/packages.sh
need_packages clang-format clang-tidy
status=0
echo "== format"
if ! git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror; then
  echo "format: run clang-format -i on the files above"
  status=1
fi
echo "== layers"
scripts/check-layers.sh || status=1
echo "== clang-tidy"
if [ ! -f build/default/compile_commands.json ]; then
  # The programs' build is enough: only their sources are checked.
  scripts/setup.sh --deps
  cmake --preset default -DHALVIX_BUILD_TESTS=OFF -DHALVIX_BUILD_BENCH=OFF >/dev/null
fi
# The analyzer's checkers for Objective-C and Apple's, WebKit's, Fuchsia's and
# MPI's APIs have nothing to find here and cost a tenth of the time.
if ! run-clang-tidy -p build/default -quiet -j "$(nproc)" \
    -checks='-clang-analyzer-osx*,-clang-analyzer-webkit*,-clang-analyzer-fuchsia*,-clang-analyzer-optin.mpi*,-clang-analyzer-optin.osx*' \
    'src/(image|settings|link|isp|texts|ui|station|ports|sim|cli)/' >build/default/clang-tidy.log 2>&1; then
  grep -E "warning:|error:" build/default/clang-tidy.log | sort -u
  status=1
fi
exit $status
