#!/usr/bin/env bash
# Installs a built kalep into a scratch prefix, then configures, builds and
# runs the outside project in consumer/ against that prefix only, and checks
# what it prints.
#
# Usage: run_install_test.sh CMAKE KALEP_BUILD_DIR SCRATCH_DIR GENERATOR CXX BUILD_TYPE [FLAGS]
set -euo pipefail

cmake=$1
kalep_build=$2
scratch=$3
generator=$4
compiler=$5
build_type=$6
flags=${7:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
prefix=$scratch/prefix

rm -rf "$scratch"
mkdir -p "$scratch"
"$cmake" --install "$kalep_build" --prefix "$prefix" >"$scratch/install.log" 2>&1 || {
  cat "$scratch/install.log"; exit 1; }

"$cmake" -S "$here/consumer" -B "$scratch/build" -G "$generator" \
  -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  -DCMAKE_CXX_COMPILER="$compiler" \
  -DCMAKE_BUILD_TYPE="$build_type" \
  -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags"
"$cmake" --build "$scratch/build"

# The package must come from the scratch prefix, not from the build tree.
kalep_dir=$(sed -n 's/^kalep_DIR:[A-Z]*=//p' "$scratch/build/CMakeCache.txt")
if [[ $kalep_dir != "$prefix"/* ]]; then
  echo "kalep was found at '$kalep_dir', not below $prefix" >&2
  exit 1
fi

output=$("$scratch/build/kalep_consumer")
expected='(0002,0010) UI 20 1.2.840.10008.1.2.1'
printf '%s\n' "$output"
if [[ $output != "$expected" ]]; then
  echo "expected: $expected" >&2
  exit 1
fi
