#!/usr/bin/env bash
# Writes the encodings of the uncompressed sample files that the interop set
# does not have, with DCMTK's dcmconv: explicit VR big endian, deflated
# explicit VR little endian, and bare data sets (no preamble, no meta group)
# in implicit and in explicit VR; then the files pydicom writes for the
# reader's interop test (tests/interop_reader/make_pydicom_files.py) and for
# the round trip (make_pydicom_files.py here). One line per file in <out>/MANIFEST.txt: file name, source
# (relative to the sample dir, or "pydicom"), how it was made.
# Usage: make_variants.sh <sample data dir> <out dir>
# (KALEP_PYTHON: a Python with pydicom, /usr/bin/python3 by default)
set -euo pipefail
data=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
samples=(gspstest.pre ivrex_implicit.pre implicit_len.pre annotation.pre MR.6779.1.dcm color.dcm)
variants=("big_endian:+tb" "deflated:+td" "bare_implicit:-F +ti" "bare_explicit:-F +te")
for sample in "${samples[@]}"; do
  for variant in "${variants[@]}"; do
    label=${variant%%:*}
    read -r -a options <<<"${variant#*:}"
    name="${sample%.*}_${label}.dcm"
    dcmconv "${options[@]}" "$data/$sample" "$out/$name"
    printf '%s\t%s\t%s\n' "$name" "$sample" "${variant#*:}" >>"$out/MANIFEST.txt"
  done
done
here=$(dirname "${BASH_SOURCE[0]}")
for name in $("${KALEP_PYTHON:-/usr/bin/python3}" "$here/../interop_reader/make_pydicom_files.py" "$out"); do
  printf '%s\tpydicom\tinterop_reader/make_pydicom_files.py\n' "$(basename "$name")" >>"$out/MANIFEST.txt"
done
"${KALEP_PYTHON:-/usr/bin/python3}" "$here/make_pydicom_files.py" "$out"
