#!/usr/bin/python3
"""Speed of `kalep render` beside DCMTK's dcmj2pnm:

1. one 512 x 512 16-bit frame (rescale, a window) to an 8-bit PNG: kalep
   render and `dcmj2pnm --write-png +Wi 1` on the same file, each run --runs
   times in a row, the mean per run, best of --repeat;
2. a contact sheet of --files small files (64 x 64, 16-bit, from
   scripts/gen_bench_data.py's write_small) with `kalep render --montage`,
   -j 1 and -j N; beside it dcmj2pnm making one PNG per file (a shell loop,
   and xargs -P N), which is the work without the sheet.

    render_bench.py --kalep build/tools/kalep/kalep [--files 1000] [--jobs N]
                    [--work DIR] [--repeat 3] [--runs 20]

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
import numpy  # noqa: E402


def timed(action, repeat):
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        action()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def write_frame(path):
    """A 512 x 512 CT frame of 12 bits in 16, with rescale and a window."""
    ds = gen_bench_data.base_dataset(gen_bench_data.CT_IMAGE_STORAGE, 30)
    y, x = numpy.mgrid[0:512, 0:512]
    rng = numpy.random.default_rng(20261225)
    pixels = ((numpy.hypot(y - 256, x - 256) * 8).astype(numpy.uint16) + rng.integers(0, 200, size=(512, 512),
                                                                                           dtype=numpy.uint16)) & 0x0FFF
    gen_bench_data.set_image(ds, 512, 512, 1, 16, pixels.astype(numpy.uint16))
    ds.BitsStored, ds.HighBit = 12, 11
    ds.RescaleIntercept, ds.RescaleSlope = "-1024", "1"
    ds.WindowCenter, ds.WindowWidth = "40", "400"
    gen_bench_data.save(ds, path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kalep", required=True)
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--work")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--runs", type=int, default=20)
    options = parser.parse_args()
    work = options.work or tempfile.mkdtemp(prefix="kalep-render-bench-")
    os.makedirs(work, exist_ok=True)
    dcmj2pnm = shutil.which("dcmj2pnm")

    frame = os.path.join(work, "ct512.dcm")
    if not os.path.exists(frame):
        write_frame(frame)
    png = os.path.join(work, "out.png")

    def runs(command):
        def action():
            for _ in range(options.runs):
                subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        return action

    print(f"512 x 512 16-bit frame to PNG, mean of {options.runs} runs, best of {options.repeat}")
    rows = [("kalep render", [options.kalep, "render", frame, "-o", png])]
    if dcmj2pnm:
        rows.append(("dcmj2pnm --write-png +Wi 1", [dcmj2pnm, "--write-png", "+Wi", "1", frame, png]))
    for name, command in rows:
        seconds = timed(runs(command), options.repeat) / options.runs
        print(f"  {name:34} {seconds * 1000:7.1f} ms")

    directory = os.path.join(work, "small")
    if not os.path.isdir(directory) or len(os.listdir(directory)) != options.files:
        shutil.rmtree(directory, ignore_errors=True)
        gen_bench_data.write_small(directory, options.files)
    sheet = os.path.join(work, "sheet.png")
    print(f"contact sheet of {options.files} files of 64 x 64, {os.cpu_count()} cores, best of {options.repeat}")
    table = []
    for jobs in (1, options.jobs):
        command = [options.kalep, "render", "--montage", "32", "-j", str(jobs), "-o", sheet, directory]
        table.append((f"kalep render --montage 32 -j {jobs}",
                      timed(lambda: subprocess.run(command, check=True), options.repeat)))
    if dcmj2pnm:
        pngs = os.path.join(work, "pngs")
        os.makedirs(pngs, exist_ok=True)
        loop = f'for f in "$0"/*.dcm; do {dcmj2pnm} --write-png "$f" "{pngs}/$(basename "$f").png" || exit 1; done'
        table.append(("dcmj2pnm, shell loop (no sheet)",
                      timed(lambda: subprocess.run(["sh", "-c", loop, directory], check=True), 1)))
        parallel = (f'ls "$0" | xargs -P {options.jobs} -n 16 sh -c \'for f; do {dcmj2pnm} --write-png '
                    f'"{directory}/$f" "{pngs}/$f.png" || exit 255; done\' sh')
        table.append((f"dcmj2pnm, xargs -P {options.jobs} (no sheet)",
                      timed(lambda: subprocess.run(["sh", "-c", parallel, directory], check=True), 1)))
    for name, seconds in table:
        print(f"  {name:40} {seconds:7.3f} s {options.files / seconds:8.0f} files/s")
    if not options.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
