#!/usr/bin/env bash
# Builds the app and every benchmark, then runs them all with the test services (display, D-Bus,
# keyring): the C++ programs in build/bench/, the node benches in bench/ and the page's own benches
# (npm run bench in ui/). Each prints its figures. A failing bench does not stop the others: the
# failed ones are listed at the end and the command exits with status 1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [ "${1:-}" = "--run" ]; then
  # Every bench runs even when one before it failed; the failed ones are listed at the end.
  failed=()
  run() {
    local name=$1
    shift
    echo "== $name"
    local status=0
    "$@" || status=$?
    if [ $status -ne 0 ]; then
      echo "== $name FAILED (exit status $status)"
      failed+=("$name (exit status $status)")
    fi
  }
  for program in build/bench/*; do
    if [ -f "$program" ] && [ -x "$program" ]; then
      run "$program" "$program"
    fi
  done
  for script in bench/*_bench.mjs; do
    run "$script" env OMBRIX_BINARY="$root/build/ombrix" OMBRIX_LOOPBACK_BINARY="$root/build/tests/ombrix-loopback" node "$script"
  done
  run "bus fuzz, 50 000 lines" env OMBRIX_FUZZ_LINES=50000 build/tests/test_through_bus --gtest_filter='BusFuzz.*' --gtest_brief=1
  run "ui: npm run bench" bash -c 'cd ui && npm run --silent bench'
  if [ ${#failed[@]} -ne 0 ]; then
    echo "== ${#failed[@]} of the benches failed:"
    printf '   %s\n' "${failed[@]}"
    exit 1
  fi
  echo "== every bench ran to its end"
  exit 0
fi

scripts/install-deps.sh
cmake --preset default
cmake --build --preset default --parallel 2
tests/env/with-services.sh "$0" --run
