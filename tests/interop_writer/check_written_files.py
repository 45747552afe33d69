#!/usr/bin/python3
"""Checks the files kalep_interop_writer wrote against independent readers.

Every <name>.dcm in the output directory has a <name>.json manifest of what
kalep wrote. Modes:

  dcmtk    dcmdump reads each file with exit status 0 and no error or
           warning line (but its notes on sequences of unknown VR and on
           group 0002 inside items, both made on purpose), and its element tree (tags and value lengths of
           elements, items, fragments and delimiters) is the one kalep wrote;
  pydicom  pydicom reads each file; tags, value lengths, value bytes, items
           and fragments equal the manifest, and in explicit VR each header
           carries the element's VR (private creators LO, fragments OB); the
           meta group is explicit VR with the specified values and group
           length;
  jpeg     dcmdjpeg decodes the file written from the lossless JPEG sample
           to the same pixels as the sample itself;
  dciodvfy dciodvfy finds no error ("Error -" line) in each file that it
           does not find in the file's source too (a deflated source is
           inflated by dcmconv first). A data set built in memory has no
           source file: there only errors about its content (missing or
           empty attributes, the unknown tag it holds on purpose) are
           allowed. Allowed everywhere: the illegal UID root of the
           implementation class UID the writer was given (the writer's
           default has one), and an empty media storage SOP class or
           instance where the data set had none. Not checked: encapsulated
           pixel data written in implicit VR, which the writer keeps
           writing on purpose and which dciodvfy cannot read;
  dciodvfy-roundtrip
           the same for the files kalep_roundtrip_write wrote (its
           MANIFEST.txt names their sources).

Usage: check_written_files.py <mode> <output dir> [<sample data dir>]
"""

import json
import re
import subprocess
import sys
import tempfile
import warnings
from pathlib import Path

import pydicom
from pydicom.encaps import generate_pixel_data_fragment
from pydicom.filebase import DicomBytesIO

failures = []


def fail(where, text):
    failures.append(f"{where}: {text}")


def manifests(out_dir):
    found = sorted(Path(out_dir).glob("*.json"))
    if not found:
        sys.exit(f"no manifests in {out_dir}")
    for path in found:
        with open(path, encoding="utf-8") as stream:
            yield json.load(stream)


def padded_uid(text):
    return text + "\0" if len(text) % 2 else text


def padded_text(text):
    return text + " " if len(text) % 2 else text


# ---------------------------------------------------------------- DCMTK

def expected_events(manifest):
    """(tag, length) in file order, as dcmdump lists them; None = undefined."""
    meta = [
        ("0002,0001", 2),
        ("0002,0002", len(manifest["sopClass"]) // 2),
        ("0002,0003", len(manifest["sopInstance"]) // 2),
        ("0002,0010", len(padded_uid(manifest["transferSyntax"]))),
        ("0002,0012", len(padded_uid(manifest["implementationClassUid"]))),
        ("0002,0013", len(padded_text(manifest["versionName"]))),
    ]
    events = [("0002,0000", 4)] + meta

    def walk(elements):
        for element in elements:
            tag = f"{element['tag'][:4]},{element['tag'][4:]}"
            if element["kind"] == "value":
                events.append((tag, element["length"]))
            elif element["kind"] == "sequence":
                events.append((tag, None))
                for item in element["items"]:
                    if item["elements"]:
                        events.append(("fffe,e000", None))
                        walk(item["elements"])
                        events.append(("fffe,e00d", 0))
                    else:
                        events.append(("fffe,e000", 0))
                events.append(("fffe,e0dd", 0))
            else:
                events.append((tag, None))
                for fragment in element["fragments"]:
                    events.append(("fffe,e000", fragment["length"]))
                events.append(("fffe,e0dd", 0))

    walk(manifest["elements"])
    return events


LINE = re.compile(r"^\s*\(([0-9a-f]{4},[0-9a-f]{4})\)\s+\S+\s.*#\s*(u/l|\d+),\s*\S+\s+\S.*$")
# DCMTK notes that it reads a sequence of unknown VR (UN of undefined length,
# in either encoding) as items in implicit VR; that is how such a sequence is
# meant to be read. It also notes group 0002 elements inside items, which are
# there on purpose.
INFERRED_SEQUENCE = re.compile(
    r"^W: Found element \(([0-9a-f]{4}),([0-9a-f]{4})\) with VR UN and undefined length, reading a sequence")
NESTED_META = re.compile(r"^W: DcmItem: Invalid Element \(([0-9a-f]{4}),([0-9a-f]{4})\) found in data set")


def unknown_sequences(elements, found):
    for element in elements:
        if element["kind"] == "sequence":
            if element["vr"] == "UN":
                found.add(element["tag"])
            for item in element["items"]:
                unknown_sequences(item["elements"], found)
    return found


def nested_meta(elements, found, depth=0):
    for element in elements:
        if depth > 0 and element["tag"].startswith("0002"):
            found.add(element["tag"])
        if element["kind"] == "sequence":
            for item in element["items"]:
                nested_meta(item["elements"], found, depth + 1)
    return found


def check_dcmtk(out_dir):
    for manifest in manifests(out_dir):
        name = manifest["file"]
        path = Path(out_dir) / name
        result = subprocess.run(["dcmdump", "+L", str(path)], capture_output=True, text=True,
                                errors="replace")
        if result.returncode != 0:
            fail(name, f"dcmdump exit status {result.returncode}: {result.stderr.strip()}")
        unknown = unknown_sequences(manifest["elements"], set())
        nested = nested_meta(manifest["elements"], set())
        for line in (result.stdout + result.stderr).splitlines():
            if line.startswith(("E:", "W:", "F:")):
                inferred = INFERRED_SEQUENCE.match(line)
                meta = NESTED_META.match(line)
                if inferred and inferred.group(1) + inferred.group(2) in unknown:
                    continue
                if meta and meta.group(1) + meta.group(2) in nested:
                    continue
                fail(name, f"dcmdump: {line}")
        events = []
        for line in result.stdout.splitlines():
            if "for re-encoding" in line:
                continue  # dcmdump's own marker for items of defined length
            match = LINE.match(line)
            if match:
                length = None if match.group(2) == "u/l" else int(match.group(2))
                events.append((match.group(1), length))
        expected = expected_events(manifest)
        if events != expected:
            for index, (got, want) in enumerate(zip(events, expected)):
                if got != want:
                    fail(name, f"dcmdump entry {index}: {got}, kalep wrote {want}")
                    break
            else:
                fail(name, f"dcmdump lists {len(events)} entries, kalep wrote {len(expected)}")


# -------------------------------------------------------------- pydicom

def item_elements(item):
    """The elements of a sequence item as pydicom keeps them, unconverted."""
    return [(int(tag), item.get_item(tag)) for tag in item.keys()]


def written_vr(element):
    """The VR kalep's explicit header carries for a manifest element."""
    tag = element["tag"]
    group, number = int(tag[:4], 16), int(tag[4:], 16)
    if element["vr"] == "UN" and group % 2 == 1 and 0x10 <= number <= 0xFF:
        return "LO"  # a private creator
    return element["vr"]


def compare_elements(where, read, elements, explicit):
    """read: (tag, element) pairs as pydicom read them, in file order."""
    tags = [f"{tag:08x}" for tag, _ in read]
    wanted = [element["tag"] for element in elements]
    if tags != wanted:
        fail(where, f"tags {tags} differ from {wanted}")
        return
    for (_, got), element in zip(read, elements):
        here = f"{where} ({element['tag'][:4]},{element['tag'][4:]})"
        if element["kind"] == "sequence":
            if got.VR != "SQ" or not isinstance(got.value, pydicom.sequence.Sequence):
                fail(here, f"read as {got.VR}, not as a sequence")
                continue
            if len(got.value) != len(element["items"]):
                fail(here, f"{len(got.value)} items, kalep wrote {len(element['items'])}")
                continue
            # Items of a sequence of unknown VR are implicit VR (no VRs to compare).
            nested_explicit = explicit and element["vr"] != "UN"
            for index, (item, wanted_item) in enumerate(zip(got.value, element["items"])):
                compare_elements(f"{here} item {index}", item_elements(item), wanted_item["elements"],
                                 nested_explicit)
        elif element["kind"] == "fragments":
            if not getattr(got, "is_raw", False) or got.length != 0xFFFFFFFF:
                fail(here, "not read as encapsulated data of undefined length")
                continue
            if explicit and got.VR != "OB":
                fail(here, f"encapsulated data written as {got.VR}, not OB")
            stream = DicomBytesIO(got.value)
            stream.is_little_endian = True
            fragments = list(generate_pixel_data_fragment(stream))
            wanted_fragments = [bytes.fromhex(f["value"]) for f in element["fragments"]]
            if [len(f) for f in fragments] != [f["length"] for f in element["fragments"]]:
                fail(here, f"{len(fragments)} fragments or their lengths differ from the "
                           f"{len(wanted_fragments)} kalep wrote")
            elif fragments != wanted_fragments:
                fail(here, "fragment bytes differ")
        else:
            if not getattr(got, "is_raw", False):
                fail(here, f"not read as a plain value ({type(got).__name__})")
                continue
            if explicit and got.VR != written_vr(element):
                fail(here, f"VR {got.VR}, kalep's element has {written_vr(element)}")
            value = got.value if got.value is not None else b""  # pydicom: None for length 0
            if got.length != element["length"] or len(value) != element["length"]:
                fail(here, f"length {got.length}, kalep wrote {element['length']}")
            elif value != bytes.fromhex(element["value"]):
                fail(here, "value bytes differ")


def check_meta(name, path, manifest):
    data = Path(path).read_bytes()
    if data[:128] != bytes(128) or data[128:132] != b"DICM":
        fail(name, "no zero preamble and DICM marker")
    if data[132:140] != b"\x02\x00\x00\x00UL\x04\x00":
        fail(name, "the meta group does not start with (0002,0000) UL, length 4, in explicit VR")
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # pydicom's complaints are findings here
        # but its notice that a later version returns directories otherwise,
        # and that a directory written in implicit VR (as the caller asked) is
        # not what media profiles allow
        warnings.filterwarnings("ignore", message=".*'DicomDir' class is deprecated", category=DeprecationWarning)
        if not manifest["explicit"]:
            warnings.filterwarnings("ignore", message="Invalid transfer syntax for DICOMDIR")
        dataset = pydicom.dcmread(path)
    file_meta = dataset.file_meta
    m, n = len(manifest["sopClass"]) // 2, len(manifest["sopInstance"]) // 2
    extra = (len(padded_uid(manifest["transferSyntax"])) - 18
             + len(padded_uid(manifest["implementationClassUid"])) - 22
             + len(padded_text(manifest["versionName"])) - 10)
    if file_meta.FileMetaInformationGroupLength != 104 + m + n + extra:
        fail(name, f"group length {file_meta.FileMetaInformationGroupLength}, not {104 + m + n + extra}")
    expected = {
        0x00020001: b"\x00\x01",
        0x00020002: bytes.fromhex(manifest["sopClass"]),
        0x00020003: bytes.fromhex(manifest["sopInstance"]),
        0x00020010: padded_uid(manifest["transferSyntax"]).encode(),
        0x00020012: padded_uid(manifest["implementationClassUid"]).encode(),
        0x00020013: padded_text(manifest["versionName"]).encode(),
    }
    tags = [int(tag) for tag in file_meta.keys()]
    if tags != [0x00020000] + list(expected):
        fail(name, f"meta tags {[f'{t:08x}' for t in tags]}")
    # Raw bytes of every meta element, read again without conversion.
    with open(path, "rb") as stream:
        stream.seek(132)
        for raw in pydicom.filereader.data_element_generator(stream, False, True, stop_when=lambda t, vr, l: t.group != 2):
            if raw.VR is None:
                fail(name, f"meta element {raw.tag} without a VR: not explicit")
            if int(raw.tag) in expected and raw.value != expected[int(raw.tag)]:
                fail(name, f"meta element {raw.tag} holds {raw.value!r}, not {expected[int(raw.tag)]!r}")
    return dataset


def check_record_offsets(name, path):
    """Every nonzero record offset of a directory names the item tag of one of
    its records, and every record is named by one."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        dataset = pydicom.dcmread(path, force=True)
    records = dataset.DirectoryRecordSequence
    places = {record.seq_item_tell for record in records}
    named = set()
    for holder, keywords in [(dataset, ("OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity",
                                        "OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity"))] + \
            [(record, ("OffsetOfTheNextDirectoryRecord", "OffsetOfReferencedLowerLevelDirectoryEntity"))
             for record in records]:
        for keyword in keywords:
            offset = holder.get(keyword)
            if offset:
                named.add(offset)
    if named != places:
        fail(name, f"record offsets {sorted(named)} do not name the records at {sorted(places)}")


def check_pydicom(out_dir):
    for manifest in manifests(out_dir):
        name = manifest["file"]
        path = Path(out_dir) / name
        try:
            check_meta(name, path, manifest)
            # The data set in the encoding its transfer syntax declares, every
            # element as read, before any conversion.
            implicit = manifest["transferSyntax"] == "1.2.840.10008.1.2"
            with open(path, "rb") as stream:
                pydicom.filereader.read_preamble(stream, False)
                pydicom.filereader._read_file_meta_info(stream)
                read = [(int(element.tag), element) for element in
                        pydicom.filereader.data_element_generator(stream, implicit, True)]
        except Exception as error:  # a reader failure is the finding
            fail(name, f"pydicom cannot read it: {error!r}")
            continue
        if implicit == manifest["explicit"]:
            fail(name, "the declared transfer syntax has the other VR encoding")
        compare_elements(name, read, manifest["elements"], manifest["explicit"])
        if manifest["directory"]:
            check_record_offsets(name, path)


# ----------------------------------------------------------------- JPEG

def decoded_pixels(source, scratch):
    target = Path(scratch) / (Path(source).name + ".raw.dcm")
    result = subprocess.run(["dcmdjpeg", str(source), str(target)], capture_output=True, text=True,
                            errors="replace")
    if result.returncode != 0:
        return None, result.stderr.strip() or result.stdout.strip()
    dataset = pydicom.dcmread(target)
    return dataset.PixelData, None


def check_jpeg(out_dir, sample_dir):
    original = Path(sample_dir) / "data" / "XA000115"
    # An implicit-VR data set cannot declare a JPEG transfer syntax (which
    # implies explicit VR), so only the explicit files decode.
    written = [m for m in manifests(out_dir) if m["source"].endswith("XA000115") and m["explicit"]]
    if not original.exists() or not written:
        sys.exit(f"the JPEG sample {original} or the files written from it are missing")
    with tempfile.TemporaryDirectory() as scratch:
        reference, error = decoded_pixels(original, scratch)
        if reference is None:
            sys.exit(f"dcmdjpeg cannot decode the sample itself: {error}")
        for manifest in written:
            pixels, error = decoded_pixels(Path(out_dir) / manifest["file"], scratch)
            if pixels is None:
                fail(manifest["file"], f"dcmdjpeg failed: {error}")
            elif pixels != reference:
                fail(manifest["file"], "decoded pixels differ from the decoded sample")


# ------------------------------------------------------------- dciodvfy

DCIODVFY_ERROR = re.compile(r"^Error - (.*?)\s*$")
# What a data set built in memory may lack or hold: its content, not its
# encoding (missing and empty attributes, a series reference without
# instances, the unknown tag and the group 0002 inside an item it holds on
# purpose).
MEMORY_CONTENT = re.compile(r"^(Missing attribute|Empty attribute|ReferencedSeriesSequence present but)"
                            r"|is not a recognized standard attribute"
                            r"|^Unexpected TransferSyntaxUID outside meta information header")
# The meta group names a SOP class or instance that the data set lacks: what
# the writer must write when the data set has neither the element nor a
# meta value (an empty one).
EMPTY_MEDIA_STORAGE = re.compile(r"^MediaStorageSOP(Class|Instance)UID but missing SOP(Class|Instance)UID")
DEFLATED = "1.2.840.10008.1.2.1.99"


def dciodvfy_errors(path):
    result = subprocess.run(["dciodvfy", str(path)], capture_output=True, text=True, errors="replace")
    errors = set()
    for line in (result.stdout + result.stderr).splitlines():
        match = DCIODVFY_ERROR.match(line)
        if match:
            # A length in the text follows the value (an odd source value is
            # written padded); the kind of error is what is compared.
            errors.add(re.sub(r"\b\d+ dec\b", "# dec", match.group(1)))
    return errors


def read_raw(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return pydicom.dcmread(path, force=True)


def encapsulated_in_implicit(path):
    """Encapsulated pixel data in a file that declares implicit VR little
    endian: the writer keeps writing it on purpose, and dciodvfy cannot read
    it."""
    dataset = read_raw(path)
    pixels = dataset.get((0x7FE0, 0x0010))
    syntax = getattr(dataset, "file_meta", {}).get("TransferSyntaxUID")
    return pixels is not None and pixels.is_undefined_length and syntax == "1.2.840.10008.1.2"


class DciodvfyCheck:
    """Compares what dciodvfy finds in written files with what it finds in
    their sources; a deflated source is inflated by dcmconv first, as
    dciodvfy does not inflate."""

    def __init__(self, scratch):
        self.scratch = Path(scratch)
        self.sources = {}
        self.checked = self.exempt = 0

    def source_errors(self, source):
        if source not in self.sources:
            path = source
            if getattr(read_raw(source), "file_meta", {}).get("TransferSyntaxUID") == DEFLATED:
                path = self.scratch / f"inflated{len(self.sources)}.dcm"
                subprocess.run(["dcmconv", "+te", str(source), str(path)], check=True, capture_output=True)
            self.sources[source] = dciodvfy_errors(path)
        return self.sources[source]

    def check(self, name, path, source, implementation_uid):
        """source: a file, or None for a data set built in memory."""
        if encapsulated_in_implicit(path):
            self.exempt += 1
            return
        own_uid = f'"{implementation_uid}" in (0x0002,0x0012)'
        meta = read_raw(path).file_meta
        empty_meta = not meta.get("MediaStorageSOPClassUID") or not meta.get("MediaStorageSOPInstanceUID")
        new = {error for error in dciodvfy_errors(path)
               if not (error.startswith("Illegal root for UID") and own_uid in error)
               and not (empty_meta and EMPTY_MEDIA_STORAGE.match(error))}
        if source is None:
            new = {error for error in new if not MEMORY_CONTENT.search(error)}
        else:
            new -= self.source_errors(source)
        for error in sorted(new):
            fail(name, f"dciodvfy: Error - {error} (not in {source or 'the data set built in memory'})")
        self.checked += 1

    def summary(self, where):
        print(f"dciodvfy: {self.checked} files checked, {self.exempt} with encapsulated pixel data in implicit VR "
              "not checked")
        if self.checked == 0:
            fail(where, "no file checked")


def check_dciodvfy(out_dir):
    with tempfile.TemporaryDirectory() as scratch:
        check = DciodvfyCheck(scratch)
        for manifest in manifests(out_dir):
            source = None if manifest["source"] == "memory" else manifest["source"]
            check.check(manifest["file"], Path(out_dir) / manifest["file"], source,
                        manifest["implementationClassUid"])
        check.summary(out_dir)


def check_dciodvfy_roundtrip(out_dir):
    """The outputs of kalep_roundtrip_write: <id>.implicit.dcm and
    <id>.explicit.dcm for every source its MANIFEST.txt lists as written,
    with the writer's default implementation class UID."""
    with open(Path(out_dir) / "MANIFEST.txt", encoding="utf-8") as listing:
        lines = [line.rstrip("\n").split("\t") for line in listing if line.strip()]
    with tempfile.TemporaryDirectory() as scratch:
        check = DciodvfyCheck(scratch)
        for file_id, source, _, outcome in lines:
            if outcome != "written":
                continue
            for encoding in ("implicit", "explicit"):
                name = f"{file_id}.{encoding}.dcm"
                check.check(name, Path(out_dir) / name, source, "999.999.999.1234567890")
        check.summary(out_dir)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    mode, out_dir = sys.argv[1], sys.argv[2]
    if mode == "dcmtk":
        check_dcmtk(out_dir)
    elif mode == "pydicom":
        check_pydicom(out_dir)
    elif mode == "jpeg":
        check_jpeg(out_dir, sys.argv[3])
    elif mode == "dciodvfy":
        check_dciodvfy(out_dir)
    elif mode == "dciodvfy-roundtrip":
        check_dciodvfy_roundtrip(out_dir)
    else:
        sys.exit(f"unknown mode {mode}")
    for line in failures:
        print("FAIL", line)
    print(f"{mode}: {len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
