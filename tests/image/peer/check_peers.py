#!/usr/bin/python3
"""Peer checks of kalep's image decoders and encoders.

    check_peers.py --tool KALEP_IMAGE_TOOL --work DIR decode
        native images written by pydicom (8/12/16/32 bits, signed and
        unsigned, 1 and 3 samples, by pixel and by plane, multi-frame) are
        compressed by dcmcrle, dcmcjpeg (lossless SV1, process 14 with every
        predictor, several fragments a frame with and without offset table;
        8-bit baseline, extended, spectral selection and progressive),
        dcmcjpls (lossless, near-lossless) and gdcmconv (--rle, --jpeg,
        --jpegls), or rewritten natively in big endian and deflated by
        dcmconv; kalep's decoded frames must equal the source samples (or be
        within the near-lossless bound) and what dcmdrle / dcmdjpeg /
        dcmdjpls give (lossy DCT: within 1; 12-bit extended too, checked
        further by check_jpeg12_peers.py). What gdcmconv --raw gives is
        compared too and any disagreement reported (not failed).
    check_peers.py --tool KALEP_IMAGE_TOOL --work DIR encode
        kalep encodes each native image in RLE, lossless JPEG SV1 and
        JPEG-LS lossless; the files must decode in dcmdrle / dcmdjpeg /
        dcmdjpls, gdcmconv --raw and kalep to the source samples (known GDCM
        faults are reported, not failed). Its lossy encodes (8-bit baseline
        JPEG, JPEG-LS near-lossless with bound 2) must decode in the peers
        as in kalep (within 1 for DCT JPEG, exactly for JPEG-LS) and stay
        close to the source (a PSNR bound; within the bound). dciodvfy must
        find no error in any of them that the source does not have.
"""
import argparse
import os
import shutil
import subprocess
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset

RLE = "1.2.840.10008.1.2.5"
JPEG_SV1 = "1.2.840.10008.1.2.4.70"
JPEG_BASELINE = "1.2.840.10008.1.2.4.50"
JPEG_LS = "1.2.840.10008.1.2.4.80"
JPEG_LS_NEAR = "1.2.840.10008.1.2.4.81"

# name: (rows, columns, samples, bits allocated, bits stored, signed, planar, frames)
IMAGES = {
    "mono8": (48, 64, 1, 8, 8, 0, 0, 3),
    "mono12": (40, 50, 1, 16, 12, 0, 0, 3),
    "mono16": (33, 47, 1, 16, 16, 0, 0, 2),
    "mono16s": (32, 30, 1, 16, 16, 1, 0, 2),
    "mono12s": (26, 28, 1, 16, 12, 1, 0, 2),
    "mono32": (20, 24, 1, 32, 32, 0, 0, 1),
    "rgb8": (30, 40, 3, 8, 8, 0, 0, 2),
    "rgb8p": (25, 31, 3, 8, 8, 0, 1, 1),
    "rgb16": (21, 19, 3, 16, 16, 0, 0, 1),
    "rgb32": (9, 11, 3, 32, 32, 0, 0, 1),
}


def samples(name):
    """The interleaved samples of an image: gradients, noise, runs and the extremes."""
    rows, columns, spp, allocated, stored, signed, _, frames = IMAGES[name]
    rng = np.random.default_rng(len(name) * 7919 + rows)
    top = (1 << stored) - 1
    y, x = np.mgrid[0:rows, 0:columns]
    out = []
    for f in range(frames):
        planes = []
        for s in range(spp):
            smooth = ((x * 37 + y * 11 + f * 101 + s * 53) * (top // 255 + 1)) % (top + 1)
            noise = rng.integers(0, top + 1, size=(rows, columns), dtype=np.uint64)
            plane = np.where((x // 5 + y // 3 + s) % 3 == 0, noise, smooth).astype(np.uint64)
            plane[:, :3] = (f * 29 + s) % (top + 1)          # a run down the left
            plane[rows // 2, :] = np.where(np.arange(columns) % 2 == 0, 0, top)  # extremes
            planes.append(plane)
        out.append(np.stack(planes, axis=-1))
    values = np.stack(out)
    dtype = {8: np.uint8, 16: np.uint16, 32: np.uint32}[allocated]
    if signed:
        # Two's complement at Bits Stored, sign-extended to Bits Allocated.
        half = 1 << (stored - 1)
        values = np.where(values >= half, values.astype(np.int64) - (1 << stored), values.astype(np.int64))
        return values.astype({8: np.int8, 16: np.int16, 32: np.int32}[allocated]).view(dtype)
    return values.astype(dtype)


def interleaved_bytes(name):
    return samples(name).astype(samples(name).dtype.newbyteorder("<")).tobytes()


def write_native(name, path):
    rows, columns, spp, allocated, stored, signed, planar, frames = IMAGES[name]
    meta = FileMetaDataset()
    # Secondary capture; the multi-frame kinds for several frames (GDCM
    # writes no multi-frame image of the single-frame class).
    sop_class = "1.2.840.10008.5.1.4.1.1.7"
    if frames > 1:
        sop_class += {(1, 8): ".2", (1, 16): ".3", (3, 8): ".4"}[(spp, allocated)]
    meta.MediaStorageSOPClassUID = sop_class
    meta.MediaStorageSOPInstanceUID = "2.25.3141592653589793238462643383%d" % (len(name) * 1000 + rows)
    meta.TransferSyntaxUID = "1.2.840.10008.1.2.1"
    meta.ImplementationClassUID = "2.25.298135736204826394182756923817465039281"
    ds = Dataset()
    ds.file_meta = meta
    ds.preamble = b"\0" * 128
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.PatientName = "Image^Peer"
    ds.PatientID = "IMG-" + name
    ds.Modality = "OT"
    ds.ConversionType = "WSD"
    ds.SamplesPerPixel = spp
    ds.PhotometricInterpretation = "MONOCHROME2" if spp == 1 else "RGB"
    if spp > 1:
        ds.PlanarConfiguration = planar
    ds.NumberOfFrames = str(frames)
    ds.Rows = rows
    ds.Columns = columns
    ds.BitsAllocated = allocated
    ds.BitsStored = stored
    ds.HighBit = stored - 1
    ds.PixelRepresentation = signed
    values = samples(name)
    if planar:
        values = np.ascontiguousarray(np.moveaxis(values, -1, 1))  # frames, samples, rows, columns
    ds.PixelData = values.astype(values.dtype.newbyteorder("<")).tobytes()
    ds["PixelData"].VR = "OB" if allocated == 8 else "OW"
    ds.save_as(path, write_like_original=False)


def ybr_full_to_rgb(data):
    """8-bit YBR_FULL samples as RGB (the JPEG colour transform, rounded)."""
    ybr = np.frombuffer(data, dtype=np.uint8).reshape(-1, 3).astype(np.float64)
    y, cb, cr = ybr[:, 0], ybr[:, 1] - 128.0, ybr[:, 2] - 128.0
    rgb = np.stack([y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb], axis=-1)
    return np.clip(np.rint(rgb), 0, 255).astype(np.uint8).tobytes()


def native_pixels(path, expected_size):
    """The interleaved sample bytes of a native file (as a peer wrote it);
    8-bit YBR_FULL (gdcmconv --raw leaves a JPEG's YCbCr as it is) as RGB."""
    ds = pydicom.dcmread(path)
    if ds.file_meta.TransferSyntaxUID not in ("1.2.840.10008.1.2", "1.2.840.10008.1.2.1"):
        raise RuntimeError("%s is not native: %s" % (path, ds.file_meta.TransferSyntaxUID))
    data = bytes(ds.PixelData)[:expected_size]
    spp = int(ds.SamplesPerPixel)
    if spp > 1 and int(getattr(ds, "PlanarConfiguration", 0)) == 1:
        frames = int(getattr(ds, "NumberOfFrames", 1) or 1)
        size = int(ds.BitsAllocated) // 8
        array = np.frombuffer(data, dtype=np.uint8).reshape(frames, spp, int(ds.Rows) * int(ds.Columns), size)
        data = np.ascontiguousarray(np.moveaxis(array, 1, 2)).tobytes()
    if spp == 3 and int(ds.BitsAllocated) == 8 and str(ds.PhotometricInterpretation).strip() == "YBR_FULL":
        data = ybr_full_to_rgb(data)
    return data


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(command), result.returncode,
                                                     result.stderr.decode(errors="replace").strip()))


def largest_difference(a, b, allocated):
    """The largest sample difference of two byte strings of little-endian samples."""
    dtype = {8: "<u1", 16: "<u2", 32: "<u4"}[allocated]
    x = np.frombuffer(a, dtype=dtype).astype(np.int64)
    y = np.frombuffer(b, dtype=dtype).astype(np.int64)
    return int(np.max(np.abs(x - y))) if len(x) else 0


def psnr(a, b, allocated):
    dtype = {8: "<u1", 16: "<u2", 32: "<u4"}[allocated]
    x = np.frombuffer(a, dtype=dtype).astype(np.float64)
    y = np.frombuffer(b, dtype=dtype).astype(np.float64)
    mse = float(np.mean((x - y) ** 2))
    top = float((1 << allocated) - 1)
    return 99.0 if mse == 0 else 10 * np.log10(top * top / mse)


def first_difference(a, b):
    if len(a) != len(b):
        return "length %d against %d" % (len(a), len(b))
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return "byte %d: %d against %d" % (i, x, y)
    return None


class Checker:
    def __init__(self, tool, work):
        self.tool = tool
        self.work = work
        self.failures = []
        self.notes = []
        self.checked = 0

    def expect_equal(self, label, got, expected):
        self.checked += 1
        difference = first_difference(got, expected)
        if difference:
            self.failures.append("%s: %s" % (label, difference))

    def expect_within(self, label, got, expected, tolerance, allocated):
        """Exact for tolerance 0, else every sample within tolerance."""
        if tolerance == 0 or len(got) != len(expected):
            self.expect_equal(label, got, expected)
            return
        self.checked += 1
        worst = largest_difference(got, expected, allocated)
        if worst > tolerance:
            self.failures.append("%s: a sample differs by %d (allowed %d)" % (label, worst, tolerance))

    def note_if_different(self, label, got, expected):
        difference = first_difference(got, expected)
        if difference:
            self.notes.append("%s: %s" % (label, difference))

    def kalep_decode(self, path):
        out = path + ".kalep.raw"
        run([self.tool, "decode", path, out])
        with open(out, "rb") as stream:
            return stream.read()

    def dcmtk_decode(self, path, decoder):
        out = path + ".dcmtk.dcm"
        run([decoder, path, out])
        return out

    def gdcm_decode(self, path):
        out = path + ".gdcm.dcm"
        run(["gdcmconv", "--raw", path, out])
        return out


def variants(name):
    """(label, command maker, DCMTK decoder (None: native), largest
    difference from the source (None: lossy, not compared), largest
    difference from the DCMTK decoder) for one image."""
    _, _, spp, allocated, stored, _, _, _ = IMAGES[name]
    out = [("dcmcrle", lambda i, o: ["dcmcrle", i, o], "dcmdrle", True),
           ("gdcmconv --rle", lambda i, o: ["gdcmconv", "--rle", i, o], "dcmdrle", True)]
    if name == "mono12":
        out.append(("dcmcrle, 1 KiB fragments, empty offset table",
                    lambda i, o: ["dcmcrle", "+fs", "1", "-ot", i, o], "dcmdrle", True))
    if allocated <= 16:
        out.append(("dcmcjpeg +e1", lambda i, o: ["dcmcjpeg", "+e1", i, o], "dcmdjpeg", True))
    if name in ("mono12", "rgb8", "mono16s"):
        for sv in range(1, 8):
            out.append(("dcmcjpeg +el +sv %d" % sv,
                        lambda i, o, sv=sv: ["dcmcjpeg", "+el", "+sv", str(sv), i, o], "dcmdjpeg", True))
    if name == "mono12":
        out.append(("dcmcjpeg +e1, 1 KiB fragments, empty offset table",
                    lambda i, o: ["dcmcjpeg", "+e1", "+fs", "1", "-ot", i, o], "dcmdjpeg", True))
        out.append(("dcmcjpeg +el +pt 2 (point transform)",
                    lambda i, o: ["dcmcjpeg", "+el", "+sv", "1", "+pt", "2", i, o], "dcmdjpeg", False))
    if name in ("mono8", "mono12", "mono12s", "rgb8"):
        out.append(("gdcmconv --jpeg", lambda i, o: ["gdcmconv", "--jpeg", i, o], "dcmdjpeg", True))
    if allocated <= 16:
        # Native again, in big endian and deflated (None: no codec to compare with).
        out.append(("dcmconv +tb", lambda i, o: ["dcmconv", "+tb", i, o], None, True))
        out.append(("dcmconv +td", lambda i, o: ["dcmconv", "+td", i, o], None, True))
    # The rows above: lossless means exact against the source and DCMTK;
    # the point transform row is exact against DCMTK only.
    out = [(label, command, decoder, 0 if lossless else None, 0) for label, command, decoder, lossless in out]
    if allocated == 8:
        for option, what in (("+eb", "baseline"), ("+ee", "extended"), ("+es", "spectral selection"),
                             ("+ep", "progressive")):
            out.append(("dcmcjpeg %s (8-bit %s)" % (option, what),
                        lambda i, o, option=option: ["dcmcjpeg", option, i, o], "dcmdjpeg", None, 1))
    if name == "mono12":
        out.append(("dcmcjpeg +ee (12-bit extended)", lambda i, o: ["dcmcjpeg", "+ee", i, o], "dcmdjpeg", None, 1))
    if allocated <= 16:
        out.append(("dcmcjpls", lambda i, o: ["dcmcjpls", i, o], "dcmdjpls", 0, 0))
        out.append(("gdcmconv --jpegls", lambda i, o: ["gdcmconv", "--jpegls", i, o], "dcmdjpls", 0, 0))
        if spp == 3:
            for option in ("+is", "+in"):
                out.append(("dcmcjpls %s" % option, lambda i, o, option=option: ["dcmcjpls", option, i, o],
                            "dcmdjpls", 0, 0))
        if name in ("mono8", "mono12", "rgb8", "mono16"):
            for near in (1, 4):
                out.append(("dcmcjpls +en +md %d" % near,
                            lambda i, o, near=near: ["dcmcjpls", "+en", "+md", str(near), i, o],
                            "dcmdjpls", near, 0))
    return out


def check_decode(checker):
    for name in IMAGES:
        source = os.path.join(checker.work, name + ".dcm")
        write_native(name, source)
        expected = interleaved_bytes(name)
        checker.expect_equal("%s: pydicom's native file" % name, native_pixels(source, len(expected)), expected)
        checker.expect_equal("%s native: kalep" % name, checker.kalep_decode(source), expected)
        allocated = IMAGES[name][3]
        for index, (label, command, decoder, tolerance, peer_tolerance) in enumerate(variants(name)):
            compressed = os.path.join(checker.work, "%s.v%d.dcm" % (name, index))
            try:
                run(command(source, compressed))
            except RuntimeError as error:
                checker.notes.append("%s, %s: the peer did not encode: %s" % (name, label, error))
                continue
            what = "%s, %s" % (name, label)
            try:
                kalep = checker.kalep_decode(compressed)
            except RuntimeError as error:
                checker.failures.append("%s: kalep: %s" % (what, error))
                continue
            if decoder is None:
                checker.expect_equal(what + ": kalep against the source", kalep, expected)
                continue
            if tolerance is not None:
                checker.expect_within(what + ": kalep against the source", kalep, expected, tolerance, allocated)
            try:
                dcmtk = native_pixels(checker.dcmtk_decode(compressed, decoder), len(expected))
                checker.expect_within(what + ": kalep against " + decoder, kalep, dcmtk, peer_tolerance, allocated)
            except RuntimeError as error:
                checker.notes.append("%s: %s failed: %s" % (what, decoder, error))
            try:
                gdcm = native_pixels(checker.gdcm_decode(compressed), len(expected))
                # Lossy: within 2 (GDCM leaves YCbCr, converted here in floating point).
                if peer_tolerance and len(gdcm) == len(kalep) and largest_difference(gdcm, kalep, allocated) <= 2:
                    continue
                checker.note_if_different(what + ": gdcmconv --raw against kalep", gdcm, kalep)
            except RuntimeError as error:
                checker.notes.append("%s: gdcmconv --raw failed: %s" % (what, error))


def dciodvfy_errors(path):
    """dciodvfy's error lines for a file; None when dciodvfy itself failed."""
    result = subprocess.run(["dciodvfy", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if result.returncode < 0:
        return None
    return {line.strip() for line in result.stdout.decode(errors="replace").splitlines()
            if line.startswith("Error")}


def check_encode(checker):
    for name in IMAGES:
        source = os.path.join(checker.work, name + ".dcm")
        write_native(name, source)
        expected = interleaved_bytes(name)
        allocated, stored = IMAGES[name][3], IMAGES[name][4]
        # (label, UID, file tag, DCMTK decoder, largest difference from the
        # source (None: lossy, a PSNR bound), largest difference kalep-peer)
        targets = [("RLE", RLE, "rle", "dcmdrle", 0, 0)]
        if stored <= 16:
            targets.append(("JPEG SV1", JPEG_SV1, "jpeg", "dcmdjpeg", 0, 0))
        if allocated <= 16:
            targets.append(("JPEG-LS", JPEG_LS, "jpegls", "dcmdjpls", 0, 0))
            targets.append(("JPEG-LS near 2", JPEG_LS_NEAR, "jpegls-near", "dcmdjpls", 2, 0))
        if allocated == 8 and stored == 8:
            targets.append(("JPEG baseline", JPEG_BASELINE, "baseline", "dcmdjpeg", None, 1))
        for label, uid, tag, decoder, tolerance, peer_tolerance in targets:
            is_rle = decoder == "dcmdrle"
            what = "%s, kalep %s" % (name, label)
            encoded = os.path.join(checker.work, "%s.kalep-%s.dcm" % (name, tag))
            run([checker.tool, "encode", uid, source, encoded])
            kalep = checker.kalep_decode(encoded)
            if tolerance is None:
                # The sources are half noise, which lossy JPEG loses: kalep's
                # PSNR must come near that of dcmcjpeg +eb (also quality 90, 4:2:2).
                checker.checked += 1
                reference = os.path.join(checker.work, "%s.dcmcjpeg-baseline.dcm" % name)
                run(["dcmcjpeg", "+eb", source, reference])
                bound = psnr(native_pixels(checker.dcmtk_decode(reference, "dcmdjpeg"), len(expected)), expected,
                             allocated) - 1.0
                quality = psnr(kalep, expected, allocated)
                if quality < bound:
                    checker.failures.append("%s: PSNR %.1f dB against the source, below %.1f" % (what, quality, bound))
            else:
                checker.expect_within(what + ": decoded by kalep", kalep, expected, tolerance, allocated)
            if shutil.which("dciodvfy"):
                before, after = dciodvfy_errors(source), dciodvfy_errors(encoded)
                if before is None:
                    # dciodvfy aborts on native OW with 32 bits allocated.
                    checker.notes.append("%s: dciodvfy cannot check the source" % what)
                else:
                    checker.checked += 1
                    for error in sorted((after if after is not None else {"dciodvfy failed"}) - before):
                        checker.failures.append("%s: dciodvfy: %s" % (what, error))
            try:
                dcmtk = native_pixels(checker.dcmtk_decode(encoded, decoder), len(expected))
                checker.expect_within(what + ": decoded by " + decoder, dcmtk, kalep, peer_tolerance, allocated)
            except RuntimeError as error:
                checker.failures.append("%s: %s: %s" % (what, decoder, error))
            try:
                gdcm = native_pixels(checker.gdcm_decode(encoded), len(expected))
                if tolerance != 0:
                    checker.expect_within(what + ": decoded by gdcmconv --raw", gdcm, kalep, 2 * peer_tolerance,
                                          allocated)
                elif is_rle and IMAGES[name][2] > 1 and IMAGES[name][3] > 8:
                    # GDCM's RLE decoder gets 16- and 32-bit colour wrong.
                    checker.note_if_different(what + ": decoded by gdcmconv --raw", gdcm, expected)
                else:
                    checker.expect_equal(what + ": decoded by gdcmconv --raw", gdcm, expected)
            except RuntimeError as error:
                checker.failures.append("%s: gdcmconv --raw: %s" % (what, error))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("mode", choices=["decode", "encode"])
    args = parser.parse_args()
    work = os.path.join(args.work, args.mode)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    checker = Checker(args.tool, work)
    (check_decode if args.mode == "decode" else check_encode)(checker)
    for note in checker.notes:
        print("note: " + note)
    for failure in checker.failures:
        print("FAIL: " + failure)
    print("%d comparisons, %d failed, %d notes" % (checker.checked, len(checker.failures), len(checker.notes)))
    return 1 if checker.failures or checker.checked == 0 else 0


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    sys.exit(main())
