#!/usr/bin/python3
"""Wall time of decoding a 100-frame 512x512 file of each codec to native
explicit VR little endian: `kalep conv --transfer-syntax explicit` with -j 1
and -j 8, against gdcmconv --raw and DCMTK's decoder for the codec (dcmdrle,
dcmdjpeg, dcmdjpls), on the same files in the same run, best of --repeat.

    decode_bench.py --kalep build/tools/kalep/kalep [--frames 100] [--repeat 3]
                    [--work DIR] [--jobs 8]

gdcmconv is also timed held to one core (taskset), since it runs OpenJPEG
on threads of its own: that column is the single-threaded comparison.

The images are 16-bit (12 bits stored) CT-like frames: smooth anatomy-like
shapes plus noise, different in every frame; baseline JPEG gets 8-bit RGB
frames of the same kind. They are written by pydicom and compressed by the
peers (dcmcrle, dcmcjpeg +e1 / +eb / +ee / +ep, dcmcjpls, gdcmconv --j2k) and by kalep
(JPEG XL lossless, HTJ2K, deflated frames, which no peer here writes).
Outputs go to DIR (default: a directory below /dev/shm, so the disk does not
count). Not a test: it prints a Markdown table and exits 0.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset


def frames_of(count, rows, columns, rgb):
    rng = np.random.default_rng(20261225)
    y, x = np.mgrid[0:rows, 0:columns].astype(np.float64)
    out = []
    for f in range(count):
        cy, cx = rows / 2 + 20 * np.sin(f / 9), columns / 2 + 15 * np.cos(f / 7)
        body = ((y - cy) / (rows * 0.42)) ** 2 + ((x - cx) / (columns * 0.36)) ** 2 < 1
        organ = ((y - cy + 40) / 60) ** 2 + ((x - cx - 50) / 45) ** 2 < 1
        bone = np.abs(((y - cy) / (rows * 0.3)) ** 2 + ((x - cx) / (columns * 0.25)) ** 2 - 1) < 0.06
        image = np.where(body, 1000.0, 24.0) + organ * 300 + bone * 1800 + 40 * np.sin(x / 17 + f / 5)
        image += rng.normal(0, 12, size=(rows, columns))
        image = np.clip(image, 0, 4095)
        if rgb:
            scaled = image / 16
            image = np.stack([scaled, scaled * 0.8 + 20, 255 - scaled * 0.6], axis=-1)
            out.append(np.clip(np.rint(image), 0, 255).astype(np.uint8))
        else:
            out.append(np.rint(image).astype(np.uint16))
    return np.stack(out)


def write_native(path, frames, rgb):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7." + ("4" if rgb else "3")
    meta.MediaStorageSOPInstanceUID = "2.25.77120261225%d" % (1 if rgb else 2)
    meta.TransferSyntaxUID = "1.2.840.10008.1.2.1"
    meta.ImplementationClassUID = "2.25.298135736204826394182756923817465039281"
    ds = Dataset()
    ds.file_meta = meta
    ds.preamble = b"\0" * 128
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"
    ds.ConversionType = "WSD"
    ds.SamplesPerPixel = 3 if rgb else 1
    ds.PhotometricInterpretation = "RGB" if rgb else "MONOCHROME2"
    if rgb:
        ds.PlanarConfiguration = 0
    ds.NumberOfFrames = str(frames.shape[0])
    ds.Rows, ds.Columns = frames.shape[1], frames.shape[2]
    ds.BitsAllocated = 8 if rgb else 16
    ds.BitsStored = 8 if rgb else 12
    ds.HighBit = ds.BitsStored - 1
    ds.PixelRepresentation = 0
    ds.PixelData = frames.astype(frames.dtype.newbyteorder("<")).tobytes()
    ds["PixelData"].VR = "OB" if rgb else "OW"
    ds.save_as(path, write_like_original=False)


def timed(command, repeat):
    """The best wall time of command, or None when it fails."""
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        if result.returncode != 0:
            sys.stderr.write("%s failed: %s\n" % (" ".join(command), result.stderr.decode(errors="replace")[:300]))
            return None
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kalep", required=True)
    parser.add_argument("--frames", type=int, default=100)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--work")
    parser.add_argument("--core", type=int, default=0, help="the core gdcmconv is held to for its one-core column")
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="kalep-decode-bench-", dir="/dev/shm")
    os.makedirs(work, exist_ok=True)
    grey = os.path.join(work, "grey16.dcm")
    rgb = os.path.join(work, "rgb8.dcm")
    write_native(grey, frames_of(args.frames, 512, 512, False), False)
    write_native(rgb, frames_of(args.frames, 512, 512, True), True)

    kalep_conv = [args.kalep, "conv", "--transfer-syntax"]
    # codec: (source, the command that makes the file (input, output), the DCMTK decoder)
    codecs = [
        ("RLE", grey, lambda i, o: ["dcmcrle", i, o], "dcmdrle"),
        ("JPEG lossless SV1", grey, lambda i, o: ["dcmcjpeg", "+e1", i, o], "dcmdjpeg"),
        ("JPEG-LS lossless", grey, lambda i, o: ["dcmcjpls", i, o], "dcmdjpls"),
        ("JPEG 2000 lossless", grey, lambda i, o: ["gdcmconv", "--j2k", i, o], None),
        ("JPEG baseline (8-bit RGB)", rgb, lambda i, o: ["dcmcjpeg", "+eb", i, o], "dcmdjpeg"),
        # Extended sequential with 12-bit precision: kalep's own DCT decoder.
        ("12-bit DCT JPEG", grey, lambda i, o: ["dcmcjpeg", "+ee", i, o], "dcmdjpeg"),
        ("12-bit progressive DCT JPEG", grey, lambda i, o: ["dcmcjpeg", "+ep", i, o], "dcmdjpeg"),
        ("JPEG XL lossless", grey, lambda i, o: kalep_conv + ["jpegxl-lossless", "-j", "8", i, o], None),
        ("deflated frames", grey, lambda i, o: kalep_conv + ["deflate-frames", i, o], None),
    ]
    rows = []
    for label, source, make, dcmtk in codecs:
        # A name of its own for each codec's file (several labels start alike).
        slug = re.sub("[^a-z0-9]+", "-", label.lower()).strip("-")
        encoded = os.path.join(work, slug + "-" + os.path.basename(source))
        if subprocess.run(make(source, encoded), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode:
            sys.stderr.write("%s: could not make the file\n" % label)
            continue
        out = os.path.join(work, "out.dcm")
        single = timed(kalep_conv + ["explicit", "-j", "1", encoded, out], args.repeat)
        parallel = timed(kalep_conv + ["explicit", "-j", str(args.jobs), encoded, out], args.repeat)
        gdcm = timed(["gdcmconv", "--raw", encoded, out], args.repeat) if shutil.which("gdcmconv") else None
        # gdcmconv decodes JPEG 2000 on several threads of OpenJPEG's own;
        # held to one core it shows the single-threaded cost beside kalep -j 1.
        gdcm_one_core = (timed(["taskset", "-c", str(args.core), "gdcmconv", "--raw", encoded, out], args.repeat)
                         if gdcm is not None and shutil.which("taskset") else None)
        dcmtk_time = timed([dcmtk, encoded, out], args.repeat) if dcmtk else None
        rows.append((label, os.path.getsize(encoded), single, parallel, gdcm, gdcm_one_core, dcmtk, dcmtk_time))

    def seconds(value):
        return "%.2f s" % value if value is not None else "-"

    print("| %d frames 512x512 | file | kalep -j 1 | kalep -j %d | speed-up | gdcmconv --raw | gdcmconv, 1 core | DCMTK |" %
          (args.frames, args.jobs))
    print("|---|---|---|---|---|---|---|---|")
    for label, size, single, parallel, gdcm, gdcm_one_core, dcmtk, dcmtk_time in rows:
        speedup = "%.1fx" % (single / parallel) if single and parallel else "-"
        dcmtk_text = "%s %s" % (dcmtk, seconds(dcmtk_time)) if dcmtk else "-"
        print("| %s | %.1f MB | %s | %s | %s | %s | %s | %s |" % (label, size / 1e6, seconds(single), seconds(parallel),
                                                                speedup, seconds(gdcm), seconds(gdcm_one_core),
                                                                dcmtk_text))
    print("\n(%d cores; best of %d; outputs in %s)" % (os.cpu_count(), args.repeat, work))
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
