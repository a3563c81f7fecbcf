#!/usr/bin/env bash
# Signs a release for the updater and writes its manifest:
#   scripts/sign_release.sh KEY ARCHIVE BUILD VERSION NOTES URL MANIFEST
# KEY is the release's Ed25519 private key (PEM); URL is where ARCHIVE will be downloaded from.
# Two signatures, each checked with the public key before it is written:
#   the archive's: "velto-update BUILD\n" followed by the archive's SHA-512 (64 bytes);
#   the manifest's: "velto-manifest\n" followed by the manifest text.
# MANIFEST (velto-latest.json) is {"manifest": "<text>", "sig": "<base64>"}, the text being
# {"build", "made" (now, seconds since 1970 UTC), "version", "notes",
#  "platforms": {"linux": {"url", "sig": "<base64 archive signature>"}}}.
set -euo pipefail

if [ $# -ne 7 ]; then
    echo "usage: $0 KEY ARCHIVE BUILD VERSION NOTES URL MANIFEST" >&2
    exit 2
fi
key=$1 archive=$2 build=$3 version=$4 notes=$5 url=$6 manifest=$7
if ! [[ "$build" =~ ^[0-9]+$ ]]; then
    echo "BUILD must be a number" >&2
    exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl pkey -in "$key" -pubout -out "$work/public.pem"

# The base64 signature of the bytes in FILE, verified.
sign() {
    openssl pkeyutl -sign -inkey "$key" -rawin -in "$1" -out "$work/signature"
    openssl pkeyutl -verify -pubin -inkey "$work/public.pem" -rawin -in "$1" \
        -sigfile "$work/signature" >/dev/null
    base64 -w0 "$work/signature"
}

{
    printf 'velto-update %d\n' "$build"
    openssl dgst -sha512 -binary "$archive"
} >"$work/archive-message"
archive_signature=$(sign "$work/archive-message")

/usr/bin/python3 - "$work/manifest.json" "$build" "$(date -u +%s)" "$version" "$notes" "$url" \
    "$archive_signature" <<'PY'
import json, sys
path, build, made, version, notes, url, sig = sys.argv[1:]
manifest = {"build": int(build), "made": int(made), "version": version, "notes": notes,
            "platforms": {"linux": {"url": url, "sig": sig}}}
with open(path, "w", encoding="utf-8") as f:
    json.dump(manifest, f, ensure_ascii=False, indent=2)
    f.write("\n")
PY
{
    printf 'velto-manifest\n'
    cat "$work/manifest.json"
} >"$work/manifest-message"
manifest_signature=$(sign "$work/manifest-message")

# The signed text goes in as one JSON string: whoever reads the envelope gets back exactly the
# bytes that were signed.
/usr/bin/python3 - "$work/manifest.json" "$manifest_signature" "$manifest" <<'PY'
import json, sys
text_path, sig, out = sys.argv[1:]
with open(text_path, "rb") as f:
    text = f.read().decode("utf-8")
with open(out, "w", encoding="utf-8") as f:
    json.dump({"manifest": text, "sig": sig}, f, ensure_ascii=False, indent=2)
    f.write("\n")
PY
