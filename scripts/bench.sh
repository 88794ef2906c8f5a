#!/usr/bin/env bash
# Builds the app and every benchmark, then runs them all with the test services (display, D-Bus,
# keyring): the C++ programs in build/bench/, the node benches in bench/ and the page's own benches
# (npm run bench in ui/). Each prints its figures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [ "${1:-}" = "--run" ]; then
  for program in build/bench/*; do
    if [ -f "$program" ] && [ -x "$program" ]; then
      echo "== $program"
      "$program"
    fi
  done
  for script in bench/*.mjs; do
    echo "== $script"
    OMBRIX_BINARY="$root/build/ombrix" OMBRIX_LOOPBACK_BINARY="$root/build/tests/ombrix-loopback" node "$script"
  done
  echo "== bus fuzz, 50 000 lines"
  OMBRIX_FUZZ_LINES=50000 build/tests/test_cli --gtest_filter='BusFuzz.*' --gtest_brief=1
  echo "== ui: npm run bench"
  (cd ui && npm run --silent bench)
  exit 0
fi

scripts/install-deps.sh
cmake --preset default
cmake --build --preset default --parallel 2
tests/env/with-services.sh "$0" --run
