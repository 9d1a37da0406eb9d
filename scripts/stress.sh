#!/bin/sh
# Runs the stress test over many seeds, each a shorter run, to shake out rare
# interleavings (best under ThreadSanitizer). Stops at the first failing seed
# and prints how to replay it.
#   scripts/stress.sh [SEEDS] [STEPS] [PRESET]    defaults: 200 600 tsan
set -eu
cd "$(dirname "$0")/.."
SEEDS="${1:-200}"
STEPS="${2:-600}"
PRESET="${3:-tsan}"
cmake --preset "$PRESET" >/dev/null
cmake --build --preset "$PRESET" --target halvix_tests -j"$(nproc)"
seed=1
while [ "$seed" -le "$SEEDS" ]; do
  if ! HALVIX_STRESS_SEED=$seed HALVIX_STRESS_STEPS=$STEPS \
      "build/$PRESET/tests/halvix_tests" --gtest_filter='Stress.*' --gtest_brief=1 >"build/$PRESET/stress.log" 2>&1; then
    cat "build/$PRESET/stress.log"
    echo "stress: seed $seed failed; replay with HALVIX_STRESS_SEED=$seed HALVIX_STRESS_STEPS=$STEPS"
    exit 1
  fi
  seed=$((seed + 1))
done
echo "stress: $SEEDS seeds of $STEPS steps passed ($PRESET)"
