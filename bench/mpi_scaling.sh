#!/usr/bin/env bash
# Wall time of zantir-mpi on R ranks of T threads each against zantir with R*T threads on the
# same cores, for a plain, an antialiased and a wide antialiased image and for a -continue of
# the antialiased one from the middle (its checkpoint made by a stopped zantir). zantir-mpi
# runs over shared memory and over TCP loopback with shared memory left out
# (--mca btl tcp,self), so that the cost of the network path shows. Each case runs REPEAT
# times (default 3), zantir and zantir-mpi taking turns so that a change in the machine's
# load falls on both; the best time of each is printed, and its ratio to zantir's.
# Idle OpenMP threads sleep, as zantir's do.
# Usage: bench/mpi_scaling.sh [LAYOUTS...]   e.g. 4x1 2x2 12x1 (default 4x1)
#        SCENES="name|width|height|extra keywords;..." overrides the scenes.
#        ZANTIR and ZANTIR_MPI name other binaries (default: build/release's), for comparing
#        two builds of zantir-mpi: copy one away, rebuild, and run the script for each.
set -euo pipefail
cd "$(dirname "$0")/.."
layouts=("$@")
[ ${#layouts[@]} -gt 0 ] || layouts=(4x1)
repeat=${REPEAT:-3}
scenes=${SCENES:-"plain|1920|1080|;aa6|1200|675|ANTIALIAS 6;wide_aa4|2400|1350|ANTIALIAS 4"}
continued=${CONTINUED:-aa6}  # the scene resumed from its middle
zantir=${ZANTIR:-build/release/zantir}
zantir_mpi=${ZANTIR_MPI:-build/release/zantir-mpi}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ZANTIR_NO_TONE=1 OMP_WAIT_POLICY=passive

scene() {  # scene NAME WIDTH HEIGHT EXTRA: writes NAME.par
    {
        sed -e "s#^OUTPUT_TGAFILE .*#OUTPUT_TGAFILE $work/$1.tga#" -e '/^OUTPUT_PNGFILE/d' \
            -e "s#^XWIDTH_PIXELS .*#XWIDTH_PIXELS $2#" -e "s#^YWIDTH_PIXELS .*#YWIDTH_PIXELS $3#" \
            -e '/^END/d' examples/julia.par
        [ -z "$4" ] || echo "$4"
        echo END
    } >"$work/$1.par"
}
seconds() {  # seconds COMMAND...: wall time of the command
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}
plain() {  # plain THREADS NAME [ARGS...]
    local threads=$1 name=$2
    shift 2
    OMP_NUM_THREADS=$threads "$zantir" "$work/$name.par" "$@"
}
mpi() {  # mpi RANKS THREADS NAME [MPI OPTIONS...] -- [ARGS...]
    local ranks=$1 threads=$2 name=$3
    shift 3
    local options=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    mpirun --allow-run-as-root --oversubscribe --bind-to none -n "$ranks" "${options[@]}" \
        -x OMP_NUM_THREADS="$threads" -x OMP_WAIT_POLICY -x ZANTIR_NO_TONE \
        "$zantir_mpi" "$work/$name.par" "$@"
}
best() {  # best CURRENT NEW: the smaller
    if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc)" = 1 ]; then echo "$2"; else echo "$1"; fi
}
half() {  # half NAME: a stopped zantir's lines and checkpoint, from about the middle
    local name=$1 whole run size
    plain 4 "$name" >/dev/null 2>&1
    whole=$(stat -c %s "$work/$name.tga")
    rm -f "$work/$name".tga*
    set -m
    OMP_NUM_THREADS=4 "$zantir" "$work/$name.par" >/dev/null 2>&1 &
    run=$!
    set +m
    for _ in $(seq 6000); do
        size=$(stat -c %s "$work/$name.tga" 2>/dev/null || echo 0)
        [ "$size" -lt $((whole / 2)) ] || break
        sleep 0.01
    done
    kill -INT "$run"
    wait "$run" || true
    mkdir -p "$work/half"
    cp "$work/$name".tga* "$work/half/"
}
restore() {  # restore NAME: the stopped state again, for the next -continue
    rm -f "$work/$1".tga*
    cp "$work/half/$1".tga* "$work/"
}

declare -A zt shm tcp
IFS=';' read -r -a entries <<<"$scenes"
names=()
for entry in "${entries[@]}"; do
    IFS='|' read -r name width height extra <<<"$entry"
    scene "$name" "$width" "$height" "$extra"
    names+=("$name")
done
have_continue=0
if [ -n "$continued" ] && [ -f "$work/$continued.par" ]; then
    half "$continued"
    have_continue=1
fi
for ((i = 0; i < repeat; ++i)); do
    for layout in "${layouts[@]}"; do
        ranks=${layout%x*} threads=${layout#*x}
        cores=$((ranks * threads))
        for name in "${names[@]}"; do
            key="$layout $name"
            zt[$key]=$(best "${zt[$key]:-}" "$(seconds plain "$cores" "$name")")
            shm[$key]=$(best "${shm[$key]:-}" "$(seconds mpi "$ranks" "$threads" "$name")")
            zt[$key]=$(best "${zt[$key]:-}" "$(seconds plain "$cores" "$name")")
            tcp[$key]=$(best "${tcp[$key]:-}" \
                "$(seconds mpi "$ranks" "$threads" "$name" --mca btl tcp,self)")
        done
        if [ "$have_continue" = 1 ]; then
            key="$layout $continued-continue"
            restore "$continued"
            zt[$key]=$(best "${zt[$key]:-}" "$(seconds plain "$cores" "$continued" -continue)")
            restore "$continued"
            shm[$key]=$(best "${shm[$key]:-}" \
                "$(seconds mpi "$ranks" "$threads" "$continued" -- -continue)")
            restore "$continued"
            tcp[$key]=$(best "${tcp[$key]:-}" \
                "$(seconds mpi "$ranks" "$threads" "$continued" --mca btl tcp,self -- -continue)")
        fi
    done
done
shown=("${names[@]}")
[ "$have_continue" = 0 ] || shown+=("$continued-continue")
echo "best of $repeat; ratio: zantir-mpi RxT against zantir with R*T threads"
printf '%-7s %-14s %9s %9s %7s %9s %7s\n' layout scene zantir shared ratio tcp ratio
for layout in "${layouts[@]}"; do
    for name in "${shown[@]}"; do
        key="$layout $name"
        printf '%-7s %-14s %8.2fs %8.2fs %7.3f %8.2fs %7.3f\n' "$layout" "$name" "${zt[$key]}" \
            "${shm[$key]}" "$(echo "${shm[$key]} / ${zt[$key]}" | bc -l)" "${tcp[$key]}" \
            "$(echo "${tcp[$key]} / ${zt[$key]}" | bc -l)"
    done
done
