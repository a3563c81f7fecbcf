#!/usr/bin/env bash
# Installs what is missing, builds, and runs Velto's main job. Until the desktop user
# interface lands this prints the device identity (fingerprint, name, operating system),
# creating it on first use in ~/.velto (or $VELTO_HOME). Extra arguments go to velto-cli.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"
cmake --preset default >/dev/null
cmake --build --preset default --target velto-cli
if [ $# -eq 0 ]; then
    set -- identity
fi
exec "$root/build/default/bin/velto-cli" "$@"
