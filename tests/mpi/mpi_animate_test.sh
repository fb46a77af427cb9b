#!/usr/bin/env bash
# zantir-mpi animate against zantir animate over 3 ranks: every frame and its PNG the same
# bytes, after -continue from partial frames, a stop by SIGINT, the death of a rank and a rank
# that falls silent, and hosts that share no directory and hold none of the files. Usage: mpi_animate_test.sh ZANTIR ZANTIR_MPI MPIEXEC SOURCE_DIR
set -uo pipefail
zantir=$1 zantir_mpi=$2 mpiexec=$3 source=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ZANTIR_NO_TONE=1 OMP_NUM_THREADS=1 OMP_WAIT_POLICY=passive
# A loaded machine may keep a busy rank quiet for seconds: a silence is taken for a lost rank
# only where a case makes one (quick_silence).
export ZANTIR_RANK_SILENCE=30
quick_silence=3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
frames=6

# key NAME YAW: a keyframe writing $work/out/f%02d.tga and .png.
key() {
    {
        sed -e "s#^OUTPUT_TGAFILE .*#OUTPUT_TGAFILE $work/out/f%02d.tga#" \
            -e "s#^OUTPUT_PNGFILE .*#OUTPUT_PNGFILE $work/out/f%02d.png#" \
            -e 's#^XWIDTH_PIXELS .*#XWIDTH_PIXELS 320#' -e 's#^YWIDTH_PIXELS .*#YWIDTH_PIXELS 240#' \
            -e '/^END/d' "$source/examples/julia.par"
        echo "YAW_ANGLE $2"
        echo END
    } >"$work/$1.par"
}
key a 0
key b 50
grep -q '^OUTPUT_PNGFILE' "$work/a.par" || fail "the base scene names no PNG file"
keys=("$work/a.par" "$work/b.par" --frames "$frames")

command_for() {  # command_for [MPIRUN OPTION]... -- ARGS...: the command line in ${command[@]}
    command=("$mpiexec" --allow-run-as-root --oversubscribe -n 3 -x OMP_NUM_THREADS
        -x ZANTIR_NO_TONE -x OMP_WAIT_POLICY -x ZANTIR_RANK_SILENCE)
    while [ "$1" != -- ]; do command+=("$1"); shift; done
    shift
    command+=("$zantir_mpi" animate "$@")
}

mkdir "$work/out"
"$zantir" animate "${keys[@]}" >/dev/null 2>&1 || fail "zantir animate"
mv "$work/out" "$work/ref"
mkdir "$work/out"
whole=$(stat -c %s "$work/ref/f00.tga")

same_frames() {  # same_frames WHAT [REFERENCE]: every frame and PNG as zantir animate made them
    local k ref=${2:-$work/ref}
    for k in $(seq -f %02g 0 $((frames - 1))); do
        cmp -s "$work/out/f$k.tga" "$ref/f$k.tga" || fail "$1: frame $k differs"
        cmp -s "$work/out/f$k.png" "$ref/f$k.png" || fail "$1: the PNG of frame $k differs"
    done
}

# resume WHAT: -continue over 3 ranks from the files in out/ gives what zantir animate
# -continue gives from them.
resume() {
    rm -rf "$work/plain" "$work/saved"
    # The run that left the files, kept for the report of a -continue that fails.
    mv "$work/log" "$work/before" 2>/dev/null || : >"$work/before"
    cp -r "$work/out" "$work/saved"
    "$zantir" animate "${keys[@]}" -continue >/dev/null 2>&1 || fail "$1: zantir -continue exited with $?"
    mv "$work/out" "$work/plain"
    mv "$work/saved" "$work/out"
    command_for -- "${keys[@]}" -continue
    "${command[@]}" >"$work/log" 2>&1 ||
        fail "$1: -continue exited with $?: $(cat "$work/log"); the run before: $(cat "$work/before")"
    same_frames "$1 then -continue" "$work/plain"
}

command_for -- "${keys[@]}"
"${command[@]}" >"$work/log" 2>&1 || fail "over 3 ranks exited with $?"
same_frames "over 3 ranks"
grep -q "Done, $frames frames saved" "$work/log" || fail "no closing line"

# The video of the sequence, made by rank 0 once every frame is in: lossless, so its frames
# decode to the images' pixels.
if command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null; then
    command_for -- "${keys[@]}" -continue --video "$work/film.mkv"
    "${command[@]}" >"$work/log" 2>&1 || fail "the video over 3 ranks exited with $?"
    grep -q "Video '$work/film.mkv' written: $frames frames" "$work/log" ||
        fail "no video line in: $(cat "$work/log")"
    for k in $(seq -f %02g 0 $((frames - 1))); do
        ffmpeg -v error -i "$work/ref/f$k.tga" -f rawvideo -pix_fmt rgb24 - >>"$work/frames.rgb"
    done
    ffmpeg -v error -i "$work/film.mkv" -f rawvideo -pix_fmt rgb24 - >"$work/film.rgb"
    cmp -s "$work/frames.rgb" "$work/film.rgb" || fail "the video's frames are not the images"
else
    echo "note: ffmpeg and ffprobe are not installed: the video over MPI is not checked"
fi

# -continue: frame 1 gone, frame 3 half there without a checkpoint, frame 4 a header only.
rm "$work/out/f01.tga" "$work/out/f01.png" "$work/out/f03.png" "$work/out/f04.png"
head -c $(((whole - 18) / 2 + 18 + 5)) "$work/ref/f03.tga" >"$work/out/f03.tga"
head -c 18 "$work/ref/f04.tga" >"$work/out/f04.tga"
resume "partial frames"

# shellcheck source=rank_pid.sh
source "$source/tests/mpi/rank_pid.sh"

# Waits until frame 1 holds more than its header; false when the sequence ended first.
wait_for_frame() {
    for _ in $(seq 1200); do
        [ "$(stat -c %s "$work/out/f01.tga" 2>/dev/null || echo 0)" -gt 18 ] && return 0
        kill -0 "$1" 2>/dev/null || return 1
        sleep 0.05
    done
    return 1
}

# How a run ends, the mpirun options it needs, the message rank 0 must print. A rank killed
# under --enable-recovery once left rank 0 spinning for minutes: that mode is not run here.
stops=(
    "sigint||Stopped in frame"
    "sigkill||"
    "sigstop||Rank 1 of the MPI job fell silent"
)
for entry in "${stops[@]}"; do
    IFS='|' read -r how option message <<<"$entry"
    rm -f "$work/out"/*
    set -m
    if [ -n "$option" ]; then command_for "$option" -- "${keys[@]}"; else command_for -- "${keys[@]}"; fi
    silence=$ZANTIR_RANK_SILENCE
    [ "$how" = sigstop ] && silence=$quick_silence
    ZANTIR_RANK_SILENCE=$silence "${command[@]}" >"$work/log" 2>&1 &
    run=$!
    set +m
    if ! wait_for_frame "$run"; then
        wait "$run"
        echo "note: $how $option: the sequence ended before a stop could land"
        continue
    fi
    case $how in
    sigint) kill -INT "$run" ;;
    sigkill) victim=$(rank_pid "$run" 1) && kill -KILL "$victim" || fail "no rank 1 to kill" ;;
    sigstop) victim=$(rank_pid "$run" 1) && kill -STOP "$victim" || fail "no rank 1 to stop" ;;
    esac
    wait "$run"
    code=$?
    if [ -f "$work/out/f$(printf %02d $((frames - 1))).png" ] && ! grep -q "MPI job" "$work/log"; then
        echo "note: $how $option: the sequence finished before the stop landed"
    else
        # mpirun with --enable-recovery exits with 0 whatever rank 0 returned.
        [ -n "$option" ] || [ "$code" -ne 0 ] || fail "$how: a stopped sequence exited with 0"
        [ -z "$message" ] || grep -q "$message" "$work/log" || fail "$how $option: no '$message' in: $(cat "$work/log")"
        for file in "$work/out"/f*.tga; do
            size=$(stat -c %s "$file")
            [ $(((size - 18) % (320 * 3))) -eq 0 ] || fail "$how: $file holds part of a line"
            cmp -s -n "$size" "$file" "$work/ref/${file##*/}" || fail "$how: lines of $file differ"
        done
    fi
    resume "$how $option"
    echo "$how $option (exit $code), -continue: checked"
done

# Hosts that share no directory, each rank started in a directory of its own with relative
# names: rank 0's holds the keys and the texture, host b nothing, host c other bytes under
# their names and an out/ of its own. Every frame is written on rank 0's disk, from its files.
mkdir -p "$work/hosts/a/out" "$work/hosts/b" "$work/hosts/c/out" "$work/hosts/ref/out"
hostkey() {  # hostkey DIR NAME YAW: a marble keyframe with relative names
    sed -e "s#^OUTPUT_TGAFILE .*#OUTPUT_TGAFILE out/f%02d.tga#" \
        -e "s#^OUTPUT_PNGFILE .*#OUTPUT_PNGFILE out/f%02d.png#" \
        -e "s#^XWIDTH_PIXELS .*#XWIDTH_PIXELS 96#" -e "s#^YWIDTH_PIXELS .*#YWIDTH_PIXELS 72#" \
        -e "s#^SPHERICAL_TGAMAP .*#SPHERICAL_TGAMAP texture.tga#" \
        -e "s#^YAW_ANGLE .*#YAW_ANGLE $3#" "$source/examples/marble.par" >"$1/$2.par"
}
for dir in a ref; do
    hostkey "$work/hosts/$dir" a 0
    hostkey "$work/hosts/$dir" b 40
    cp "$source/examples/marble.tga" "$work/hosts/$dir/texture.tga"
done
hostkey "$work/hosts/c" a 20
hostkey "$work/hosts/c" b 90
{ head -c 18 "$source/examples/marble.tga"; tail -c +19 "$source/examples/marble.tga" | tr '\000-\377' '\377\000-\376'; } \
    >"$work/hosts/c/texture.tga"
hostkeys=(a.par b.par --frames 7)
(cd "$work/hosts/ref" && "$zantir" animate "${hostkeys[@]}" >/dev/null 2>&1) || fail "zantir animates the marble keys"
spread() {  # spread ARGS...: rank 0 in hosts/a, rank 1 in hosts/b, rank 2 in hosts/c
    timeout 300 "$mpiexec" --allow-run-as-root --oversubscribe -x OMP_NUM_THREADS -x ZANTIR_NO_TONE \
        -x OMP_WAIT_POLICY -x ZANTIR_RANK_SILENCE \
        -n 1 -wdir "$work/hosts/a" "$zantir_mpi" animate "$@" : \
        -n 1 -wdir "$work/hosts/b" "$zantir_mpi" animate "$@" : \
        -n 1 -wdir "$work/hosts/c" "$zantir_mpi" animate "$@"
}
same_host_frames() {  # same_host_frames WHAT REF: hosts/a/out holds REF's frames, the others none
    local k
    for k in $(seq -f %02g 0 6); do
        for ext in tga png; do
            cmp -s "$work/hosts/a/out/f$k.$ext" "$work/hosts/$2/out/f$k.$ext" ||
                fail "$1: f$k.$ext on rank 0's host differs or is missing"
        done
    done
    [ -z "$(ls -A "$work/hosts/c/out")" ] || fail "$1: host c wrote $(ls "$work/hosts/c/out")"
    [ -z "$(ls -A "$work/hosts/b")" ] || fail "$1: host b wrote $(ls "$work/hosts/b")"
}
spread "${hostkeys[@]}" >"$work/log" 2>&1 || fail "hosts without the files: exit $?: $(cat "$work/log")"
same_host_frames "hosts without the files" ref
grep -q "Done, 7 frames saved" "$work/log" || fail "hosts without the files: no closing line"
# -continue: frame 3 gone, frame 5 cut in a line; as zantir animate -continue finishes them.
rm "$work/hosts/a/out/f03.tga" "$work/hosts/a/out/f03.png" "$work/hosts/a/out/f05.png"
head -c 2000 "$work/hosts/ref/out/f05.tga" >"$work/hosts/a/out/f05.tga"
cp -r "$work/hosts/a" "$work/hosts/plain"
(cd "$work/hosts/plain" && "$zantir" animate "${hostkeys[@]}" -continue >/dev/null 2>&1) ||
    fail "zantir animate -continue of the marble keys"
spread "${hostkeys[@]}" -continue >"$work/log" 2>&1 || fail "hosts without the files, -continue: exit $?"
same_host_frames "hosts without the files, -continue" plain

# The same keys with absolute names, rank 1 on a "host" that is a mount namespace of its own
# (as root): at the frames' directory it sees another directory, at the texture's name other
# bytes. Every frame is on rank 0's disk, from rank 0's texture; the other directory stays empty.
if unshare -m true 2>/dev/null; then
    mnt=$work/mnt
    mkdir -p "$mnt/out" "$mnt/elsewhere"
    cp "$source/examples/marble.tga" "$mnt/texture.tga"
    cp "$work/hosts/c/texture.tga" "$mnt/other.tga"
    for k in a b; do
        sed -e "s#^OUTPUT_TGAFILE out/#OUTPUT_TGAFILE $mnt/out/#" -e "s#^OUTPUT_PNGFILE out/#OUTPUT_PNGFILE $mnt/out/#" \
            -e "s#^SPHERICAL_TGAMAP .*#SPHERICAL_TGAMAP $mnt/texture.tga#" "$work/hosts/ref/$k.par" >"$mnt/$k.par"
    done
    mntkeys=("$mnt/a.par" "$mnt/b.par" --frames 7)
    timeout 300 "$mpiexec" --allow-run-as-root --oversubscribe -x OMP_NUM_THREADS -x ZANTIR_NO_TONE \
        -x OMP_WAIT_POLICY -x ZANTIR_RANK_SILENCE -n 1 "$zantir_mpi" animate "${mntkeys[@]}" : \
        -n 1 unshare -m sh -c 'mount --bind "$0/elsewhere" "$0/out" && mount --bind "$0/other.tga" "$0/texture.tga" && exec "$@"' \
        "$mnt" "$zantir_mpi" animate "${mntkeys[@]}" : -n 1 "$zantir_mpi" animate "${mntkeys[@]}" \
        >"$work/log" 2>&1 || fail "a host with its own mounts: exit $?: $(cat "$work/log")"
    for k in $(seq -f %02g 0 6); do
        for ext in tga png; do
            cmp -s "$mnt/out/f$k.$ext" "$work/hosts/ref/out/f$k.$ext" ||
                fail "a host with its own mounts: f$k.$ext on rank 0's disk differs or is missing"
        done
    done
    [ -z "$(ls -A "$mnt/elsewhere")" ] || fail "a host with its own mounts wrote $(ls "$mnt/elsewhere")"
else
    echo "note: no mount namespaces here (root needed): a host with its own mounts is not checked"
fi

# The frames' 16-bit PNGs and EXRs, as zantir animate writes them (the byte at 24 is the bit
# depth); rank 0 writes each EXR. A build without OpenEXR refuses the EXR, and is tried without.
rm -rf "$work/out" "$work/ref"
mkdir "$work/out"
exr=$work/out/f%02d.exr
sed -e "s#^OUTPUT_TGAFILE .*#OUTPUT_TGAFILE $work/probe.tga\nOUTPUT_EXRFILE $work/probe.exr#" \
    -e '/^OUTPUT_PNGFILE/d' -e 's#^XWIDTH_PIXELS .*#XWIDTH_PIXELS 4#' \
    -e 's#^YWIDTH_PIXELS .*#YWIDTH_PIXELS 3#' "$source/examples/julia.par" >"$work/probe.par"
"$zantir" "$work/probe.par" >/dev/null 2>&1 && command -v oiiotool >/dev/null || exr=
for k in a b; do
    sed -i "s#^END#OUTPUT_PNGBITS 16\n${exr:+OUTPUT_EXRFILE $exr\n}END#" "$work/$k.par"
done
"$zantir" animate "${keys[@]}" >/dev/null 2>&1 || fail "zantir animate with 16-bit PNGs"
mv "$work/out" "$work/ref"
mkdir "$work/out"
command_for -- "${keys[@]}"
"${command[@]}" >"$work/log" 2>&1 || fail "16-bit PNGs over 3 ranks exited with $?"
same_frames "16-bit PNGs over 3 ranks"
[ "$(od -An -tu1 -j24 -N1 "$work/out/f00.png" | tr -d ' ')" = 16 ] || fail "the PNG of frame 0 is not 16-bit"
if [ -n "$exr" ]; then
    for k in $(seq -f %02g 0 $((frames - 1))); do
        cmp -s "$work/out/f$k.exr" "$work/ref/f$k.exr" || fail "the EXR of frame $k differs"
    done
    oiiotool --info "$work/out/f05.exr" 2>&1 | grep -q "320 x  240, 8 channel" ||
        fail "the EXR of frame 5 reads as: $(oiiotool --info "$work/out/f05.exr" 2>&1)"
fi

# -continue after a key was edited: the complete frames are named, nothing is rendered.
rm "$work/out/f02.tga"
sed -i 's#^YAW_ANGLE .*#YAW_ANGLE 55#' "$work/b.par"
command_for -- "${keys[@]}" -continue
"${command[@]}" >"$work/log" 2>&1 && fail "-continue after an edited key exited with 0"
grep -q "Cannot continue: frames 1, 3-5 were made from keys that have changed" "$work/log" ||
    fail "-continue after an edited key: $(cat "$work/log")"
[ -e "$work/out/f02.tga" ] && fail "-continue after an edited key rendered a frame"

# A frame named as a key is refused before anything is rendered; the key is left alone.
rm -rf "$work/out"/*
cp "$work/b.par" "$work/f04.par"
sed -i "s#^OUTPUT_TGAFILE .*#OUTPUT_TGAFILE $work/f%02d.par#" "$work/a.par"
cp "$work/f04.par" "$work/f04.before"
command_for -- "$work/a.par" "$work/f04.par" --frames "$frames"
"${command[@]}" >"$work/log" 2>&1 && fail "a frame named as a key exited with 0"
grep -q "Frame 4 (between keys" "$work/log" || fail "a frame named as a key: $(cat "$work/log")"
cmp -s "$work/f04.par" "$work/f04.before" || fail "a frame named as a key overwrote it"
[ -e "$work/f00.par" ] && fail "a frame was rendered before the refusal"

[ "$failures" -eq 0 ] && echo "all MPI animations match" && exit 0
exit 1
