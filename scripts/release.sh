#!/usr/bin/env bash
# Builds a signed Linux release: scripts/release.sh KEY [BUILD]
#
# KEY is the release's Ed25519 private key (PEM, e.g. from
# `certtool --generate-privkey --key-type=ed25519`); it stays outside the repository. BUILD
# defaults to the source tree's build number; the version is "v1.<BUILD-100>" (126 → v1.26)
# unless VELTO_VERSION says otherwise. VELTO_UPDATE_URL (the download server's https base
# address) is built into the program and prefixes the archive's address in the manifest;
# VELTO_NOTES are the release notes.
#
# Writes into build/release-BUILD/ the release public key as hex (release-public-key), and
# into build/release-BUILD/dist/:
#   velto-BUILD-linux-x86_64.tar.gz  one directory Velto/: bin/velto, bin/velto-cli,
#                                    lib/velto/ (libvelto_app.so, libvelto_core.so, velto-swap)
#                                    and velto-bundle.json {"build":BUILD}
#   velto-latest.json                the signed manifest offering it (scripts/sign_release.sh)
# The program is built with KEY's public key, so it verifies the next release too. An archive
# in which any program or library could load a library from outside Velto/ (an empty run-path
# entry means the current directory) is refused.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 KEY [BUILD]" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
key=$(realpath -- "$1")
build=${2:-$(sed -n 's/^set(VELTO_BUILD \([0-9][0-9]*\) .*/\1/p' "$root/CMakeLists.txt")}
if ! [[ "$build" =~ ^[0-9]+$ ]] || [ "$build" -le 100 ]; then
    echo "BUILD must be a number above 100" >&2
    exit 2
fi
version=${VELTO_VERSION:-v1.$((build - 100))}
base_url=${VELTO_UPDATE_URL:-}
base_url=${base_url%/}
# The manifest is signed as written: its archive address must be the final one, and the
# program takes only https.
if ! [[ "$base_url" =~ ^https://[^[:space:]\"]+$ ]]; then
    echo "VELTO_UPDATE_URL must be the download server's https address" >&2
    exit 2
fi

# The raw 32-byte public key: the end of the key's DER SubjectPublicKeyInfo.
pubkey=$(openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | od -An -tx1 | tr -d ' \n')
if [ ${#pubkey} -ne 64 ]; then
    echo "cannot read an Ed25519 key from $key" >&2
    exit 1
fi

build_dir="$root/build/release-$build"
dist="$build_dir/dist"
mkdir -p "$build_dir"
# The key the program is built with, for checks against this release.
printf '%s\n' "$pubkey" >"$build_dir/release-public-key"
archive_name="velto-$build-linux-x86_64.tar.gz"

echo "== build $build ($version)"
cmake -S "$root" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_LIBDIR=lib \
    -DVELTO_BUILD="$build" -DVELTO_VERSION="$version" \
    -DVELTO_RELEASE_PUBKEY="$pubkey" -DVELTO_UPDATE_URL="$base_url" \
    -DVELTO_BUILD_TESTS=OFF -DVELTO_BUILD_BENCHMARKS=OFF -DVELTO_BUILD_FUZZERS=OFF >/dev/null
cmake --build "$build_dir" --target velto velto-cli velto_core velto_app velto-swap

echo "== lay out Velto/"
# `cmake --install` gives the programs their install run paths, relative to $ORIGIN; the build
# tree's are padded with empty entries, which mean the current directory.
stage="$build_dir/stage"
rm -rf "$stage" "$dist"
mkdir -p "$stage/Velto/bin" "$stage/Velto/lib" "$dist"
for component in "" self_update; do
    cmake --install "$build_dir" --prefix "$stage/prefix" ${component:+--component "$component"} \
        >/dev/null
done
mv "$stage/prefix/bin/velto" "$stage/prefix/bin/velto-cli" "$stage/Velto/bin/"
mv "$stage/prefix/lib/velto" "$stage/Velto/lib/velto"
printf '{"build":%d}\n' "$build" >"$stage/Velto/velto-bundle.json"

echo "== pack and check"
tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner -czf "$dist/$archive_name" Velto
# What ships is what is checked: the archive, unpacked.
unpacked="$stage/unpacked"
mkdir -p "$unpacked"
tar -xzf "$dist/$archive_name" -C "$unpacked"
"$root/scripts/check_run_paths.sh" "$unpacked/Velto" || {
    echo "refused: a program or library of the archive looks for libraries outside Velto/" >&2
    rm -f "$dist/$archive_name"
    exit 1
}
# Every library the programs need must resolve, ours from Velto/ itself.
for program in bin/velto bin/velto-cli lib/velto/velto-swap; do
    libraries=$(ldd "$unpacked/Velto/$program")
    if grep -q 'not found' <<<"$libraries"; then
        echo "$libraries" >&2
        exit 1
    fi
done
app_library=$(ldd "$unpacked/Velto/bin/velto" | awk '$1 == "libvelto_app.so" { print $3 }')
if [ "$(realpath -- "$app_library")" != "$(realpath -- "$unpacked/Velto/lib/velto/libvelto_app.so")" ]; then
    echo "velto does not load libvelto_app.so from Velto/lib/velto" >&2
    exit 1
fi
reported=$("$unpacked/Velto/bin/velto" --version)
if [ "$reported" != "Velto $version (build $build)" ]; then
    echo "velto reports '$reported'" >&2
    exit 1
fi

echo "== sign"
"$root/scripts/sign_release.sh" "$key" "$dist/$archive_name" "$build" "$version" \
    "${VELTO_NOTES:-}" "$base_url/downloads/$archive_name" "$dist/velto-latest.json"
echo "$dist/$archive_name"
echo "$dist/velto-latest.json"
