#!/usr/bin/env bash
# Installs what is missing, builds, and runs Velto's main job: control of this computer,
# switched on headless with `velto-cli agent` until Ctrl-C. Extra arguments go to the agent
# (for example --name NAME, --pin PIN, --json). The agent answers discovery broadcasts on
# every network interface and accepts controllers on UDP 45400.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"
cmake --preset default >/dev/null
cmake --build --preset default --target velto-cli velto_core
exec "$root/build/default/bin/velto-cli" agent "$@"
