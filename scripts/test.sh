#!/usr/bin/env bash
# Builds everything and runs every test suite of the project (C++, page, end-to-end), then packages the
# app and tests the installed package (scripts/test-package.sh). Arguments go to ctest and skip the
# package test, for a run of some tests only: scripts/test.sh -R e2e.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh
cmake --preset default
cmake --build --preset default
status=0
tests/env/with-services.sh ctest --preset default "$@" || status=$?
if [ $# -eq 0 ]; then
  scripts/test-package.sh || status=$?
fi
exit $status
