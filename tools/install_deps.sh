#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing
# (python3-astropy and fitsverify check the maps as common FITS readers see them; the HEALPix C++
# library writes the mosaics' HEALPix maps, libdeflate decompresses their input maps,
# python3-healpy and python3-numpy check mosaics, Montage is the benchmark's comparison).
set -euo pipefail
need=()
# clang and its runtime (libFuzzer, sanitizers) build the fuzz targets.
for p in cmake make g++ pkg-config libcfitsio-dev zlib1g-dev libgtest-dev libbenchmark-dev \
         libpng-dev python3-astropy fitsverify slurm-wlm munge chromium python3 bc \
         clang libclang-rt-14-dev libssl-dev strace \
         libhealpix-cxx-dev libdeflate-dev python3-healpy python3-numpy montage; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}"
fi
