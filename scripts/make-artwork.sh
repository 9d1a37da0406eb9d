#!/bin/sh
# Draws the window's banner (300 x 100, 24-bit) and the application icon in the
# six sizes the window offers to the desktop (256 for Windows' large views). The PNGs are committed; run this
# again only when the artwork should change. Needs ImageMagick and the
# Liberation fonts (Debian: imagemagick fonts-liberation2).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
res="$root/res"
convert=${CONVERT:-convert}
fonts=/usr/share/fonts/truetype/liberation2
bold="$fonts/LiberationSans-Bold.ttf"
regular="$fonts/LiberationSans-Regular.ttf"
for f in "$bold" "$regular"; do
  [ -r "$f" ] || { echo "make-artwork: missing font $f" >&2; exit 1; }
done
mkdir -p "$res/icons"

# Leaves out the time chunks so that a re-run gives the same bytes.
stable="-strip -define png:exclude-chunks=date,time"

# Banner: a light field that fades into the window's grey at the right, so
# the labels and frames that overlap its edge stay readable; a chip with pins
# on the left, the name beside it.
pins=""
for i in 0 1 2 3 4 5; do
  y=$((26 + i * 10))
  pins="$pins line 16,$y 24,$y line 76,$y 84,$y"
done
for i in 0 1 2 3 4 5; do
  x=$((26 + i * 10))
  pins="$pins line $x,16 $x,24 line $x,76 $x,84"
done
# shellcheck disable=SC2086
"$convert" -size 100x300 gradient:'#d7e4f7-#efefef' -rotate -90 \
  -fill none -stroke '#1f4f95' -strokewidth 2 \
  -draw "roundrectangle 24,24 76,76 5,5" \
  -draw "$pins" \
  -stroke '#1f4f95' -strokewidth 1 -draw "circle 33,33 36,33" \
  -stroke none -fill '#e0a100' -draw "rectangle 40,40 60,60" \
  -fill '#0a1a3c' -font "$bold" -pointsize 40 -annotate +100+58 'Halvix' \
  -fill '#1f4f95' -font "$regular" -pointsize 13 -annotate +102+80 'USB boot loader programmer' \
  -type TrueColor $stable "PNG24:$res/banner.png"

# Icon: the same chip on a rounded blue tile, drawn at 64 and scaled down.
"$convert" -size 64x64 xc:none \
  -fill '#1f4f95' -stroke none -draw "roundrectangle 0,0 63,63 12,12" \
  -fill none -stroke '#9fc3ff' -strokewidth 3 -draw "roundrectangle 17,17 46,46 4,4" \
  -strokewidth 3 \
  -draw "line 24,8 24,16 line 32,8 32,16 line 40,8 40,16" \
  -draw "line 24,47 24,55 line 32,47 32,55 line 40,47 40,55" \
  -draw "line 8,24 16,24 line 8,32 16,32 line 8,40 16,40" \
  -draw "line 47,24 55,24 line 47,32 55,32 line 47,40 55,40" \
  -stroke none -fill '#ffd166' -draw "rectangle 26,26 37,37" \
  $stable "PNG32:$res/icons/halvix-64.png"
# The same drawing at 256 for the large views of Windows (Explorer, the
# installer): every coordinate of the 64 one times four, pixel centres kept.
"$convert" -size 256x256 xc:none \
  -fill '#1f4f95' -stroke none -draw "roundrectangle 0,0 255,255 48,48" \
  -fill none -stroke '#9fc3ff' -strokewidth 12 -draw "roundrectangle 69.5,69.5 185.5,185.5 16,16" \
  -draw "line 97.5,33.5 97.5,65.5 line 129.5,33.5 129.5,65.5 line 161.5,33.5 161.5,65.5" \
  -draw "line 97.5,189.5 97.5,221.5 line 129.5,189.5 129.5,221.5 line 161.5,189.5 161.5,221.5" \
  -draw "line 33.5,97.5 65.5,97.5 line 33.5,129.5 65.5,129.5 line 33.5,161.5 65.5,161.5" \
  -draw "line 189.5,97.5 221.5,97.5 line 189.5,129.5 221.5,129.5 line 189.5,161.5 221.5,161.5" \
  -stroke none -fill '#ffd166' -draw "rectangle 104,104 151,151" \
  $stable "PNG32:$res/icons/halvix-256.png"
for size in 48 32 24 16; do
  # shellcheck disable=SC2086
  "$convert" "$res/icons/halvix-64.png" -filter Lanczos -resize "${size}x${size}" \
    $stable "PNG32:$res/icons/halvix-$size.png"
done

echo "make-artwork: wrote $res/banner.png and $res/icons/halvix-{16,24,32,48,64,256}.png"
