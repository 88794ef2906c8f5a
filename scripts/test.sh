#!/usr/bin/env bash
# Builds everything and runs every test suite of the project (C++, page, end-to-end).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh
cmake --preset default
cmake --build --preset default
tests/env/with-services.sh ctest --preset default "$@"
