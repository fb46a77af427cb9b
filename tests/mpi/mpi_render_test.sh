#!/usr/bin/env bash
# zantir-mpi against zantir: the same bytes for every rank count, after a stop by a signal and
# after the death of a rank. Usage: mpi_render_test.sh ZANTIR ZANTIR_MPI MPIEXEC SOURCE_DIR
set -uo pipefail
zantir=$1 zantir_mpi=$2 mpiexec=$3 source=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ZANTIR_NO_TONE=1 OMP_NUM_THREADS=1 OMP_WAIT_POLICY=passive
# A loaded machine may keep a busy rank quiet for seconds: a silence is taken for a lost rank
# only where a case makes one (quick_silence).
export ZANTIR_RANK_SILENCE=30
quick_silence=3
mpirun_options=()
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

command_for() {  # command_for RANKS ARGS...: the command line in ${command[@]}
    local ranks=$1
    shift
    command=("$mpiexec" --allow-run-as-root --oversubscribe -n "$ranks" -x OMP_NUM_THREADS
        -x ZANTIR_NO_TONE -x OMP_WAIT_POLICY -x ZANTIR_RANK_SILENCE "${mpirun_options[@]}")
    [ -n "${ZANTIR_BAND_ROWS+set}" ] && command+=(-x ZANTIR_BAND_ROWS)
    command+=("$zantir_mpi" "$@")
}
mpi() {  # mpi RANKS ARGS...
    command_for "$@"
    "${command[@]}"
}

# scene NAME BASE WIDTH HEIGHT [EXTRA ENTRY]...: a parameter file writing $work/NAME.tga.
scene() {
    local name=$1 base=$2 width=$3 height=$4
    shift 4
    {
        sed -e "s#^OUTPUT_TGAFILE .*#OUTPUT_TGAFILE $work/$name.tga#" -e '/^OUTPUT_PNGFILE/d' \
            -e "s#^XWIDTH_PIXELS .*#XWIDTH_PIXELS $width#" -e "s#^YWIDTH_PIXELS .*#YWIDTH_PIXELS $height#" \
            -e "s#^SPHERICAL_TGAMAP examples/#SPHERICAL_TGAMAP $source/examples/#" -e '/^END/d' \
            "$source/examples/$base.par"
        for entry in "$@"; do echo "$entry"; done
        echo END
    } >"$work/$name.par"
}

# Waits until the file holds more than its header and fewer than all lines; false on a cap.
wait_for_lines() {
    local file=$1 whole=$2
    for _ in $(seq 600); do
        local size
        size=$(stat -c %s "$file" 2>/dev/null || echo 0)
        if [ "$size" -gt 18 ] && [ "$size" -lt "$whole" ]; then return 0; fi
        [ "$size" -ge "$whole" ] && return 1
        sleep 0.05
    done
    return 1
}

reference() {  # reference NAME: zantir's image of the scene, kept as NAME.ref
    "$zantir" "$work/$1.par" >/dev/null || fail "zantir $1"
    mv "$work/$1.tga" "$work/$1.ref"
}

# Name, band rows (empty: from the free memory), base scene, size and extra entries.
cases=(
    "hits_misses||julia|64|48"
    "band_restart|3|julia|48|40"
    "texture||marble|56|42"
    "antialias|5|julia|40|30|ANTIALIAS 3"
    "lighting|4|julia|40|30|SPECULAR 0.8 20 SHADOWS 6 AMBIENT_OCCLUSION 8 2"
    "zoom_band|2|zoom|40|30"
    "looks|4|julia|40|30|ORBIT_COLORING 1 0.8 SKY_LIGHT 0.4 0.6 0.7 1 FOG 0.3 0.6 0.6 0.7 GAMMA 2.2"
    "perspective||julia|40|30|PERSPECTIVE 45 DEPTH_OF_FIELD 0.05 4 ANTIALIAS 2"
    # Blocks of lines enough for ranks to begin the next block's columns while one ends,
    # in one band and across band restarts.
    "pipelined||julia|64|480"
    "pipelined_band|40|julia|48|240|ANTIALIAS 2"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name band base width height extra <<<"$entry"
    if [ -n "$extra" ]; then scene "$name" "$base" "$width" "$height" "$extra"; else scene "$name" "$base" "$width" "$height"; fi
    if [ -n "$band" ]; then export ZANTIR_BAND_ROWS=$band; else unset ZANTIR_BAND_ROWS; fi
    reference "$name"
    for ranks in 1 2 3 5; do
        rm -f "$work/$name.tga"
        mpi "$ranks" "$work/$name.par" >"$work/log" 2>&1 || fail "$name over $ranks ranks exited with $?"
        cmp -s "$work/$name.tga" "$work/$name.ref" || fail "$name over $ranks ranks differs"
    done
    # An image resumed from half its lines and a stray part of a line, without a checkpoint:
    # the band starts afresh at the first missing line, with zantir as over MPI.
    whole=$(stat -c %s "$work/$name.ref")
    head -c $(((whole - 18) / 2 + 18 + 7)) "$work/$name.ref" >"$work/$name.half"
    cp "$work/$name.half" "$work/$name.tga"
    "$zantir" "$work/$name.par" -continue >/dev/null || fail "zantir $name -continue"
    mv "$work/$name.tga" "$work/$name.resumed"
    cp "$work/$name.half" "$work/$name.tga"
    mpi 3 "$work/$name.par" -continue >"$work/log" 2>&1 || fail "$name resumed exited with $?"
    cmp -s "$work/$name.tga" "$work/$name.resumed" || fail "$name resumed over 3 ranks differs"
done
unset ZANTIR_BAND_ROWS

# Console text and exit codes of rank 0 are zantir's: a parameter file that does not exist.
"$zantir" "$work/missing.par" >"$work/plain.txt" 2>&1
plain=$?
mpi 2 "$work/missing.par" >"$work/mpi.txt" 2>/dev/null
[ $? -eq "$plain" ] || fail "a missing parameter file gives another exit code"
grep -q "Cannot open parameter file" "$work/mpi.txt" || fail "a missing parameter file is not reported"
# mpirun gives rank 0 a terminal of its own: output sent to a file starts without clearing one.
[ "$(head -c 1 "$work/mpi.txt")" = $'\033' ] && fail "output to a file starts with the clear-screen sequence"

# No rank but rank 0 reads the texture: the other rank works in a directory where the
# texture's relative name is a pipe no one writes to, and the image is zantir's all the same.
scene pipe marble 32 24
sed -i "s#^SPHERICAL_TGAMAP .*#SPHERICAL_TGAMAP texture.tga#" "$work/pipe.par"
cp "$source/examples/marble.tga" "$work/texture.tga"
(cd "$work" && "$zantir" pipe.par >/dev/null) || fail "zantir pipe.par"
mv "$work/pipe.tga" "$work/pipe.ref"
mkdir "$work/hang"
mkfifo "$work/hang/texture.tga"
timeout 120 "$mpiexec" --allow-run-as-root --oversubscribe \
    -x ZANTIR_NO_TONE -x ZANTIR_RANK_SILENCE \
    -n 1 -wdir "$work" "$zantir_mpi" pipe.par : -n 1 -wdir "$work/hang" "$zantir_mpi" pipe.par \
    >"$work/log" 2>&1 || fail "a pipe at the texture's name on another host: exit $?: $(cat "$work/log")"
cmp -s "$work/pipe.tga" "$work/pipe.ref" || fail "a pipe at the texture's name on another host: the image differs"

# Stops: SIGINT to mpirun, and SIGKILL of a rank other than 0; -continue then finishes the
# image to the uninterrupted bytes, over MPI and with zantir.
# A sanitizer build is several times slower: a quarter of the pixels keep stops mid-render.
long_width=1600 long_height=1200
[ -n "${ZANTIR_SLOW_BUILD:-}" ] && long_width=800 long_height=600
scene long julia "$long_width" "$long_height" "MAX_ITERATIONS 40" "NEAR_SURFACE 0.0001"
reference long
# Antialiased: the ranks hold the sweep cells of their columns, and rank 0 gathers them for
# the checkpoints a -continue starts from.
scene poster julia 800 450 "ANTIALIAS 4" "MAX_ITERATIONS 40" "NEAR_SURFACE 0.00001"
reference poster
declare -A widths=([long]=$long_width [poster]=800)

# shellcheck source=rank_pid.sh
source "$source/tests/mpi/rank_pid.sh"

# How the render ends, the mpirun option it needs, the message the job must print, and what
# finishes it. Under --enable-recovery mpirun lets the other ranks live on: rank 0 names the
# rank killed (and no live one) and ends the job.
stops=(
    "sigint||Stopped: |mpi|long"
    "sigint||Stopped: |plain|long"
    "sigkill|||mpi|long"
    "sigkill|||plain|long"
    "sigstop||Rank 1 of the MPI job fell silent|plain|long"
    "sigint||Stopped: |mpi|poster"
    "sigkill|||plain|poster"
    "sigkill|--enable-recovery|Rank 1 of the MPI job fell silent|plain|long"
)
for entry in "${stops[@]}"; do
    IFS='|' read -r how option message resume image <<<"$entry"
    whole=$(stat -c %s "$work/$image.ref")
    mpirun_options=()
    [ -n "$option" ] && mpirun_options=("$option")
    rm -f "$work/$image.tga" "$work/$image.tga".*
    # Job control on: a job started in the background keeps SIGINT as it is.
    set -m
    command_for 3 "$work/$image.par"
    silence=$ZANTIR_RANK_SILENCE
    [ "$how" = sigstop ] || [ -n "$option" ] && silence=$quick_silence
    ZANTIR_RANK_SILENCE=$silence "${command[@]}" >"$work/log" 2>&1 &
    run=$!
    set +m
    mpirun_options=()
    if ! wait_for_lines "$work/$image.tga" "$whole"; then
        wait "$run"
        echo "note: $how $option $resume: the render ended before a stop could land"
        continue
    fi
    case $how in
    sigint) kill -INT "$run" ;;
    sigkill) victim=$(rank_pid "$run" 1) && kill -KILL "$victim" || fail "no rank 1 to kill" ;;
    sigstop) victim=$(rank_pid "$run" 1) && kill -STOP "$victim" || fail "no rank 1 to stop" ;;
    esac
    wait "$run"
    code=$?
    size=$(stat -c %s "$work/$image.tga")
    if [ "$size" -ge "$whole" ]; then
        echo "note: $how $option $resume: the render finished before the stop landed"
    else
        # mpirun with --enable-recovery exits with 0 whatever rank 0 returned.
        [ -n "$option" ] || [ "$code" -ne 0 ] || fail "$how: a stopped render exited with 0"
        [ -z "$message" ] || grep -q "$message" "$work/log" || fail "$how $option: no '$message' in: $(cat "$work/log")"
        grep -q "Rank 2 of the MPI job fell silent" "$work/log" && fail "$how $option: a live rank was called lost"
        [ $(((size - 18) % (${widths[$image]} * 3))) -eq 0 ] || fail "$how: the file holds part of a line"
        cmp -s -n "$size" "$work/$image.tga" "$work/$image.ref" || fail "$how: lines on disk differ"
        leftover=$(ls "$work" | grep '\.tmp\.' || true)
        [ "$how" = sigkill ] || [ -z "$leftover" ] || fail "$how: temporaries left: $leftover"
    fi
    if [ "$resume" = mpi ]; then
        mpi 2 "$work/$image.par" -continue >"$work/log" 2>&1 || fail "$how: -continue over MPI exited with $?"
    else
        "$zantir" "$work/$image.par" -continue >"$work/log" 2>&1 || fail "$how: -continue with zantir exited with $?"
    fi
    cmp -s "$work/$image.tga" "$work/$image.ref" || fail "$how $option then -continue ($resume) differs"
    echo "$image: $how $option at $size of $whole bytes (exit $code), -continue with $resume: checked"
done

[ "$failures" -eq 0 ] && echo "all MPI renders match" && exit 0
exit 1
