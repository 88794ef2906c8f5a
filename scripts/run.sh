#!/usr/bin/env bash
# Builds the app and launches it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh
cmake --preset default
cmake --build --preset default --target ombrix
# Qt WebEngine's sandbox does not run as root.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
exec build/ombrix "$@"
