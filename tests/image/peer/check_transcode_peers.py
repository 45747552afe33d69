#!/usr/bin/python3
"""Peer checks of kalep conv --transfer-syntax, on the native images of
check_peers.py (8, 12, 16 and 32 bits, signed and unsigned, grey and RGB, by
pixel and by plane, multi-frame) and on compressed ones the peers make.

    check_transcode_peers.py --kalep KALEP --tool KALEP_IMAGE_TOOL --work DIR

For every source and every lossless target (implicit, explicit, deflated,
big endian, encapsulated,
RLE, JPEG lossless SV1 and process 14, JPEG-LS, JPEG 2000, HTJ2K, JPEG XL,
deflated image frames) the transcoded file must decode to the source's
samples in kalep and in each peer that reads the syntax: dcmdrle, dcmdjpeg,
dcmdjpls, gdcmconv --raw, dcmconv (deflated and big-endian data sets), pydicom (its own RLE decoder, and GDCM's
through it), ojph_expand, djxl,
and for deflated frames Python's zlib; converted back to explicit VR it must
give the source's samples again. Lossy targets (JPEG-LS near 2, JPEG 2000 at
ratio 10, JPEG baseline) must decode in the peers as in kalep and carry the
lossy attributes. dciodvfy must find no error in a transcoded file that the
source does not have. -j 4 must write the same bytes as -j 1, and bad
requests must fail with one line, a non-zero status and no output file.
Known peer faults are reported as notes, not failures.
"""
import argparse
import os
import shutil
import subprocess
import sys
import zlib

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import numpy as np  # noqa: E402
import pydicom  # noqa: E402
from pydicom.encaps import generate_pixel_data_frame  # noqa: E402
from pydicom.pixel_data_handlers import gdcm_handler, rle_handler  # noqa: E402

import check_wavelet_peers  # noqa: E402,F401  (makes pydicom know the HTJ2K and JPEG XL syntaxes)
from check_peers import IMAGES, Checker, dciodvfy_errors, interleaved_bytes, native_pixels, run, write_native  # noqa: E402,E501
from check_wavelet_peers import djxl, ojph_expand, peer_decoded  # noqa: E402

DEFLATED_FRAMES = "1.2.840.10008.1.2.8.1"
pydicom.uid.UID_dictionary.setdefault(DEFLATED_FRAMES, ("Deflated Image Frame Compression", "Transfer Syntax", "",
                                                        "", ""))

# name on the command line: (UID, the peers that decode it)
LOSSLESS = {
    "implicit": ("1.2.840.10008.1.2", ["pydicom"]),
    "explicit": ("1.2.840.10008.1.2.1", ["pydicom"]),
    "deflate": ("1.2.840.10008.1.2.1.99", ["dcmconv"]),
    "explicit-big": ("1.2.840.10008.1.2.2", ["dcmconv"]),
    "encapsulated": ("1.2.840.10008.1.2.1.98", ["fragments"]),
    "rle": ("1.2.840.10008.1.2.5", ["dcmdrle", "gdcmconv", "pydicom-rle"]),
    "jpeg-lossless": ("1.2.840.10008.1.2.4.70", ["dcmdjpeg", "gdcmconv", "pydicom-gdcm"]),
    "jpeg-lossless-p14": ("1.2.840.10008.1.2.4.57", ["dcmdjpeg", "gdcmconv"]),
    "jpeg-ls": ("1.2.840.10008.1.2.4.80", ["dcmdjpls", "gdcmconv", "pydicom-gdcm"]),
    "j2k": ("1.2.840.10008.1.2.4.90", ["gdcmconv", "pydicom-gdcm"]),
    "htj2k": ("1.2.840.10008.1.2.4.201", ["ojph_expand"]),
    "jpegxl-lossless": ("1.2.840.10008.1.2.4.110", ["djxl"]),
    "deflate-frames": (DEFLATED_FRAMES, ["zlib"]),
}
# name: (UID, tolerance against the source (None: not compared), peers and
# their tolerance against kalep's own decode, lossy method)
LOSSY = {
    "jpeg-ls-near=2": ("1.2.840.10008.1.2.4.81", 2, [("dcmdjpls", 0), ("gdcmconv", 0)], "ISO_14495_1"),
    "j2k-lossy=10": ("1.2.840.10008.1.2.4.91", None, [("gdcmconv", 0)], "ISO_15444_1"),
    "jpeg-baseline": ("1.2.840.10008.1.2.4.50", None, [("dcmdjpeg", 1), ("gdcmconv", 2)], "ISO_10918_1"),
}
# Syntaxes Debian 12's dciodvfy does not read: it reads the Pixel Data of
# these encapsulated ones as native and fails on the fragments, and it
# cannot read a deflated data set (DCMTK's dcmconv +td output neither).
DCIODVFY_UNKNOWN = {"1.2.840.10008.1.2.1.98", "1.2.840.10008.1.2.1.99", "1.2.840.10008.1.2.4.201", "1.2.840.10008.1.2.4.110", DEFLATED_FRAMES}


def takes(name, target):
    """Whether the codec of target takes image name (what kalep's encoders write)."""
    _, _, spp, allocated, stored, signed, _, _ = IMAGES[name]
    if target in ("jpeg-lossless", "jpeg-lossless-p14"):
        return stored <= 16
    if target in ("jpeg-ls", "jpeg-ls-near=2", "j2k", "j2k-lossy=10", "jpegxl-lossless"):
        return allocated <= 16
    if target == "htj2k":
        return allocated <= 16
    if target == "jpeg-baseline":
        return allocated == 8 and stored == 8 and not signed
    return True


def peer_known_wrong(peer, name, target):
    """A decode the peer is known to get wrong (see the README): a note, not a failure."""
    _, _, spp, allocated, stored, signed, _, _ = IMAGES[name]
    if peer in ("gdcmconv", "pydicom-gdcm") and target == "rle" and spp > 1 and allocated > 8:
        return True  # GDCM 3.0.21 decodes 16- and 32-bit RGB RLE to other bytes
    if peer == "djxl" and (stored != allocated or signed):
        return True  # djxl 0.7 scales other depths and has no signed samples
    if peer == "ojph_expand" and signed:
        return True  # PGM/PPM carry no signed samples
    return False


class TranscodeChecker(Checker):
    def __init__(self, kalep, tool, work):
        super().__init__(tool, work)
        self.kalep = kalep

    def conv(self, target, source, output, jobs=None):
        command = [self.kalep, "conv", "--transfer-syntax", target] + (["-j", str(jobs)] if jobs else [])
        run(command + [source, output])

    def peer_decode(self, peer, path, name, size):
        """The interleaved samples a peer decodes path to."""
        if peer == "pydicom":
            return native_pixels(path, size)
        if peer == "dcmconv":  # inflates a deflated data set, swaps a big-endian one
            out = path + ".dcmconv.dcm"
            run(["dcmconv", "+te", path, out])
            return native_pixels(out, size)
        if peer in ("dcmdrle", "dcmdjpeg", "dcmdjpls"):
            return native_pixels(self.dcmtk_decode(path, peer), size)
        if peer == "gdcmconv":
            return native_pixels(self.gdcm_decode(path), size)
        if peer in ("pydicom-gdcm", "pydicom-rle"):
            # pydicom's own RLE decoder, or GDCM's decoders through pydicom.
            ds = pydicom.dcmread(path)
            pydicom.config.pixel_data_handlers = [rle_handler if peer == "pydicom-rle" else gdcm_handler]
            array = ds.pixel_array
            dtype = array.dtype.newbyteorder("<")
            return np.ascontiguousarray(array).astype(dtype).tobytes()[:size]
        if peer == "ojph_expand":
            return peer_decoded(name, path, self.work, ojph_expand)
        if peer == "djxl":
            return peer_decoded(name, path, self.work, djxl)
        if peer in ("zlib", "fragments"):
            ds = pydicom.dcmread(path)
            out = b""
            for frame in generate_pixel_data_frame(ds.PixelData, IMAGES[name][7]):
                if peer == "zlib":
                    inflater = zlib.decompressobj(-15)
                    frame = inflater.decompress(frame)
                    if not inflater.eof:
                        raise RuntimeError("zlib: a frame's deflate stream does not end")
                out += frame[:size // IMAGES[name][7]]
            return out
        raise ValueError(peer)

    def dciodvfy_check(self, what, source, output, uid):
        if not shutil.which("dciodvfy") or uid in DCIODVFY_UNKNOWN:
            return
        before, after = dciodvfy_errors(source), dciodvfy_errors(output)
        if before is None:
            self.notes.append("%s: dciodvfy cannot check the source" % what)
            return
        self.checked += 1
        for error in sorted((after if after is not None else {"dciodvfy failed"}) - before):
            self.failures.append("%s: dciodvfy: %s" % (what, error))


def peer_sources(checker):
    """Compressed sources made by the peers: (label, path, image name)."""
    made = []
    for label, name, command in (
            ("dcmcrle", "mono16", ["dcmcrle"]),
            ("dcmcjpeg +e1", "mono12", ["dcmcjpeg", "+e1"]),
            ("dcmcjpls", "rgb8", ["dcmcjpls"]),
            ("gdcmconv --j2k", "mono12s", ["gdcmconv", "--j2k"]),
            ("gdcmconv --jpegls", "rgb8p", ["gdcmconv", "--jpegls"])):
        source = os.path.join(checker.work, name + ".dcm")
        path = os.path.join(checker.work, "%s.%s.dcm" % (name, label.split()[0]))
        try:
            run(command + [source, path])
        except RuntimeError as error:
            checker.notes.append("%s, %s: the peer did not encode: %s" % (name, label, error))
            continue
        made.append(("%s by %s" % (name, label), path, name))
    return made


def check_lossless(checker, what, source, name, expected):
    size = len(expected)
    for target, (uid, peers) in LOSSLESS.items():
        if not takes(name, target):
            continue
        label = "%s to %s" % (what, target)
        output = os.path.join(checker.work, "%s.%s.dcm" % (os.path.basename(source)[:-4], target))
        try:
            checker.conv(target, source, output)
        except RuntimeError as error:
            checker.failures.append("%s: %s" % (label, error))
            continue
        checker.expect_equal(label + ": its transfer syntax", pydicom.dcmread(output).file_meta.TransferSyntaxUID
                             .encode(), uid.encode())
        # kalep does not decode big-endian OW of other than 16 bits
        # allocated (see the README); the peers check those.
        kalep_reads = not (target == "explicit-big" and IMAGES[name][3] > 16)
        if kalep_reads:
            checker.expect_equal(label + ": decoded by kalep", checker.kalep_decode(output), expected)
        for peer in peers:
            try:
                got = checker.peer_decode(peer, output, name, size)
            except RuntimeError as error:
                if peer_known_wrong(peer, name, target):
                    checker.notes.append("%s: %s failed: %s" % (label, peer, error))
                else:
                    checker.failures.append("%s: %s: %s" % (label, peer, error))
                continue
            if peer_known_wrong(peer, name, target):
                checker.note_if_different("%s: decoded by %s" % (label, peer), got, expected)
            else:
                checker.expect_equal("%s: decoded by %s" % (label, peer), got, expected)
        checker.dciodvfy_check(label, source, output, uid)
        if target != "explicit" and kalep_reads:
            back = output + ".explicit.dcm"
            try:
                checker.conv("explicit", output, back)
                checker.expect_equal(label + ", back to explicit", native_pixels(back, size), expected)
            except RuntimeError as error:
                checker.failures.append("%s, back to explicit: %s" % (label, error))


def check_lossy(checker, name, source, expected):
    allocated = IMAGES[name][3]
    for target, (uid, tolerance, peers, method) in LOSSY.items():
        if not takes(name, target):
            continue
        label = "%s to %s" % (name, target)
        output = os.path.join(checker.work, "%s.%s.dcm" % (name, target.split("=")[0]))
        try:
            checker.conv(target, source, output)
            kalep = checker.kalep_decode(output)
        except RuntimeError as error:
            checker.failures.append("%s: %s" % (label, error))
            continue
        if tolerance is not None:
            checker.expect_within(label + ": kalep against the source", kalep, expected, tolerance, allocated)
        checker.checked += 1
        ds = pydicom.dcmread(output)
        if ds.get("LossyImageCompression") != "01" or ds.get("LossyImageCompressionMethod") != method or \
                float(ds.get("LossyImageCompressionRatio", 0)) <= 1.0:
            checker.failures.append("%s: the lossy attributes are missing or wrong" % label)
        for peer, peer_tolerance in peers:
            try:
                got = checker.peer_decode(peer, output, name, len(expected))
            except RuntimeError as error:
                checker.failures.append("%s: %s: %s" % (label, peer, error))
                continue
            checker.expect_within("%s: %s against kalep" % (label, peer), got, kalep, peer_tolerance, allocated)
        checker.dciodvfy_check(label, source, output, uid)


def check_jobs(checker):
    """-j 4 writes the bytes -j 1 writes."""
    for name in ("mono8", "rgb8", "mono12"):
        source = os.path.join(checker.work, name + ".dcm")
        for target in ("rle", "jpeg-ls", "j2k-lossy=10", "deflate-frames", "htj2k"):
            outputs = []
            for jobs in (1, 4):
                output = os.path.join(checker.work, "%s.jobs%d.%s.dcm" % (name, jobs, target.split("=")[0]))
                checker.conv(target, source, output, jobs)
                with open(output, "rb") as stream:
                    outputs.append(stream.read())
            checker.expect_equal("%s to %s: -j 4 against -j 1" % (name, target), outputs[1], outputs[0])
            # And back to native from the multi-frame compressed file.
            backs = []
            for jobs in (1, 4):
                back = os.path.join(checker.work, "%s.jobs%d.%s.back.dcm" % (name, jobs, target.split("=")[0]))
                checker.conv("explicit", os.path.join(checker.work, "%s.jobs1.%s.dcm" % (name, target.split("=")[0])),
                             back, jobs)
                with open(back, "rb") as stream:
                    backs.append(stream.read())
            if backs:
                checker.expect_equal("%s from %s to explicit: -j 4 against -j 1" % (name, target), backs[1], backs[0])


def check_refusals(checker):
    """Bad requests: one line on standard error, the status, and no output."""
    mono16 = os.path.join(checker.work, "mono16.dcm")
    cases = [
        (["--transfer-syntax", "frobnicate"], 2, "unknown transfer syntax"),
        (["--transfer-syntax", "1.2.3.4.5"], 2, "unknown transfer syntax"),
        (["--transfer-syntax", "j2k-lossy=1"], 2, "ratio"),
        (["--transfer-syntax", "jpeg-ls-near=256"], 2, "near-lossless"),
        (["--transfer-syntax", "rle=3"], 2, "takes no parameter"),
        (["--transfer-syntax", "rle", "-j", "0"], 2, "--jobs"),
        (["--transfer-syntax", "rle", "--explicit"], 2, ""),
        (["--transfer-syntax", "jpeg-baseline"], 1, "1.2.840.10008.1.2.4.50"),
        (["--transfer-syntax", "jpeg-extended"], 1, "1.2.840.10008.1.2.4.51"),
        (["--transfer-syntax", "jpegxl"], 1, "1.2.840.10008.1.2.4.112"),
    ]
    for arguments, status, needle in cases:
        label = "conv %s" % " ".join(arguments)
        output = os.path.join(checker.work, "refused.dcm")
        if os.path.exists(output):
            os.remove(output)
        result = subprocess.run([checker.kalep, "conv"] + arguments + [mono16, output], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        checker.checked += 1
        message = result.stderr.decode(errors="replace")
        if result.returncode != status:
            checker.failures.append("%s: status %d, not %d: %s" % (label, result.returncode, status, message))
        if needle and (needle not in message or message.count("\n") != 1):
            checker.failures.append("%s: not one line naming %r: %r" % (label, needle, message))
        if os.path.exists(output):
            checker.failures.append("%s: an output was left" % label)
        if [name for name in os.listdir(checker.work) if name.startswith("refused.dcm")]:
            checker.failures.append("%s: a temporary file was left" % label)
    # A refused conversion leaves an existing output as it was.
    existing = os.path.join(checker.work, "existing.dcm")
    with open(existing, "wb") as stream:
        stream.write(b"keep me")
    result = subprocess.run([checker.kalep, "conv", "--transfer-syntax", "jpeg-baseline", mono16, existing],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    checker.checked += 1
    with open(existing, "rb") as stream:
        if result.returncode != 1 or stream.read() != b"keep me":
            checker.failures.append("a refused conversion changed the existing output")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kalep", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    work = os.path.join(args.work, "transcode")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    checker = TranscodeChecker(args.kalep, args.tool, work)
    for name in IMAGES:
        write_native(name, os.path.join(work, name + ".dcm"))
    for name in IMAGES:
        source = os.path.join(work, name + ".dcm")
        expected = interleaved_bytes(name)
        check_lossless(checker, name, source, name, expected)
        check_lossy(checker, name, source, expected)
    for what, path, name in peer_sources(checker):
        check_lossless(checker, what, path, name, interleaved_bytes(name))
    check_jobs(checker)
    check_refusals(checker)
    for note in checker.notes:
        print("note: " + note)
    for failure in checker.failures:
        print("FAIL: " + failure)
    print("%d comparisons, %d failed, %d notes" % (checker.checked, len(checker.failures), len(checker.notes)))
    return 1 if checker.failures or checker.checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
