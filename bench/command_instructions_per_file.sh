#!/usr/bin/env bash
# Instructions per extra file of a kalep command (dump, dump --json, ...):
# callgrind counts one run over the first A and one over the first B files
# of a directory (sorted by name); the difference over B-A is the cost of
# one more file, without the start-up of the process.
#
#   bash bench/command_instructions_per_file.sh <kalep> <directory> <A> <B> <command> [options...]
#   e.g. bash bench/command_instructions_per_file.sh build-bench/tools/kalep/kalep \
#          build-bench/bench/data/small 50 150 dump --json
set -euo pipefail

if (( $# < 5 )); then
  echo "usage: bash bench/command_instructions_per_file.sh <kalep> <directory> <A> <B> <command> [options...]" >&2
  exit 2
fi
program=$1 directory=$2 first=$3 second=$4
shift 4
command -v valgrind >/dev/null || { echo "command_instructions_per_file.sh: valgrind is missing" >&2; exit 1; }
mapfile -t files < <(find "$directory" -maxdepth 1 -type f -name '*.dcm' | sort)
(( ${#files[@]} >= second )) || { echo "command_instructions_per_file.sh: fewer than $second files" >&2; exit 1; }

# Instructions of one run of the command over the first $1 files.
count_instructions() {
  local count=$1
  shift
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$program" "$@" "${files[@]:0:$count}" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

a=$(count_instructions "$first" "$@")
b=$(count_instructions "$second" "$@")
printf '%16s %16s %18s\n' "instr($first)" "instr($second)" "per extra file"
printf '%16d %16d %18d\n' "$a" "$b" $(( (b - a) / (second - first) ))
