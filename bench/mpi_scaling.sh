#!/usr/bin/env bash
# Wall time of one image rendered by R ranks of T/R threads each, against one rank of T
# threads, over shared memory and over TCP loopback (--mca btl tcp,self).
# Usage: bench/mpi_scaling.sh [WIDTH HEIGHT [LAYOUTS...]]   e.g. 1920 1080 1x12 2x6 4x3 12x1
set -euo pipefail
cd "$(dirname "$0")/.."
width=${1:-1920} height=${2:-1080}
shift 2 2>/dev/null || true
layouts=("$@")
[ ${#layouts[@]} -gt 0 ] || layouts=(1x12 2x6 4x3 12x1)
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
        -x OMP_NUM_THREADS="$threads" -x ZANTIR_NO_TONE=1 build/release/zantir-mpi "$work/bench.par" >/dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}
printf '%-8s %10s %8s %12s %8s\n' layout shared ratio tcp ratio
base=
for layout in "${layouts[@]}"; do
    ranks=${layout%x*} threads=${layout#*x}
    shared=$(run "$ranks" "$threads")
    tcp=$(run "$ranks" "$threads" --mca btl tcp,self)
    [ -n "$base" ] || base=$shared
    printf '%-8s %9.2fs %8.3f %11.2fs %8.3f\n' "$layout" "$shared" "$(echo "$shared / $base" | bc -l)" \
        "$tcp" "$(echo "$tcp / $base" | bc -l)"
done
