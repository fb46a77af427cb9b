#!/usr/bin/env bash
# The share of a render's time inside the vector kernels and outside them, from a profile of
# zantir as a whole process (perf): the julia scene of render_scaling (c = -0.2 + 0.8i, 30
# iterations, a 4.2666667 x 2.4 window) at WIDTH x HEIGHT on THREADS threads (default one).
# A kernel is a function of a Highway target's namespace (zantir::N_AVX3::Estimates, ...);
# everything else of the process counts as outside: lane bookkeeping, shading, the carve's
# scalar part, writing, setup and the libraries' start. The largest functions of each side
# are listed.
# Usage: bench/kernel_share.sh [WIDTH HEIGHT [THREADS]]   (default 1920 1080 1)
set -euo pipefail
cd "$(dirname "$0")/.."
width=${1:-1920}
height=${2:-1080}
threads=${3:-1}
zantir=${ZANTIR:-build/release/zantir}
command -v perf >/dev/null || { echo "kernel_share: perf is needed (Debian: linux-perf)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed -e "s#^OUTPUT_TGAFILE .*#OUTPUT_TGAFILE $work/julia30.tga#" -e '/^OUTPUT_PNGFILE/d' \
    -e "s#^XWIDTH_PIXELS .*#XWIDTH_PIXELS $width#" -e "s#^YWIDTH_PIXELS .*#YWIDTH_PIXELS $height#" \
    -e "s#^XWIDTH_REAL .*#XWIDTH_REAL 4.2666667#" -e "s#^YWIDTH_REAL .*#YWIDTH_REAL 2.4#" \
    -e "s#^MAX_ITERATIONS .*#MAX_ITERATIONS 30#" examples/julia.par >"$work/julia30.par"
ZANTIR_NO_TONE=1 OMP_NUM_THREADS=$threads perf record -q -F 4999 -o "$work/perf.data" -- \
    "$zantir" "$work/julia30.par" >/dev/null 2>&1
perf report -i "$work/perf.data" --no-children --sort sym -g none --percent-limit 0 2>/dev/null |
    awk '/^ +[0-9.]+%/ {
        share = $1 + 0; $1 = ""; $2 = ""; sub(/^ +/, "");
        if ($0 ~ /::N_[A-Z0-9_]+::/) { inside += share; if (ni < 6) top_in[ni++] = sprintf("%6.2f %%  %s", share, $0) }
        else { outside += share; if (no < 8) top_out[no++] = sprintf("%6.2f %%  %s", share, $0) }
      }
      END {
        printf "julia30 '"$width"'x'"$height"' on '"$threads"' thread(s): %.1f %% inside the vector kernels, %.1f %% outside\n", inside, outside
        print "inside:"; for (i = 0; i < ni; ++i) print "  " top_in[i]
        print "outside:"; for (i = 0; i < no; ++i) print "  " top_out[i]
      }'
