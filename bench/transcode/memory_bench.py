#!/usr/bin/python3
"""Peak RSS of decoding a 2 GiB multi-frame file frame by frame from a data
set read on demand (kalep_image_tool decode, which reads each frame's
fragments and writes the decoded frame out), measured with /usr/bin/time -v.

    memory_bench.py --tool build/tests/image/kalep_image_tool --kalep build/tools/kalep/kalep
                    [--gib 2] [--work DIR]

Two files of 512x512 16-bit frames: native explicit VR (the frames cut from
Pixel Data), and RLE (one fragment a frame, a Basic Offset Table; one frame
encoded by kalep conv and its fragment repeated, so making the file takes
no memory). The bound is one frame plus 64 MiB. Not a test: it prints the
peak RSS of each and exits 0.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset

ROWS = COLUMNS = 512
FRAME = ROWS * COLUMNS * 2


def header_dataset(frames, transfer_syntax):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7.3"
    meta.MediaStorageSOPInstanceUID = "2.25.9912261225"
    meta.TransferSyntaxUID = transfer_syntax
    meta.ImplementationClassUID = "2.25.298135736204826394182756923817465039281"
    ds = Dataset()
    ds.file_meta = meta
    ds.preamble = b"\0" * 128
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.NumberOfFrames = str(frames)
    ds.Rows, ds.Columns = ROWS, COLUMNS
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
    return ds


def one_frame():
    rng = np.random.default_rng(7)
    return rng.integers(0, 65536, size=(ROWS, COLUMNS), dtype=np.uint16).astype("<u2").tobytes()


def write_native(path, frames):
    """Header by pydicom, then Pixel Data written frame by frame."""
    ds = header_dataset(frames, "1.2.840.10008.1.2.1")
    ds.save_as(path, write_like_original=False)
    frame = one_frame()
    with open(path, "ab") as out:
        out.write(struct.pack("<HH2sHI", 0x7FE0, 0x0010, b"OW", 0, FRAME * frames))
        for _ in range(frames):
            out.write(frame)


def write_rle(path, frames, kalep, work):
    """One frame encoded by kalep conv; its fragment repeated frames times."""
    single = os.path.join(work, "single.dcm")
    write_native(single, 1)
    encoded = single + ".rle.dcm"
    subprocess.run([kalep, "conv", "--transfer-syntax", "rle", single, encoded], check=True)
    fragment = bytes(pydicom.encaps.generate_pixel_data_frame(pydicom.dcmread(encoded).PixelData, 1).__next__())
    fragment += b"\0" * (len(fragment) % 2)
    ds = header_dataset(frames, "1.2.840.10008.1.2.5")
    ds.save_as(path, write_like_original=False)
    item = struct.pack("<HHI", 0xFFFE, 0xE000, len(fragment))
    with open(path, "ab") as out:
        out.write(struct.pack("<HH2sHI", 0x7FE0, 0x0010, b"OB", 0, 0xFFFFFFFF))
        out.write(struct.pack("<HHI", 0xFFFE, 0xE000, 4 * frames))
        out.write(b"".join(struct.pack("<I", i * (8 + len(fragment))) for i in range(frames)))
        for _ in range(frames):
            out.write(item)
            out.write(fragment)
        out.write(struct.pack("<HHI", 0xFFFE, 0xE0DD, 0))


def peak_rss_mib(command):
    result = subprocess.run(["/usr/bin/time", "-v"] + command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            check=True)
    found = re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr.decode())
    return int(found.group(1)) / 1024.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--kalep", required=True)
    parser.add_argument("--gib", type=float, default=2.0)
    parser.add_argument("--work")
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="kalep-memory-bench-")
    os.makedirs(work, exist_ok=True)
    frames = int(args.gib * (1 << 30) // FRAME)
    bound = FRAME / (1 << 20) + 64
    print("| file (%d frames of 512x512 16-bit) | size | peak RSS, frame by frame | bound |" % frames)
    print("|---|---|---|---|")
    for label, path, make in (("native", os.path.join(work, "native.dcm"), lambda p: write_native(p, frames)),
                              ("RLE", os.path.join(work, "rle.dcm"), lambda p: write_rle(p, frames, args.kalep, work))):
        make(path)
        rss = peak_rss_mib([args.tool, "decode", path, "/dev/null"])
        print("| %s | %.2f GiB | %.1f MiB | %.1f MiB |" % (label, os.path.getsize(path) / (1 << 30), rss, bound))
        os.remove(path)
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
