#!/usr/bin/env bash
# Builds a signed Linux release: scripts/release.sh KEY [BUILD]
#
# KEY is the release's Ed25519 private key (PEM, e.g. from
# `certtool --generate-privkey --key-type=ed25519`); it stays outside the repository. BUILD
# defaults to the source tree's build number; the version is "v1.<BUILD-100>" (126 → v1.26)
# unless VELTO_VERSION says otherwise. VELTO_UPDATE_URL (the download server's base address)
# is built into the program and prefixes the archive's address in the manifest.
#
# Writes into build/release-BUILD/ the release public key as hex (release-public-key), and
# into build/release-BUILD/dist/:
#   velto-BUILD-linux-x86_64.tar.gz  one directory Velto/ (bin/velto, bin/velto-cli, the
#                                    libraries beside them, velto-bundle.json {"build":BUILD})
#   velto-latest.json                the manifest offering it, with the archive's signature
# The program is built with KEY's public key, so it verifies the next release too.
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
# Run paths relative to $ORIGIN: the program finds libvelto_app.so beside itself wherever
# Velto/ is unpacked.
cmake -S "$root" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_BUILD_RPATH_USE_ORIGIN=ON \
    -DVELTO_BUILD="$build" -DVELTO_VERSION="$version" \
    -DVELTO_RELEASE_PUBKEY="$pubkey" -DVELTO_UPDATE_URL="$base_url" \
    -DVELTO_BUILD_TESTS=OFF -DVELTO_BUILD_BENCHMARKS=OFF -DVELTO_BUILD_FUZZERS=OFF >/dev/null
cmake --build "$build_dir" --target velto velto-cli velto_core velto_app

echo "== lay out Velto/"
stage="$build_dir/stage"
rm -rf "$stage" "$dist"
mkdir -p "$stage/Velto/bin" "$dist"
for file in velto velto-cli libvelto_app.so libvelto_core.so; do
    install -m 0755 "$build_dir/bin/$file" "$stage/Velto/bin/$file"
done
printf '{"build":%d}\n' "$build" >"$stage/Velto/velto-bundle.json"
# Every library the program and the tool need must resolve, ours from bin/ itself.
for program in velto velto-cli; do
    libraries=$(ldd "$stage/Velto/bin/$program")
    if grep -q 'not found' <<<"$libraries"; then
        echo "$libraries" >&2
        exit 1
    fi
done
if ! grep -q "=> $stage/Velto/bin/libvelto_app.so" <<<"$(ldd "$stage/Velto/bin/velto")"; then
    echo "velto does not load libvelto_app.so from its own directory" >&2
    exit 1
fi
reported=$("$stage/Velto/bin/velto" --version)
if [ "$reported" != "Velto $version (build $build)" ]; then
    echo "velto reports '$reported'" >&2
    exit 1
fi

echo "== pack and sign"
tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner -czf "$dist/$archive_name" Velto
# The signed message binds the build number to the archive.
message="$build_dir/signed-message"
{
    printf 'velto-update %d\n' "$build"
    cat "$dist/$archive_name"
} >"$message"
openssl pkeyutl -sign -inkey "$key" -rawin -in "$message" -out "$build_dir/signature"
openssl pkey -in "$key" -pubout -out "$build_dir/public.pem"
openssl pkeyutl -verify -pubin -inkey "$build_dir/public.pem" -rawin -in "$message" \
    -sigfile "$build_dir/signature" >/dev/null
rm -f "$message"
signature=$(base64 -w0 "$build_dir/signature")

if [ -n "$base_url" ]; then
    url="$base_url/downloads/$archive_name"
else
    url="$archive_name"
    echo "note: VELTO_UPDATE_URL is empty; edit the manifest's url to the archive's address" >&2
fi
/usr/bin/python3 - "$dist/velto-latest.json" "$build" "$version" "${VELTO_NOTES:-}" "$url" \
    "$signature" <<'PY'
import json, sys
path, build, version, notes, url, sig = sys.argv[1:]
manifest = {"build": int(build), "version": version, "notes": notes,
            "platforms": {"linux": {"url": url, "sig": sig}}}
with open(path, "w", encoding="utf-8") as f:
    json.dump(manifest, f, ensure_ascii=False, indent=2)
    f.write("\n")
PY
echo "$dist/$archive_name"
echo "$dist/velto-latest.json"
