#!/usr/bin/env bash
# Builds the Debian package as scripts/package.sh does for users (a Release build of the program alone,
# with Debian's hardening flags: about 2 minutes on 2 cores, so the package tested is the
# one people install) and checks it: the file with dpkg-deb, its program's hardening with readelf (PIE,
# RELRO, BIND_NOW, stack protector, fortified calls), desktop-file-validate, appstreamcli and lintian
# (no hardening tag, not even as information); then it is installed into this
# system with apt, the installed program is run, and the package is purged again. Installing needs
# root, as on the machines made for testing; elsewhere this says so and does nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ "$(id -u)" -ne 0 ]; then
  echo "test-package: skipped: installing the package needs root" >&2
  exit 0
fi
scripts/package.sh
deb=$(ls "$root"/build-package/ombrix_*.deb)
# Whatever the tests did, the system is left without the package.
trap 'if dpkg-query -W -f="\${Status}" ombrix 2>/dev/null | grep -q "install ok installed"; then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -q ombrix >/dev/null; fi' EXIT
OMBRIX_DEB="$deb" tests/env/with-services.sh node --test tests/package/
