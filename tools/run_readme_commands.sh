#!/usr/bin/env bash
# Runs the commands of README.md and docs/guide.md, so that they promise nothing that does not
# work: every ```sh block in turn (the README's first, numbered on through the guide), each as
# one script from the top of the tree, with a scratch HOME (the install example writes there).
# An argument N skips the blocks before the N-th (CI runs the first, the two everyday commands,
# on its own).
set -euo pipefail
cd "$(dirname "$0")/.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/home" "$scratch/blocks"

awk -v dir="$scratch/blocks" '
    /^```sh$/ { n++; inside = 1; next }
    /^```/    { inside = 0; next }
    inside    { print > (dir "/" sprintf("%02d", n) ".sh") }
' README.md docs/guide.md

blocks=("$scratch"/blocks/*.sh)
[ -e "${blocks[0]}" ] || { echo "run_readme_commands: no sh blocks in README.md or docs/guide.md" >&2; exit 1; }
first=${1:-1}
for block in "${blocks[@]}"; do
    [ "$((10#$(basename "$block" .sh)))" -ge "$first" ] || continue
    echo "-- block $(basename "$block" .sh):"
    sed 's/^/   $ /' "$block"
    HOME="$scratch/home" PATH="$scratch/home/.local/bin:$PATH" bash -euo pipefail "$block" \
        >"$scratch/log" 2>&1 || {
        cat "$scratch/log"
        echo "run_readme_commands: the block above failed" >&2
        exit 1
    }
done
echo "-- every command of README.md and docs/guide.md ran"
