#!/usr/bin/python3
"""Compares kalep's reading of DICOM files with pydicom's, file by file: the
canonical dumps of kalep_dump and pydicom_dump.py must be equal (tags, value
lengths, value bytes, items and fragments, the six meta values).

Files compared:
- the main sample files of the data set;
- every file listed in <data>/interop/MANIFEST.txt (dcmconv variants:
  implicit/explicit, defined/undefined lengths, group lengths);
- bare data sets (no preamble, no meta group) that dcmconv writes into the
  work folder from the uncompressed samples.
- files pydicom writes (make_pydicom_files.py: private sequences of
  undefined length in implicit VR, bare explicit and implicit data sets) and
  dcmconv's explicit, implicit undefined-length and big-endian variants of
  the private-sequence file;
- the big-endian, deflated and bare explicit-VR variants that dcmconv
  writes into the work folder from the uncompressed samples (kalep keeps
  numbers little endian in memory; the pydicom side swaps them to compare).

Usage: compare.py --kalep-dump PATH --data DIR --work DIR
Ends with the line "N passed, N failed"; exits 1 when anything failed.
"""

import argparse
import difflib
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = sys.executable
MAIN_SAMPLES = [
    "gspstest.pre",
    "ivrex_implicit.pre",
    "implicit_len.pre",
    "annotation.pre",
    "MR.6779.1.dcm",
    "color.dcm",
    "data/XA000115",
]
UNCOMPRESSED = MAIN_SAMPLES[:-1]
VARIANTS = [
    (["-F", "+ti"], "bare"),
    (["-F", "+te"], "bare_explicit"),
    (["+tb"], "big_endian"),
    (["+td"], "deflated"),
]


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return result.returncode, result.stdout.decode("utf-8", "replace")


def manifest_files(data):
    path = os.path.join(data, "interop", "MANIFEST.txt")
    files = []
    with open(path, encoding="utf-8") as manifest:
        for line in manifest:
            if line.strip() and not line.startswith("#"):
                files.append(os.path.join("interop", line.split("\t")[0]))
    return files


def compare(kalep_dump, path):
    kalep_code, kalep = run([kalep_dump, path])
    pydicom_code, pydicom = run([PYTHON, os.path.join(HERE, "pydicom_dump.py"), path])
    if kalep_code == 0 and pydicom_code == 0 and kalep == pydicom:
        return True, "%d lines" % kalep.count("\n")
    diff = list(difflib.unified_diff(pydicom.splitlines(), kalep.splitlines(), "pydicom", "kalep", lineterm="", n=1))
    return False, "\n".join(diff[:60])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kalep-dump", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    passed = failed = 0

    def report(name, ok, detail):
        nonlocal passed, failed
        if ok:
            passed += 1
            print("ok   %s (%s)" % (name, detail))
        else:
            failed += 1
            print("FAIL %s\n%s" % (name, detail))

    files = MAIN_SAMPLES + manifest_files(args.data)
    for name in files:
        path = os.path.join(args.data, name)
        if not os.path.isfile(path):
            report(name, False, "missing")
            continue
        report(name, *compare(args.kalep_dump, path))

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    for name in UNCOMPRESSED:
        base = os.path.basename(name).replace(".", "_")
        source = os.path.join(args.data, name)
        for options, label in VARIANTS:
            target = os.path.join(args.work, "%s_%s.dcm" % (base, label))
            code, _ = run(["dcmconv"] + options + [source, target])
            if code != 0:
                report(os.path.basename(target), False, "dcmconv could not write it")
                continue
            report(os.path.basename(target), *compare(args.kalep_dump, target))

    pydicom_folder = os.path.join(args.work, "pydicom")
    code, written = run([PYTHON, os.path.join(HERE, "make_pydicom_files.py"), pydicom_folder])
    if code != 0:
        report("make_pydicom_files.py", False, written)
    for path in written.split():
        report(os.path.basename(path), *compare(args.kalep_dump, path))
    private = os.path.join(pydicom_folder, "private_sequences_implicit.dcm")
    for options, label in [(["+te"], "explicit"), (["+ti", "-e"], "implicit_undef"), (["+tb"], "big_endian")]:
        target = os.path.join(pydicom_folder, "private_sequences_%s.dcm" % label)
        code, _ = run(["dcmconv"] + options + [private, target])
        if code != 0:
            report(os.path.basename(target), False, "dcmconv could not write it")
            continue
        report(os.path.basename(target), *compare(args.kalep_dump, target))

    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
