#!/usr/bin/env bash
# The Debian package: built with CPack from the build tree, it holds the programs, their
# libraries, the menu entry, icons, metainfo, user unit and copyright under /usr, depends on
# what its libraries need plus the SVG plugins, lintian finds no error in it, and the programs
# run from a root it is unpacked into.
# Usage: deb_test.sh BUILD_DIR 'VERSION_LINE' RELEASE PRIVATE_LIBDIR (relative to the prefix)
# shellcheck source=tests/packaging/common.sh
source "$(dirname "$0")/common.sh"
build=$1
version=$2
release=$3
libdir=usr/$4

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/cpack" >"$scratch/cpack.log" 2>&1 ||
    fail "cpack: $(cat "$scratch/cpack.log")"
deb=$(find "$scratch/cpack" -maxdepth 1 -name 'velto_*.deb')
[ -f "$deb" ] || fail "cpack made no package: $(cat "$scratch/cpack.log")"

[ "$(dpkg-deb -f "$deb" Package)" = velto ] || fail "package name: $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$release" ] || fail "version: $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6svg6 libqt6widgets6 libgnutls30 libc6; do
    [[ ", $depends," == *", $needed "* || ", $depends," == *", $needed,"* ]] ||
        fail "Depends lacks $needed: $depends"
done

dpkg-deb -c "$deb" | awk '{ print $6 }' >"$scratch/contents"
expected=(
    ./usr/bin/velto ./usr/bin/velto-cli
    "./$libdir/libvelto_app.so" "./$libdir/libvelto_core.so"
    ./usr/share/applications/velto.desktop
    ./usr/share/metainfo/org.velto.Velto.metainfo.xml
    ./usr/lib/systemd/user/velto-agent.service
    ./usr/share/doc/velto/copyright
    ./usr/share/icons/hicolor/scalable/apps/velto.svg
)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/velto.png")
done
for file in "${expected[@]}"; do
    grep -qxF "$file" "$scratch/contents" || fail "the package lacks $file"
done
outside=$(grep -v -e '^\./usr/' -e '^\./$' "$scratch/contents" || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
# A packaged install never updates itself: the helper for that is not shipped.
! grep -q 'velto-swap' "$scratch/contents" || fail "the package holds velto-swap"

# Warnings are acceptable (no manual pages, for one); errors are not.
lintian --no-cfg "$deb" >"$scratch/lintian.log" 2>&1 || true
errors=$(grep '^E:' "$scratch/lintian.log" || true)
[ -z "$errors" ] || fail "lintian: $errors"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
desktop=$root/usr/share/applications/velto.desktop
validate_desktop_entry "$desktop"
[ "$(key_value "$desktop" Exec)" = /usr/bin/velto ] ||
    fail "menu entry Exec: $(key_value "$desktop" Exec)"
unit=$root/usr/lib/systemd/user/velto-agent.service
[ "$(key_value "$unit" ExecStart)" = "/usr/bin/velto-cli agent" ] ||
    fail "unit ExecStart: $(key_value "$unit" ExecStart)"
validate_metainfo "$root/usr/share/metainfo/org.velto.Velto.metainfo.xml"
"$(dirname "$0")/../../scripts/check_run_paths.sh" "$root/usr" || fail "run paths outside /usr"
run_installed "$root/usr/bin" "$root/$libdir" "$desktop" "$version"
echo "$(basename "$deb"): contents, dependencies and lintian fine; programs run unpacked"
