#!/usr/bin/python3
"""Seconds to de-identify the 2,000-small-file workload with `kalep anon`
(basic profile, -j 1 and -j N) and with GDCM's gdcmanon on the same files
in the same run:

  - gdcmanon -e: its basic profile; it encrypts the original attributes
    for a certificate, so a throw-away self-signed certificate is made
    here with the openssl command (RSA 2048, AES 256, its defaults);
  - gdcmanon --dumb: its dumb mode, told to empty Patient's Name and
    Patient ID and remove Patient's Birth Date (no UIDs replaced).

Both read a directory (-i DIR -o DIR) in one process.

    anon_bench.py --kalep build/tools/kalep/kalep [--files 2000] [--jobs 8]
                  [--work DIR] [--repeat 3]

The files are written by scripts/gen_bench_data.py's generator. Each tool
runs --repeat times into an empty output directory; the best time is kept.
Not a test: it prints a table and exits 0.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))

import gen_bench_data  # noqa: E402


def timed(command, output, repeat):
    best = None
    for _ in range(repeat):
        shutil.rmtree(output, ignore_errors=True)
        os.mkdir(output)
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
    return best, len([name for name in os.listdir(output) if name.endswith(".dcm")])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kalep", required=True)
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--work")
    parser.add_argument("--repeat", type=int, default=3)
    options = parser.parse_args()

    work = options.work or tempfile.mkdtemp(prefix="kalep-anon-bench-")
    directory = os.path.join(work, "small")
    if not os.path.isdir(directory) or len(os.listdir(directory)) != options.files:
        shutil.rmtree(directory, ignore_errors=True)
        gen_bench_data.write_small(directory, options.files)
    files = sorted(os.path.join(directory, name) for name in os.listdir(directory))
    output = os.path.join(work, "out")
    key = os.path.join(work, "bench.key")
    with open(os.open(key, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "wb") as stream:
        stream.write(os.urandom(32))
    rows = []
    for jobs in (1, options.jobs):
        command = [options.kalep, "anon", "--key-file", key, "-j", str(jobs), "-o", output, *files]
        rows.append((f"kalep anon -j {jobs}", *timed(command, output, options.repeat)))
    if shutil.which("gdcmanon"):
        certificate = os.path.join(work, "cert.pem")
        private_key = os.path.join(work, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", private_key,
                        "-out", certificate, "-subj", "/CN=kalep-bench", "-days", "1"],
                       check=True, capture_output=True)
        command = ["gdcmanon", "-e", "-c", certificate, "-i", directory, "-o", output]
        rows.append(("gdcmanon -e (basic profile)", *timed(command, output, options.repeat)))
        command = ["gdcmanon", "--dumb", "--empty", "10,10", "--empty", "10,20", "--remove", "10,30",
                   "-i", directory, "-o", output]
        rows.append(("gdcmanon --dumb (3 tags)", *timed(command, output, options.repeat)))
    count = len(files)
    print(f"{count} files of ~{os.path.getsize(files[0]) // 1024} KB, kalep with -j {options.jobs}")
    print(f"{'tool':32} {'seconds':>8} {'files/s':>9} {'written':>8}")
    for name, seconds, written in rows:
        print(f"{name:32} {seconds:8.3f} {count / seconds:9.0f} {written:8d}")
    if not options.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
