#!/usr/bin/env bash
# Sets everything up and opens the check program test_kalep on the sample
# data: installs missing packages, builds into build/, generates test_data/
# and starts the interactive menu with build/ as the working directory, so
# that the program's "../test_data" is the repository's test_data/.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$repo/build

bash "$repo/scripts/setup-deps.sh"

cmake -S "$repo" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=g++
cmake --build "$build" -j"$(nproc)" --target test_kalep

bash "$repo/fixtures/build_test_data.sh" "$repo/test_data"

cd "$build"
exec ./test_kalep/test_kalep
