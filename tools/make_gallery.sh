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

# A contact sheet of each animation: eight frames spread evenly over the sequence, each the
# frame's own parameter file (--print-frame) rendered 160 pixels wide, four to a row.
sheet_width=160
mkdir -p docs/gallery/animations
for dir in examples/animations/*/; do
    name=$(basename "$dir")
    read -r -a options <"$dir/options"
    keys=("$dir"key*.par)
    frames=0 loop=0
    for ((i = 0; i < ${#options[@]}; i++)); do
        case ${options[$i]} in
            --frames) frames=${options[$((i + 1))]} ;;
            --loop) loop=1 ;;
        esac
    done
    w=$(value XWIDTH_PIXELS "${keys[0]}")
    h=$(value YWIDTH_PIXELS "${keys[0]}")
    height=$(( (h * sheet_width + w / 2) / w ))
    shots=()
    for s in 0 1 2 3 4 5 6 7; do
        if [ "$loop" = 1 ]; then k=$(( s * frames / 8 )); else k=$(( s * (frames - 1) / 7 )); fi
        "$bin/zantir" animate "${keys[@]}" "${options[@]}" --print-frame "$k" |
            awk '$0 == "END" { exit } { print }' >"$work/$name-$s.par"
        printf 'XWIDTH_PIXELS %d\nYWIDTH_PIXELS %d\nANTIALIAS 2\nOUTPUT_TGAFILE %s\nEND\n' \
            "$sheet_width" "$height" "$work/$name-$s.tga" >>"$work/$name-$s.par"
        # The frame's PNG name is dropped: only the TGA is needed.
        sed -i '/^OUTPUT_PNGFILE /d' "$work/$name-$s.par"
        if ! "$bin/zantir" "$work/$name-$s.par" >"$work/$name.log" 2>&1; then
            cat "$work/$name.log"
            echo "make_gallery: frame $k of $dir did not render" >&2
            exit 1
        fi
        shots+=("$work/$name-$s.tga")
    done
    "$bin/contact_sheet" "docs/gallery/animations/$name.png" 4 "${shots[@]}"
    echo "docs/gallery/animations/$name.png (8 frames of $frames)"
done
