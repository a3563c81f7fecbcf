#!/usr/bin/env bash
# Renders the home screen (agent off, on with its PIN, scanning, with a listed computer) and its dialogs
# (settings, trusted devices, PIN) to PNG: builds velto and velto-cli, then runs both in
# a private network namespace on a private X display, with HOME and the XDG directories in a
# temporary directory. A velto-cli agent in a second namespace gives the computer list a row.
# Usage: scripts/screenshots.sh [OUTPUT_DIR]   (default build/screenshots)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" != "--inside" ]; then
    out=${1:-$root/build/screenshots}
    mkdir -p "$out"
    out=$(cd "$out" && pwd)
    cd "$root"
    cmake --preset default >/dev/null
    cmake --build --preset default --target velto velto-cli velto_core
    flags=(--net)
    if [ "$(id -u)" -ne 0 ]; then
        flags+=(--map-root-user)
    fi
    exec unshare "${flags[@]}" -- "$0" --inside "$out"
fi

out=$2
bin=$root/build/default/bin
ip link set lo up

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
mkdir -m 0700 "$XDG_RUNTIME_DIR"

# A display number of the server's own choosing: other jobs may hold fixed ones. -noreset:
# the server would otherwise refuse clients while it resets after the last one left.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
export DISPLAY=:$(tr -dc 0-9 <"$work/display")
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
sleep 1

# No session bus: the program runs without one, as on a bare X session.
env -u DBUS_SESSION_BUS_ADDRESS "$bin/velto" >"$work/velto.log" 2>&1 &
velto=$!
pids+=($velto)

window=""
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name '^Velto$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    sleep 0.1
done
if [ -z "$window" ]; then
    echo "velto's window did not appear" >&2
    cat "$work/velto.log" >&2
    exit 1
fi
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true

shot_window() {
    sleep 1.2
    timeout 20 import -window "$window" "$out/$1.png"
    echo "$out/$1.png"
}
shot_screen() {
    sleep 1.2
    timeout 20 import -window root "$out/$1.png"
    echo "$out/$1.png"
}
# A click at a point of the window (its default size, 440 × 720), as a person would.
click_at() {
    xdotool mousemove --window "$window" "$1" "$2" click 1
}
keys() {
    xdotool key --delay 120 "$@"
}

# The first discovery lasts about a second.
sleep 2.5
shot_window home-off

# The card's switch, at the right end of its first row: on, then off again, since the agent
# below needs the control port.
click_at 384 102
shot_window home-on
click_at 384 102

# The other computer: an agent of its own, with its own identity, in a network namespace of its
# own joined to this one by a veth pair, so the list shows it as another machine.
unshare --net -- bash -c '
    for _ in $(seq 100); do ip link show v1 >/dev/null 2>&1 && break; sleep 0.05; done
    ip link set lo up
    ip addr add 10.77.0.2/24 dev v1
    ip link set v1 up
    exec "$0" --data-dir "$1" agent --pin 482913 --name "Офис-ПК"
' "$bin/velto-cli" "$work/agent" >"$work/agent.log" 2>&1 &
pids+=($!)
# The peer end can move only once the agent's shell has its own namespace.
for _ in $(seq 100); do
    [ "$(readlink "/proc/${pids[-1]}/ns/net")" != "$(readlink /proc/self/ns/net)" ] && break
    sleep 0.05
done
ip link add v0 type veth peer name v1 netns "${pids[-1]}"
ip addr add 10.77.0.1/24 dev v0
ip link set v0 up
sleep 1
# Refresh: a disabled spinner while the discovery runs (about a second), then the list.
click_at 369 31
sleep 0.2
timeout 20 import -window "$window" "$out/home-scanning.png"
echo "$out/home-scanning.png"
sleep 2
shot_window home-list

# Top bar, from the right: settings, refresh, trusted devices.
click_at 411 31
shot_screen settings
keys Escape

click_at 327 31
shot_screen trust
keys Escape

# The list's first row, below the card.
click_at 220 200
shot_screen pin
keys Escape
