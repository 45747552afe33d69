#!/usr/bin/python3
"""Peer check of kalep's round trip. Every file kalep_roundtrip_write wrote
must be read by DCMTK's dcmdump without an error or warning (other than
those dcmdump gives the source file too), and by pydicom with the same tree
as the source file it came from, both read by pydicom: tags, value bytes (an
odd-length source value gains one pad byte), items, fragments and, in an
explicit-VR output, the right VR:
- from an explicit-VR source, the VR the source carried wherever the
  dictionary does not decide it alone (tags pydicom's dictionary does not
  know, tags with several VRs such as "US or SS");
- from an implicit-VR source, the VR the peers choose: the dictionary's,
  US or SS by Pixel Representation, OB or OW for Pixel Data by Bits
  Allocated, for a private data element the VR of its creator's entry in
  pydicom's private dictionary where its value fits that VR (a whole
  number of numbers, a 16-bit explicit length), else UN, and UN for other
  unknown tags;
- private creators LO, encapsulated Pixel Data OB.
Group lengths and the top-level group 0002 are left out of the source, as
the writer leaves them out.

A source with an open finding, or a reason why the peers cannot judge it
(third MANIFEST column), that still fails is reported as "known"; one that
passes is reported so its note can go. Everything else that fails fails the
check.

Usage: check_peers.py <out dir of kalep_roundtrip_write>
Ends with "N passed, N known, N failed"; exits 1 when anything failed.
"""

import re
import subprocess
import sys
import warnings
import zlib
from io import BytesIO
from pathlib import Path

from pydicom.datadict import dictionary_VR, private_dictionary_VR
from pydicom.dataelem import RawDataElement
from pydicom.dataset import Dataset
from pydicom.encaps import generate_pixel_data_fragment
from pydicom.filebase import DicomBytesIO
from pydicom.filereader import _read_file_meta_info, read_dataset, read_preamble, read_sequence
from pydicom.tag import Tag

PIXEL_DATA = 0x7FE00010
IMPLICIT_LITTLE = "1.2.840.10008.1.2"
EXPLICIT_LITTLE = "1.2.840.10008.1.2.1"
EXPLICIT_BIG = "1.2.840.10008.1.2.2"
DEFLATED = "1.2.840.10008.1.2.1.99"
# DCMTK says that it reads an unknown element of undefined length in implicit
# VR as a sequence: that is how kalep writes such a sequence in implicit VR.
INFERRED_SEQUENCE = re.compile(r"^W: Found element \([0-9a-f]{4},[0-9a-f]{4}\) with VR UN and undefined length, "
                               r"reading a sequence")


def is_bare_explicit(fp):
    """A bare data set whose first element header carries a VR."""
    start = fp.tell()
    head = fp.read(6)
    fp.seek(start)
    return len(head) == 6 and head[4:6].isalpha() and head[4:6].isupper()


def read(path):
    """(implicit, big endian, dataset): the data set as read, elements undecoded."""
    with open(path, "rb") as fp:
        preamble = read_preamble(fp, True)  # None without "DICM": a bare data set
        if preamble is None:
            syntax = EXPLICIT_LITTLE if is_bare_explicit(fp) else IMPLICIT_LITTLE
        else:
            syntax = str(_read_file_meta_info(fp).get("TransferSyntaxUID", IMPLICIT_LITTLE))
        stream = fp
        if syntax == DEFLATED:
            stream = BytesIO(zlib.decompress(fp.read(), -zlib.MAX_WBITS))
        dataset = read_dataset(stream, syntax == IMPLICIT_LITTLE, syntax != EXPLICIT_BIG)
    return syntax == IMPLICIT_LITTLE, syntax == EXPLICIT_BIG, dataset


# Byte-swap unit of each VR whose value is numbers, for big-endian sources.
SWAP_UNIT = {"US": 2, "SS": 2, "OW": 2, "AT": 2, "UL": 4, "SL": 4, "FL": 4, "OF": 4, "OL": 4,
             "FD": 8, "OD": 8, "SV": 8, "UV": 8, "OV": 8}


def little_endian(value, vr):
    unit = SWAP_UNIT.get(vr)
    if unit is None or len(value) % unit:
        return value
    return b"".join(value[i:i + unit][::-1] for i in range(0, len(value), unit))


def dictionary_vr(tag):
    try:
        return dictionary_VR(tag)
    except KeyError:
        return None


def fragments(value):
    fp = DicomBytesIO(value)
    fp.is_little_endian = True
    return [bytes(f) for f in generate_pixel_data_fragment(fp)]


def number(dataset, tag):
    """An unsigned 16-bit value of the data set, undecoded, or None."""
    if tag not in dataset:
        return None
    element = dataset.get_item(tag)
    value = element.value if isinstance(element, RawDataElement) else None
    return int.from_bytes(value[:2], "little") if value and len(value) >= 2 else None


FIXED_SIZE = {"AT": 4, "FD": 8, "FL": 4, "OD": 8, "OF": 4, "OL": 4, "OV": 8, "OW": 2, "SL": 4, "SS": 2,
              "SV": 8, "UL": 4, "US": 2, "UV": 8}
LONG_LENGTH = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"}


def private_vr(dataset, tag, length):
    """The private dictionary's VR for a private data element of the item,
    by the creator of its block, where the value fits it; else UN."""
    creator_tag = ((tag >> 16) << 16) | ((tag & 0xFFFF) >> 8)
    if creator_tag not in dataset:
        return "UN"
    creator = bytes(dataset.get_item(creator_tag).value or b"").decode("latin-1").rstrip("\0 ").lstrip(" ")
    try:
        vr = private_dictionary_VR(tag, creator)
    except KeyError:
        return "UN"
    vr = {"OB_OW": "OB"}.get(vr, vr)
    length += length % 2  # as written
    if vr == "SQ":
        return "SQ" if length == 0 else "UN"
    if length % FIXED_SIZE.get(vr, 1) or (vr not in LONG_LENGTH and length > 0xFFFE):
        return "UN"
    return vr


def implicit_vr(tag, context, dataset=None, length=0):
    """The VR an explicit-VR writer must give an element read in implicit VR,
    as the peers choose it, or None when the check leaves it open."""
    group, element = tag >> 16, tag & 0xFFFF
    if group % 2 == 1 and 0x0010 <= element <= 0x00FF:
        return "LO"
    if group % 2 == 1 and element >= 0x1000 and dataset is not None:
        return private_vr(dataset, tag, length)
    known = dictionary_vr(tag)
    if known is None:
        return "UN"
    if known == "US or SS":
        return "SS" if context.get("pixel_representation") == 1 else "US"
    if known == "OB or OW" and tag == PIXEL_DATA:
        bits = context.get("bits_allocated")
        return None if bits is None else "OW" if bits > 8 else "OB"
    return None if " or " in known else known


def un_sequence(element):
    """The items of a UN value of defined length whose tag the dictionary
    gives as SQ, read as implicit VR little endian (kalep reads and writes
    such a value as a sequence); None when it is not that."""
    if not isinstance(element, RawDataElement) or element.VR != "UN" or element.length == 0xFFFFFFFF:
        return None
    if dictionary_vr(element.tag) != "SQ":
        return None
    value = bytes(element.value or b"")
    try:
        fp = DicomBytesIO(value)
        fp.is_little_endian = True
        fp.is_implicit_VR = True
        items = read_sequence(fp, True, True, len(value), "iso8859")
        return items if fp.tell() == len(value) else None
    except Exception:  # not items: the value stays UN
        return None


def tree(dataset, implicit, big_endian, top, context=None):
    """[(tag, VR or None, value bytes or None, items or None, fragments or None)]:
    the VR the file carried, or for implicit VR the one the peers choose."""
    context = dict(context or {})
    for key, tag in (("pixel_representation", 0x00280103), ("bits_allocated", 0x00280100)):
        value = number(dataset, tag)
        if value is not None:
            context[key] = value
    nodes = []
    for tag in sorted(dataset.keys()):
        if (top and tag.group == 0x0002) or tag.element == 0x0000:
            continue
        element = dataset.get_item(tag)
        raw = isinstance(element, RawDataElement)
        length = len(element.value or b"") if raw and element.length != 0xFFFFFFFF else 0
        file_vr = implicit_vr(int(tag), context, dataset, length) if implicit else element.VR
        vr = element.VR or dictionary_vr(tag)
        undefined = raw and element.length == 0xFFFFFFFF
        un_items = un_sequence(element)
        if un_items is not None:
            items = [tree(item, True, False, False, context) for item in un_items]
            nodes.append((int(tag), "SQ", None, items, None))
        elif vr == "SQ" or (not raw and element.VR == "SQ"):
            items = [tree(item, implicit, big_endian, False, context) for item in dataset[tag].value]
            nodes.append((int(tag), "SQ" if implicit else file_vr, None, items, None))
        elif not raw:
            if not element.is_empty:
                raise ValueError("element %s was decoded before it could be compared" % tag)
            # pydicom yields empty values already decoded
            nodes.append((int(tag), file_vr, b"", None, None))
        elif tag == PIXEL_DATA and undefined:
            nodes.append((int(tag), file_vr, None, None, fragments(element.value)))
        else:
            value = bytes(element.value or b"")
            nodes.append((int(tag), file_vr, little_endian(value, vr) if big_endian else value, None, None))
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


def compare(where, source, written, check_vrs, source_implicit, failures):
    source_tags = ["%08x" % node[0] for node in source]
    written_tags = ["%08x" % node[0] for node in written]
    if source_tags != written_tags:
        failures.append("%s: tags %s, source has %s" % (where, written_tags, source_tags))
        return
    for (tag, source_vr, source_value, source_items, source_fragments), \
            (_, written_vr, written_value, written_items, written_fragments) in zip(source, written):
        here = "%s (%04x,%04x)" % (where, tag >> 16, tag & 0xFFFF)
        # An unknown-tag sequence read in implicit VR may be written as UN of
        # undefined length, whose items are implicit VR (PS3.5 6.2.2): their
        # elements carry no VR, as in the source.
        cp246_item = written_vr is None and source_implicit
        if check_vrs and source_vr is not None and not cp246_item:
            # The encapsulated form is OB whatever the source's header said.
            wanted = "OB" if source_fragments is not None else expected_vr(tag, source_vr)
            if wanted is not None and written_vr != wanted:
                failures.append("%s: VR %s, expected %s" % (here, written_vr, wanted))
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
                compare("%s item %d" % (here, index), a, b, check_vrs, source_implicit, failures)
        elif source_fragments is not None:
            if len(source_fragments) != len(written_fragments) or \
                    not all(padded_equal(a, b) for a, b in zip(source_fragments, written_fragments)):
                failures.append("%s: fragments differ (%d written, source %d)" % (
                    here, len(written_fragments), len(source_fragments)))
        elif not padded_equal(source_value, written_value):
            failures.append("%s: value %s (%d bytes), source %s (%d bytes)" % (
                here, written_value[:16].hex(), len(written_value), source_value[:16].hex(), len(source_value)))


def dcmdump_complaints(path):
    """(exit status, stderr, the error and warning lines of dcmdump)."""
    result = subprocess.run(["dcmdump", str(path)], capture_output=True, text=True, errors="replace")
    lines = [line for line in (result.stdout + result.stderr).splitlines() if line.startswith(("E:", "W:", "F:"))]
    return result.returncode, result.stderr, lines


def check_dcmdump(name, path, implicit, source_complaints, failures):
    """dcmdump reads the output with no error or warning, except those it
    gives the source too (e.g. group 0002 inside an item, which kalep keeps)."""
    status, stderr, complaints = dcmdump_complaints(path)
    if status != 0:
        failures.append("%s: dcmdump exit status %d: %s" % (name, status, stderr.strip()[:300]))
    for line in complaints:
        if line in source_complaints or (implicit and INFERRED_SEQUENCE.match(line)):
            continue
        failures.append("%s: dcmdump: %s" % (name, line))


def check_source(out_dir, source_path, file_id):
    failures = []
    source_implicit, source_big_endian, source = read(source_path)
    source_tree = tree(source, source_implicit, source_big_endian, True)
    source_complaints = set(dcmdump_complaints(source_path)[2])
    for encoding in ("implicit", "explicit"):
        name = "%s.%s.dcm" % (file_id, encoding)
        path = Path(out_dir) / name
        check_dcmdump(name, path, encoding == "implicit", source_complaints, failures)
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("error")  # pydicom's complaints are findings here
                written_implicit, written_big_endian, written = read(path)
                written_tree = tree(written, written_implicit, written_big_endian, True)
        except Exception as error:  # a reader failure is the finding
            failures.append("%s: pydicom cannot read it: %r" % (name, error))
            continue
        if written_implicit != (encoding == "implicit"):
            failures.append("%s: declares the other VR encoding" % name)
        compare(name, source_tree, written_tree, not written_implicit, source_implicit, failures)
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
            note = " (its note \"%s\" no longer shows here)" % open_finding if open_finding != "-" else ""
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
