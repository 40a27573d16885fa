#!/usr/bin/env bash
# Draws the bundle icons in icons/: the default window icon's picture (a black rounded square
# with a green diamond in its middle) drawn afresh at every size rather than scaled, so each size
# gets edges smoothed for its own pixels. Run it once after changing the drawing and commit the
# results; the build only reads them.
#
# Needs ImageMagick's convert and png2icns (Debian package icnsutils).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
icons="$root/icons"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# draw SIZE FILE: the picture at SIZE x SIZE pixels as 8-bit RGBA PNG.
#
# The geometry is that of context/window_icon.cpp on a 32-pixel grid, scaled: the square from
# 3.5 to 28.5 with corners of radius 6, the diamond centred with its tips 7 from the centre.
# convert puts pixel centres on whole coordinates (hence the half-pixel shift) and its
# antialiased fill reaches about 0.3 pixels past a shape's edge (hence the inset, measured
# against the compiled 32-pixel icon), whatever the size.
draw() {
    local size=$1 file=$2 geometry
    geometry=$(awk -v size="$size" 'BEGIN {
        k = size / 32; shift = 0.5; inset = 0.3
        low = 3.5 * k - shift + inset; high = 28.5 * k - shift - inset
        radius = 6 * k - inset
        centre = 16 * k - shift; reach = 7 * k - inset * sqrt(2)
        printf "roundrectangle %.3f,%.3f %.3f,%.3f %.3f,%.3f|", low, low, high, high, radius, radius
        printf "polygon %.3f,%.3f %.3f,%.3f %.3f,%.3f %.3f,%.3f\n", \
            centre - reach, centre, centre, centre - reach, \
            centre + reach, centre, centre, centre + reach
    }')
    # No time stamps or other metadata, so that the same tools give the same bytes.
    convert -size "${size}x${size}" xc:none \
        -fill black -draw "${geometry%%|*}" \
        -fill 'rgb(0,255,171)' -draw "${geometry##*|}" \
        -strip -define png:exclude-chunks=date,time "PNG32:$file"
}

mkdir -p "$icons"
draw 32 "$icons/32x32.png"
draw 128 "$icons/128x128.png"
draw 256 "$icons/128x128@2x.png"

for size in 16 24 32 48 64 128 256 512; do
    draw "$size" "$work/$size.png"
done

# The sizes macOS asks of an application icon (png2icns picks each entry's type by its size).
png2icns "$icons/icon.icns" "$work"/{16,32,128,256,512}.png >/dev/null

# The sizes Windows shows in title bars, task bars, lists and large views.
convert "$work"/{16,24,32,48,64,256}.png -strip "$icons/icon.ico"
