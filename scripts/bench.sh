#!/usr/bin/env bash
# Builds the app and every benchmark, then runs them all with the test services (display, D-Bus,
# keyring): the C++ programs in build/bench/ and the node benches in bench/. Each prints its figures.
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
    OMBRIX_BINARY="$root/build/ombrix" node "$script"
  done
  exit 0
fi

scripts/install-deps.sh
cmake --preset default
cmake --build --preset default --parallel 2
tests/env/with-services.sh "$0" --run
