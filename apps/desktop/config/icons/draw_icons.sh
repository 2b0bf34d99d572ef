#!/usr/bin/env bash
# Draws the program's icon with ImageMagick and writes the committed PNGs:
# a slate-blue rounded tile with a cream checklist sheet, two boxes and two
# lines, the first box ticked in amber with two sparkles above the tick.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert -size 1024x1024 xc:none \
  -fill '#33406b' -stroke none -draw 'roundrectangle 32,32 991,991 224,224' \
  -fill none -stroke '#f4ead5' -strokewidth 36 -draw 'roundrectangle 272,208 751,831 56,56' \
  -strokewidth 28 -draw 'roundrectangle 344,336 447,439 20,20' \
  -draw 'roundrectangle 344,552 447,655 20,20' \
  -draw 'line 504,388 680,388' -draw 'line 504,604 680,604' \
  -stroke '#f2a93b' -strokewidth 36 -draw 'polyline 360,384 392,420 464,328' \
  -stroke none -fill '#f2a93b' \
  -draw 'polygon 488,240 500,272 532,284 500,296 488,328 476,296 444,284 476,272' \
  -draw 'polygon 552,276 560,296 580,304 560,312 552,332 544,312 524,304 544,296' \
  "PNG32:$tmp/big.png"
render() { convert "$tmp/big.png" -filter Lanczos -resize "$1x$1" "PNG32:$2"; }
render 32 32x32.png
render 128 128x128.png
render 256 128x128@2x.png
placeholder=../../web/placeholder
render 512 "$placeholder/icon-512.png"
cp "$placeholder/icon-512.png" "$placeholder/favicon.png"
cp "$placeholder/icon-512.png" "$placeholder/favicon-dark.png"
