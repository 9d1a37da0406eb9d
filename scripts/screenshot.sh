#!/bin/sh
# Programs the sample image into a simulated board through the real window,
# drawn offscreen, and saves the window's picture to docs/screenshot.png.
# Usage: scripts/screenshot.sh [BUILD_DIR]   (default build/default)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build/default}
case $build in /*) ;; *) build="$root/$build" ;; esac
demo="$build/src/app/halvix-demo"
if [ ! -x "$demo" ]; then
  echo "screenshot: $demo not found; build the halvix-demo target first" >&2
  exit 1
fi
mkdir -p "$root/docs"
out="$root/docs/screenshot.png"
QT_QPA_PLATFORM=offscreen "$demo" --screenshot "$out"
echo "screenshot: $out"
