#!/usr/bin/python3
"""Files per second of `kalep scan` on the 2,000-small-file workload, against
a shell loop of DCMTK's dcm2json (one process per file, as a script would
call it; also run in parallel with xargs -P) and a pydicom script with a
process pool that reads each file up to its pixel data and builds the same
record (path, size, transfer syntax, five attributes).

    scan_bench.py --kalep build/tools/kalep/kalep [--files 2000] [--jobs N]
                  [--work DIR] [--repeat 3]

The small files are written by scripts/gen_bench_data.py's generator into
DIR (default: a temporary directory). Each tool is run --repeat times and
its best time kept (dcm2json once: it is slow). Not a test: it prints a
table and exits 0.
"""
import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))

import gen_bench_data  # noqa: E402
import pydicom  # noqa: E402

FIELDS = ["PatientName", "StudyInstanceUID", "SeriesInstanceUID", "SOPInstanceUID", "Modality"]


def pydicom_record(path):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            dataset = pydicom.dcmread(path, stop_before_pixels=True)
        record = {"path": path, "size": os.path.getsize(path),
                  "transfer_syntax": str(dataset.file_meta.TransferSyntaxUID)}
        attributes = {}
        for keyword in FIELDS:
            if keyword in dataset:
                element = dataset[keyword]
                attributes[f"{element.tag:08X}"] = element.to_json_dict(None, 0)
        record["attributes"] = attributes
    except Exception as error:  # a bad file is a record
        record = {"path": path, "error": str(error)}
    return json.dumps(record)


def pydicom_pool(files, jobs):
    with concurrent.futures.ProcessPoolExecutor(jobs) as pool:
        return list(pool.map(pydicom_record, files, chunksize=16))


def timed(action, repeat):
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = action()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best, result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kalep", required=True)
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--work")
    parser.add_argument("--repeat", type=int, default=3)
    options = parser.parse_args()

    work = options.work or tempfile.mkdtemp(prefix="kalep-scan-bench-")
    directory = os.path.join(work, "small")
    if not os.path.isdir(directory) or len(os.listdir(directory)) != options.files:
        shutil.rmtree(directory, ignore_errors=True)
        gen_bench_data.write_small(directory, options.files)
    files = sorted(os.path.join(directory, name) for name in os.listdir(directory))
    count = len(files)
    fields = ",".join(FIELDS)
    rows = []

    def kalep(jobs):
        output = subprocess.run([options.kalep, "scan", "-j", str(jobs), "--fields", fields, directory],
                                capture_output=True, check=True).stdout
        return output.count(b"\n")

    for jobs in (1, options.jobs):
        seconds, lines = timed(lambda: kalep(jobs), options.repeat)
        assert lines == count, (lines, count)
        rows.append((f"kalep scan -j {jobs}", seconds))

    seconds, records = timed(lambda: pydicom_pool(files, options.jobs), options.repeat)
    assert len(records) == count
    rows.append((f"pydicom, process pool of {options.jobs}", seconds))

    if shutil.which("dcm2json"):
        loop = 'for f in "$0"/*.dcm; do dcm2json "$f" > /dev/null || exit 1; done'
        seconds, _ = timed(lambda: subprocess.run(["sh", "-c", loop, directory], check=True), 1)
        rows.append(("shell loop of dcm2json", seconds))
        parallel = f'ls "$0" | sed "s|^|$0/|" | xargs -P {options.jobs} -n 16 sh -c ' \
                   '\'for f; do dcm2json "$f" > /dev/null || exit 255; done\' sh'
        seconds, _ = timed(lambda: subprocess.run(["sh", "-c", parallel, directory], check=True), 1)
        rows.append((f"dcm2json, xargs -P {options.jobs}", seconds))

    kalep_best = rows[1][1]
    print(f"{count} files of ~{os.path.getsize(files[0]) // 1024} KB, {options.jobs} cores")
    print(f"{'tool':36} {'seconds':>8} {'files/s':>9} {'kalep -j N is':>14}")
    for name, seconds in rows:
        print(f"{name:36} {seconds:8.3f} {count / seconds:9.0f} {seconds / kalep_best:13.1f}x")
    if not options.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
