#!/usr/bin/python3
"""`kalep anon` (basic profile) on every sample and interop file, checked
with the peers:

  - nothing identifying is left: no attribute the profile removes (X)
    remains (an X attribute the IOD requires may stay, with a dummy); no
    D, Z or U attribute keeps its original value; no byte string of the
    original Patient's Name, Patient ID, birth date, accession number,
    institution name, or of any original UID (every UI value outside the
    standard's own 1.2.840.10008 root), occurs anywhere in the output file
    (a raw byte search: preamble, group 0002 and private data included);
  - Pixel Data is kept byte for byte;
  - every output reads in dcmdump without an error, and in pydicom
    (no forcing, every element), and dciodvfy finds no error in it that it
    does not find in its source.

    check_anon_peers.py KALEP TEST_DATA_DIR [MORE_DIRS...]

The profile's actions are taken from kalep/deid/ProfileTable.cpp (the
generated table). Files that are not DICOM, or that kalep refuses to read,
are skipped (the sample set holds broken files on purpose); the check fails
when fewer than 40 files were de-identified.
"""
import os
import re
import subprocess
import sys
import tempfile
import warnings

import pydicom

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "..", "..", "kalep", "deid", "ProfileTable.cpp")
KEY = b"the key of the anon peer check..."
DUMMIES = {"ANONYMIZED", "19000101", "000000", "19000101000000", "0", "000Y"}
IDENTIFYING = [(0x0010, 0x0010), (0x0010, 0x0020), (0x0010, 0x0030), (0x0008, 0x0050), (0x0008, 0x0080)]
DCIODVFY_ERROR = re.compile(r"^Error - (.*?)\s*$")
DEFLATED = "1.2.840.10008.1.2.1.99"

failures = []


def fail(where, text):
    failures.append(f"{where}: {text}")


def profile():
    """Basic action per exact tag, and the (value, mask) patterns."""
    exact, patterns = {}, []
    row = re.compile(r"\{0x([0-9A-F]{8}), 0x([0-9A-F]{8}), (true|false), .*?\{A::(\w+),")
    with open(TABLE, encoding="utf-8") as stream:
        for line in stream:
            match = row.search(line)
            if not match:
                continue
            value, mask, private, action = int(match[1], 16), int(match[2], 16), match[3] == "true", match[4]
            if private:
                continue
            if mask == 0xFFFFFFFF:
                exact[value] = action
            else:
                patterns.append((value, mask, action))
    return exact, patterns


EXACT, PATTERNS = profile()


def basic_action(tag):
    if tag >> 16 & 1:
        return "X"  # private: removed by the basic profile
    if tag in EXACT:
        return EXACT[tag]
    for value, mask, action in PATTERNS:
        if tag & mask == value:
            return action
    return None


def read(path, force=True):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return pydicom.dcmread(path, force=force)


def text_of(element):
    value = element.value
    if isinstance(value, bytes):
        return value.rstrip(b"\0 ").decode("latin-1")
    if isinstance(value, (list, pydicom.multival.MultiValue)):
        return "\\".join(str(v) for v in value)
    return str(value).rstrip("\0 ")


def walk(dataset, depth=0):
    for element in dataset:
        yield element, depth
        if element.VR == "SQ":
            for item in element.value:
                yield from walk(item, depth + 1)


def originals_of(source):
    """Byte strings that must not occur in the output, and (tag, value)
    pairs of D, Z and U attributes that must not stay."""
    strings, pairs = set(), set()
    meta = getattr(source, "file_meta", None)
    elements = list(walk(source)) + ([(e, 0) for e in meta] if meta is not None else [])
    for element, _ in elements:
        if element.VR == "SQ":
            continue
        tag = int(element.tag)
        try:
            text = text_of(element)
        except Exception:  # noqa: BLE001 - a value pydicom cannot convert
            continue
        if (element.tag.group, element.tag.element) in IDENTIFYING or element.VR == "UI":
            for part in text.split("\\"):
                part = part.strip("\0 ")
                if len(part) >= 4 and not (element.VR == "UI" and part.startswith("1.2.840.10008.")):
                    strings.add(part.encode("latin-1"))
        action = basic_action(tag)
        if action and action[0] in "DZU" + "X" and action != "X" and len(text) >= 4 and text not in DUMMIES:
            pairs.add((tag, text))
    return strings, pairs


def pixel_bytes(dataset):
    """Pixel Data as bytes; 16-bit words of a big endian file as they are
    written in little endian."""
    if (0x7FE0, 0x0010) not in dataset:
        return None
    element = dataset[0x7FE0, 0x0010]
    value = element.value
    meta = getattr(dataset, "file_meta", None)
    big = meta is not None and str(meta.get("TransferSyntaxUID", "")) == "1.2.840.10008.1.2.2"
    if big and element.VR == "OW":
        swapped = bytearray(value)
        swapped[0::2], swapped[1::2] = value[1::2], value[0::2]
        return bytes(swapped)
    return value


def dciodvfy_errors(path):
    result = subprocess.run(["dciodvfy", str(path)], capture_output=True, text=True, errors="replace")
    errors = set()
    for line in (result.stdout + result.stderr).splitlines():
        match = DCIODVFY_ERROR.match(line)
        if match:
            errors.add(re.sub(r"\b\d+ dec\b", "# dec", match.group(1)))
    return errors


def source_errors(path, scratch):
    dataset = read(path)
    meta = getattr(dataset, "file_meta", None)
    if meta is not None and str(meta.get("TransferSyntaxUID", "")) == DEFLATED:
        inflated = os.path.join(scratch, "inflated.dcm")
        subprocess.run(["dcmconv", "+te", path, inflated], check=True, capture_output=True)
        return dciodvfy_errors(inflated)
    return dciodvfy_errors(path)


def candidates(directories):
    for directory in directories:
        for root, _, names in os.walk(directory):
            for name in sorted(names):
                if "_save" in name or name.endswith((".json", ".txt", ".key", ".jsonl")):
                    continue
                yield os.path.join(root, name)


def check(kalep, path, scratch, kalep_uid):
    out = tempfile.mkdtemp(dir=scratch)
    result = subprocess.run([kalep, "anon", "--key-file", os.path.join(scratch, "key"), "--allow-burned-in",
                             "-o", out, path], capture_output=True)
    if result.returncode == 1 and result.stderr.startswith(b"kalep anon: "):
        return None  # a file kalep does not read (the C++ sample test covers the readable ones)
    if result.returncode != 0:
        fail(path, f"kalep anon ended with {result.returncode}: {result.stderr[-300:]!r}")
        return None
    (output,) = [os.path.join(out, name) for name in os.listdir(out)]
    source = read(path)
    strings, pairs = originals_of(source)
    with open(output, "rb") as stream:
        raw = stream.read()
    for value in sorted(strings):
        if value in raw and value != kalep_uid:
            fail(path, f"the output still holds {value!r}")
    try:
        written = read(output, force=False)
        str(written)  # every element converted
    except Exception as error:  # noqa: BLE001
        fail(path, f"pydicom cannot read the output: {error}")
        return output
    sop_class = str(written.get("SOPClassUID", ""))
    for element, depth in walk(written):
        tag = int(element.tag)
        action = basic_action(tag)
        if element.tag.group % 2:
            fail(path, f"private {element.tag} remains")
        elif action == "X":
            required = depth == 0 and tag in (0x00700082, 0x00700083) and sop_class.startswith(
                "1.2.840.10008.5.1.4.1.1.11.")
            if not (required and text_of(element) in DUMMIES):
                fail(path, f"{element.tag} (X) remains at depth {depth}")
        if element.VR != "SQ" and (tag, text_of(element)) in pairs:
            fail(path, f"{element.tag} keeps its original value")
    if pixel_bytes(written) != pixel_bytes(source):
        fail(path, "Pixel Data changed")
    dump = subprocess.run(["dcmdump", output], capture_output=True, text=True, errors="replace")
    if dump.returncode != 0 or re.search(r"^E: ", dump.stderr, re.M):
        fail(path, f"dcmdump: {dump.stderr.strip()[:300]}")
    new = dciodvfy_errors(output) - source_errors(path, scratch)
    for error in sorted(new):
        fail(path, f"dciodvfy: {error}")
    return output


def main():
    kalep, directories = sys.argv[1], sys.argv[2:]
    scratch = tempfile.mkdtemp(prefix="kalep-anon-peers-")
    key = os.path.join(scratch, "key")
    with open(os.open(key, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "wb") as stream:
        stream.write(KEY)
    # kalep's own implementation class UID, which every output carries.
    kalep_uid = None
    checked = 0
    for path in candidates(directories):
        output = check(kalep, path, scratch, kalep_uid)
        if output is None:
            continue
        if kalep_uid is None:
            kalep_uid = str(read(output).file_meta.ImplementationClassUID).encode()
        checked += 1
    subprocess.run(["rm", "-rf", scratch], check=False)
    print(f"{checked} files de-identified and checked")
    if checked < 40:
        fail("all", f"only {checked} files were de-identified")
    for failure in failures:
        print("FAIL", failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
