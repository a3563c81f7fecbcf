#!/usr/bin/env bash
# End-to-end check of the release tooling and the updater. Takes long (two release builds),
# so it is a manual step before publishing, not part of CI: makes a throwaway release key,
# builds releases 126 and 127 with scripts/release.sh, then
#  - runs the unpacked programs from a directory holding a planted libgcc_s.so.1 that would
#    leave a marker if it were loaded (a small program with an empty run-path entry, built
#    here, shows that the plant works);
#  - runs the ReleaseUpdate tests in the sandbox: release 127's signed manifest and archive,
#    served from a loopback https server at the address built into them, replace an unpacked
#    release 126, whose `velto --version` then reports build 127; a tampered archive and
#    release 126's archive offered as 127 are refused.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Only ever served inside the sandbox's own network namespace.
export VELTO_UPDATE_URL=https://127.0.0.1:45480

certtool --generate-privkey --key-type=ed25519 --no-text --outfile "$work/key.pem" 2>/dev/null
"$root/scripts/release.sh" "$work/key.pem" 126
"$root/scripts/release.sh" "$work/key.pem" 127

echo "== planted library"
mkdir -p "$work/unpacked" "$work/plant"
tar -xzf "$root/build/release-126/dist/velto-126-linux-x86_64.tar.gz" -C "$work/unpacked"
velto_dir="$work/unpacked/Velto"
# The planted libgcc_s.so.1 defines the symbol versions the programs' libraries ask of the real
# one, so the loader takes it, and its constructor leaves the marker.
versions=$(for object in $(ldd "$velto_dir/bin/velto" | awk '/=> \//{ print $3 }') \
    "$velto_dir"/bin/* "$velto_dir"/lib/velto/*; do
    readelf -V "$object" 2>/dev/null |
        awk '/File: libgcc_s/ { on = 1; next } /File:/ { on = 0 } on && /Name:/ { print $3 }'
done | sort -u)
for version in $versions; do echo "$version { };"; done >"$work/plant.map"
cat >"$work/plant.c" <<'C'
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
__attribute__((constructor)) static void planted(void) {
    const char* marker = getenv("VELTO_PLANT_MARKER");
    int fd = marker ? open(marker, O_WRONLY | O_CREAT | O_TRUNC, 0600) : -1;
    if (fd >= 0) {
        (void)!write(fd, "loaded\n", 7);
        close(fd);
    }
}
C
cc -shared -fPIC -o "$work/plant/libgcc_s.so.1" -Wl,-soname,libgcc_s.so.1 \
    -Wl,--version-script="$work/plant.map" "$work/plant.c"
export VELTO_PLANT_MARKER="$work/marker"
# The control: a program with an empty run-path entry loads the plant.
printf 'int main(void) { return 0; }\n' >"$work/control.c"
cc "$work/control.c" -o "$work/control" -Wl,--no-as-needed -lgcc_s \
    -Wl,--enable-new-dtags,-rpath,:
(cd "$work/plant" && "$work/control")
[ -f "$VELTO_PLANT_MARKER" ] || {
    echo "the planted library was not loaded even by the control: the check proves nothing" >&2
    exit 1
}
rm -f "$VELTO_PLANT_MARKER"
(
    cd "$work/plant"
    "$velto_dir/bin/velto" --version
    "$velto_dir/bin/velto-cli" --help >/dev/null || true
    "$velto_dir/lib/velto/velto-swap" >/dev/null 2>&1 || true
)
if [ -f "$VELTO_PLANT_MARKER" ]; then
    echo "a release program loaded the library planted in the current directory" >&2
    exit 1
fi
echo "the release programs did not load the planted library"

echo "== update from release 126 to 127"
cd "$root"
cmake --preset default >/dev/null
cmake --build --preset default --target test_app_updater
cd "$root/build/default"
VELTO_RELEASE_ROOT="$root/build" "$root/scripts/sandbox.sh" \
    ctest -R 'ReleaseUpdate' --output-on-failure
