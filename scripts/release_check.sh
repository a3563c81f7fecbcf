#!/usr/bin/env bash
# End-to-end check of the release tooling and the updater. Takes long (two release builds),
# so it is a manual step before publishing, not part of CI: makes a throwaway release key,
# builds releases 126 and 127 with scripts/release.sh, then runs the ReleaseUpdate tests in
# the sandbox: release 127, served from loopback, replaces an unpacked release 126, whose
# `velto --version` then reports build 127; a tampered archive and release 126 offered as 127
# are refused.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

certtool --generate-privkey --key-type=ed25519 --no-text --outfile "$work/key.pem" 2>/dev/null
VELTO_UPDATE_URL= "$root/scripts/release.sh" "$work/key.pem" 126
VELTO_UPDATE_URL= "$root/scripts/release.sh" "$work/key.pem" 127

cd "$root"
cmake --preset default >/dev/null
cmake --build --preset default --target test_app_updater
cd "$root/build/default"
VELTO_RELEASE_ROOT="$root/build" "$root/scripts/sandbox.sh" \
    ctest -R 'ReleaseUpdate' --output-on-failure
