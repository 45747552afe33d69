"""kalep render against dcmj2pnm --write-png: images made here with pydicom
(8/12/16-bit signed and unsigned, rescale, windows, VOI LUT, MONOCHROME1,
palette, RGB, YBR_FULL, an overlay), each drawn by both with the same VOI choice; every
8-bit pixel must agree within 1 grey level. Colour images drawn with 16 bits a
sample (kalep --16-bit, dcmj2pnm --write-16-bit-png) must agree within 1 of
65535."""

import argparse
import os
import subprocess
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from png_read import read_png  # noqa: E402

ROWS, COLUMNS = 24, 40


def base(photometric="MONOCHROME2", samples=1):
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"
    ds.Rows, ds.Columns = ROWS, COLUMNS
    ds.SamplesPerPixel = samples
    ds.PhotometricInterpretation = photometric
    if samples > 1:
        ds.PlanarConfiguration = 0
    return ds


def grey(bits_stored, signed, allocated=None):
    """A ramp over the whole stored range, with noise, in the sample type."""
    allocated = allocated or (8 if bits_stored <= 8 else 16)
    ds = base()
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = allocated, bits_stored, bits_stored - 1
    ds.PixelRepresentation = 1 if signed else 0
    low = -(1 << (bits_stored - 1)) if signed else 0
    high = (1 << (bits_stored - 1)) - 1 if signed else (1 << bits_stored) - 1
    rng = np.random.default_rng(bits_stored * 2 + signed)
    ramp = np.linspace(low, high, ROWS * COLUMNS)
    noise = rng.integers(low, high + 1, ROWS * COLUMNS)
    values = np.where(np.arange(ROWS * COLUMNS) % 3 == 0, noise, ramp).astype(np.int64)
    dtype = {8: np.int8 if signed else np.uint8, 16: np.int16 if signed else np.uint16}[allocated]
    ds.PixelData = values.astype(dtype).reshape(ROWS, COLUMNS).tobytes()
    return ds


def voi_lut(ds, first, entries, bits):
    item = Dataset()
    item.add_new(0x00283002, "US" if first >= 0 else "SS", [len(entries), first, bits])
    item.add_new(0x00283006, "US", list(entries))
    ds.VOILUTSequence = Sequence([item])
    return ds


def palette(bits_entry):
    ds = base("PALETTE COLOR")
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    ds.PixelData = (np.arange(ROWS * COLUMNS) * 7 % 256).astype(np.uint8).tobytes()
    scale = 257 if bits_entry == 16 else 1
    index = np.arange(256)
    tables = [(index * scale), ((255 - index) * scale), (((index * 3) % 256) * scale)]
    for tag, table in zip((0x1101, 0x1102, 0x1103), tables):
        ds.add_new(0x00280000 | tag, "US", [256, 0, bits_entry])
    for tag, table in zip((0x1201, 0x1202, 0x1203), tables):
        ds.add_new(0x00280000 | tag, "OW", table.astype("<u2").tobytes())
    return ds


def colour(photometric, bits_stored=8):
    ds = base(photometric, 3)
    allocated = 8 if bits_stored <= 8 else 16
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = allocated, bits_stored, bits_stored - 1, 0
    rng = np.random.default_rng(5)
    samples = rng.integers(0, 1 << bits_stored, ROWS * COLUMNS * 3)
    ds.PixelData = samples.astype(np.uint8 if allocated == 8 else "<u2").tobytes()
    return ds


def with_overlay(ds):
    """An 8 x 10 graphic overlay plane at row 3, column 30 (partly outside),
    every third bit set."""
    ds.add_new(0x60000010, "US", 8)
    ds.add_new(0x60000011, "US", 10)
    ds.add_new(0x60000040, "CS", "G")
    ds.add_new(0x60000050, "SS", [3, 30])
    ds.add_new(0x60000100, "US", 1)
    ds.add_new(0x60000102, "US", 0)
    bits = np.zeros(80, np.uint8)
    bits[::3] = 1
    ds.add_new(0x60003000, "OW", np.packbits(bits, bitorder="little").tobytes())
    return ds


def with_attrs(ds, **attrs):
    for key, value in attrs.items():
        setattr(ds, key, value)
    return ds


def cases():
    """(name, data set, kalep options, dcmj2pnm options)."""
    minmax = (["--minmax"], ["+Wm"])
    first = (["--voi", "1"], ["+Wi", "1"])
    yield "u8 minmax", grey(8, False), *minmax
    yield "s8 minmax", grey(8, True), *minmax
    yield "u12 window", with_attrs(grey(12, False), WindowCenter=2000, WindowWidth=1000), *first
    yield "s12 window", with_attrs(grey(12, True), WindowCenter=-100, WindowWidth=1500), *first
    yield "u16 minmax", grey(16, False), *minmax
    yield "s16 rescale window", with_attrs(grey(16, True), RescaleSlope=1, RescaleIntercept=-1024,
                                           WindowCenter=40, WindowWidth=400), *first
    yield "u12 rescale minmax", with_attrs(grey(12, False), RescaleSlope=2.5, RescaleIntercept=-300), *minmax
    yield "u12 second window", with_attrs(grey(12, False), WindowCenter=[1000, 3000], WindowWidth=[500, 2000]), \
        ["--voi", "2"], ["+Wi", "2"]
    yield "s16 explicit", grey(16, True), ["--window", "-200,3001"], ["+Ww", "-200", "3001"]
    yield "u8 explicit narrow", grey(8, False), ["--window", "128,1"], ["+Ww", "128", "1"]
    yield "MONOCHROME1 window", with_attrs(grey(12, False), PhotometricInterpretation="MONOCHROME1",
                                           WindowCenter=2048, WindowWidth=4096), *first
    yield "MONOCHROME1 minmax", with_attrs(grey(8, False), PhotometricInterpretation="MONOCHROME1"), *minmax
    # dcmj2pnm draws overlays unless told not to.
    yield "overlay", with_overlay(grey(8, False)), ["--overlays", "--minmax"], ["+Wm"]
    ramp = [min(4095, max(0, (i - 50) * 3)) for i in range(4096)]
    yield "u12 VOI LUT", voi_lut(grey(12, False), 0, ramp, 12), ["--voi-lut", "1"], ["+Wl", "1"]
    signed_ramp = [min(65535, i * 40) for i in range(2048)]
    yield "s16 rescale VOI LUT from a negative value", \
        voi_lut(with_attrs(grey(16, True), RescaleIntercept=-1024, RescaleSlope=1), -2048, signed_ramp, 16), \
        ["--voi-lut", "1"], ["+Wl", "1"]
    yield "s12 SIGMOID", with_attrs(grey(12, True), WindowCenter=100, WindowWidth=900, VOILUTFunction="SIGMOID"), \
        *first
    yield "u12 LINEAR_EXACT", with_attrs(grey(12, False), WindowCenter=2000, WindowWidth=999.5,
                                         VOILUTFunction="LINEAR_EXACT"), *first
    yield "MONOCHROME1 INVERSE", with_attrs(grey(16, False), PhotometricInterpretation="MONOCHROME1",
                                            PresentationLUTShape="INVERSE"), *minmax
    yield "palette 16-bit entries", palette(16), [], []
    yield "palette 8-bit entries", palette(8), [], []
    yield "RGB", colour("RGB"), [], []
    # dcmj2pnm's YBR_FULL conversion departs from the full-range equations by up to 2
    # levels; this case is checked against those equations.
    yield "YBR_FULL", colour("YBR_FULL"), [], None


def deep_colour_cases():
    """Colour drawn at 16 bits a sample: (name, data set)."""
    yield "RGB 8-bit at 16 bits", colour("RGB")
    yield "RGB 12 of 16 bits at 16 bits", colour("RGB", 12)
    yield "palette 16-bit entries at 16 bits", palette(16)
    yield "palette 8-bit entries at 16 bits", palette(8)


def ybr_full_reference(ds):
    """RGB of a YBR_FULL 8-bit image by the full-range equations, rounded."""
    samples = np.frombuffer(ds.PixelData, np.uint8).reshape(-1, 3).astype(float)
    y, cb, cr = samples[:, 0], samples[:, 1] - 128, samples[:, 2] - 128
    rgb = np.stack([y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb], axis=1)
    return np.clip(np.round(rgb), 0, 255).reshape(ROWS, COLUMNS, 3).astype(np.int32)


def sample_cases(data):
    """The project's sample images: (name, path, kalep options, dcmj2pnm options)."""
    mr = os.path.join(data, "MR.6779.1.dcm")
    yield "sample MR first window", mr, ["--voi", "1"], ["+Wi", "1"]
    yield "sample MR minmax", mr, ["--minmax"], ["+Wm"]
    yield "sample MR implicit VR", os.path.join(data, "interop", "MR.6779.1_implicit.dcm"), ["--minmax"], ["+Wm"]
    yield "sample RGB", os.path.join(data, "color.dcm"), [], []
    xa = os.path.join(data, "interop", "XA000115_explicit.dcm")
    for frame in ("1", "60"):
        yield f"sample lossless JPEG frame {frame}", xa, ["--frame", frame, "--minmax"], ["+F", frame, "+Wm"]


def compare(name, mine, reference):
    a = read_png(mine).astype(np.int32)
    if a.shape != reference.shape:
        print(f"FAIL {name}: shape {a.shape} vs {reference.shape}")
        return False
    difference = int(np.abs(a - reference).max())
    # A flat picture would agree with a flat peer by accident: each case
    # must show a range of grey levels.
    spread = int(a.max() - a.min())
    ok = difference <= 1 and spread > 0
    print(f"{'ok' if ok else 'FAIL'} {name}: largest difference {difference}, levels {a.min()}..{a.max()}")
    return ok


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kalep", required=True)
    parser.add_argument("--dcmj2pnm", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--data", help="the sample data set (test_data)")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    failures = 0
    for number, (name, ds, ours, theirs) in enumerate(cases()):
        path = os.path.join(args.work, f"case{number:02d}.dcm")
        ds.is_little_endian, ds.is_implicit_VR = True, False
        ds.save_as(path, write_like_original=False)
        mine = os.path.join(args.work, f"case{number:02d}.kalep.png")
        peer = os.path.join(args.work, f"case{number:02d}.dcmtk.png")
        subprocess.run([args.kalep, "render", path, "-o", mine, *ours], check=True)
        if theirs is None:
            reference = ybr_full_reference(ds)
            name += " (against the full-range equations)"
        else:
            subprocess.run([args.dcmj2pnm, "--write-png", "-il", *theirs, path, peer], check=True)
            reference = read_png(peer).astype(np.int32)
        failures += not compare(name, mine, reference)
    for number, (name, ds) in enumerate(deep_colour_cases()):
        path = os.path.join(args.work, f"deep{number:02d}.dcm")
        ds.is_little_endian, ds.is_implicit_VR = True, False
        ds.save_as(path, write_like_original=False)
        mine = os.path.join(args.work, f"deep{number:02d}.kalep.png")
        peer = os.path.join(args.work, f"deep{number:02d}.dcmtk.png")
        subprocess.run([args.kalep, "render", path, "--16-bit", "-o", mine], check=True)
        subprocess.run([args.dcmj2pnm, "--write-16-bit-png", "-il", path, peer], check=True)
        reference = read_png(peer)
        if reference.dtype.itemsize != 2 or read_png(mine).dtype.itemsize != 2:
            print(f"FAIL {name}: not 16 bits a sample")
            failures += 1
            continue
        failures += not compare(name, mine, reference.astype(np.int32))
    if args.data:
        for number, (name, path, ours, theirs) in enumerate(sample_cases(args.data)):
            mine = os.path.join(args.work, f"sample{number:02d}.kalep.png")
            peer = os.path.join(args.work, f"sample{number:02d}.dcmtk.png")
            subprocess.run([args.kalep, "render", path, "-o", mine, *ours], check=True)
            subprocess.run([args.dcmj2pnm, "--write-png", "-il", *theirs, path, peer], check=True)
            failures += not compare(name, mine, read_png(peer).astype(np.int32))
    if failures:
        print(f"{failures} case(s) differ from dcmj2pnm")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
