#!/usr/bin/env bash
# Wall time of one image rendered by R ranks of T/R threads each, against one rank of T
# threads, over shared memory and over TCP loopback with shared memory left out
# (--mca btl tcp,self), so that the cost of the network path shows. Each layout runs REPEAT
# times (default 3), the layouts taking turns so that a change in the machine's load falls on
# all of them; the best time of each is printed. Idle OpenMP threads sleep, as zantir's do.
# Usage: bench/mpi_scaling.sh [WIDTH HEIGHT [LAYOUTS...]]   e.g. 1920 1080 1x12 2x6 4x3 12x1
set -euo pipefail
cd "$(dirname "$0")/.."
width=${1:-1920} height=${2:-1080}
shift 2 2>/dev/null || true
layouts=("$@")
[ ${#layouts[@]} -gt 0 ] || layouts=(1x12 2x6 4x3 12x1)
repeat=${REPEAT:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed -e "s#^OUTPUT_TGAFILE .*#OUTPUT_TGAFILE $work/bench.tga#" -e '/^OUTPUT_PNGFILE/d' \
    -e "s#^XWIDTH_PIXELS .*#XWIDTH_PIXELS $width#" -e "s#^YWIDTH_PIXELS .*#YWIDTH_PIXELS $height#" \
    examples/julia.par >"$work/bench.par"
run() {  # run RANKS THREADS [MPI OPTIONS...]: seconds of wall time
    local ranks=$1 threads=$2
    shift 2
    local start end
    start=$(date +%s.%N)
    mpirun --allow-run-as-root --oversubscribe --bind-to none -n "$ranks" "$@" \
        -x OMP_NUM_THREADS="$threads" -x OMP_WAIT_POLICY=passive -x ZANTIR_NO_TONE=1 \
        build/release/zantir-mpi "$work/bench.par" >/dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}
best() {  # best CURRENT NEW: the smaller
    if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc)" = 1 ]; then echo "$2"; else echo "$1"; fi
}
declare -A shared tcp
for ((i = 0; i < repeat; ++i)); do
    for layout in "${layouts[@]}"; do
        ranks=${layout%x*} threads=${layout#*x}
        shared[$layout]=$(best "${shared[$layout]:-}" "$(run "$ranks" "$threads")")
        tcp[$layout]=$(best "${tcp[$layout]:-}" "$(run "$ranks" "$threads" --mca btl tcp,self)")
    done
done
echo "${width}x$height, best of $repeat; ratio: against ${layouts[0]} over shared memory"
printf '%-8s %10s %8s %12s %8s\n' layout shared ratio tcp ratio
base=${shared[${layouts[0]}]}
for layout in "${layouts[@]}"; do
    printf '%-8s %9.2fs %8.3f %11.2fs %8.3f\n' "$layout" "${shared[$layout]}" \
        "$(echo "${shared[$layout]} / $base" | bc -l)" "${tcp[$layout]}" \
        "$(echo "${tcp[$layout]} / $base" | bc -l)"
done
