#!/bin/sh
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 60), starting
# from the seed corpus kept in fuzz/corpus/<target>/. Anything found is left
# in build/fuzz/findings/<target>/ and fails the run.
set -eu
cd "$(dirname "$0")/.."
SECONDS_EACH="${1:-60}"
scripts/setup.sh --deps
. scripts/lib/packages.sh
# clang with libFuzzer and its sanitizer runtimes.
need_packages clang libclang-rt-14-dev
cmake --preset fuzz >/dev/null
# The fuzz targets and what they link, not the programs beside them.
targets=$(for source in fuzz/*.cpp; do basename "$source" .cpp; done)
# shellcheck disable=SC2086 # one word per target
cmake --build --preset fuzz -j"$(nproc)" --target $targets
status=0
for seeds in fuzz/corpus/*/; do
  target=$(basename "$seeds")
  exe="build/fuzz/fuzz/$target"
  [ -x "$exe" ] || { echo "missing fuzz target $target"; status=1; continue; }
  work="build/fuzz/findings/$target"
  rm -rf "$work" && mkdir -p "$work/corpus"
  cp "$seeds"* "$work/corpus/"
  echo "== $target for ${SECONDS_EACH}s"
  if ! "$exe" -max_total_time="$SECONDS_EACH" -print_final_stats=1 -artifact_prefix="$work/" \
      "$work/corpus" >"$work/log.txt" 2>&1; then
    tail -40 "$work/log.txt"
    status=1
  else
    grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$work/log.txt" || true
  fi
done
exit $status
