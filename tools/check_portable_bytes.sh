#!/usr/bin/env bash
# Checks that scenes give the same bytes on other machines: renders a few examples small with
# the build in build/release, again with the C library forced onto its code paths for
# processors without FMA and AVX2 and down to the SSE2 baseline, and, when the aarch64 cross
# compiler and qemu-user are installed, with aarch64 builds run under qemu (scalar, and with
# the vector estimator on NEON when Highway's headers are installed). Before the images,
# a digest of many estimates (tools/estimate_bits.cpp) is compared, from vector batches and one
# at a time, natively and under qemu. Any difference
# fails. Usage: tools/check_portable_bytes.sh  (make portable-check)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${ZANTIR_BIN:-build/release}/zantir
width=${PORTABLE_WIDTH:-120}
scenes=(julia dragon smooth twisted perspective)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

value() { tr -s '[:space:]' '\n' <"$2" | awk -v k="$1" 'prev == k { v = $0 } { prev = $0 } $0 == "END" { exit } END { print v }'; }

# A small copy of each scene, writing TGA only, into $work/<name>.par.
for name in "${scenes[@]}"; do
    par=examples/$name.par
    w=$(value XWIDTH_PIXELS "$par")
    h=$(value YWIDTH_PIXELS "$par")
    {
        tr -s '[:space:]' '\n' <"$par" | awk '$0 == "END" { exit } $0 == "OUTPUT_PNGFILE" { skip = 1; next } skip { skip = 0; next } { print }'
        printf 'XWIDTH_PIXELS %d\nYWIDTH_PIXELS %d\n' "$width" $(( (h * width + w / 2) / w ))
        printf 'OUTPUT_TGAFILE %s\nEND\n' "$work/out.tga"
    } >"$work/$name.par"
done

# render LABEL COMMAND...: renders every scene with the command into $work/LABEL-<name>.tga.
render() {
    local label=$1; shift
    for name in "${scenes[@]}"; do
        rm -f "$work/out.tga"
        "$@" "$work/$name.par" >"$work/$label-$name.log" 2>&1 ||
            { cat "$work/$label-$name.log"; echo "check_portable_bytes: $label: $name did not render" >&2; exit 1; }
        mv "$work/out.tga" "$work/$label-$name.tga"
    done
}

failed=0
compare() {
    for name in "${scenes[@]}"; do
        if cmp -s "$work/native-$name.tga" "$work/$1-$name.tga"; then
            echo "same bytes: $name ($1)"
        else
            echo "DIFFERENT BYTES: $name ($1)"; failed=1
        fi
    done
}

render native "$bin"
render no-fma env GLIBC_TUNABLES=glibc.cpu.hwcaps=-FMA,-AVX2 "$bin"
compare no-fma
render sse2 env GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX512F,-AVX2,-FMA,-FMA4,-AVX,-SSE4_2,-SSE4_1,-SSSE3 "$bin"
compare sse2

# bits LABEL DIGEST-LINE: the estimator's digest of tools/estimate_bits.cpp against the native one.
bits() {
    local digest=${2#*lanes, }
    if [ "$digest" = "$native_bits" ]; then
        echo "same estimate bits: $1 ($2)"
    else
        echo "DIFFERENT ESTIMATE BITS: $1 ($2; native: $native_bits)"; failed=1
    fi
}
estimator_sources=$(ls src/fractal/*.cpp src/math/*.cpp)
hwy_native=()
[ -d /usr/include/hwy ] && hwy_native=(-DZANTIR_HAVE_HWY=1)
g++ -std=c++20 -O2 -ffp-contract=off -ftrapping-math -fno-fast-math -Isrc tools/estimate_bits.cpp \
    $estimator_sources "${hwy_native[@]}" -o "$work/bits-native" -lm
native_line=$("$work/bits-native")
native_bits=${native_line#*lanes, }
echo "native estimates: $native_line"
bits native-scalar "$(ZANTIR_SCALAR=1 "$work/bits-native")"

# A render under qemu that takes longer than this has hung: it fails instead of waiting.
qemu_limit=${PORTABLE_QEMU_SECONDS:-600}

if command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64 >/dev/null; then
    # The renderer without libpng (its arm64 package is seldom installed): TGA output only.
    # The MPI program is optional and left out here.
    # The explorer's page and examples come as sources the build generated from their files.
    # The modules (video, EXR, the explorer's server with what only it uses) need libraries of
    # their own: the program is built without them.
    sources="$(find src -name '*.cpp' ! -name png_writer.cpp ! -path 'src/mpi/*' ! -name openexr_module.cpp \
              ! -name ffmpeg_video_module.cpp ! -name httplib_module.cpp ! -name guarded_server.cpp \
              ! -name deadline_stream.cpp ! -name connection_pool.cpp) $(ls "${ZANTIR_BIN:-build/release}"/generated/*.cpp)"
    flags=(-std=c++20 -O2 -Wall -Wextra -ffp-contract=off -ftrapping-math -fno-fast-math -Isrc)
    # The programs take the cross compiler's C library: a machine with arm64 packages
    # (libc6:arm64) would otherwise load that one beside the cross loader, and the mismatch
    # hangs in the C library's own locks.
    qemu=(timeout -s KILL "$qemu_limit" qemu-aarch64 -L /usr/aarch64-linux-gnu
          -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
    # The vector estimator on NEON needs Highway's headers alone (the target is chosen by
    # math/highway_runtime.cpp, from the kernel's hwcaps). They serve every architecture; the
    # cross compiler is shown them alone, not the rest of /usr/include.
    neon=()
    if [ -d /usr/include/hwy ]; then
        mkdir -p "$work/hwy-include"
        ln -s /usr/include/hwy "$work/hwy-include/hwy"
        neon=(-DZANTIR_HAVE_HWY=1 -isystem "$work/hwy-include")
    else
        echo "note: no Highway (libhwy-dev): the aarch64 vector estimator is left out"
    fi
    aarch64-linux-gnu-g++ "${flags[@]}" tools/estimate_bits.cpp $estimator_sources -o "$work/bits-aarch64" -lm
    bits aarch64 "$("${qemu[@]}" "$work/bits-aarch64")"
    if [ ${#neon[@]} -gt 0 ]; then
        aarch64-linux-gnu-g++ "${flags[@]}" tools/estimate_bits.cpp $estimator_sources "${neon[@]}" \
            -o "$work/bits-aarch64-neon" -lm
        bits aarch64-neon "$("${qemu[@]}" "$work/bits-aarch64-neon")"
    fi
    cross() {
        aarch64-linux-gnu-g++ "${flags[@]}" -fopenmp -DZANTIR_VERSION='"cross"' -DZANTIR_HAVE_HTTPLIB=0 \
            $sources tools/no_png_writer.cpp "$@" -lm
    }
    cross -o "$work/zantir-aarch64"
    render aarch64 "${qemu[@]}" "$work/zantir-aarch64"
    compare aarch64
    if [ ${#neon[@]} -gt 0 ]; then
        cross "${neon[@]}" -o "$work/zantir-aarch64-neon"
        render aarch64-neon "${qemu[@]}" "$work/zantir-aarch64-neon"
        compare aarch64-neon
    fi
else
    echo "note: no aarch64-linux-gnu-g++ or qemu-aarch64: the aarch64 comparison is left out"
fi
exit $failed
