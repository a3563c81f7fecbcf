#!/usr/bin/env bash
# Draws the PNG sizes of the program icon from app/assets/velto.svg into app/assets/icons/, and
# the tray icon for a computer being controlled.
# Run after changing the drawing and commit the result: the build itself needs no renderer.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
for size in 16 22 24 32 48 64 128 256; do
    rsvg-convert --width "$size" --height "$size" "$root/app/assets/velto.svg" \
        --output "$root/app/assets/icons/velto-$size.png"
done
# The tray icon while a controller drives this computer: the same drawing with a green mark.
rsvg-convert --width 64 --height 64 "$root/app/assets/velto-controlled.svg" \
    --output "$root/app/assets/tray/velto-controlled.png"
