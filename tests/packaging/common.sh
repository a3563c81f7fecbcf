# shellcheck shell=bash
# Shared by the packaging tests (sourced): a scratch directory and a user of their own, the
# validators, and the installed programs run from wherever they were installed.
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/velto-packaging-XXXXXX")
# Programs started in the background, stopped on the way out.
started=()
cleanup() {
    for pid in "${started[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$scratch"
}
trap cleanup EXIT

# A user of its own: home, XDG directories and runtime directory inside the scratch directory,
# and nothing that could lead the programs to the build tree's libraries or other data.
export HOME=$scratch/home
export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config
export XDG_RUNTIME_DIR=$scratch/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset VELTO_HOME LD_LIBRARY_PATH

# The validators say nothing about a file they accept; anything they print fails the test.
validate_desktop_entry() {
    local out
    out=$(desktop-file-validate "$1" 2>&1) || fail "desktop-file-validate $1: $out"
    [ -z "$out" ] || fail "desktop-file-validate $1: $out"
}

validate_metainfo() {
    appstreamcli validate --no-net "$1" >"$scratch/appstream.log" 2>&1 ||
        fail "appstreamcli validate $1: $(cat "$scratch/appstream.log")"
}

# systemd-analyze also checks that the program ExecStart names exists.
validate_user_unit() {
    local out
    out=$(systemd-analyze --user verify "$1" 2>&1) || fail "systemd-analyze verify $1: $out"
    [ -z "$out" ] || fail "systemd-analyze verify $1: $out"
}

# The value of KEY in a desktop entry or unit file.
key_value() {
    sed -n "s/^$2=//p" "$1" | head -n 1
}

# Runs the installed programs in BINDIR, which must find their libraries in LIBDIR on their
# own: velto-cli makes an identity in the desktop program's data directory, velto reports its
# version, and velto under the display shows its window with the WM_CLASS that the desktop
# entry DESKTOP names, having loaded the core from LIBDIR.
run_installed() {
    local bindir=$1 libdir=$2 desktop=$3 version=$4
    local out
    out=$("$bindir/velto-cli" identity 2>&1) || fail "installed velto-cli identity: $out"
    [[ $out =~ ^fingerprint:\ [0-9a-f]{64} ]] || fail "installed velto-cli identity printed: $out"
    [ -f "$XDG_DATA_HOME/velto/identity/key.pem" ] ||
        fail "velto-cli did not keep its identity in $XDG_DATA_HOME/velto"

    out=$("$bindir/velto" --version 2>&1) || fail "installed velto --version: $out"
    [ "$out" = "$version" ] || fail "installed velto --version printed '$out', not '$version'"

    [ -n "${DISPLAY:-}" ] || fail "no display: run the tests through scripts/sandbox.sh"
    # The program scans the network at start: a namespace of its own keeps it on loopback.
    unshare --net -- "$bindir/velto" >"$scratch/velto.log" 2>&1 &
    local pid=$!
    started+=("$pid")
    local window
    window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Velto$' 2>/dev/null |
        head -n 1) || true
    [ -n "$window" ] || fail "the installed velto showed no window: $(cat "$scratch/velto.log")"
    local class
    class=$(xprop -id "$window" WM_CLASS |
        sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p') || true
    [ "$class" = "$(key_value "$desktop" StartupWMClass)" ] ||
        fail "window class '$class' does not match StartupWMClass in $desktop"
    grep -q " $libdir/libvelto_core.so\$" "/proc/$pid/maps" ||
        fail "velto did not load $libdir/libvelto_core.so: $(grep velto "/proc/$pid/maps" || true)"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    started=()
}
