#!/bin/sh
# Brings docs/screenshot.png up to date with the window as it is now. The
# window tests make the picture (the demo programs the sample into a
# simulated board, drawn offscreen) and check it for the labels' colours,
# the bar and the frames; this copies the checked picture.
# Usage: scripts/screenshot.sh [BUILD_DIR]   (default build/default)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build/default}
case $build in /*) ;; *) build="$root/$build" ;; esac
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "screenshot: $build is not configured; run 'cmake --preset default' first" >&2
  exit 1
fi
cmake --build "$build" --target halvix_gui_tests
picture="$build/docs/screenshot.png"
rm -f "$picture"
ctest --test-dir "$build" --output-on-failure \
  -R '^DemoPicture\.TheDemoPicturesTheWindowAfterAPassAsItLooks$'
if [ ! -f "$picture" ]; then
  echo "screenshot: the tests made no picture at $picture" >&2
  exit 1
fi
mkdir -p "$root/docs"
cp "$picture" "$root/docs/screenshot.png"
echo "screenshot: $root/docs/screenshot.png"
