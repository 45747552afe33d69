#!/usr/bin/python3
"""Prints the canonical dump of a DICOM file as pydicom reads it, in the
format of kalep_dump (see kalep_dump.cpp), so the two can be compared.

Canonical form, and why:
- Group 0002 is not listed as elements: kalep routes the top-level meta group
  into six meta values (printed as "meta" lines) and keeps nothing else of
  it. Group 0002 elements inside items are ordinary elements on both sides.
- Values are the raw bytes of the file; an odd-length value gains a 0x00
  byte, as kalep stores every value at even length.
- Meta values lose trailing spaces and NULs (padding): pydicom strips them,
  kalep keeps a trailing space.
- Encapsulated pixel data has no value of its own; its items are the
  fragments, the basic offset table first (empty when its length is 0).
- Sequences have no value of their own; their items have no value either.
- Elements in tag order, at every level.
- A UN value of defined length whose tag the dictionary gives as SQ is read
  as implicit VR little endian items where they parse (pydicom keeps such a
  value as bytes; kalep reads the items), else kept as bytes.

Usage: pydicom_dump.py <file>
"""

import struct
import sys
import zlib

from pydicom.datadict import dictionary_VR
from pydicom.dataelem import RawDataElement
from pydicom.dataset import Dataset
from pydicom.encaps import generate_pixel_data_fragment, get_frame_offsets
from pydicom.filebase import DicomBytesIO
from pydicom.filereader import _read_file_meta_info, read_dataset, read_preamble, read_sequence

META = [
    (0x00020002, "MediaStorageSOPClassUID"),
    (0x00020003, "MediaStorageSOPInstanceUID"),
    (0x00020010, "TransferSyntaxUID"),
    (0x00020012, "ImplementationClassUID"),
    (0x00020013, "ImplementationVersionName"),
    (0x00020016, "SourceApplicationEntityTitle"),
]
PIXEL_DATA = 0x7FE00010
IMPLICIT_LITTLE = "1.2.840.10008.1.2"
EXPLICIT_LITTLE = "1.2.840.10008.1.2.1"
EXPLICIT_BIG = "1.2.840.10008.1.2.2"
DEFLATED = "1.2.840.10008.1.2.1.99"
# Sizes of the numbers a value is made of, for the VRs that hold numbers of
# more than one byte.
NUMBER_SIZE = {"US": 2, "SS": 2, "AT": 2, "OW": 2, "UL": 4, "SL": 4, "FL": 4, "OF": 4, "OL": 4,
               "FD": 8, "OD": 8, "OV": 8, "SV": 8, "UV": 8}
BIG_ENDIAN = False


def describe(value):
    value = bytes(value or b"")
    if len(value) % 2:
        value += b"\0"
    return "L=%d C=%08x V=%s" % (len(value), zlib.crc32(value), value[:16].hex() or "-")


def vr_of(raw):
    if raw.VR:
        return raw.VR
    try:
        return dictionary_VR(raw.tag)
    except KeyError:
        return "UN"


def fragments_of(value):
    fp = DicomBytesIO(value)
    fp.is_little_endian = True
    has_table, offsets = get_frame_offsets(fp)
    table = struct.pack("<%dI" % len(offsets), *offsets) if has_table else b""
    return [table] + list(generate_pixel_data_fragment(fp))


def meta_text(element):
    """The value up to its first NUL, without trailing padding."""
    if element is None:
        return ""
    value = element.value
    if isinstance(value, bytes):
        value = value.decode("latin-1")
    return str(value).split("\0", 1)[0].rstrip(" \0")


def read(path):
    """The file meta group and the data set, the data set's elements left
    undecoded (dcmread would decode some of them, such as the character
    set, and lose their bytes)."""
    with open(path, "rb") as fp:
        preamble = read_preamble(fp, True)  # None without "DICM": a bare data set
        if preamble is not None:
            meta = _read_file_meta_info(fp)
            syntax = str(meta.get("TransferSyntaxUID", IMPLICIT_LITTLE)).rstrip(" \0")
        else:
            # A bare data set: a VR code at bytes 4-5 means explicit VR.
            meta = Dataset()
            start = fp.tell()
            head = fp.read(6)
            fp.seek(start)
            explicit = len(head) == 6 and head[4:6].isalpha() and head[4:6].isupper()
            syntax = EXPLICIT_LITTLE if explicit else IMPLICIT_LITTLE
        if syntax == DEFLATED:
            # Raw deflate (RFC 1951); bytes after the end of the stream are padding.
            fp = DicomBytesIO(zlib.decompressobj(-zlib.MAX_WBITS).decompress(fp.read()))
        global BIG_ENDIAN
        BIG_ENDIAN = syntax == EXPLICIT_BIG
        dataset = read_dataset(fp, syntax == IMPLICIT_LITTLE, syntax != EXPLICIT_BIG)
    return meta, dataset


def little_endian(value, vr):
    """The value with its numbers in little-endian order, as kalep keeps them."""
    size = NUMBER_SIZE.get(vr, 1) if BIG_ENDIAN else 1
    value = bytes(value or b"")
    if size == 1:
        return value
    whole = len(value) - len(value) % size
    swapped = b"".join(value[i:i + size][::-1] for i in range(0, whole, size))
    return swapped + value[whole:]


def un_sequence(raw):
    """The items of a UN value of a known sequence tag, read by pydicom's own
    sequence reader as implicit VR little endian; None when it is not that."""
    if not isinstance(raw, RawDataElement) or raw.VR != "UN" or raw.length == 0xFFFFFFFF:
        return None
    try:
        if dictionary_VR(raw.tag) != "SQ":
            return None
        value = bytes(raw.value or b"")
        fp = DicomBytesIO(value)
        fp.is_little_endian = True
        fp.is_implicit_VR = True
        items = read_sequence(fp, True, True, len(value), "iso8859")
        return items if fp.tell() == len(value) else None
    except Exception:  # not items: the value stays UN
        return None


def dump(dataset, indent, top, out):
    for tag in sorted(dataset.keys()):
        if top and tag.group == 0x0002:
            continue
        raw = dataset.get_item(tag)
        is_raw = isinstance(raw, RawDataElement)
        vr = vr_of(raw) if is_raw else raw.VR
        undefined = raw.length == 0xFFFFFFFF if is_raw else bool(getattr(raw, "is_undefined_length", False))
        head = "%s(%04x,%04x)" % (indent, tag.group, tag.element)
        un_items = un_sequence(raw)
        if vr == "SQ" or un_items is not None:
            items = dataset[tag].value if un_items is None else un_items
            out.append("%s %s N=%d" % (head, describe(b""), len(items)))
            for index, item in enumerate(items):
                out.append("%s  item %d %s E=%d" % (indent, index, describe(b""), len(item.keys())))
                dump(item, indent + "    ", False, out)
        elif tag == PIXEL_DATA and undefined:
            fragments = fragments_of(raw.value if is_raw else raw.value)
            out.append("%s %s N=%d" % (head, describe(b""), len(fragments)))
            for index, fragment in enumerate(fragments):
                out.append("%s  item %d %s E=0" % (indent, index, describe(fragment)))
        else:
            if is_raw:
                value = raw.value
            elif raw.is_empty:
                value = b""  # pydicom yields empty implicit-VR values already decoded
            else:
                raise ValueError("element %s was decoded before it could be dumped" % tag)
            out.append("%s %s N=0" % (head, describe(little_endian(value, vr))))


def main(argv):
    if len(argv) != 2:
        print("usage: pydicom_dump.py <file>", file=sys.stderr)
        return 2
    try:
        meta, dataset = read(argv[1])
        out = []
        for tag, name in META:
            element = meta.get(tag) if tag in meta else None
            if element is None and tag in dataset:
                element = dataset.get_item(tag)  # group 0002 in a bare data set
            out.append("meta %s %s" % (name, meta_text(element)))
        dump(dataset, "", True, out)
    except Exception as error:  # any failure to read is reported, not raised
        print("error %s: %s" % (type(error).__name__, error))
        return 1
    sys.stdout.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
