#!/usr/bin/env bash
# Installs what is missing, builds the programs and packs them into a Debian package that
# installs into /usr: build/default/velto_<version>_<arch>.deb (the path is printed last).
# Install it with `sudo apt install ./build/default/velto_*.deb`.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"
cmake --preset default >/dev/null
cmake --build --preset default --target velto velto-cli velto_core
cd "$root/build/default"
cpack -G DEB | sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p'
