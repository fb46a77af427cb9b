#!/usr/bin/env bash
# zantir-mpi as a cluster sees it: hosts whose files differ from rank 0's, and a host that runs
# another build. Each "host" is a rank started in a working directory of its own.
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
    grep -q "Every host needs the same build" "$work/log" || fail "another build ($order): no advice"
    [ ! -e "$work/a/marble.tga" ] || fail "another build ($order): an image was started"
done

[ "$failures" -eq 0 ] && echo "all cluster cases passed"
exit $((failures > 0))
