#!/usr/bin/python3
"""Writes the benchmark workloads into a directory.

    gen_bench_data.py [--smoke] OUTDIR

Workloads (full size; --smoke writes the same shapes, tiny, for CI):
  large.dcm            one multi-frame image, 16-bit 512x512x500 (262 MB),
                       explicit VR little endian
  jpeg.dcm             a multi-frame image of 310 frames (72 MB), JPEG lossless
                       (DCMTK's dcmcjpeg), fragments in encapsulated pixel data
  small/NNNN.dcm       2,000 CT-like files of about 11 KB with ~150 elements
  items_N.dcm          one undefined-length sequence of N undefined-length
                       items, each with three elements and a nested
                       undefined-length sequence of one item
                       (N = 5,000, 10,000, 20,000, 40,000)
  private_N.dcm        N top-level private elements (same N)
  huge.dcm             20 GiB: 4,096 JPEG fragments of 5 MiB, written sparse
                       (the fragments are holes), for the on-demand open
  ascending_N.dcm, descending_N.dcm
                       N top-level private elements (N = 1,000,000, a 16 MB
                       file) in ascending and in descending tag order
  deflated.dcm         a multi-frame image, 16-bit 512x512x50 (26 MB inflated),
                       deflated explicit VR little endian (DCMTK's dcmconv +td)
  bigdeflated.dcm      the same with 1,000 frames (524 MB inflated)
  MANIFEST             one line per workload: name, count, path (tab separated)

Deterministic: fixed UIDs, dates and a seeded random generator, so the same
versions of pydicom, numpy and DCMTK write the same bytes. A stamp file keeps
the hash of this script and of the tool versions; when it matches, nothing is
written again.
"""
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import numpy
import pydicom
import pydicom.datadict
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian

UID_ROOT = "2.25.31415926535897932384626433832795"
IMPLEMENTATION_CLASS_UID = "2.25.298135736204826394182756923817465039281"
CT_IMAGE_STORAGE = "1.2.840.10008.5.1.4.1.1.2"
MF_GRAYSCALE_WORD = "1.2.840.10008.5.1.4.1.1.7.3"
SECONDARY_CAPTURE = "1.2.840.10008.5.1.4.1.1.7"
JPEG_BASELINE = "1.2.840.10008.1.2.4.50"

FULL = {
    "large": (512, 512, 500),
    "jpeg": (512, 512, 310),
    "small": 2000,
    "growth": (5000, 10000, 20000, 40000),
    "huge": (4096, 5 << 20),
    "order": 1000000,
    "deflated": (512, 512, 50),
    "bigdeflated": (512, 512, 1000),
}
SMOKE = {
    "large": (64, 64, 8),
    "jpeg": (64, 64, 4),
    "small": 20,
    "growth": (50, 100, 200, 400),
    "huge": (16, 4096),
    "order": 2000,
    "deflated": (64, 64, 4),
    "bigdeflated": (64, 64, 8),
}


SAMPLE_VALUES = {"LO": "value %03d", "SH": "v%03d", "CS": "VALUE", "DS": "%d.5", "IS": "%d"}


def acquisition_tags(count):
    """(tag, VR) of the first `count` current group-0018 tags of VR LO, SH,
    CS, DS or IS and multiplicity 1, in tag order."""
    chosen = []
    for tag in sorted(pydicom.datadict.DicomDictionary):
        vr, vm, _, retired, _ = pydicom.datadict.DicomDictionary[tag]
        if tag >> 16 == 0x0018 and vr in SAMPLE_VALUES and vm == "1" and not retired:
            chosen.append((tag, vr))
            if len(chosen) == count:
                break
    return chosen


ACQUISITION_TAGS = acquisition_tags(110)


def uid(*parts):
    return ".".join([UID_ROOT] + [str(p) for p in parts])


def base_dataset(sop_class, instance):
    """A data set with file meta, patient, study and series modules."""
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop_class
    meta.MediaStorageSOPInstanceUID = uid(instance)
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    meta.ImplementationClassUID = IMPLEMENTATION_CLASS_UID
    meta.ImplementationVersionName = "KALEP_BENCH"
    ds = Dataset()
    ds.file_meta = meta
    ds.preamble = b"\0" * 128
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.SOPClassUID = sop_class
    ds.SOPInstanceUID = uid(instance)
    ds.StudyDate = "20260101"
    ds.StudyTime = "120000"
    ds.Modality = "OT"
    ds.PatientName = "Bench^Workload"
    ds.PatientID = "BENCH0001"
    ds.StudyInstanceUID = uid(1)
    ds.SeriesInstanceUID = uid(2)
    return ds


def set_image(ds, rows, columns, frames, bits, pixels):
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.Rows = rows
    ds.Columns = columns
    if frames > 1:
        ds.NumberOfFrames = str(frames)
    ds.BitsAllocated = bits
    ds.BitsStored = bits
    ds.HighBit = bits - 1
    ds.PixelRepresentation = 0
    ds.PixelData = pixels.tobytes()


def save(ds, path):
    ds.save_as(path, write_like_original=False)


def write_large(path, shape):
    rows, columns, frames = shape
    ds = base_dataset(MF_GRAYSCALE_WORD, 10)
    # A ramp per frame: cheap to make and the same on every machine.
    frame = (numpy.arange(rows * columns, dtype=numpy.uint32) % 4096).astype(numpy.uint16)
    pixels = numpy.concatenate([frame + numpy.uint16(k % 16) for k in range(frames)])
    set_image(ds, rows, columns, frames, 16, pixels)
    save(ds, path)


def write_jpeg(path, shape, scratch):
    rows, columns, frames = shape
    ds = base_dataset(MF_GRAYSCALE_WORD, 11)
    # Smooth rings plus seeded noise, so that the frames compress, but not
    # to nothing (about a third of the raw size).
    rng = numpy.random.default_rng(20260101)
    y, x = numpy.mgrid[0:rows, 0:columns]
    rings = (numpy.hypot(y - rows / 2, x - columns / 2) * 16).astype(numpy.uint16)
    pixels = numpy.concatenate([
        (rings + numpy.uint16(k * 3) + rng.integers(0, 64, size=(rows, columns), dtype=numpy.uint16)) & 0x0FFF
        for k in range(frames)
    ])
    set_image(ds, rows, columns, frames, 16, pixels)
    ds.BitsStored = 12
    ds.HighBit = 11
    raw = os.path.join(scratch, "jpeg_source.dcm")
    save(ds, raw)
    subprocess.run(["dcmcjpeg", raw, path], check=True)


def write_small(directory, count):
    os.makedirs(directory, exist_ok=True)
    rng = numpy.random.default_rng(20260102)
    for k in range(count):
        ds = base_dataset(CT_IMAGE_STORAGE, 100000 + k)
        ds.Modality = "CT"
        ds.ImageType = ["ORIGINAL", "PRIMARY", "AXIAL"]
        ds.InstanceNumber = str(k + 1)
        ds.ImagePositionPatient = ["-125.0", "-125.0", "%.1f" % (k * 1.25)]
        ds.ImageOrientationPatient = ["1", "0", "0", "0", "1", "0"]
        ds.SliceThickness = "1.25"
        ds.PixelSpacing = ["0.488281", "0.488281"]
        ds.RescaleIntercept = "-1024"
        ds.RescaleSlope = "1"
        ds.KVP = "120"
        ds.WindowCenter = "40"
        ds.WindowWidth = "400"
        # Further acquisition attributes of a CT header: the first standard
        # single-valued text and number tags of group 0018.
        for n, (tag, vr) in enumerate(ACQUISITION_TAGS):
            ds.add_new(tag, vr, SAMPLE_VALUES[vr] % n if "%" in SAMPLE_VALUES[vr] else SAMPLE_VALUES[vr])
        pixels = rng.integers(0, 4096, size=(64, 64), dtype=numpy.uint16)
        set_image(ds, 64, 64, 1, 16, pixels)
        save(ds, os.path.join(directory, "%04d.dcm" % k))


def write_items(path, count):
    ds = base_dataset(SECONDARY_CAPTURE, 20)
    items = []
    for k in range(count):
        item = Dataset()
        item.ReferencedSOPClassUID = CT_IMAGE_STORAGE
        item.ReferencedSOPInstanceUID = uid(3, k)
        item.ReferencedFrameNumber = str(k % 100 + 1)
        inner = Dataset()
        inner.CodeValue = "%06d" % k
        item.PurposeOfReferenceCodeSequence = Sequence([inner])
        items.append(item)
    ds.ReferencedImageSequence = Sequence(items)
    # pydicom writes undefined lengths for sequences and items when asked.
    ds["ReferencedImageSequence"].is_undefined_length = True
    for item in items:
        item.is_undefined_length_sequence_item = True
        item["PurposeOfReferenceCodeSequence"].is_undefined_length = True
        item.PurposeOfReferenceCodeSequence[0].is_undefined_length_sequence_item = True
    save(ds, path)


def write_huge(path, frames, fragment_size):
    """A JPEG multi-frame file of frames fragments of fragment_size bytes
    each, written sparse: only the headers take disk space, the fragment
    bytes are holes (zeros)."""
    ds = base_dataset(MF_GRAYSCALE_WORD, 12)
    ds.file_meta.TransferSyntaxUID = JPEG_BASELINE
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.Rows = 2048
    ds.Columns = 2048
    ds.NumberOfFrames = str(frames)
    ds.BitsAllocated = 8
    ds.BitsStored = 8
    ds.HighBit = 7
    ds.PixelRepresentation = 0
    save(ds, path)
    item = struct.Struct("<HHI")
    with open(path, "r+b") as f:
        f.seek(0, os.SEEK_END)
        # (7FE0,0010) OB, undefined length; an empty offset table.
        f.write(struct.pack("<HH2sHI", 0x7FE0, 0x0010, b"OB", 0, 0xFFFFFFFF))
        f.write(item.pack(0xFFFE, 0xE000, 0))
        for _ in range(frames):
            f.write(item.pack(0xFFFE, 0xE000, fragment_size))
            f.seek(fragment_size, os.SEEK_CUR)
        f.write(item.pack(0xFFFE, 0xE0DD, 0))


def write_private(path, count):
    ds = base_dataset(SECONDARY_CAPTURE, 30)
    # Private blocks of 256 elements in odd groups from 0009 on, each with
    # its creator: (gggg,0010) names the block (gggg,10xx).
    for k in range(count):
        group = 0x0009 + 2 * (k // 256)
        if k % 256 == 0:
            ds.add_new((group << 16) | 0x0010, "LO", "KALEP BENCH")
        ds.add_new((group << 16) | (0x1000 + k % 256), "LO", "v%07d" % k)
    save(ds, path)


def write_order(path, count, descending):
    """count private elements (LO, no creators: kalep and the peers read
    them as unknown) in ascending or descending tag order, appended as raw
    explicit VR bytes, since pydicom writes every data set in tag order."""
    ds = base_dataset(SECONDARY_CAPTURE, 40 + int(descending))
    save(ds, path)
    # Odd groups from 0021 on: after every element of the base data set.
    tags = [(0x0021 + 2 * (k // 4096), 0x1000 + k % 4096) for k in range(count)]
    if descending:
        tags.reverse()
    element = struct.Struct("<HH2sH6s")
    with open(path, "ab") as f:
        f.write(b"".join(element.pack(group, number, b"LO", 6, b"VALUE ") for group, number in tags))


def write_deflated(path, shape, instance, scratch):
    """A noisy multi-frame image (it deflates to about two thirds), deflated
    by DCMTK's dcmconv."""
    rows, columns, frames = shape
    ds = base_dataset(MF_GRAYSCALE_WORD, instance)
    rng = numpy.random.default_rng(20261225)
    y, x = numpy.mgrid[0:rows, 0:columns]
    rings = (numpy.hypot(y - rows / 2, x - columns / 2) * 16).astype(numpy.uint16)
    pixels = numpy.concatenate([
        (rings + numpy.uint16(k * 3) + rng.integers(0, 64, size=(rows, columns), dtype=numpy.uint16)) & 0x0FFF
        for k in range(frames)
    ])
    set_image(ds, rows, columns, frames, 16, pixels)
    del pixels
    raw = os.path.join(scratch, "deflate_source.dcm")
    save(ds, raw)
    del ds
    subprocess.run(["dcmconv", "+td", raw, path], check=True)
    os.remove(raw)


def tool_versions():
    dcmtk = subprocess.run(["dcmcjpeg", "--version"], capture_output=True, text=True).stdout.splitlines()[:1]
    return "%s %s %s %s" % (sys.version.split()[0], pydicom.__version__, numpy.__version__, dcmtk)


def main(argv):
    smoke = "--smoke" in argv
    rest = [a for a in argv if a != "--smoke"]
    if len(rest) != 1:
        sys.stderr.write(__doc__)
        return 2
    if shutil.which("dcmcjpeg") is None:
        sys.stderr.write("gen_bench_data.py: dcmcjpeg (Debian package dcmtk) is missing\n")
        return 1
    out = os.path.abspath(rest[0])
    sizes = SMOKE if smoke else FULL
    with open(__file__, "rb") as f:
        stamp_text = "%s %s %s\n" % (hashlib.sha256(f.read()).hexdigest(), tool_versions(), "smoke" if smoke else "full")
    stamp = os.path.join(out, ".stamp")
    manifest = os.path.join(out, "MANIFEST")
    if os.path.exists(stamp) and os.path.exists(manifest):
        with open(stamp) as f:
            if f.read() == stamp_text:
                print("gen_bench_data.py: %s is up to date" % out)
                return 0
    os.makedirs(out, exist_ok=True)
    lines = []
    with tempfile.TemporaryDirectory(dir=out) as scratch:
        write_large(os.path.join(out, "large.dcm"), sizes["large"])
        lines.append(("large", 1, "large.dcm"))
        write_jpeg(os.path.join(out, "jpeg.dcm"), sizes["jpeg"], scratch)
        lines.append(("jpeg", 1, "jpeg.dcm"))
        shutil.rmtree(os.path.join(out, "small"), ignore_errors=True)
        write_small(os.path.join(out, "small"), sizes["small"])
        lines.append(("small", sizes["small"], "small"))
        for n in sizes["growth"]:
            write_items(os.path.join(out, "items_%d.dcm" % n), n)
            lines.append(("items", n, "items_%d.dcm" % n))
        for n in sizes["growth"]:
            write_private(os.path.join(out, "private_%d.dcm" % n), n)
            lines.append(("private", n, "private_%d.dcm" % n))
        frames, fragment_size = sizes["huge"]
        write_huge(os.path.join(out, "huge.dcm"), frames, fragment_size)
        lines.append(("huge", 1, "huge.dcm"))
        for order in ("ascending", "descending"):
            name = "%s_%d.dcm" % (order, sizes["order"])
            write_order(os.path.join(out, name), sizes["order"], order == "descending")
            lines.append((order, sizes["order"], name))
        for name, instance in (("deflated", 50), ("bigdeflated", 51)):
            write_deflated(os.path.join(out, name + ".dcm"), sizes[name], instance, scratch)
            lines.append((name, 1, name + ".dcm"))
    with open(manifest, "w") as f:
        for name, count, path in lines:
            f.write("%s\t%d\t%s\n" % (name, count, path))
    with open(stamp, "w") as f:
        f.write(stamp_text)
    print("gen_bench_data.py: wrote %s" % out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
