#!/usr/bin/env bash
# Installs from Debian's packages what the build and the tests need.
# Quick and silent when everything is already there.
set -eu

packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev libmbedtls-dev
          zlib1g-dev libjpeg62-turbo-dev libgif-dev libpng-dev nlohmann-json3-dev
          python3
          # the fuzz targets: clang with libFuzzer and AddressSanitizer
          clang libclang-rt-14-dev
          # independent reference tools the tests check against
          dosfstools mtools exfatprogs python3-numpy python3-scipy python3-msgpack
          python3-cryptography python3-pil python3-crcmod sigrok-cli
          libjpeg-turbo-progs gifsicle tmux python3-pyte)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
