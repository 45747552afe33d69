#!/usr/bin/env bash
# Instructions per extra small file, for kalep and each peer built into
# kalep_bench_Workloads: callgrind counts a driver-mode run over the first A
# and the first B files of the small-file workload; the difference over B-A
# is the cost of one more file, without the start-up of the process.
# Instruction counts hardly move on a busy machine, unlike times.
#
#   bash bench/instructions_per_file.sh <build-dir> <workload-dir> [A B]
set -euo pipefail

if (( $# < 2 )); then
  echo "usage: bash bench/instructions_per_file.sh <build-dir> <workload-dir> [A B]" >&2
  exit 2
fi
program=$1/bench/kalep_bench_Workloads
data=$2
first=${3:-100}
second=${4:-200}
command -v valgrind >/dev/null || { echo "instructions_per_file.sh: valgrind is missing" >&2; exit 1; }
[[ -x $program ]] || { echo "instructions_per_file.sh: no $program (build with -DKALEP_BUILD_BENCHMARKS=ON)" >&2; exit 1; }

# Instructions of one driver run over the first $2 files with library $1.
count_instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null \
    "$program" --data="$data" --workload=small --library="$1" --count="$2" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

libraries=$("$program" --benchmark_list_tests=true --data="$data" | sed -n 's|^small/\([^/]*\)/.*|\1|p')
printf '%-8s %16s %16s %18s\n' library "instr($first)" "instr($second)" "per extra file"
for library in $libraries; do
  a=$(count_instructions "$library" "$first")
  b=$(count_instructions "$library" "$second")
  printf '%-8s %16d %16d %18d\n' "$library" "$a" "$b" $(( (b - a) / (second - first) ))
done
