#!/usr/bin/env bash
# Draws the PNG sizes of the program icon from app/assets/velto.svg into app/assets/icons/.
# Run after changing the drawing and commit the result: the build itself needs no renderer.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
for size in 16 22 24 32 48 64 128 256; do
    rsvg-convert --width "$size" --height "$size" "$root/app/assets/velto.svg" \
        --output "$root/app/assets/icons/velto-$size.png"
done
