#!/usr/bin/python3
"""Peer checks of kalep's 12-bit DCT JPEG decoder.

    check_jpeg12_peers.py --tool KALEP_IMAGE_TOOL --work DIR

Native images written by pydicom (12 bits stored, unsigned and signed,
sizes on and off the block grid, one frame and several; 8-bit RGB forced to
12 bits) are compressed by dcmcjpeg at 12-bit precision, +ee (extended
sequential), +es (spectral selection) and +ep (progressive, successive
approximation), at several qualities and chroma subsamplings. kalep's frames must be within 1
of what dcmdjpeg gives for grey; for colour, each component as stored
(dcmdjpeg +cn against kalep reading the file as RGB) within 1 and the
converted RGB within 3 (a chroma difference of 1 moves R and B by 1.4 and
1.8, besides the luma's own). gdcmconv --raw is compared the same way and
any disagreement reported (not failed).
"""
import argparse
import os
import shutil
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import numpy as np  # noqa: E402
import pydicom  # noqa: E402
from pydicom.encaps import generate_pixel_data_frame  # noqa: E402

import check_peers  # noqa: E402
from check_peers import IMAGES, Checker, run, write_native  # noqa: E402

# An image off the block grid in both directions, one frame.
IMAGES.setdefault("mono12odd", (67, 93, 1, 16, 12, 0, 0, 1))
# Partial blocks at both edges, three frames.
IMAGES.setdefault("mono12odd3", (53, 37, 1, 16, 12, 0, 0, 3))

GREY = ("mono12", "mono12s", "mono12odd", "mono12odd3")
COLOUR = ("rgb8", "rgb8p")


def variants(name):
    """(label, dcmcjpeg options) for one image."""
    if name in GREY:
        return [("+ee", ["+ee"]), ("+ee +q 100", ["+ee", "+q", "100"]), ("+ee +q 40", ["+ee", "+q", "40"]),
                ("+es", ["+es"]), ("+es +q 100", ["+es", "+q", "100"]),
                ("+ep", ["+ep"]), ("+ep +q 100", ["+ep", "+q", "100"]), ("+ep +q 40", ["+ep", "+q", "40"])]
    return [("+ee +bt (4:2:2)", ["+ee", "+bt"]), ("+ee +bt +s4 (4:4:4)", ["+ee", "+bt", "+s4"]),
            ("+ee +bt +n1 (4:1:1)", ["+ee", "+bt", "+n1"]), ("+ee +bt +q 100 +n2", ["+ee", "+bt", "+q", "100", "+n2"]),
            ("+es +bt (4:2:2)", ["+es", "+bt"]), ("+ep +bt (4:2:2)", ["+ep", "+bt"]),
            ("+ep +bt +s4 (4:4:4)", ["+ep", "+bt", "+s4"]), ("+ep +bt +n1 (4:1:1)", ["+ep", "+bt", "+n1"])]


def precisions(path):
    """The SOF precision of every frame of an encapsulated file."""
    ds = pydicom.dcmread(path)
    out = []
    for frame in generate_pixel_data_frame(ds.PixelData, int(getattr(ds, "NumberOfFrames", 1) or 1)):
        at = 2
        while at + 4 < len(frame) and frame[at] == 0xFF:
            marker = frame[at + 1]
            if marker in (0xC0, 0xC1, 0xC2):
                out.append(frame[at + 4])
                break
            at += 2 + ((frame[at + 2] << 8) | frame[at + 3])
    return out


def words(data):
    return np.frombuffer(data, dtype="<u2").astype(np.int64)


def pixels_of(path, size):
    return bytes(pydicom.dcmread(path).PixelData)[:size]


def relabelled(path, out, photometric):
    """A copy of an encapsulated file that says its colour is photometric."""
    ds = pydicom.dcmread(path)
    ds.PhotometricInterpretation = photometric
    ds.save_as(out, write_like_original=True)
    return out


def ybr_to_rgb12(data):
    """12-bit YCbCr samples (interleaved) as RGB, in floating point."""
    ybr = words(data).reshape(-1, 3).astype(np.float64)
    y, cb, cr = ybr[:, 0], ybr[:, 1] - 2048.0, ybr[:, 2] - 2048.0
    rgb = np.stack([y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb], axis=-1)
    return np.clip(np.rint(rgb), 0, 4095).astype("<u2").tobytes()


class Jpeg12Checker(Checker):
    def __init__(self, tool, work):
        super().__init__(tool, work)
        self.worst = {}

    def expect_close(self, label, got, expected, tolerance, kind):
        """Every 16-bit sample within tolerance; the largest difference kept for the summary."""
        self.checked += 1
        if len(got) != len(expected):
            self.failures.append("%s: %d bytes against %d" % (label, len(got), len(expected)))
            return
        difference = np.abs(words(got) - words(expected))
        worst = int(difference.max()) if len(difference) else 0
        self.worst[kind] = max(self.worst.get(kind, 0), worst)
        if worst > tolerance:
            self.failures.append("%s: a sample differs by %d (allowed %d; %d of %d differ)" % (
                label, worst, tolerance, int((difference != 0).sum()), len(difference)))

    def note_far(self, label, got, expected, tolerance, kind):
        if len(got) != len(expected):
            self.notes.append("%s: %d bytes against %d" % (label, len(got), len(expected)))
            return
        worst = int(np.abs(words(got) - words(expected)).max())
        self.worst[kind] = max(self.worst.get(kind, 0), worst)
        if worst > tolerance:
            self.notes.append("%s: a sample differs by %d" % (label, worst))


def check(checker):
    for name in GREY + COLOUR:
        source = os.path.join(checker.work, name + ".dcm")
        write_native(name, source)
        rows, columns, spp, _, _, _, _, frames = IMAGES[name]
        size = rows * columns * spp * 2 * frames
        for index, (label, options) in enumerate(variants(name)):
            what = "%s, dcmcjpeg %s" % (name, label)
            compressed = os.path.join(checker.work, "%s.v%d.dcm" % (name, index))
            run(["dcmcjpeg"] + options + [source, compressed])
            checker.checked += 1
            if precisions(compressed) != [12] * frames:
                checker.failures.append("%s: not 12-bit streams: %s" % (what, precisions(compressed)))
                continue
            try:
                kalep = checker.kalep_decode(compressed)
            except RuntimeError as error:
                checker.failures.append("%s: kalep: %s" % (what, error))
                continue
            dcmtk = pixels_of(checker.dcmtk_decode(compressed, "dcmdjpeg"), size)
            gdcm_path = compressed + ".gdcm.dcm"
            run(["gdcmconv", "--raw", compressed, gdcm_path])
            gdcm = pixels_of(gdcm_path, size)
            if spp == 1:
                checker.expect_close(what + ": kalep against dcmdjpeg", kalep, dcmtk, 1, "grey, dcmdjpeg")
                checker.note_far(what + ": gdcmconv --raw against kalep", gdcm, kalep, 1, "grey, gdcmconv")
                continue
            checker.expect_close(what + ": kalep against dcmdjpeg (RGB)", kalep, dcmtk, 3, "RGB, dcmdjpeg")
            # The components as stored: dcmdjpeg +cn, and kalep told the file is RGB.
            stored_path = os.path.join(checker.work, "%s.v%d.stored.dcm" % (name, index))
            run(["dcmdjpeg", "+cn", compressed, stored_path])
            as_stored = checker.kalep_decode(relabelled(compressed, compressed + ".rgb.dcm", "RGB"))
            checker.expect_close(what + ": kalep against dcmdjpeg +cn (YCbCr as stored)", as_stored,
                                 pixels_of(stored_path, size), 1, "YCbCr, dcmdjpeg")
            # gdcmconv --raw leaves YCbCr as it is.
            checker.note_far(what + ": gdcmconv --raw (YCbCr) against kalep", gdcm, as_stored, 1, "YCbCr, gdcmconv")
            checker.note_far(what + ": gdcmconv --raw converted here against kalep", ybr_to_rgb12(gdcm), kalep, 3,
                             "RGB, gdcmconv")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    work = os.path.join(args.work, "jpeg12")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    checker = Jpeg12Checker(args.tool, work)
    try:
        check(checker)
    except RuntimeError as error:
        checker.failures.append(str(error))
    for note in checker.notes:
        print("note: " + note)
    for failure in checker.failures:
        print("FAIL: " + failure)
    for kind in sorted(checker.worst):
        print("largest difference, %s: %d" % (kind, checker.worst[kind]))
    print("%d comparisons, %d failed, %d notes" % (checker.checked, len(checker.failures), len(checker.notes)))
    return 1 if checker.failures or checker.checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
