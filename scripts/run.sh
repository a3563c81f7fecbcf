#!/usr/bin/env bash
# Installs what is missing, builds, and runs Velto's main job. With a display ($DISPLAY or
# $WAYLAND_DISPLAY) that is the desktop program `velto`; without one, or with --agent first,
# it is control of this computer switched on headless with `velto-cli agent` until Ctrl-C.
# Extra arguments go to the program started (the agent takes --name NAME, --pin PIN, --json).
# The agent answers discovery broadcasts on every network interface and accepts controllers
# on UDP 45400.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

headless=false
if [ "${1:-}" = "--agent" ]; then
    headless=true
    shift
elif [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    headless=true
fi

"$root/scripts/setup.sh"
cmake --preset default >/dev/null
if $headless; then
    cmake --build --preset default --target velto-cli velto_core
    if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
        echo "run.sh: starting the headless agent (velto-cli agent), as asked; without" \
            "--agent this starts the desktop program." >&2
    else
        echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): starting the" \
            "headless agent (velto-cli agent). For the desktop program, run scripts/run.sh" \
            "in a desktop session." >&2
    fi
    exec "$root/build/default/bin/velto-cli" agent "$@"
fi
cmake --build --preset default --target velto velto-cli velto_core
echo "run.sh: starting the desktop program (build/default/bin/velto) on this display. For the" \
    "headless agent instead: scripts/run.sh --agent" >&2
exec "$root/build/default/bin/velto" "$@"
