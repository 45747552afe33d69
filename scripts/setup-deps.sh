#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, test and benchmark kalep
# and to generate its sample data. Quiet and quick when everything is there;
# otherwise one apt-get update and one apt-get install of what is missing.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ clang
  libclang-rt-14-dev           # sanitizer and libFuzzer runtimes for clang 14 (only recommended by clang)
  libcunit1-dev                # test_kalep
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  zlib1g-dev                   # inflating deflated data sets
  libssl-dev                   # HMAC-SHA256 of the de-identification (libcrypto)
  libpng-dev                   # PNG output of kalep render
  libdcmtk-dev libgdcm-dev     # peers that kalep_bench_Workloads compares with (optional for the build)
  valgrind
  libcli11-dev nlohmann-json3-dev   # the kalep command
  doxygen pkg-config strace         # API documentation, package tests, the on-demand read test
  dcmtk python3 python3-pydicom python3-numpy   # sample data generation and interop checks
  dicom3tools                  # dciodvfy, which checks the files the writer tests write
  libgdcm-tools                # gdcmconv: a second peer of the image codecs
  python3-gdcm                 # GDCM's decoders through pydicom, a peer of kalep conv --transfer-syntax
  libjpeg62-turbo-dev libcharls-dev   # the JPEG and JPEG-LS codecs
  libopenjp2-7-dev             # JPEG 2000 codec of the image layer
  libopenjph-dev openjph-tools # HTJ2K encoder, and ojph_compress / ojph_expand, its peer
  libjxl-dev libjxl-tools      # JPEG XL codec, and cjxl / djxl, its peer
  pybind11-dev python3-dev     # the Python package kalep (python/)
  python3-pytest python3-dask python3-distributed python3-pandas   # its tests and kalep.dask
  python3-gdcm                 # pydicom's JPEG decoding, which the Python tests compare with
)

missing=()
for package in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  if [[ $status != "install ok installed" ]]; then
    missing+=("$package")
  fi
done

if (( ${#missing[@]} == 0 )); then
  exit 0
fi

as_root=()
if (( EUID != 0 )); then
  if command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    echo "setup-deps: missing packages: ${missing[*]}" >&2
    echo "setup-deps: run as root or install sudo to install them" >&2
    exit 1
  fi
fi

echo "setup-deps: installing ${missing[*]}"
"${as_root[@]}" apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
