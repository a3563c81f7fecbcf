#!/usr/bin/env bash
# Renders the home screen (agent off, on with its PIN, scanning, with a listed computer, a row
# being connected to, a failed connect, a controller driving this computer with the tray's
# menu, its new PIN after that pairing), its dialogs (settings, trusted devices, PIN, PIN for a
# computer whose key changed, consent to the older pairing, a trust file that cannot be read)
# and the pad (connected, connection lost) to PNG: builds velto and velto-cli, then runs both in a
# private network namespace on a private X display and session bus, with HOME and the XDG
# directories in a temporary directory. A velto-cli agent in a second namespace gives the
# computer list a row. The program speaks Russian here, as under a Russian locale; the home
# screen switched on is also rendered in English (home-on-en).
# Usage: scripts/screenshots.sh [OUTPUT_DIR]   (default build/screenshots)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" != "--inside" ]; then
    out=${1:-$root/build/screenshots}
    mkdir -p "$out"
    out=$(cd "$out" && pwd)
    cd "$root"
    cmake --preset default >/dev/null
    cmake --build --preset default --target velto velto-cli velto_core velto-older-agent
    flags=(--net)
    if [ "$(id -u)" -ne 0 ]; then
        flags+=(--map-root-user)
    fi
    exec unshare "${flags[@]}" -- dbus-run-session -- "$0" --inside "$out"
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
trayer --edge top --align right --widthtype request --height 32 --transparent false \
    >/dev/null 2>&1 &
pids+=($!)
sleep 1

# The private session bus has no tray watcher, so the icon docks in trayer's panel; the
# accessibility bus, up before the program, lets this script read the PIN off the card.
/usr/bin/python3 -c 'import pyatspi; pyatspi.Registry.getDesktop(0)' 2>/dev/null

# Sets $window to the program's visible main window, or stops with the program's log ($1).
wait_for_window() {
    window=""
    for _ in $(seq 100); do
        window=$(xdotool search --onlyvisible --name '^Velto$' 2>/dev/null | head -n 1 || true)
        [ -n "$window" ] && return 0
        sleep 0.1
    done
    echo "velto's window did not appear" >&2
    cat "$1" >&2
    exit 1
}

# The home screen in English first: a program of its own under an English locale, with its own
# data and runtime directories, switched on and off through its switch as a screen reader
# finds it, then ended before the Russian one starts.
english=$work/english
mkdir -p "$english/config" "$english/data"
mkdir -m 0700 "$english/runtime"
env -u LC_ALL -u LC_MESSAGES -u LANGUAGE LANG=en_US.UTF-8 HOME="$english" \
    XDG_CONFIG_HOME="$english/config" XDG_DATA_HOME="$english/data" \
    XDG_RUNTIME_DIR="$english/runtime" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    "$bin/velto" >"$work/velto-en.log" 2>&1 &
velto_en=$!
pids+=($velto_en)
toggle_english() {
    /usr/bin/python3 - <<'PY' 2>/dev/null
import time
import pyatspi
for _ in range(100):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name.lower() == "velto":
            for node in pyatspi.findAllDescendants(
                    app, lambda n: n.getRoleName() == "check box" and n.name == "Control this PC"):
                node.queryAction().doAction(0)
                raise SystemExit
    time.sleep(0.1)
PY
}
wait_for_window "$work/velto-en.log"
sleep 2.5
toggle_english
sleep 1.2
timeout 20 import -window "$window" "$out/home-on-en.png"
echo "$out/home-on-en.png"
toggle_english
sleep 1
kill "$velto_en"
wait "$velto_en" 2>/dev/null || true
# Its texts as written, in Russian, whatever the caller's locale.
env -u LC_ALL -u LC_MESSAGES -u LANGUAGE LANG=ru_RU.UTF-8 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    "$bin/velto" >"$work/velto.log" 2>&1 &
velto=$!
pids+=($velto)

wait_for_window "$work/velto.log"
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
# own joined to this one by a veth pair, so the list shows it as another machine. The
# namespace is held by a process of its own, so the agent can stop and start again in it.
unshare --net -- sleep 3600 &
pids+=($!)
holder=$!
# The peer end can move only once the holder has its own namespace.
for _ in $(seq 100); do
    [ "$(readlink "/proc/$holder/ns/net")" != "$(readlink /proc/self/ns/net)" ] && break
    sleep 0.05
done
ip link add v0 type veth peer name v1 netns "$holder"
ip addr add 10.77.0.1/24 dev v0
ip link set v0 up
nsenter -t "$holder" -n sh -c 'ip link set lo up && ip addr add 10.77.0.2/24 dev v1 &&
    ip link set v1 up'
start_agent() {
    nsenter -t "$holder" -n "$bin/velto-cli" --data-dir "$work/agent" agent --pin 482913 \
        --name "Офис-ПК" >>"$work/agent.log" 2>&1 &
    agent=$!
    pids+=($agent)
}
start_agent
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

# Paired: the pad opens.
keys 4 8 2 9 1 3 Return
shot_window pad

# The agent stops: the pad says the connection is lost and tries again by itself.
kill "$agent"
shot_window pad-lost
# Back within the window: the pad carries on; then it is left with its back arrow.
start_agent
sleep 3
click_at 24 30
sleep 1.5

# A connect under way marks its row: the agent's end of the link is cut, so nothing answers and
# the connect waits for the handshake's time-out, then says why it failed.
nsenter -t "$holder" -n ip link set v1 down
click_at 220 190
shot_window home-connecting
sleep 10
shot_window home-connect-failed
nsenter -t "$holder" -n ip link set v1 up

# The computer answers at its address under a key this device does not know (set up anew, or
# another device in its place): the PIN dialog says so above the field.
kill "$agent"
wait "$agent" 2>/dev/null || true
nsenter -t "$holder" -n "$bin/velto-cli" --data-dir "$work/agent-anew" agent --pin 482913 \
    --name "Офис-ПК" >>"$work/agent-anew.log" 2>&1 &
agent=$!
pids+=($agent)
sleep 2
click_at 220 190
shot_screen pin-changed-key
keys Escape

# A computer that knows only the older pairing, beside it on another port, reached by address:
# its consent dialog comes before any PIN is asked for.
nsenter -t "$holder" -n env -u DISPLAY "$bin/velto-older-agent" "$work/older" "Старый-ПК" \
    246802 45401 >>"$work/older.log" 2>&1 &
pids+=($!)
sleep 1
# The button's place on the screen, as a screen reader sees it.
read -r by_x by_y < <(/usr/bin/python3 - <<'PY' 2>/dev/null
import time
import pyatspi
for _ in range(100):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name.lower() == "velto":
            for node in pyatspi.findAllDescendants(app, lambda n: n.name == "Подключиться по адресу…"):
                box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                print(box.x + box.width // 2, box.y + box.height // 2)
                raise SystemExit
    time.sleep(0.1)
PY
)
xdotool mousemove "$by_x" "$by_y" click 1
sleep 1
xdotool type --delay 60 "10.77.0.2:45401"
keys Return
shot_screen pairing-older-consent
keys Escape

# A controller drives this computer: the card names it with "Отключить", and so does the tray.
click_at 384 102
sleep 1.5
pin=$(/usr/bin/python3 - <<'PY' 2>/dev/null
import time
import pyatspi
for _ in range(100):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name.lower() == "velto":
            for node in pyatspi.findAllDescendants(app, lambda n: n.name.startswith("PIN ")):
                print(node.name[4:].replace(" ", ""))
                raise SystemExit
    time.sleep(0.1)
PY
)
sleep 60 | "$bin/velto-cli" --data-dir "$work/cli" connect 127.0.0.1:45400 --name Pixel \
    --pin "$pin" >>"$work/cli.log" 2>&1 &
pids+=($!)
sleep 2
# Its pairing used up this computer's PIN: the card shows the new one and says why.
shot_window home-controlled
# The tray icon: the velto window inside trayer's panel.
tray_icon_centre() {
    xwininfo -root -tree | awk '
        { indent = match($0, /[^ ]/) }
        in_panel && indent <= panel_indent { in_panel = 0 }
        /"panel": \("panel" "trayer"\)/ { in_panel = 1; panel_indent = indent; next }
        in_panel && /\("velto" "Velto"\)/ {
            split($(NF-1), size, "x"); split($NF, pos, "+");
            printf "%d %d\n", pos[2] + size[1] / 2, pos[3] + size[2] / 2; exit }'
}
read -r tray_x tray_y < <(tray_icon_centre)
sleep 1.2
timeout 20 import -window root -crop 96x40+$((tray_x - 48))+0 "$out/tray-icon-controlled.png"
echo "$out/tray-icon-controlled.png"
xdotool mousemove "$tray_x" "$tray_y" click 3
shot_screen tray-controlled
keys Escape

# A trust file that cannot be read is said to be so, not shown as an empty list.
echo 'not json' >"$XDG_DATA_HOME/velto/trust.json"
click_at 327 31
shot_screen trust-unreadable
keys Escape
