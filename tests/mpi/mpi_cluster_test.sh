#!/usr/bin/env bash
# zantir-mpi as a cluster sees it: hosts whose files differ from rank 0's, a host that runs
# another build (each "host" a rank started in a working directory of its own), a rank 0 busy,
# stopped or gone while the others wait, and a host cut off (mpi_cut_host.sh).
# Usage: mpi_cluster_test.sh ZANTIR ZANTIR_MPI MPIEXEC SOURCE_DIR ZANTIR_MPI_OTHER_BUILD
set -uo pipefail
zantir=$1 zantir_mpi=$2 mpiexec=$3 source=$4 other_build=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ZANTIR_NO_TONE=1 OMP_NUM_THREADS=1 OMP_WAIT_POLICY=passive ZANTIR_RANK_SILENCE=30
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# hosts PROGRAM0 DIR0 PROGRAM1 DIR1 ARGS...: rank 0 and rank 1, each in its own directory.
hosts() {
    local program0=$1 dir0=$2 program1=$3 dir1=$4
    shift 4
    timeout 120 "$mpiexec" --allow-run-as-root --oversubscribe -x ZANTIR_NO_TONE -x OMP_NUM_THREADS \
        -x OMP_WAIT_POLICY -x ZANTIR_RANK_SILENCE \
        -n 1 -wdir "$dir0" "$program0" "$@" : -n 1 -wdir "$dir1" "$program1" "$@"
}

mkdir -p "$work/a" "$work/b" "$work/c"
# The marble scene with a relative texture name, written into each host's directory.
sed -e "s#^OUTPUT_TGAFILE .*#OUTPUT_TGAFILE marble.tga#" -e '/^OUTPUT_PNGFILE/d' \
    -e "s#^XWIDTH_PIXELS .*#XWIDTH_PIXELS 64#" -e "s#^YWIDTH_PIXELS .*#YWIDTH_PIXELS 48#" \
    -e "s#^SPHERICAL_TGAMAP .*#SPHERICAL_TGAMAP texture.tga#" "$source/examples/marble.par" >"$work/a/scene.par"
cp "$work/a/scene.par" "$work/b/scene.par"
cp "$work/a/scene.par" "$work/c/scene.par"
cp "$source/examples/marble.tga" "$work/a/texture.tga"
(cd "$work/a" && "$zantir" scene.par >/dev/null) || fail "zantir renders the marble scene"
mv "$work/a/marble.tga" "$work/reference.tga"

# Host b holds other bytes under the texture's name, host c none: rank 0's texture is used.
{ head -c 18 "$work/a/texture.tga"; tail -c +19 "$work/a/texture.tga" | tr '\000-\377' '\377\000-\376'; } \
    >"$work/b/texture.tga"
for host in b c; do
    rm -f "$work/a/marble.tga"
    hosts "$zantir_mpi" "$work/a" "$zantir_mpi" "$work/$host" scene.par >"$work/log" 2>&1 ||
        fail "texture on host $host: exit $?: $(cat "$work/log")"
    cmp -s "$work/a/marble.tga" "$work/reference.tga" || fail "texture on host $host: the image differs"
done

# Another build on either side ends the job at once, naming the builds; nothing is rendered.
for order in other-second other-first; do
    rm -f "$work/a/marble.tga"
    if [ $order = other-second ]; then
        hosts "$zantir_mpi" "$work/a" "$other_build" "$work/b" scene.par >"$work/log" 2>&1
    else
        hosts "$other_build" "$work/a" "$zantir_mpi" "$work/b" scene.par >"$work/log" 2>&1
    fi
    code=$?
    [ "$code" -ne 0 ] && [ "$code" -ne 124 ] || fail "another build ($order): exit $code"
    grep -q "another build" "$work/log" || fail "another build ($order) is not named: $(cat "$work/log")"
    grep -q "of the MPI job, on $(hostname)," "$work/log" || fail "another build ($order): no host named: $(cat "$work/log")"
    grep -q "Every host needs the same build" "$work/log" || fail "another build ($order): no advice"
    [ ! -e "$work/a/marble.tga" ] || fail "another build ($order): an image was started"
done

# shellcheck source=rank_pid.sh
source "$source/tests/mpi/rank_pid.sh"
# A silence is taken for a lost rank only where a case makes one (quick_silence).
quick_silence=3
# job LOG [MPIRUN OPTION]... -- ARGS...: 3 ranks in $work/a, in the background (pid in $run).
job() {
    local log=$1
    shift
    local options=()
    while [ "$1" != -- ]; do options+=("$1"); shift; done
    shift
    set -m
    "$mpiexec" --allow-run-as-root --oversubscribe "${options[@]}" -x ZANTIR_NO_TONE -x OMP_NUM_THREADS \
        -x OMP_WAIT_POLICY -x ZANTIR_RANK_SILENCE -n 3 -wdir "$work/a" "$zantir_mpi" "$@" >"$log" 2>&1 &
    run=$!
    set +m
}
# until_true WHAT COMMAND...: runs COMMAND until it succeeds, for two minutes at most.
until_true() {
    local what=$1
    shift
    for _ in $(seq 1200); do "$@" && return 0; sleep 0.1; done
    fail "$what: two minutes went by"
    return 1
}
running() { kill -0 "$run" 2>/dev/null; }
ended() { ! running; }
# end_job: waits for the job, two minutes at most, and sets $code.
end_job() {
    until_true "the job to end" ended || kill -KILL "$run"
    wait "$run"
    code=$?
}

# Rank 0 reads its parameter file from a pipe: the other ranks wait for work meanwhile.
mkfifo "$work/a/pipe.par"
# A rank 0 away from MPI for longer than the silence limit (the pipe is written late) still
# beats: no rank leaves, and the image is whole.
rm -f "$work/a/marble.tga"
ZANTIR_RANK_SILENCE=$quick_silence job "$work/log" -- pipe.par
if until_true "rank 0 to read the pipe" grep -q "Processing parameter file" "$work/log"; then
    sleep $((2 * quick_silence))
    cat "$work/a/scene.par" >"$work/a/pipe.par"
fi
end_job
[ "$code" -eq 0 ] || fail "a rank 0 busy past the silence limit: exit $code: $(cat "$work/log")"
grep -q "leaves" "$work/log" && fail "a rank left a rank 0 that was busy: $(cat "$work/log")"
cmp -s "$work/a/marble.tga" "$work/reference.tga" || fail "a rank 0 busy past the silence limit: the image differs"
# Rank 0 killed under --enable-recovery, which lets the others live on, while they wait for
# work: its beats stop, and each leaves with a message instead of waiting for ever.
ZANTIR_RANK_SILENCE=$quick_silence job "$work/log" --enable-recovery -- pipe.par
if until_true "rank 0 to read the pipe" grep -q "Processing parameter file" "$work/log"; then
    kill -KILL "$(rank_pid "$run" 0)" || fail "no rank 0 to kill"
fi
end_job
for rank in 1 2; do
    grep -q "Rank $rank of the MPI job leaves: rank 0 was silent" "$work/log" ||
        fail "rank 0 killed under --enable-recovery: rank $rank did not leave: $(cat "$work/log")"
done

# A rank stopped (SIGSTOP) and let go on (SIGCONT) within the silence limit stays in the job,
# rank 0 as any other: the image is whole, and no rank is named.
width=1200 height=900
[ -n "${ZANTIR_SLOW_BUILD:-}" ] && width=600 height=450
long() {  # long DIR: a slow scene writing DIR/long.tga
    sed -e "s#^OUTPUT_TGAFILE .*#OUTPUT_TGAFILE $1/long.tga#" -e '/^OUTPUT_PNGFILE/d' \
        -e "s#^XWIDTH_PIXELS .*#XWIDTH_PIXELS $width#" -e "s#^YWIDTH_PIXELS .*#YWIDTH_PIXELS $height#" \
        -e 's#^MAX_ITERATIONS .*#MAX_ITERATIONS 40#' -e 's#^NEAR_SURFACE .*#NEAR_SURFACE 0.0001#' \
        "$source/examples/julia.par" >"$1/long.par"
}
long "$work/a"
"$zantir" "$work/a/long.par" >/dev/null || fail "zantir renders the long scene"
mv "$work/a/long.tga" "$work/long.ref"
whole=$(stat -c %s "$work/long.ref")
begun() { [ "$(stat -c %s "$work/a/long.tga" 2>/dev/null || echo 0)" -gt 18 ] || ended; }
job "$work/log" -- long.par
until_true "the first lines" begun
paused=no
for rank in 1 0; do
    victim=$(rank_pid "$run" "$rank") || break
    kill -STOP "$victim" && sleep 2 && kill -CONT "$victim" && paused=yes
done
end_job
if [ $paused = no ]; then
    echo "note: the long scene ended before a rank could be stopped"
else
    [ "$code" -eq 0 ] || fail "a rank stopped a while: exit $code: $(cat "$work/log")"
    grep -qE "fell silent|leaves" "$work/log" && fail "a rank stopped a while was given up: $(cat "$work/log")"
    cmp -s "$work/a/long.tga" "$work/long.ref" || fail "a rank stopped a while: the image differs"
fi
# Every rank stopped together for longer than the silence limit and let go on (as Slurm's
# suspend and resume do): the time stopped is no rank's silence.
ZANTIR_RANK_SILENCE=$quick_silence job "$work/log" -- long.par
until_true "the first lines" begun
ranks=$(cat /proc/"$run"/task/*/children 2>/dev/null | tr '\n' ' ')
if running && [ -n "$ranks" ]; then
    # shellcheck disable=SC2086
    kill -STOP $ranks && sleep $((2 * quick_silence)) && kill -CONT $ranks
    end_job
    [ "$code" -eq 0 ] || fail "every rank stopped together: exit $code: $(cat "$work/log")"
    grep -qE "fell silent|leaves" "$work/log" && fail "every rank stopped together: one was given up: $(cat "$work/log")"
    cmp -s "$work/a/long.tga" "$work/long.ref" || fail "every rank stopped together: the image differs"
else
    end_job
    echo "note: the long scene ended before the ranks could be stopped"
fi

# A host cut off while it traces, in network namespaces of this test's own (as root).
if ! command -v ip >/dev/null || ! command -v nsenter >/dev/null ||
    ! unshare --net --mount --uts true 2>/dev/null; then
    echo "note: no network namespaces here (root, ip and nsenter needed): a host cut off is not checked"
else
    mkdir "$work/cut"
    long "$work/cut"
    unshare --net --mount --uts "$source/tests/mpi/mpi_cut_host.sh" "$zantir_mpi" "$mpiexec" \
        "$work/cut" "$work/cut/long.par" "$work/cut/long.tga" "$width" || failures=$((failures + 1))
    if [ -f "$work/cut/long.tga" ]; then
        size=$(stat -c %s "$work/cut/long.tga")
        cmp -s -n "$size" "$work/cut/long.tga" "$work/long.ref" || fail "a host cut off: lines on disk differ"
        "$zantir" "$work/cut/long.par" -continue >/dev/null || fail "a host cut off: -continue exited with $?"
        cmp -s "$work/cut/long.tga" "$work/long.ref" || fail "a host cut off, then -continue: the image differs"
    fi
fi

[ "$failures" -eq 0 ] && echo "all cluster cases passed"
exit $((failures > 0))
