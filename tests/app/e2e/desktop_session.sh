#!/usr/bin/env bash
# The real velto on a private X display with a window manager and a tray host, driven as a
# person would: close the window (it hides), click the tray icon (it comes back), "Закрыть"
# from the tray menu (the program ends with status 0, also with the agent service running).
# Without a tray host, closing the window ends the program; a tray host that starts later
# gets the icon. A second start shows the first instance's window instead of running twice.
# Usage: desktop_session.sh BIN_DIR
set -euo pipefail

bin=$1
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

exec 3>"$work/display"
# -noreset: otherwise the server resets each time its last client leaves and refuses the
# next one (the tray host, say) while it does.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
wait_for test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"
wait_for xdpyinfo || fail "no X display"

# A user of its own: settings, identity and the single-instance socket stay in here.
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME/.velto" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# "Сразу Online": the program switches the agent service on at start.
printf '{"immediateOnline":true,"fullAccess":false}' >"$HOME/.velto/app-settings.json"
# No session bus: Qt then embeds its tray icon in the tray host's panel (XEmbed).
unset DBUS_SESSION_BUS_ADDRESS

"$bin/velto" --version | grep -qx 'Velto v1.26 (build 126)' || fail "--version"

openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)

# The main window: a visible window named Velto larger than the tray icon, which shares the name.
visible_window() {
    local id
    for id in $(xdotool search --onlyvisible --name '^Velto$' 2>/dev/null); do
        if xdotool getwindowgeometry "$id" | awk '/Geometry/ { split($2, s, "x"); exit !(s[1] > 100) }'; then
            echo "$id"
            return
        fi
    done
}
has_visible_window() { [ -n "$(visible_window)" ]; }
window_hidden() { [ -z "$(visible_window)" ]; }
# Centre of the tray icon: the velto window inside the tray host's panel (deeper indented
# than the panel; the windows after the panel's subtree are not in it).
tray_icon_centre() {
    xwininfo -root -tree | awk '
        { indent = match($0, /[^ ]/) }
        in_panel && indent <= panel_indent { in_panel = 0 }
        /"panel": \("panel" "trayer"\)/ { in_panel = 1; panel_indent = indent; next }
        in_panel && /\("velto" "Velto"\)/ {
            split($(NF-1), size, "x"); split($NF, pos, "+");
            printf "%d %d\n", pos[2] + size[1] / 2, pos[3] + size[2] / 2; exit }'
}
has_tray_icon() { [ -n "$(tray_icon_centre)" ]; }
start_velto() {
    "$bin/velto" >"$work/velto.log" 2>&1 &
    velto_pid=$!
    pids+=("$velto_pid")
    wait_for has_visible_window || fail "the window did not appear"
}
# Waits for the program to end and checks its status.
expect_exit_zero() {
    wait_for bash -c "! kill -0 $velto_pid" || fail "velto did not end: $1"
    local status=0
    wait "$velto_pid" || status=$?
    [ "$status" -eq 0 ] || fail "velto ended with status $status: $1"
}

start_tray_host() {
    trayer --edge top --align right --widthtype request --height 32 --transparent false \
        >/dev/null 2>&1 &
    tray_pid=$!
    pids+=("$tray_pid")
}
# Closes the window and expects it hidden with the program still running.
close_hides() {
    wmctrl -i -c "$(visible_window)"
    wait_for window_hidden || fail "close did not hide"
    kill -0 "$velto_pid" || fail "close ended the program"
}

echo "== with a tray host"
start_tray_host
start_velto
wait_for has_tray_icon || fail "no tray icon"
# "Сразу Online" switched the agent service on: it answers discovery on this machine.
agent_answers() {
    "$bin/velto-cli" --data-dir "$work/cli" discover --json | grep -q '"control_port":45400'
}
wait_for agent_answers || fail "the agent service did not start"

close_hides

read -r x y < <(tray_icon_centre)
xdotool mousemove "$x" "$y" click 1
wait_for has_visible_window || fail "a click on the tray icon did not show the window"

echo "== a second start shows the running window"
close_hides
# A second instance would keep running until the timeout ends it.
timeout 10 "$bin/velto" || fail "the second start did not hand over"
wait_for has_visible_window || fail "the second start did not show the window"
kill -0 "$velto_pid" || fail "the first instance ended"
# Only this build's programs count: other builds on the machine may run theirs meanwhile.
own_programs() {
    local pid count=0 own
    own=$(readlink -f "$bin/velto")
    for pid in $(pgrep -x velto); do
        [ "$(readlink /proc/"$pid"/exe 2>/dev/null)" = "$own" ] && count=$((count + 1))
    done
    echo "$count"
}
[ "$(own_programs)" -eq 1 ] || fail "two instances run"

echo "== Закрыть from the tray menu"
visible_count() { xdotool search --onlyvisible --class velto 2>/dev/null | wc -l; }
before=$(visible_count)
xdotool mousemove "$x" "$y" click 3
# The menu is one more visible window of the program.
menu_open() { [ "$(visible_count)" -gt "$before" ]; }
wait_for menu_open || fail "the tray menu did not open"
xdotool key Up Return
expect_exit_zero "after Закрыть"

echo "== without a tray host"
kill "$tray_pid"
wait "$tray_pid" 2>/dev/null || true
start_velto
wmctrl -i -c "$(visible_window)"
expect_exit_zero "after closing the window without a tray"

# As at login, when the panel may start after the program.
echo "== a tray host that starts after the program"
start_velto
start_tray_host
wait_for has_tray_icon || fail "no tray icon once the tray host started"
close_hides

echo "desktop session: all checks passed"
