#!/usr/bin/env bash
# Package tests that use kalep as an outside project would.
#
#   run_package_test.sh pkg-config-static KALEP_BUILD_DIR SCRATCH CXX [FLAGS]
#       installs the static build and links the consumer with
#       `pkg-config --static --cflags --libs kalep`.
#   run_package_test.sh shared SOURCE_DIR SCRATCH GENERATOR CXX BUILD_TYPE [FLAGS]
#       builds kalep as a shared library from source, installs it, builds the
#       consumer with find_package and with pkg-config, runs both and the
#       installed kalep command, and checks the library's SONAME and that it
#       exports the public API and nothing declared in internal headers.
#   run_package_test.sh subdirectory SOURCE_DIR SCRATCH GENERATOR CXX BUILD_TYPE [FLAGS]
#       builds the consumer with add_subdirectory(kalep source): the public
#       headers work, an internal one is not found.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
expected='(0002,0010) UI 20 1.2.840.10008.1.2.1'
mode=$1
shift

check_output() {  # program, [library path]
  local output
  output=$(LD_LIBRARY_PATH=${2:-} "$1")
  if [[ $output != "$expected" ]]; then
    echo "$1 printed '$output', expected '$expected'" >&2
    exit 1
  fi
  echo "$1: $output"
}

pkg_config_build() {  # prefix, output, cxx, flags, pkg-config options...
  local prefix=$1 output=$2 cxx=$3 flags=$4
  shift 4
  local pc_dir
  pc_dir=$(dirname "$(find "$prefix" -name kalep.pc | head -1)")
  [[ -f $pc_dir/kalep.pc ]] || { echo "no kalep.pc below $prefix" >&2; exit 1; }
  local cflags libs
  cflags=$(PKG_CONFIG_PATH=$pc_dir pkg-config "$@" --cflags kalep)
  libs=$(PKG_CONFIG_PATH=$pc_dir pkg-config "$@" --libs kalep)
  local include=${cflags#*-I}
  include=${include%% *}
  [[ $(realpath "$include") == $(realpath "$prefix/include") ]] || {
    echo "pkg-config gave '$cflags', not the include directory of $prefix" >&2; exit 1; }
  # shellcheck disable=SC2086
  "$cxx" -std=c++17 $flags $cflags "$here/consumer/main.cpp" -o "$output" $libs
}

case $mode in
pkg-config-static)
  build=$1 scratch=$2 cxx=$3 flags=${4:-}
  rm -rf "$scratch"; mkdir -p "$scratch"
  cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log"
  pkg_config_build "$scratch/prefix" "$scratch/consumer" "$cxx" "$flags" --static
  check_output "$scratch/consumer"
  ;;
shared)
  source=$1 scratch=$2 generator=$3 cxx=$4 build_type=$5 flags=${6:-}
  rm -rf "$scratch"; mkdir -p "$scratch"
  prefix=$scratch/prefix
  cmake -S "$source" -B "$scratch/kalep" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DBUILD_SHARED_LIBS=ON \
    -DKALEP_BUILD_TESTS=OFF -DKALEP_BUILD_CHECK_PROGRAM=OFF -DKALEP_BUILD_EXAMPLES=OFF -DKALEP_BUILD_DOCS=OFF \
    >"$scratch/configure.log"
  cmake --build "$scratch/kalep" >"$scratch/build.log" || { cat "$scratch/build.log"; exit 1; }
  cmake --install "$scratch/kalep" --prefix "$prefix" >"$scratch/install.log"

  library=$(find "$prefix" -name 'libkalep.so.*.*.*' | head -1)
  [[ -n $library ]] || { echo "no versioned libkalep.so below $prefix" >&2; exit 1; }
  [[ -z $(find "$prefix" -name 'libkalep.a') ]] || { echo "a static library was installed too" >&2; exit 1; }
  soname=$(readelf -d "$library" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
  [[ $soname == libkalep.so.1 ]] || { echo "SONAME is '$soname'" >&2; exit 1; }

  # Exported: the public API. Hidden: everything the internal headers
  # declare, and the helpers in anonymous namespaces.
  exported=$(nm -D --defined-only -C "$library")
  for symbol in 'kalep::FileReader::open(' 'kalep::DicomData::DicomData()' 'kalep::FileWriter::write(' \
                'typeinfo for kalep::Exception' 'kalep::formatString'; do
    grep -qF "$symbol" <<<"$exported" || { echo "not exported: $symbol" >&2; exit 1; }
  done
  # The internal headers are the list kalep/CMakeLists.txt keeps.
  internal_headers=()
  for header in $(sed -n '/^set(KALEP_INTERNAL_HEADERS/,/)/p' "$source/kalep/CMakeLists.txt" | grep -oE '[A-Za-z/]+\.h'); do
    [[ -f $source/kalep/$header ]] && internal_headers+=("$source/kalep/$header")
    [[ -f $prefix/include/kalep/$header ]] && { echo "internal header installed: $header" >&2; exit 1; }
  done
  (( ${#internal_headers[@]} >= 3 )) || { echo "internal header list not found" >&2; exit 1; }
  internal=$({ grep -ohE '^(class|struct) [A-Za-z_]+' "${internal_headers[@]}" /dev/null || true; } |
             awk '{print $2}' | sort -u)
  # Symbol names without their parameter lists: an internal type may appear
  # as a parameter of a public function, but nothing of its own is exported.
  exported_names=$(sed 's/(.*//' <<<"$exported")
  for name in $internal le detail; do
    if grep -qE "kalep::([A-Za-z_]+::)*${name}(::|$)" <<<"$exported_names"; then
      echo "internal name exported: $name" >&2; exit 1
    fi
  done
  if grep -q '(anonymous namespace)' <<<"$exported"; then
    echo "anonymous-namespace symbols exported" >&2; exit 1
  fi
  echo "exported kalep symbols: $(grep -c 'kalep::' <<<"$exported")"

  cmake -S "$here/consumer" -B "$scratch/consumer" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE="$build_type" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$scratch/consumer.log"
  cmake --build "$scratch/consumer" >>"$scratch/consumer.log"
  check_output "$scratch/consumer/kalep_consumer"
  # The listing is taken whole first: grep -q may stop reading early, and
  # under pipefail the writer's SIGPIPE would fail the check by chance.
  libraries=$(ldd "$scratch/consumer/kalep_consumer")
  grep -qF "$prefix" <<<"$libraries" || {
    echo "the find_package consumer does not use the installed shared library" >&2; exit 1; }

  pkg_config_build "$prefix" "$scratch/pkg_consumer" "$cxx" "$flags"
  check_output "$scratch/pkg_consumer" "$(dirname "$library")"

  [[ -x $prefix/bin/kalep ]] || { echo "the kalep command was not installed" >&2; exit 1; }
  "$prefix/bin/kalep" --help >/dev/null || { echo "the installed kalep command does not run" >&2; exit 1; }
  ;;
subdirectory)
  source=$1 scratch=$2 generator=$3 cxx=$4 build_type=$5 flags=${6:-}
  rm -rf "$scratch"; mkdir -p "$scratch"
  cmake -S "$here/subdirectory" -B "$scratch/build" -G "$generator" -DKALEP_SOURCE_DIR="$source" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$scratch/configure.log"
  cmake --build "$scratch/build" --target kalep_consumer >"$scratch/build.log" || { cat "$scratch/build.log"; exit 1; }
  check_output "$scratch/build/kalep_consumer"
  if cmake --build "$scratch/build" --target internal_header >"$scratch/internal.log" 2>&1; then
    echo "an internal header was found through kalep::kalep" >&2; exit 1
  fi
  grep -q 'LittleEndian.h' "$scratch/internal.log" || { cat "$scratch/internal.log"; exit 1; }
  echo "internal header not reachable: good"
  ;;
*)
  echo "unknown mode $mode" >&2; exit 2
  ;;
esac
