#!/bin/sh
# Checks the sources' format against .clang-format, the include layers of the
# core, and clang-tidy's checks (.clang-tidy) over the core, the simulator and
# the command line.
# Needs a configured default build (for compile_commands.json).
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
if ! run-clang-tidy -p build/default -quiet -j "$(nproc)" \
    'src/(image|settings|link|isp|texts|ui|station|ports|sim|cli)/' >build/default/clang-tidy.log 2>&1; then
  grep -E "warning:|error:" build/default/clang-tidy.log | sort -u
  status=1
fi
exit $status
