#!/usr/bin/env bash
# The figures of a 32767 x 32767 render, with 1 ray and with 2 x 2 rays a pixel: the memory
# peak of a fresh run and of a resume (maximum resident set, checkpoint writers included), the
# checkpoint's size after a stop, how long a stop takes (SIGTERM to exit) and how long a resume
# takes to start rendering again (start to "Generating", the checkpoint read and the band
# restored). The whole image would take days: each run renders for a while and is stopped.
# Usage: bench/large_image.sh [SECONDS [DIRECTORY [SIDES]]]
#   SECONDS    rendering time before each stop (default 120)
#   DIRECTORY  where the 3.2 GB image and its checkpoint go (default a new one under /tmp);
#              its file system needs room for both.
#   SIDES      the antialiasing sides to measure (default "1 2"); ZANTIR_BAND_ROWS, when set,
#              pins the band, for a machine shared with other work.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
work=${2:-}
if [ -z "$work" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
zantir=build/release/zantir
[ -x "$zantir" ] || { echo "build first: make build" >&2; exit 2; }

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc; }

# run NAME ARGS...: starts zantir under GNU time in the background; sets pid (zantir's own).
run() {
    local name=$1
    shift
    /usr/bin/time -f %M -o "$work/$name.rss" env ZANTIR_NO_TONE=1 "$zantir" "$@" \
        >"$work/$name.out" 2>"$work/$name.err" &
    timer=$!
    pid=
    while [ -z "$pid" ]; do
        pid=$(pgrep -P "$timer" -x zantir || true)
        [ -n "$pid" ] || sleep 0.05
    done
}

# stop: SIGTERM to zantir; sets latency, the seconds until it has exited (not in a subshell,
# which could not wait for it).
stop() {
    local start
    start=$(now)
    kill -TERM "$pid"
    wait "$timer" || true
    latency=$(elapsed "$start" "$(now)")
}

# generating NAME: seconds from `start` until the run says it renders.
generating() {
    while ! grep -q Generating "$work/$1.out" 2>/dev/null; do
        kill -0 "$pid" 2>/dev/null || { echo "run $1 ended early:" >&2; cat "$work/$1.err" >&2; exit 1; }
        sleep 0.02
    done
    elapsed "$start" "$(now)"
}

printf '%-9s %-7s %10s %10s %14s %10s %10s\n' rays run "peak MiB" "lines" "checkpoint MB" "stop s" "resume s"
for antialias in ${3:-1 2}; do
    rm -f "$work/large.tga" "$work/large.tga.sweep"
    sed -e "s#^OUTPUT_TGAFILE .*#OUTPUT_TGAFILE $work/large.tga#" -e '/^OUTPUT_PNGFILE/d' \
        -e 's#^XWIDTH_PIXELS .*#XWIDTH_PIXELS 32767#' -e 's#^YWIDTH_PIXELS .*#YWIDTH_PIXELS 32767#' \
        -e "s#^END#ANTIALIAS $antialias\nEND#" examples/julia.par >"$work/large.par"
    for step in fresh resume; do
        start=$(now)
        if [ $step = fresh ]; then
            run $step "$work/large.par"
            resume=-
            generating $step >/dev/null
        else
            run $step "$work/large.par" -continue
            resume=$(generating $step)
        fi
        sleep "$seconds"
        stop
        size=$(stat -c %s "$work/large.tga")
        lines=$(( (size - 18) / (32767 * 3) ))
        sweep=$(stat -c %s "$work/large.tga.sweep" 2>/dev/null || echo 0)
        printf '%-9s %-7s %10d %10d %14.1f %10.2f %10s\n' "${antialias}x${antialias}" $step \
            $(( $(tail -1 "$work/$step.rss") / 1024 )) "$lines" "$(echo "$sweep / 1000000" | bc -l)" \
            "$latency" "$resume"
    done
done
