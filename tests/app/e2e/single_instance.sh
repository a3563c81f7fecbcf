#!/usr/bin/env bash
# Two starts of the real velto at the same moment, ROUNDS times (default 3; 20 by hand): each
# time exactly one program runs and shows one window, and the other start ends with status 0.
# Usage: single_instance.sh BIN_DIR [ROUNDS]
set -euo pipefail

bin=$1
rounds=${2:-3}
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
    for log in "$work"/velto-*.log; do
        [ -f "$log" ] && sed "s/^/$(basename "$log" .log): /" "$log" >&2
    done
    exit 1
}

# Polls `$@` every 100 ms for up to 20 s.
wait_for() {
    for _ in $(seq 200); do
        if "$@" >/dev/null 2>&1; then return 0; fi
        sleep 0.1
    done
    return 1
}

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
wait_for test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"
wait_for xdpyinfo || fail "no X display"

# A user of its own; the lock and the socket live in its runtime directory.
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS

# Main windows on screen: visible windows named Velto larger than a tray icon.
window_count() {
    local id count=0
    for id in $(xdotool search --onlyvisible --name '^Velto$' 2>/dev/null); do
        if xdotool getwindowgeometry "$id" | awk '/Geometry/ { split($2, s, "x"); exit !(s[1] > 100) }'; then
            count=$((count + 1))
        fi
    done
    echo "$count"
}
alive() { kill -0 "$1" 2>/dev/null; }
one_ended() { ! alive "$a" || ! alive "$b"; }
one_window() { [ "$(window_count)" -ge 1 ]; }

for round in $(seq "$rounds"); do
    "$bin/velto" >"$work/velto-a.log" 2>&1 &
    a=$!
    "$bin/velto" >"$work/velto-b.log" 2>&1 &
    b=$!
    pids+=("$a" "$b")
    wait_for one_ended || fail "round $round: neither start handed over"
    if alive "$a"; then running=$a ended=$b; else running=$b ended=$a; fi
    status=0
    wait "$ended" || status=$?
    [ "$status" -eq 0 ] || fail "round $round: the second start ended with status $status"
    alive "$running" || fail "round $round: no program runs"
    wait_for one_window || fail "round $round: no window"
    [ "$(window_count)" -eq 1 ] || fail "round $round: $(window_count) windows"
    kill "$running"
    wait "$running" 2>/dev/null || true
done
echo "single instance: $rounds rounds, one program and one window each"
