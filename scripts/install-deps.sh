#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, and only what is missing.
# Re-runnable: a machine that has everything is left untouched.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

wanted=$(grep -v '^\s*#' "$here/debian-packages.txt" | grep -v '^\s*$')
missing=()
for pkg in $wanted; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
# Node.js is often installed outside Debian's packages; only fall back to Debian's when there is none.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}" >&2
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The page's packages, pinned by the lock file.
stamp="$root/ui/node_modules/.package-lock.json"
if [ ! -f "$stamp" ] || [ "$root/ui/package-lock.json" -nt "$stamp" ]; then
  (cd "$root/ui" && npm ci --no-audit --no-fund --loglevel=error)
fi

# The speech engine's source, pinned with its integrity by the lock file. The package's own install
# scripts are never run: CMake builds the engine from the source it ships.
stamp="$root/third_party/whisper/node_modules/.package-lock.json"
if [ ! -f "$stamp" ] || [ "$root/third_party/whisper/package-lock.json" -nt "$stamp" ]; then
  (cd "$root/third_party/whisper" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi

# The speech model is shipped, not fetched at run time.
"$here/fetch-speech-model.sh" || true
