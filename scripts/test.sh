#!/usr/bin/env bash
# Sets everything up and runs every test of kalep:
#   1. g++ build in build/ (warnings as errors, benchmarks on): all CTest tests,
#      which include the sample data build and the find_package install test;
#   2. clang++ build in build-asan/ with AddressSanitizer and UBSan, and the
#      fuzz targets: all CTest tests again (with the fuzz seeds and kept
#      regression inputs), any sanitizer report fails; then a 60 s fuzz run
#      of the read-write-read round trip and 30 s runs of the lenient reader,
#      the image decoders, the display pipeline and de-identification;
#   3. a full scripted run of test_kalep (both builds, and under valgrind):
#      it must end with no failed suite, check or assertion and the GOOD banner;
#   4. a short smoke run of every benchmark program.
# Exits non-zero at the first failure.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)
total_start=$SECONDS
step_start=$SECONDS

step() {
  step_start=$SECONDS
  printf '\n==== %s\n' "$*"
}

step_done() {
  printf '==== done in %ds\n' $((SECONDS - step_start))
}

fail() {
  printf '\nFAILED: %s\n' "$*" >&2
  exit 1
}

configure_and_build() {  # build-dir, cmake options...
  local dir=$1
  shift
  cmake -S "$repo" -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j"$jobs"
}

run_ctest() {  # build-dir, further required tests...
  # The install test and the peer checks register only when their tools are
  # found; setup-deps installs those tools, so a missing one is a failure
  # here, never a silently skipped test.
  local listed test
  listed=$(ctest --test-dir "$1" -N)
  for test in "${@:2}" install_find_package interop_reader_pydicom interop_writer_dcmtk roundtrip_peers_check \
              interop_writer_dciodvfy roundtrip_peers_dciodvfy charset_interop cli_DumpJson \
              private_dictionary_table_is_generated image_peers_decode image_peers_encode image_render_peers cli_DumpImage \
              image_transcode_peers image_wavelet_peers_decode image_wavelet_peers_encode image_jpeg12_peers \
              core_tables_match_pydicom deid_anon_peers deid_anon_Archive \
              json_pydicom_from_json; do
    grep -qE "Test +#[0-9]+: ${test}\$" <<<"$listed" || fail "test $test is not registered in $1"
  done
  ctest --test-dir "$1" --output-on-failure --no-tests=error -j"$jobs"
}

GOOD_BANNER='
 OOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOO
 O                                  O
 O  GGGG   OOOO   OOOO  DDDD    !!  O
 O G      O    O O    O D   DD  !!  O
 O G  GGG O    O O    O D    D  !!  O
 O G    G O    O O    O D   D       O
 O  GGGG   OOOO   OOOO  DDDD    !!  O
 O                                  O
 OOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOO
'

# Reads a test_kalep transcript on stdin; succeeds when its last run summary
# shows every suite and check run, nothing failed and at least one assert.
summary_is_clean() {
  awk '
    /^--Run Summary:/ { seen = 1; next }
    seen && $1 == "suites"  { suites_total = $2; suites_ran = $3; suites_failed = $5 }
    seen && $1 == "tests"   { tests_total = $2; tests_ran = $3; tests_passed = $4; tests_failed = $5 }
    seen && $1 == "asserts" { asserts_total = $2; asserts_failed = $5; complete = 1 }
    END {
      exit !(complete && suites_total > 0 && suites_ran == suites_total && suites_failed == 0 &&
             tests_total > 0 && tests_ran == tests_total && tests_passed == tests_total &&
             tests_failed == 0 && asserts_total > 0 && asserts_failed == 0)
    }'
}

# Runs all suites of test_kalep once ("r", then "q") from the build dir, with
# an optional wrapper command (valgrind), and judges the transcript: the
# program's exit status is 0 by design, whatever the checks found.
scripted_check_run() {  # label, build-dir, wrapper...
  local label=$1 dir=$2
  shift 2
  local output status=0
  output=$(cd "$dir" && printf 'r\nq\n' | "$@" ./test_kalep/test_kalep 2>&1) || status=$?
  if (( status != 0 )) || [[ $output != *"$GOOD_BANNER"* ]] ||
     ! summary_is_clean <<<"$output"; then
    printf '%s\n' "$output"
    fail "$label: test_kalep exited with $status or did not report a clean run with the GOOD banner"
  fi
  printf '%s\n' "$output" | sed -n '/^--Run Summary:/,/asserts/p'
  echo "$label: clean run, GOOD banner"
}

step "Dependencies"
bash "$repo/scripts/setup-deps.sh"
step_done

step "g++ build (build/, warnings as errors, benchmarks)"
configure_and_build "$repo/build" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=g++ \
  -DKALEP_WERROR=ON \
  -DKALEP_BUILD_BENCHMARKS=ON
step_done

step "CTest, g++ build"
# The Python package's pytest suite (not in the sanitizer build, whose
# instrumented module /usr/bin/python3 cannot load).
run_ctest "$repo/build" python_pytest
step_done

step "clang++ build with AddressSanitizer and UBSan, fuzz targets (build-asan/)"
configure_and_build "$repo/build-asan" \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DKALEP_SANITIZE=ON \
  -DKALEP_WERROR=ON \
  -DKALEP_BUILD_FUZZERS=ON
step_done

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

step "CTest, sanitizer build"
run_ctest "$repo/build-asan"
step_done

fuzz_dir="$repo/build-asan/fuzz"
mkdir -p "$fuzz_dir/artifacts"

# One short libFuzzer run: any crash, sanitizer report or failed check of the
# target stops it with a non-zero status, and the input is kept in
# build-asan/fuzz/artifacts/.
run_fuzz() {  # what, target, seconds, max_len (0: libFuzzer's own), corpus, seed folders...
  local what=$1 target=$2 seconds=$3 max_len=$4 corpus=$5
  shift 5
  [[ -x $fuzz_dir/$target ]] || fail "the fuzz target $target was not built in build-asan"
  mkdir -p "$fuzz_dir/$corpus"
  local options=(-max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1)
  if (( max_len > 0 )); then
    options+=(-max_len="$max_len")
  fi
  "$fuzz_dir/$target" "${options[@]}" -artifact_prefix="$fuzz_dir/artifacts/" "$fuzz_dir/$corpus" "$@" \
    2>&1 | tail -12 || fail "the $what fuzz run found a fault (input in $fuzz_dir/artifacts/)"
}

step "Short fuzz run of the read-write-read round trip (60 s)"
run_fuzz "round-trip" fuzz_reader 60 16384 corpus "$fuzz_dir/seeds" "$repo/fuzz/regressions"
step_done

step "Short fuzz run of the lenient reader (30 s)"
# The round trip's corpus seeds it too: well-formed files the lenient read
# must read as the strict one does.
run_fuzz "lenient" fuzz_reader_lenient 30 16384 corpus-lenient "$fuzz_dir/corpus" "$fuzz_dir/seeds" \
  "$repo/fuzz/regressions"
step_done

step "Short fuzz run of the core's typed values (30 s)"
run_fuzz "core values" fuzz_core_values 30 16384 corpus-core "$fuzz_dir/seeds" "$repo/fuzz/regressions"
step_done

step "Short fuzz run of DICOM JSON (30 s)"
run_fuzz "JSON" fuzz_json 30 16384 corpus-json "$fuzz_dir/seeds" "$repo/fuzz/regressions"
step_done

step "Short fuzz runs of the image decoders (30 s each)"
for target in rle jpeg_lossless jpeg jpeg12 jpegls j2k htj2k jxl deflate_frame; do
  run_fuzz "$target decoder" "fuzz_decode_$target" 30 0 "corpus_$target" "$fuzz_dir/image_seeds/$target"
done
step_done

step "Short fuzz run of the display pipeline (30 s)"
run_fuzz "render" fuzz_render 30 16384 corpus_render "$fuzz_dir/seeds"
step_done

step "Short fuzz run of de-identification (30 s)"
run_fuzz "deidentify" fuzz_deidentify 30 16384 corpus_deidentify "$fuzz_dir/seeds" "$repo/fuzz/regressions"
step_done

step "Scripted run of test_kalep"
scripted_check_run "test_kalep (g++)" "$repo/build"
scripted_check_run "test_kalep (sanitizers)" "$repo/build-asan"
step_done

step "Scripted run of test_kalep under valgrind"
scripted_check_run "test_kalep (valgrind)" "$repo/build" \
  valgrind -q --leak-check=full --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=1
step_done

step "Benchmark smoke run"
benchmarks=()
if [[ -d $repo/build/bench ]]; then
  mapfile -t benchmarks < <(find "$repo/build/bench" -path '*/CMakeFiles' -prune -o \
                                 -type f -perm -u+x -print | sort)
fi
if (( ${#benchmarks[@]} == 0 )); then
  echo "No benchmark programs in build/bench yet: skipped."
fi
for benchmark in "${benchmarks[@]}"; do
  echo "-- ${benchmark#"$repo"/}"
  (cd "$repo/build" && "$benchmark" --benchmark_min_time=0.01) \
    || fail "benchmark ${benchmark#"$repo"/}"
done
step_done

printf '\nTotal time: %ds\n' $((SECONDS - total_start))
echo "All tests passed."
