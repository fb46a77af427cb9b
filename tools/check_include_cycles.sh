#!/usr/bin/env bash
# Fails when the folders of src/ include each other in a circle: every `#include "folder/..."`
# line of a file in src/A/ makes A depend on src/folder/, and tsort names the folders of any
# cycle. The folders are the layers of CMakeLists.txt, each built on the ones below it.
# Usage: tools/check_include_cycles.sh [SOURCE_DIR]   (default: src/ of this tree)
set -euo pipefail
src=${1:-"$(dirname "$0")/../src"}
edges=$(
    for dir in "$src"/*/; do
        from=$(basename "$dir")
        { grep -ho '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]*/' "$dir"* 2>/dev/null || true; } |
            sed 's/.*"//; s#/$##' | sort -u |
            while read -r to; do
                if [ "$to" != "$from" ] && [ -d "$src/$to" ]; then echo "$to $from"; fi
            done
    done
)
# tsort prints an order of the folders, and on its standard error the folders of each loop.
if ! loops=$(printf '%s\n' "$edges" | tsort 2>&1 >/dev/null) || [ -n "$loops" ]; then
    echo "check_include_cycles: folders of $src include each other in a circle:" >&2
    printf '%s\n' "$loops" | sed -n 's/^tsort: //p' | grep -v 'input contains a loop' >&2
    exit 1
fi
echo "no include cycle between the folders of $src"
