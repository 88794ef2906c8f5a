#!/usr/bin/env bash
# Makes the Debian package build-package/ombrix_<version>_<arch>.deb (install it with
# `apt install ./build-package/ombrix_*.deb`).
#   scripts/package.sh                    a Release build of its own in build-package/, tests and benches off,
#                                         with Debian's hardening flags (cmake/hardening.cmake)
#   scripts/package.sh --from-build DIR   the program of an existing build folder (the test build), stripped,
#                                         sparing a second full build; hardened only if that build was
#                                         configured with OMBRIX_HARDENING=ON (the package test checks it)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out="$root/build-package"

from_build=""
case "${1:-}" in
  "") ;;
  --from-build) from_build=$(cd "${2:?--from-build needs a build folder}" && pwd) ;;
  *) echo "usage: $0 [--from-build DIR]" >&2; exit 2 ;;
esac

scripts/install-deps.sh
mkdir -p "$out"
rm -f "$out"/ombrix_*.deb
if [ -n "$from_build" ]; then
  cmake --build "$from_build" --target ombrix ombrix_packaging_files
  (cd "$from_build" && cpack -G DEB -B "$out" >"$out/cpack.log") || { cat "$out/cpack.log" >&2; exit 1; }
else
  cmake --preset package
  cmake --build --preset package --parallel 2
  cpack --preset package >"$out/cpack.log" || { cat "$out/cpack.log" >&2; exit 1; }
fi
ls "$out"/ombrix_*.deb
