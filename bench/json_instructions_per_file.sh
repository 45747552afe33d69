#!/usr/bin/env bash
# Instructions per file of the library's DICOM JSON writer against those of
# reading the file, within one `kalep dump --json` run over the first N files
# of a directory (sorted by name): callgrind counts only inside
# kalep::writeJson for the one and inside the command's read for the other
# (--toggle-collect), so start-up and output do not count.
#
#   bash bench/json_instructions_per_file.sh <kalep> <directory> [N]
#   e.g. bash bench/json_instructions_per_file.sh build-bench/tools/kalep/kalep build-bench/bench/data/small 100
set -euo pipefail

if (( $# < 2 )); then
  echo "usage: bash bench/json_instructions_per_file.sh <kalep> <directory> [N]" >&2
  exit 2
fi
program=$1 directory=$2 count=${3:-100}
command -v valgrind >/dev/null || { echo "json_instructions_per_file.sh: valgrind is missing" >&2; exit 1; }
mapfile -t files < <(find "$directory" -maxdepth 1 -type f -name '*.dcm' | sort | head -n "$count")
(( ${#files[@]} == count )) || { echo "json_instructions_per_file.sh: fewer than $count files" >&2; exit 1; }

# Instructions inside the functions matching $1 over the whole run.
instructions_in() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect="$1" \
    "$program" dump --json "${files[@]}" 2>&1 >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

json=$(instructions_in 'kalep::writeJson*')
read=$(instructions_in 'kalep_tool::readDataSet*')
printf '%18s %18s %8s\n' "JSON per file" "read per file" "ratio"
printf '%18d %18d %8s\n' $(( json / count )) $(( read / count )) "$(awk -v j="$json" -v r="$read" 'BEGIN { printf "%.2f", j / r }')"
