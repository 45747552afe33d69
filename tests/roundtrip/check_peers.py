#!/usr/bin/python3
"""Peer check of kalep's round trip: every file kalep_roundtrip_write wrote
must be read by DCMTK's dcmdump without an error or warning, and by pydicom
with the same tree as the source file it came from, both read by pydicom:
tags, value bytes (an odd-length source value gains one pad byte), items,
fragments and, where both files are explicit VR, the VR the source carried
wherever the dictionary does not decide it alone (tags pydicom's dictionary
does not know, tags with several VRs such as "US or SS"); private creators
must come out LO. Group lengths and the top-level group 0002 are left out
of the source, as the writer leaves them out.

A source with an open finding (third MANIFEST column) that still fails is
reported as "known"; one that passes is reported so its finding can be
closed. Everything else that fails fails the check.

Usage: check_peers.py <out dir of kalep_roundtrip_write>
Ends with "N passed, N known, N failed"; exits 1 when anything failed.
"""

import re
import subprocess
import sys
import warnings
from pathlib import Path

from pydicom.datadict import dictionary_VR
from pydicom.dataelem import RawDataElement
from pydicom.dataset import Dataset
from pydicom.encaps import generate_pixel_data_fragment
from pydicom.filebase import DicomBytesIO
from pydicom.filereader import _read_file_meta_info, read_dataset, read_preamble
from pydicom.tag import Tag

PIXEL_DATA = 0x7FE00010
IMPLICIT_LITTLE = "1.2.840.10008.1.2"
EXPLICIT_BIG = "1.2.840.10008.1.2.2"
# DCMTK says that it reads an unknown element of undefined length in implicit
# VR as a sequence: that is how kalep writes such a sequence in implicit VR.
INFERRED_SEQUENCE = re.compile(r"^W: Found element \([0-9a-f]{4},[0-9a-f]{4}\) with VR UN and undefined length, "
                               r"reading a sequence")


def read(path):
    """(implicit, dataset): the data set as read, elements undecoded."""
    with open(path, "rb") as fp:
        preamble = read_preamble(fp, True)  # None without "DICM": a bare data set
        meta = _read_file_meta_info(fp) if preamble is not None else Dataset()
        syntax = str(meta.get("TransferSyntaxUID", IMPLICIT_LITTLE)) if preamble is not None else IMPLICIT_LITTLE
        dataset = read_dataset(fp, syntax == IMPLICIT_LITTLE, syntax != EXPLICIT_BIG)
    return syntax == IMPLICIT_LITTLE, dataset


def dictionary_vr(tag):
    try:
        return dictionary_VR(tag)
    except KeyError:
        return None


def fragments(value):
    fp = DicomBytesIO(value)
    fp.is_little_endian = True
    return [bytes(f) for f in generate_pixel_data_fragment(fp)]


def tree(dataset, implicit, top):
    """[(tag, file VR or None, value bytes or None, items or None, fragments or None)]"""
    nodes = []
    for tag in sorted(dataset.keys()):
        if (top and tag.group == 0x0002) or tag.element == 0x0000:
            continue
        element = dataset.get_item(tag)
        raw = isinstance(element, RawDataElement)
        file_vr = None if implicit else element.VR
        vr = element.VR or dictionary_vr(tag)
        undefined = raw and element.length == 0xFFFFFFFF
        if vr == "SQ":
            items = [tree(item, implicit, False) for item in dataset[tag].value]
            nodes.append((int(tag), file_vr, None, items, None))
        elif not raw:
            if not element.is_empty:
                raise ValueError("element %s was decoded before it could be compared" % tag)
            # pydicom yields empty values already decoded
            nodes.append((int(tag), file_vr, b"", None, None))
        elif tag == PIXEL_DATA and undefined:
            nodes.append((int(tag), file_vr, None, None, fragments(element.value)))
        else:
            nodes.append((int(tag), file_vr, bytes(element.value or b""), None, None))
    return nodes


def padded_equal(source, written):
    if len(source) % 2 == 0:
        return source == written
    return len(written) == len(source) + 1 and written[:-1] == source and written[-1:] in (b"\0", b" ")


def expected_vr(tag, source_vr):
    """The VR an explicit output must carry, or None when not checked."""
    group, element = tag >> 16, tag & 0xFFFF
    if group % 2 == 1 and 0x0010 <= element <= 0x00FF:
        return "LO"
    known = dictionary_vr(tag)
    if known is not None and " or " not in known:
        return source_vr if source_vr == known else None
    return source_vr


def compare(where, source, written, check_vrs, failures):
    source_tags = ["%08x" % node[0] for node in source]
    written_tags = ["%08x" % node[0] for node in written]
    if source_tags != written_tags:
        failures.append("%s: tags %s, source has %s" % (where, written_tags, source_tags))
        return
    for (tag, source_vr, source_value, source_items, source_fragments), \
            (_, written_vr, written_value, written_items, written_fragments) in zip(source, written):
        here = "%s (%04x,%04x)" % (where, tag >> 16, tag & 0xFFFF)
        if check_vrs:
            wanted = expected_vr(tag, source_vr)
            if wanted is not None and written_vr != wanted:
                failures.append("%s: VR %s, source %s" % (here, written_vr, source_vr))
        if (source_items is None) != (written_items is None) or \
                (source_fragments is None) != (written_fragments is None):
            kind = lambda items, frags: "a sequence" if items is not None else "fragments" if frags is not None \
                else "a value"
            failures.append("%s: read as %s, source has %s" % (
                here, kind(written_items, written_fragments), kind(source_items, source_fragments)))
        elif source_items is not None:
            if len(source_items) != len(written_items):
                failures.append("%s: %d items, source has %d" % (here, len(written_items), len(source_items)))
                continue
            for index, (a, b) in enumerate(zip(source_items, written_items)):
                compare("%s item %d" % (here, index), a, b, check_vrs, failures)
        elif source_fragments is not None:
            if len(source_fragments) != len(written_fragments) or \
                    not all(padded_equal(a, b) for a, b in zip(source_fragments, written_fragments)):
                failures.append("%s: fragments differ (%d written, source %d)" % (
                    here, len(written_fragments), len(source_fragments)))
        elif not padded_equal(source_value, written_value):
            failures.append("%s: value %s (%d bytes), source %s (%d bytes)" % (
                here, written_value[:16].hex(), len(written_value), source_value[:16].hex(), len(source_value)))


def check_dcmdump(name, path, implicit, failures):
    result = subprocess.run(["dcmdump", str(path)], capture_output=True, text=True, errors="replace")
    if result.returncode != 0:
        failures.append("%s: dcmdump exit status %d: %s" % (name, result.returncode, result.stderr.strip()[:300]))
    for line in (result.stdout + result.stderr).splitlines():
        if line.startswith(("E:", "W:", "F:")) and not (implicit and INFERRED_SEQUENCE.match(line)):
            failures.append("%s: dcmdump: %s" % (name, line))


def check_source(out_dir, source_path, file_id):
    failures = []
    source_implicit, source = read(source_path)
    source_tree = tree(source, source_implicit, True)
    for encoding in ("implicit", "explicit"):
        name = "%s.%s.dcm" % (file_id, encoding)
        path = Path(out_dir) / name
        check_dcmdump(name, path, encoding == "implicit", failures)
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("error")  # pydicom's complaints are findings here
                written_implicit, written = read(path)
                written_tree = tree(written, written_implicit, True)
        except Exception as error:  # a reader failure is the finding
            failures.append("%s: pydicom cannot read it: %r" % (name, error))
            continue
        if written_implicit != (encoding == "implicit"):
            failures.append("%s: declares the other VR encoding" % name)
        compare(name, source_tree, written_tree, not source_implicit and not written_implicit, failures)
    return failures


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out_dir = sys.argv[1]
    passed = known = failed = 0
    with open(Path(out_dir) / "MANIFEST.txt", encoding="utf-8") as manifest:
        lines = [line.rstrip("\n").split("\t") for line in manifest if line.strip()]
    if not lines:
        sys.exit("empty manifest")
    for file_id, source_path, open_finding, outcome in lines:
        if outcome != "written":
            failures = ["kalep refused to write it: " + outcome]
        else:
            try:
                failures = check_source(out_dir, source_path, file_id)
            except Exception as error:
                failures = ["pydicom cannot read the source: %r" % error]
        if not failures:
            passed += 1
            note = " (its open finding %s no longer shows here)" % open_finding if open_finding != "-" else ""
            print("ok    %s%s" % (file_id, note))
        elif open_finding != "-":
            known += 1
            print("known %s (%s): %s" % (file_id, open_finding, failures[0]))
        else:
            failed += 1
            print("FAIL  %s\n      %s" % (file_id, "\n      ".join(failures[:12])))
    print("%d passed, %d known, %d failed" % (passed, known, failed))
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
