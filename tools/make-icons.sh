#!/usr/bin/env bash
# Draws the program's icons (a white "P" on a rounded teal square) and writes every size the
# program and its packages carry. Run by hand when the artwork changes; the outputs are committed.
set -euo pipefail
out="$(cd "$(dirname "$0")/../web-assets/icons" && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

convert -size 512x512 xc:none \
  -fill '#1F8A8A' -draw 'roundrectangle 16,16 495,495 96,96' \
  -fill '#FFFFFF' -draw 'roundrectangle 150,110 214,400 24,24' \
  -fill none -stroke '#FFFFFF' -strokewidth 64 -draw 'arc 150,110 370,300 -90,90' \
  -stroke '#FFFFFF' -strokewidth 64 -draw 'line 182,142 260,142' -draw 'line 182,268 260,268' \
  "$work/master.png"

for size in 32 128 256; do
  convert "$work/master.png" -resize ${size}x${size} -define png:color-type=6 "$work/$size.png"
done
cp "$work/32.png" "$out/32x32.png"
cp "$work/128.png" "$out/128x128.png"
cp "$work/256.png" "$out/128x128@2x.png"
cp "$work/128.png" "$out/toast-icon.png"
convert "$work/32.png" "$work/128.png" "$work/256.png" "$out/icon.ico"
png2icns "$out/icon.icns" "$work/128.png" "$work/256.png" >/dev/null
# The desktop's icon theme (hicolor) at its usual sizes, for the package; no timestamps, so a
# redraw that changes nothing changes no file. icon.svg is the same drawing, by hand.
mkdir -p "$out/hicolor"
for size in 16 24 32 48 64 128 256 512; do
  convert "$work/master.png" -resize ${size}x${size} -define png:color-type=6 -define png:exclude-chunks=date,time \
    "$out/hicolor/$size.png"
done
# The window icon as the program carries it: 32 x 32 straight RGBA, 4096 bytes.
convert "$work/32.png" -depth 8 rgba:"$out/window-icon.rgba"
