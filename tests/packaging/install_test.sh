#!/usr/bin/env bash
# `cmake --install` into a prefix with a space in its path: the installed programs run from
# there and find their libraries through run paths relative to themselves only, and the menu
# entry, metainfo and user unit pass their validators with the absolute paths of that prefix.
# Usage: install_test.sh BUILD_DIR 'VERSION_LINE'
# shellcheck source=tests/packaging/common.sh
source "$(dirname "$0")/common.sh"
build=$1
version=$2

prefix="$scratch/my apps"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
    fail "cmake --install: $(cat "$scratch/install.log")"

desktop=$prefix/share/applications/velto.desktop
unit=$prefix/share/systemd/user/velto-agent.service
for file in "$prefix/bin/velto" "$prefix/bin/velto-cli" "$desktop" "$unit" \
    "$prefix/share/metainfo/org.velto.Velto.metainfo.xml" \
    "$prefix/share/icons/hicolor/scalable/apps/velto.svg" \
    "$prefix/share/icons/hicolor/48x48/apps/velto.png"; do
    [ -f "$file" ] || fail "not installed: $file"
done

validate_desktop_entry "$desktop"
[ "$(key_value "$desktop" Exec)" = "\"$prefix/bin/velto\"" ] ||
    fail "menu entry Exec: $(key_value "$desktop" Exec)"
validate_metainfo "$prefix/share/metainfo/org.velto.Velto.metainfo.xml"
validate_user_unit "$unit"
[ "$(key_value "$unit" ExecStart)" = "\"$prefix/bin/velto-cli\" agent" ] ||
    fail "unit ExecStart: $(key_value "$unit" ExecStart)"

# Every program and library finds ours only beside itself, never in the current directory.
"$(dirname "$0")/../../scripts/check_run_paths.sh" "$prefix" ||
    fail "run paths outside the install"

libdir=$(dirname "$(find "$prefix" -name libvelto_core.so)")
[ -f "$libdir/libvelto_app.so" ] || fail "libvelto_app.so is not beside libvelto_core.so"
[ ! -e "$libdir/velto-swap" ] || fail "velto-swap is installed, but only a release copy uses it"
run_installed "$prefix/bin" "$libdir" "$desktop" "$version"
echo "installed into $prefix: programs run, files valid"
