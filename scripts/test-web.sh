#!/bin/sh
# Builds the page (the `web` preset: the core built to WebAssembly with
# Debian's emscripten) and runs its tests: the core in node against the
# simulated board and its strict judge (ctest), then the page in Debian's
# chromium, headless, driven by puppeteer-core from the lock file. Installs
# what is missing first; never downloads a browser.
#   scripts/test-web.sh            build and run everything
#   HALVIX_SCREENSHOT=FILE ...     also save the page after a PASS to FILE
#                                  (docs/screenshot-web.png is made this way)
# Prints ctest's summary and one line "web tests: N passed, N failed".
set -eu
cd "$(dirname "$0")/.."
root=$PWD

. scripts/lib/packages.sh
need_packages emscripten chromium
# npm comes with node on most machines; Debian keeps it apart.
command -v npm >/dev/null || need_packages npm
# emscripten's tools need their node modules where Debian keeps them.
export NODE_PATH=/usr/share/nodejs

cmake --preset web >/dev/null
cmake --build --preset web -j"$(nproc)"
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error >/dev/null)

status=0
ctest --preset web || status=1

page="$root/build/web/page"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
if HALVIX_WEB_PAGE="$page" HALVIX_SOURCE="$root" \
  node --no-experimental-fetch --test --test-reporter=spec tests/web/browser.test.mjs >"$out" 2>&1; then
  :
else
  status=1
fi
cat "$out"
passed=$(sed -n 's/^ℹ pass \([0-9]*\)$/\1/p' "$out")
failed=$(sed -n 's/^ℹ fail \([0-9]*\)$/\1/p' "$out")
echo "browser tests: ${passed:-0} passed, ${failed:-0} failed"
exit $status
