#!/usr/bin/python3
"""Peer checks of kalep's JPEG 2000, HTJ2K and JPEG XL decoders and encoders,
on the native images of check_peers.py.

    check_wavelet_peers.py --tool KALEP_IMAGE_TOOL --work DIR decode
        gdcmconv --j2k (lossless; lossy by quality and by rate) compresses
        the images of up to 16 bits: kalep's frames must equal what gdcmconv
        --raw gives, and the source's samples where lossless.
        ojph_compress (reversible, reversible RPCL, irreversible) and cjxl
        (-d 0, -d 1) compress the unsigned images frame by frame from PGM/PPM
        files written here, pydicom wraps them: kalep's HTJ2K and JPEG XL
        frames must equal ojph_expand's / djxl's and the source's where
        lossless, and be within rounding of the peer's where lossy.
    check_wavelet_peers.py --tool KALEP_IMAGE_TOOL --work DIR encode
        kalep encodes each image of up to 16 bits in JPEG 2000 (lossless,
        lossy at ratio 10), HTJ2K (lossless, RPCL, lossy at ratio 10) and
        JPEG XL lossless: kalep decodes the lossless ones to the source
        samples; gdcmconv --raw, ojph_expand and djxl decode them to the
        source samples (lossy JPEG 2000: to what kalep decodes; lossy HTJ2K:
        within 1 of what kalep decodes, not exact); lossy
        files carry the lossy attributes; dciodvfy finds no error in the JPEG
        2000 files that the source does not have (Debian 12's dciodvfy does
        not know the HTJ2K and JPEG XL syntaxes).
"""
import argparse
import os
import shutil
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import numpy as np  # noqa: E402
import pydicom  # noqa: E402
from pydicom.encaps import encapsulate, generate_pixel_data_frame  # noqa: E402

import check_peers  # noqa: E402
from check_peers import IMAGES, Checker, interleaved_bytes, native_pixels, run, samples, write_native  # noqa: E402

J2K_LOSSLESS = "1.2.840.10008.1.2.4.90"
J2K = "1.2.840.10008.1.2.4.91"
HTJ2K_LOSSLESS = "1.2.840.10008.1.2.4.201"
HTJ2K_RPCL = "1.2.840.10008.1.2.4.202"
HTJ2K = "1.2.840.10008.1.2.4.203"
JXL_LOSSLESS = "1.2.840.10008.1.2.4.110"
JXL = "1.2.840.10008.1.2.4.112"

# Debian 12's pydicom does not know the HTJ2K and JPEG XL syntaxes; told of
# them, it writes and reads their encapsulated Pixel Data as any other.
for _uid, _name in ((HTJ2K_LOSSLESS, "HTJ2K Lossless"), (HTJ2K_RPCL, "HTJ2K Lossless RPCL"), (HTJ2K, "HTJ2K"),
                    (JXL_LOSSLESS, "JPEG XL Lossless"), (JXL, "JPEG XL")):
    pydicom.uid.UID_dictionary.setdefault(_uid, (_name, "Transfer Syntax", "", "", ""))


def netpbm_bytes(name, frame):
    """One frame of an unsigned image as PGM (1 sample) or PPM (3), big endian above 8 bits."""
    rows, columns, spp, allocated, stored, _, _, _ = IMAGES[name]
    values = samples(name)[frame]
    header = b"%s\n%d %d\n%d\n" % (b"P5" if spp == 1 else b"P6", columns, rows, (1 << stored) - 1)
    return header + values.astype(">u2" if allocated > 8 else np.uint8).tobytes()


def netpbm_samples(path, name):
    """The samples of a PGM/PPM a peer wrote, as little-endian bytes at Bits Allocated."""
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


def peer_encapsulated(name, source, path, work, uid, command):
    """source's frames compressed one by one by a peer's command (input, output), wrapped by pydicom."""
    frames = []
    for f in range(IMAGES[name][7]):
        image = os.path.join(work, "%s.f%d.%s" % (os.path.basename(path), f, "pgm" if IMAGES[name][2] == 1 else "ppm"))
        with open(image, "wb") as stream:
            stream.write(netpbm_bytes(name, f))
        run(command(image, image + ".out"))
        with open(image + ".out", "rb") as stream:
            frames.append(stream.read())
    ds = pydicom.dcmread(source)
    ds.file_meta.TransferSyntaxUID = uid
    ds.PixelData = encapsulate(frames)
    ds["PixelData"].VR = "OB"
    ds["PixelData"].is_undefined_length = True
    if IMAGES[name][2] > 1:
        ds.PlanarConfiguration = 0
    ds.save_as(path, write_like_original=False)


def peer_decoded(name, path, work, command):
    """Every frame of an encapsulated file expanded by a peer's command (input, output), joined."""
    ds = pydicom.dcmread(path)
    out = b""
    for f, frame in enumerate(generate_pixel_data_frame(ds.PixelData, IMAGES[name][7])):
        stream_path = os.path.join(work, "%s.x%d.bin" % (os.path.basename(path), f))
        with open(stream_path, "wb") as stream:
            stream.write(frame)
        image = stream_path + (".pgm" if IMAGES[name][2] == 1 else ".ppm")
        run(command(stream_path, image))
        out += netpbm_samples(image, name)
    return out


def ojph_expand(i, o):
    return ["ojph_expand", "-i", i, "-o", o]


def djxl(i, o):
    return ["djxl", i, o]


class WaveletChecker(Checker):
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

    def expect_lossy_attributes(self, label, path, method):
        self.checked += 1
        ds = pydicom.dcmread(path)
        if ds.get("LossyImageCompression") != "01" or ds.get("LossyImageCompressionMethod") != method:
            self.failures.append("%s: Lossy Image Compression attributes missing" % label)


def unsigned_netpbm(name):
    return IMAGES[name][3] <= 16 and not IMAGES[name][5]


def check_decode(checker):
    for name in IMAGES:
        if IMAGES[name][3] > 16:
            continue
        source = os.path.join(checker.work, name + ".dcm")
        write_native(name, source)
        expected = interleaved_bytes(name)
        # JPEG 2000 by GDCM: lossless, by quality, by rate.
        for index, (label, options, lossless) in enumerate((
                ("gdcmconv --j2k", [], True),
                ("gdcmconv --j2k --lossy -q 30", ["--lossy", "-q", "30"], False),
                ("gdcmconv --j2k --irreversible -r 8", ["--irreversible", "-r", "8"], False))):
            if not lossless and name not in ("mono12", "mono16s", "rgb8", "rgb8p"):
                continue
            what = "%s, %s" % (name, label)
            compressed = os.path.join(checker.work, "%s.gdcm%d.dcm" % (name, index))
            try:
                run(["gdcmconv", "--j2k"] + options + [source, compressed])
            except RuntimeError as error:
                checker.notes.append("%s: the peer did not encode: %s" % (what, error))
                continue
            try:
                kalep = checker.kalep_decode(compressed)
                gdcm = native_pixels(checker.gdcm_decode(compressed), len(expected))
            except RuntimeError as error:
                checker.failures.append("%s: %s" % (what, error))
                continue
            if lossless:
                checker.expect_equal(what + ": kalep against the source", kalep, expected)
            # The same codec library: byte for byte, lossy too.
            checker.expect_equal(what + ": kalep against gdcmconv --raw", kalep, gdcm)
        if not unsigned_netpbm(name):
            continue
        peers = []
        if shutil.which("ojph_compress"):
            peers += [("ojph_compress -reversible true", HTJ2K_LOSSLESS,
                       lambda i, o: ["ojph_compress", "-i", i, "-o", o, "-reversible", "true"], ojph_expand, True),
                      ("ojph_compress -reversible true -prog_order RPCL", HTJ2K_RPCL,
                       lambda i, o: ["ojph_compress", "-i", i, "-o", o, "-reversible", "true", "-prog_order", "RPCL"],
                       ojph_expand, True),
                      ("ojph_compress -qstep 0.01", HTJ2K,
                       lambda i, o: ["ojph_compress", "-i", i, "-o", o, "-qstep", "0.01"], ojph_expand, False)]
        # cjxl and djxl 0.7 take and give PGM/PPM samples of other depths than
        # 8 and 16 bits unscaled, losing their low bits: only those two.
        if shutil.which("cjxl") and IMAGES[name][4] in (8, 16):
            peers += [("cjxl -d 0", JXL_LOSSLESS, lambda i, o: ["cjxl", i, o, "-d", "0"], djxl, True),
                      ("cjxl -d 1", JXL, lambda i, o: ["cjxl", i, o, "-d", "1"], djxl, False)]
        for label, uid, compress, expand, lossless in peers:
            what = "%s, %s" % (name, label)
            path = os.path.join(checker.work, "%s.peer-%s.dcm" % (name, uid))
            try:
                peer_encapsulated(name, source, path, checker.work, uid, compress)
                kalep = checker.kalep_decode(path)
                peer = peer_decoded(name, path, checker.work, expand)
            except RuntimeError as error:
                checker.failures.append("%s: %s" % (what, error))
                continue
            if lossless:
                checker.expect_equal(what + ": kalep against the source", kalep, expected)
                checker.expect_equal(what + ": kalep against " + expand("", "")[0], kalep, peer)
            else:
                # The same decoder rounding its float output on its own.
                checker.expect_close(what + ": kalep against " + expand("", "")[0], kalep, peer, name, 1)


def check_encode(checker):
    for name in IMAGES:
        if IMAGES[name][3] > 16:
            continue
        source = os.path.join(checker.work, name + ".dcm")
        write_native(name, source)
        expected = interleaved_bytes(name)
        targets = [("JPEG 2000", J2K_LOSSLESS, "gdcm"), ("JPEG 2000 lossy", J2K, "gdcm"),
                   ("HTJ2K", HTJ2K_LOSSLESS, "ojph"), ("HTJ2K RPCL", HTJ2K_RPCL, "ojph"),
                   ("HTJ2K lossy", HTJ2K, "ojph"), ("JPEG XL", JXL_LOSSLESS, "jxl")]
        for label, uid, peer in targets:
            what = "%s, kalep %s" % (name, label)
            lossy = uid in (J2K, HTJ2K)
            encoded = os.path.join(checker.work, "%s.kalep-%s.dcm" % (name, uid))
            try:
                run([checker.tool, "encode", uid, source, encoded])
                kalep = checker.kalep_decode(encoded)
            except RuntimeError as error:
                checker.failures.append("%s: %s" % (what, error))
                continue
            if lossy:
                checker.expect_lossy_attributes(what, encoded, "ISO_15444_1" if uid == J2K else "ISO_15444_15")
                checker.checked += 1
                if kalep == expected:
                    checker.failures.append("%s: a ratio 10 irreversible encode came back exact" % what)
            else:
                checker.expect_equal(what + ": decoded by kalep", kalep, expected)
            if peer == "gdcm":
                if shutil.which("dciodvfy"):
                    before, after = check_peers.dciodvfy_errors(source), check_peers.dciodvfy_errors(encoded)
                    if before is not None:
                        checker.checked += 1
                        for error in sorted((after if after is not None else {"dciodvfy failed"}) - before):
                            checker.failures.append("%s: dciodvfy: %s" % (what, error))
                try:
                    gdcm = native_pixels(checker.gdcm_decode(encoded), len(expected))
                    checker.expect_equal(what + ": decoded by gdcmconv --raw", gdcm, kalep if lossy else expected)
                except RuntimeError as error:
                    checker.failures.append("%s: gdcmconv --raw: %s" % (what, error))
                continue
            checker.notes.append("%s: dciodvfy does not know the syntax" % what)
            # ojph_expand and djxl write PGM/PPM: unsigned images only.
            if not unsigned_netpbm(name) or (peer == "jxl" and IMAGES[name][4] not in (8, 16)):
                continue
            expand = ojph_expand if peer == "ojph" else djxl
            if not shutil.which(expand("", "")[0]):
                continue
            try:
                decoded = peer_decoded(name, encoded, checker.work, expand)
            except RuntimeError as error:
                checker.failures.append("%s: %s: %s" % (what, expand("", "")[0], error))
                continue
            if lossy:
                # The same decoder rounding its float output on its own.
                checker.expect_close(what + ": decoded by " + expand("", "")[0], decoded, kalep, name, 1)
            else:
                checker.expect_equal(what + ": decoded by " + expand("", "")[0], decoded, expected)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("mode", choices=["decode", "encode"])
    args = parser.parse_args()
    work = os.path.join(args.work, "wavelet-" + args.mode)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    checker = WaveletChecker(args.tool, work)
    (check_decode if args.mode == "decode" else check_encode)(checker)
    for note in checker.notes:
        print("note: " + note)
    for failure in checker.failures:
        print("FAIL: " + failure)
    print("%d comparisons, %d failed, %d notes" % (checker.checked, len(checker.failures), len(checker.notes)))
    return 1 if checker.failures or checker.checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
