#!/usr/bin/env bash
# The real velto on a private X display with a window manager, driven only over AT-SPI
# (screen_reader.py), on a private session bus so that the accessibility bus is this test's
# own.
# Usage: screen_reader.sh BIN_DIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
xvfb=
wm=
cleanup() {
    [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"
# A window manager, so that the program's window is the active one, as on a desktop.
openbox --sm-disable >/dev/null 2>&1 &
wm=$!

unset DBUS_SESSION_BUS_ADDRESS
dbus-run-session -- /usr/bin/python3 "$here/screen_reader.py" "$1"
