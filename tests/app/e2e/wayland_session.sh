#!/usr/bin/env bash
# The real velto on Qt's Wayland platform under a headless Wayland compositor (weston), with
# a stand-in StatusNotifierWatcher on a private session bus for its tray icon, and nothing
# X11 around (no DISPLAY): started with --hidden it stays in the tray; activating the icon
# shows the window; a second start hands over to the first; "Закрыть" from the icon's menu
# ends the program with status 0.
# Usage: wayland_session.sh BIN_DIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" != "--inside" ]; then
    # A private session bus for this run (the accessibility bus is started from it on demand).
    exec dbus-run-session -- "$0" --inside "$@"
fi
bin=$2

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/velto.log" ] && sed 's/^/velto: /' "$work/velto.log" >&2
    [ -f "$work/weston.log" ] && tail -5 "$work/weston.log" | sed 's/^/weston: /' >&2
    exit 1
}

# Polls `$@` every 100 ms for up to 10 s.
wait_for() {
    for _ in $(seq 100); do
        if "$@" >/dev/null 2>&1; then return 0; fi
        sleep 0.1
    done
    return 1
}

# A user of its own: settings, identity and the single-instance socket stay in here.
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME/.velto" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY

weston --backend=headless-backend.so --socket=velto-wayland --idle-time=0 \
    >"$work/weston.log" 2>&1 &
pids+=($!)
wait_for test -S "$XDG_RUNTIME_DIR/velto-wayland" || fail "weston did not start"
export WAYLAND_DISPLAY=velto-wayland XDG_SESSION_TYPE=wayland QT_QPA_PLATFORM=wayland
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

# The watcher reads its steps from a pipe and answers each with "ok STEP" (or FAIL, and ends).
mkfifo "$work/steps"
/usr/bin/python3 "$here/tray_watcher.py" <"$work/steps" >"$work/watcher.log" 2>&1 &
watcher_pid=$!
pids+=("$watcher_pid")
exec 4>"$work/steps"
wait_for grep -qx ready "$work/watcher.log" || fail "the tray watcher did not start"
step() {
    echo "$1" >&4
    wait_for grep -qx "ok $1" "$work/watcher.log" ||
        fail "$1: $(grep -v '^ok\|^ready' "$work/watcher.log" | tail -3)"
}

echo "== started hidden: only the tray icon"
"$bin/velto" --hidden >"$work/velto.log" 2>&1 &
velto_pid=$!
pids+=("$velto_pid")
step icon
step hidden

echo "== activating the icon shows the window"
step activate
step shown

echo "== a second start hands over to the running program"
# A second instance would keep running until the timeout ends it.
timeout 10 "$bin/velto" || fail "the second start did not hand over"
kill -0 "$velto_pid" || fail "the first instance ended"

echo "== Закрыть from the icon's menu"
step close
wait_for bash -c "! kill -0 $velto_pid" || fail "velto did not end after Закрыть"
status=0
wait "$velto_pid" || status=$?
[ "$status" -eq 0 ] || fail "velto ended with status $status"

echo "wayland session: all checks passed"
