#!/usr/bin/python3
"""Peer checks of kalep's image decoders and encoders.

    check_peers.py --tool KALEP_IMAGE_TOOL --work DIR decode
        native images written by pydicom (8/12/16/32 bits, signed and
        unsigned, 1 and 3 samples, by pixel and by plane, multi-frame) are
        compressed by dcmcrle, dcmcjpeg (lossless SV1, process 14 with every
        predictor, several fragments a frame with and without offset table)
        and gdcmconv, or rewritten natively in big endian and deflated by
        dcmconv; kalep's decoded frames must equal the source samples and
        what dcmdrle / dcmdjpeg give. What gdcmconv --raw gives is
        compared too and any disagreement reported (not failed). JPEG
        2000 made by gdcmconv --j2k (lossless, and lossy by quality and by
        rate) must decode in kalep to what gdcmconv --raw gives, and to the
        source's samples where lossless.
    check_peers.py --tool KALEP_IMAGE_TOOL --work DIR encode
        kalep encodes each native image in RLE, lossless JPEG SV1 and JPEG
        2000 (lossless, and lossy at ratio 10); the files must decode in
        dcmdrle / dcmdjpeg, gdcmconv --raw and kalep to the source samples
        (known GDCM faults are reported, not failed; a lossy file in GDCM to
        what kalep decodes), and dciodvfy must find no error in them that
        the source does not have.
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
J2K_LOSSLESS = "1.2.840.10008.1.2.4.90"
J2K = "1.2.840.10008.1.2.4.91"
HTJ2K_LOSSLESS = "1.2.840.10008.1.2.4.201"
HTJ2K_RPCL = "1.2.840.10008.1.2.4.202"
HTJ2K = "1.2.840.10008.1.2.4.203"
JXL_LOSSLESS = "1.2.840.10008.1.2.4.110"
JXL = "1.2.840.10008.1.2.4.112"
# JPEG XL: libjxl's cjxl / djxl are the peers.
JXL_TOOLS = "jxl"
# Debian 12's pydicom does not know the HTJ2K and JPEG XL syntaxes; told of
# them, it writes and reads their encapsulated Pixel Data as any other.
for _uid, _name in ((HTJ2K_LOSSLESS, "HTJ2K Lossless"), (HTJ2K_RPCL, "HTJ2K Lossless RPCL"), (HTJ2K, "HTJ2K"),
                    (JXL_LOSSLESS, "JPEG XL Lossless"), (JXL, "JPEG XL")):
    pydicom.uid.UID_dictionary.setdefault(_uid, (_name, "Transfer Syntax", "", "", ""))
# The codecs no DCMTK tool decodes: gdcmconv --raw is the peer.
GDCM_ONLY = "gdcm"
# HTJ2K: OpenJPH's ojph_compress / ojph_expand are the peers.
OJPH = "ojph"


def netpbm_bytes(name, frame):
    """One frame of an unsigned image as PGM (1 sample) or PPM (3), big endian above 8 bits."""
    rows, columns, spp, allocated, stored, _, _, _ = IMAGES[name]
    values = samples(name)[frame]
    header = b"%s\n%d %d\n%d\n" % (b"P5" if spp == 1 else b"P6", columns, rows, (1 << stored) - 1)
    return header + values.astype(">u2" if allocated > 8 else np.uint8).tobytes()


def netpbm_samples(path, name):
    """The samples of a PGM/PPM that ojph_expand wrote, as little-endian bytes at Bits Allocated."""
    allocated = IMAGES[name][3]
    with open(path, "rb") as stream:
        data = stream.read()
    fields, position = [], 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        start = position
        while not data[position:position + 1].isspace():
            position += 1
        fields.append(data[start:position])
    pixels = data[position + 1:]
    dtype = ">u2" if allocated > 8 else np.uint8
    return np.frombuffer(pixels, dtype=dtype).astype("<u2" if allocated > 8 else np.uint8).tobytes()


def lossy_tolerance(name):
    """How far two irreversible decoders may round apart: 2, or 1/16384 of the range above 14 bits
    (the wavelet in single precision)."""
    return max(2, (1 << IMAGES[name][4]) >> 14)


def ojph_encapsulated(name, source, path, work, uid, options):
    """source's frames compressed one by one by ojph_compress, wrapped by pydicom."""
    peer_encapsulated(name, source, path, work, uid, lambda i, o: ["ojph_compress", "-i", i, "-o", o] + options)


def peer_encapsulated(name, source, path, work, uid, command):
    """source's frames compressed one by one by a peer's command (input, output), wrapped by pydicom."""
    from pydicom.encaps import encapsulate
    frames = []
    for f in range(IMAGES[name][7]):
        image = os.path.join(work, "%s.f%d.%s" % (os.path.basename(path), f, "pgm" if IMAGES[name][2] == 1 else "ppm"))
        with open(image, "wb") as stream:
            stream.write(netpbm_bytes(name, f))
        run(command(image, image + ".j2c"))
        with open(image + ".j2c", "rb") as stream:
            frames.append(stream.read())
    ds = pydicom.dcmread(source)
    ds.file_meta.TransferSyntaxUID = uid
    ds.PixelData = encapsulate(frames)
    ds["PixelData"].VR = "OB"
    ds["PixelData"].is_undefined_length = True
    if IMAGES[name][2] > 1:
        ds.PlanarConfiguration = 0
    ds.save_as(path, write_like_original=False)


def ojph_decoded(name, path, work):
    """Every frame of an encapsulated file expanded by ojph_expand, joined."""
    return peer_decoded(name, path, work, lambda i, o: ["ojph_expand", "-i", i, "-o", o])


def peer_decoded(name, path, work, command):
    """Every frame of an encapsulated file expanded by a peer's command (input, output), joined."""
    from pydicom.encaps import generate_pixel_data_frame
    ds = pydicom.dcmread(path)
    out = b""
    for f, frame in enumerate(generate_pixel_data_frame(ds.PixelData, IMAGES[name][7])):
        stream_path = os.path.join(work, "%s.x%d.j2c" % (os.path.basename(path), f))
        with open(stream_path, "wb") as stream:
            stream.write(frame)
        image = stream_path + (".pgm" if IMAGES[name][2] == 1 else ".ppm")
        run(command(stream_path, image))
        out += netpbm_samples(image, name)
    return out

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


def native_pixels(path, expected_size):
    """The interleaved sample bytes of a native file (as a peer wrote it)."""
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
    return data


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(command), result.returncode,
                                                     result.stderr.decode(errors="replace").strip()))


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

    def expect_close(self, label, got, expected, name, tolerance):
        """Samples of image name within tolerance of each other (two lossy decoders' rounding)."""
        self.checked += 1
        if len(got) != len(expected):
            self.failures.append("%s: length %d against %d" % (label, len(got), len(expected)))
            return
        allocated, signed = IMAGES[name][3], IMAGES[name][5]
        dtype = {(8, 0): "<u1", (8, 1): "<i1", (16, 0): "<u2", (16, 1): "<i2"}[(allocated, signed)]
        a = np.frombuffer(got, dtype=dtype).astype(np.int64)
        b = np.frombuffer(expected, dtype=dtype).astype(np.int64)
        worst = int(np.abs(a - b).max()) if len(a) else 0
        if worst > tolerance:
            self.failures.append("%s: a sample differs by %d (at most %d)" % (label, worst, tolerance))

    def note_if_different(self, label, got, expected):
        difference = first_difference(got, expected)
        if difference:
            self.notes.append("%s: %s" % (label, difference))

    def kalep_decode(self, path):
        out = path + ".kalep.raw"
        run([self.tool, "decode", path, out])
        with open(out, "rb") as stream:
            return stream.read()

    def dcmtk_decode(self, path, syntax_is_rle):
        if syntax_is_rle == GDCM_ONLY:
            raise RuntimeError("no DCMTK decoder for " + path)
        out = path + ".dcmtk.dcm"
        run(["dcmdrle" if syntax_is_rle else "dcmdjpeg", path, out])
        return out

    def gdcm_decode(self, path):
        out = path + ".gdcm.dcm"
        run(["gdcmconv", "--raw", path, out])
        return out


def variants(name):
    """(label, command maker, RLE? (None: native; GDCM_ONLY: JPEG 2000), lossless?) for one image."""
    _, _, spp, allocated, stored, _, _, _ = IMAGES[name]
    out = [("dcmcrle", lambda i, o: ["dcmcrle", i, o], True, True),
           ("gdcmconv --rle", lambda i, o: ["gdcmconv", "--rle", i, o], True, True)]
    if name == "mono12":
        out.append(("dcmcrle, 1 KiB fragments, empty offset table",
                    lambda i, o: ["dcmcrle", "+fs", "1", "-ot", i, o], True, True))
    if allocated <= 16:
        out.append(("dcmcjpeg +e1", lambda i, o: ["dcmcjpeg", "+e1", i, o], False, True))
    if name in ("mono12", "rgb8", "mono16s"):
        for sv in range(1, 8):
            out.append(("dcmcjpeg +el +sv %d" % sv,
                        lambda i, o, sv=sv: ["dcmcjpeg", "+el", "+sv", str(sv), i, o], False, True))
    if name == "mono12":
        out.append(("dcmcjpeg +e1, 1 KiB fragments, empty offset table",
                    lambda i, o: ["dcmcjpeg", "+e1", "+fs", "1", "-ot", i, o], False, True))
        out.append(("dcmcjpeg +el +pt 2 (point transform)",
                    lambda i, o: ["dcmcjpeg", "+el", "+sv", "1", "+pt", "2", i, o], False, False))
    if name in ("mono8", "mono12", "mono12s", "rgb8"):
        out.append(("gdcmconv --jpeg", lambda i, o: ["gdcmconv", "--jpeg", i, o], False, True))
    if allocated <= 16:
        out.append(("gdcmconv --j2k", lambda i, o: ["gdcmconv", "--j2k", i, o], GDCM_ONLY, True))
    if name in ("mono12", "mono16s", "rgb8", "rgb8p"):
        out.append(("gdcmconv --j2k --lossy -q 30",
                    lambda i, o: ["gdcmconv", "--j2k", "--lossy", "-q", "30", i, o], GDCM_ONLY, False))
        out.append(("gdcmconv --j2k --irreversible -r 8",
                    lambda i, o: ["gdcmconv", "--j2k", "--irreversible", "-r", "8", i, o], GDCM_ONLY, False))
    if allocated <= 16:
        # Native again, in big endian and deflated (None: no codec to compare with).
        out.append(("dcmconv +tb", lambda i, o: ["dcmconv", "+tb", i, o], None, True))
        out.append(("dcmconv +td", lambda i, o: ["dcmconv", "+td", i, o], None, True))
    return out


def check_decode_htj2k(checker, name, source, expected):
    """ojph_compress's streams of an unsigned image of up to 16 bits."""
    for label, uid, options, lossless in (
            ("ojph_compress -reversible true", HTJ2K_LOSSLESS, ["-reversible", "true"], True),
            ("ojph_compress -reversible true -prog_order RPCL", HTJ2K_RPCL,
             ["-reversible", "true", "-prog_order", "RPCL"], True),
            ("ojph_compress -qstep 0.01", HTJ2K, ["-qstep", "0.01"], False)):
        what = "%s, %s" % (name, label)
        path = os.path.join(checker.work, "%s.ojph-%s.dcm" % (name, uid))
        try:
            ojph_encapsulated(name, source, path, checker.work, uid, options)
            kalep = checker.kalep_decode(path)
        except RuntimeError as error:
            checker.failures.append("%s: %s" % (what, error))
            continue
        if lossless:
            checker.expect_equal(what + ": kalep against the source", kalep, expected)
        try:
            ojph = ojph_decoded(name, path, checker.work)
            if lossless:
                checker.expect_equal(what + ": kalep against ojph_expand", kalep, ojph)
            else:
                # The two decoders round the irreversible wavelet each its own way.
                checker.expect_close(what + ": kalep against ojph_expand", kalep, ojph, name, lossy_tolerance(name))
        except RuntimeError as error:
            checker.failures.append("%s: ojph_expand: %s" % (what, error))


def check_decode_jxl(checker, name, source, expected):
    """cjxl's streams of an unsigned image of up to 16 bits: lossless, and lossy at distance 1."""
    for label, uid, distance, lossless in (("cjxl -d 0", JXL_LOSSLESS, "0", True), ("cjxl -d 1", JXL, "1", False)):
        what = "%s, %s" % (name, label)
        path = os.path.join(checker.work, "%s.jxl-%s.dcm" % (name, uid))
        try:
            peer_encapsulated(name, source, path, checker.work, uid, lambda i, o: ["cjxl", i, o, "-d", distance])
            kalep = checker.kalep_decode(path)
            djxl = peer_decoded(name, path, checker.work, lambda i, o: ["djxl", i, o])
        except RuntimeError as error:
            checker.failures.append("%s: %s" % (what, error))
            continue
        if lossless:
            checker.expect_equal(what + ": kalep against the source", kalep, expected)
            checker.expect_equal(what + ": kalep against djxl", kalep, djxl)
        else:
            # The same library; djxl rounds its float output on its own.
            checker.expect_close(what + ": kalep against djxl", kalep, djxl, name, 1)


def check_decode(checker):
    for name in IMAGES:
        source = os.path.join(checker.work, name + ".dcm")
        write_native(name, source)
        expected = interleaved_bytes(name)
        checker.expect_equal("%s: pydicom's native file" % name, native_pixels(source, len(expected)), expected)
        checker.expect_equal("%s native: kalep" % name, checker.kalep_decode(source), expected)
        if shutil.which("ojph_compress") and IMAGES[name][3] <= 16 and not IMAGES[name][5]:
            check_decode_htj2k(checker, name, source, expected)
        # cjxl and djxl 0.7 take and give PGM/PPM samples of other depths than
        # 8 and 16 bits unscaled, losing their low bits: only those two.
        if shutil.which("cjxl") and IMAGES[name][4] in (8, 16) and not IMAGES[name][5]:
            check_decode_jxl(checker, name, source, expected)
        for index, (label, command, is_rle, lossless) in enumerate(variants(name)):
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
            if is_rle is None:
                checker.expect_equal(what + ": kalep against the source", kalep, expected)
                continue
            if is_rle == GDCM_ONLY:
                # Lossless: the source's samples; lossy: what GDCM decodes
                # (the same codec library), byte for byte either way.
                if lossless:
                    checker.expect_equal(what + ": kalep against the source", kalep, expected)
                try:
                    gdcm = native_pixels(checker.gdcm_decode(compressed), len(expected))
                    checker.expect_equal(what + ": kalep against gdcmconv --raw", kalep, gdcm)
                except RuntimeError as error:
                    checker.failures.append("%s: gdcmconv --raw failed: %s" % (what, error))
                continue
            dcmtk = native_pixels(checker.dcmtk_decode(compressed, is_rle), len(expected))
            if lossless:
                checker.expect_equal(what + ": kalep against the source", kalep, expected)
            checker.expect_equal(what + ": kalep against " + ("dcmdrle" if is_rle else "dcmdjpeg"), kalep, dcmtk)
            try:
                gdcm = native_pixels(checker.gdcm_decode(compressed), len(expected))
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
        stored = IMAGES[name][4]
        targets = [("RLE", RLE, True)] + ([("JPEG SV1", JPEG_SV1, False)] if stored <= 16 else [])
        if IMAGES[name][3] <= 16:
            targets += [("JPEG 2000", J2K_LOSSLESS, GDCM_ONLY), ("JPEG 2000 lossy", J2K, GDCM_ONLY),
                        ("HTJ2K", HTJ2K_LOSSLESS, OJPH), ("HTJ2K RPCL", HTJ2K_RPCL, OJPH),
                        ("HTJ2K lossy", HTJ2K, OJPH), ("JPEG XL", JXL_LOSSLESS, JXL_TOOLS)]
        for label, uid, is_rle in targets:
            what = "%s, kalep %s" % (name, label)
            encoded = os.path.join(checker.work, "%s.kalep-%s.dcm" % (name, uid))
            run([checker.tool, "encode", uid, source, encoded])
            kalep = checker.kalep_decode(encoded)
            if uid not in (J2K, HTJ2K):
                checker.expect_equal(what + ": decoded by kalep", kalep, expected)
            if shutil.which("dciodvfy") and is_rle in (OJPH, JXL_TOOLS):
                # Debian 12's dciodvfy does not know the HTJ2K and JPEG XL
                # syntaxes: it reads their Pixel Data as native and stops there.
                checker.notes.append("%s: dciodvfy does not know the syntax" % what)
            elif shutil.which("dciodvfy"):
                before, after = dciodvfy_errors(source), dciodvfy_errors(encoded)
                if before is None:
                    # dciodvfy aborts on native OW with 32 bits allocated.
                    checker.notes.append("%s: dciodvfy cannot check the source" % what)
                else:
                    checker.checked += 1
                    for error in sorted((after if after is not None else {"dciodvfy failed"}) - before):
                        checker.failures.append("%s: dciodvfy: %s" % (what, error))
            if is_rle == JXL_TOOLS:
                # djxl writes PGM/PPM: unsigned images only.
                if not IMAGES[name][5] and IMAGES[name][4] in (8, 16) and shutil.which("djxl"):
                    try:
                        checker.expect_equal(what + ": decoded by djxl",
                                             peer_decoded(name, encoded, checker.work, lambda i, o: ["djxl", i, o]),
                                             expected)
                    except RuntimeError as error:
                        checker.failures.append("%s: djxl: %s" % (what, error))
                continue
            if is_rle == OJPH:
                # ojph_expand writes PGM/PPM: unsigned images only.
                if not IMAGES[name][5] and shutil.which("ojph_expand"):
                    try:
                        ojph = ojph_decoded(name, encoded, checker.work)
                        if uid == HTJ2K:
                            checker.expect_close(what + ": decoded by ojph_expand", ojph, kalep, name,
                                                 lossy_tolerance(name))
                        else:
                            checker.expect_equal(what + ": decoded by ojph_expand", ojph, expected)
                    except RuntimeError as error:
                        checker.failures.append("%s: ojph_expand: %s" % (what, error))
                if uid == HTJ2K:
                    checker.checked += 1
                    ds = pydicom.dcmread(encoded)
                    if ds.get("LossyImageCompression") != "01" or ds.get("LossyImageCompressionMethod") != "ISO_15444_15":
                        checker.failures.append("%s: Lossy Image Compression attributes missing" % what)
                continue
            if is_rle == GDCM_ONLY:
                # Lossless: the source's samples; lossy: kalep's own decode.
                try:
                    gdcm = native_pixels(checker.gdcm_decode(encoded), len(expected))
                    checker.expect_equal(what + ": decoded by gdcmconv --raw", gdcm,
                                         kalep if uid == J2K else expected)
                except RuntimeError as error:
                    checker.failures.append("%s: gdcmconv --raw: %s" % (what, error))
                if uid == J2K:
                    checker.checked += 1
                    ds = pydicom.dcmread(encoded)
                    if ds.get("LossyImageCompression") != "01" or ds.get("LossyImageCompressionMethod") != "ISO_15444_1":
                        checker.failures.append("%s: Lossy Image Compression attributes missing" % what)
                    if kalep == expected:
                        checker.failures.append("%s: a ratio 10 irreversible encode came back exact" % what)
                continue
            decoder = "dcmdrle" if is_rle else "dcmdjpeg"
            try:
                dcmtk = native_pixels(checker.dcmtk_decode(encoded, is_rle), len(expected))
                checker.expect_equal(what + ": decoded by " + decoder, dcmtk, expected)
            except RuntimeError as error:
                checker.failures.append("%s: %s: %s" % (what, decoder, error))
            try:
                gdcm = native_pixels(checker.gdcm_decode(encoded), len(expected))
                if is_rle and IMAGES[name][2] > 1 and IMAGES[name][3] > 8:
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
