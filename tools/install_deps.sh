#!/usr/bin/env bash
# Installs the Debian packages the build can use and the machine may lack. Every one of them is
# optional to CMake (a feature whose library is missing is left out of the build), so a machine
# where nothing can be installed still builds and renders; this only fills in what is missing.
# Usage: tools/install_deps.sh [build|ci]   (ci adds what only the test run needs)
set -uo pipefail

build_pkgs=(libhwy-dev libcpp-httplib-dev libmpfr-dev zlib1g-dev
            libavcodec-dev libavformat-dev libswscale-dev libopenexr-dev)
ci_pkgs=(imagemagick python3-pil libopenmpi-dev openmpi-bin chromium chromium-driver
         python3-selenium g++-aarch64-linux-gnu qemu-user ffmpeg
         openimageio-tools iproute2)

pkgs=("${build_pkgs[@]}")
[ "${1:-build}" = ci ] && pkgs+=("${ci_pkgs[@]}")

missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" = 0 ]; then
    run=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    run=(sudo)
else
    echo "note: not installing ${missing[*]} (needs root); the features that use them are left out" >&2
    exit 0
fi
echo "installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${run[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null 2>&1 ||
    { "${run[@]}" apt-get update -qq >/dev/null 2>&1 &&
      "${run[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null 2>&1; } ||
    echo "warning: could not install ${missing[*]}; the features that use them are left out" >&2
exit 0
