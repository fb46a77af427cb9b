#!/usr/bin/env bash
# Renders every example small into docs/gallery/<name>.png (make gallery). Each example is
# rendered from a copy of its parameter file that asks for a 320-pixel-wide image with 3 x 3
# rays per pixel, over the same view window; later entries of a keyword override earlier ones.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${ZANTIR_BIN:-build/release}
width=320

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p docs/gallery

# The value that follows the last occurrence of a keyword, wherever the line breaks fall.
value() { tr -s '[:space:]' '\n' <"$2" | awk -v k="$1" 'prev == k { v = $0 } { prev = $0 } $0 == "END" { exit } END { print v }'; }

for par in examples/*.par; do
    name=$(basename "$par" .par)
    w=$(value XWIDTH_PIXELS "$par")
    h=$(value YWIDTH_PIXELS "$par")
    height=$(( (h * width + w / 2) / w ))
    {
        tr -s '[:space:]' '\n' <"$par" | awk '$0 == "END" { exit } { print }'
        printf 'XWIDTH_PIXELS %d\nYWIDTH_PIXELS %d\nANTIALIAS 3\n' "$width" "$height"
        printf 'OUTPUT_TGAFILE %s\nOUTPUT_PNGFILE %s\nEND\n' "$work/$name.tga" "$work/$name.png"
    } >"$work/$name.par"
    if ! "$bin/zantir" "$work/$name.par" >"$work/$name.log" 2>&1; then
        cat "$work/$name.log"
        echo "make_gallery: $par did not render" >&2
        exit 1
    fi
    "$bin/tga_to_png" "$work/$name.tga" "docs/gallery/$name.png"
    echo "docs/gallery/$name.png (${width}x$height)"
done
