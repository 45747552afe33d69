#!/usr/bin/python3
"""Writes files as pydicom writes them, for the round trip, beyond those of
tests/interop_reader/make_pydicom_files.py: private sequences in implicit VR
of undefined and of defined length (the latter bytes to a reader that does
not know the tag) with private creators inside items, and an explicit-VR
file with tags and VRs newer than kalep's built-in dictionary. Appends one line per file to
<out>/MANIFEST.txt (file name, "pydicom", what it holds).

Usage: make_pydicom_files.py <out dir>
"""

import sys
from pathlib import Path

from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, ImplicitVRLittleEndian

SOP_CLASS = "1.2.840.10008.5.1.4.1.1.7"


def base(instance):
    ds = Dataset()
    ds.SOPClassUID = SOP_CLASS
    ds.SOPInstanceUID = "1.2.826.0.1.3680043.2.1143.%d" % instance
    ds.Modality = "OT"
    ds.PatientName = "Round^Trip"
    return ds


def part10(ds, syntax):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = ds.SOPClassUID
    meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    meta.TransferSyntaxUID = syntax
    meta.ImplementationClassUID = "1.2.826.0.1.3680043.2.1143.9"
    ds.file_meta = meta
    ds.preamble = b"\0" * 128
    ds.is_little_endian = True
    ds.is_implicit_VR = syntax == ImplicitVRLittleEndian
    return ds


def private_sequences():
    ds = base(101)
    block = ds.private_block(0x0029, "KALEP ROUNDTRIP", create=True)
    inner = Dataset()
    inner_block = inner.private_block(0x0029, "KALEP ROUNDTRIP", create=True)
    inner_block.add_new(0x01, "LO", "inner value")
    inner_block.add_new(0x02, "US", 7)
    inner.ReferencedSOPInstanceUID = "1.2.3.4"
    # Undefined lengths, as scanners write them (a sequence to every reader),
    # and a defined length (bytes to a reader that does not know the tag).
    block.add_new(0x10, "SQ", Sequence([inner, Dataset()]))
    block[0x10].is_undefined_length = True
    for item in block[0x10].value:
        item.is_undefined_length_sequence_item = True
    block.add_new(0x11, "DS", "1.5")
    block.add_new(0x12, "SQ", Sequence([Dataset()]))
    block[0x12].value[0].PatientID = "ID3"
    return part10(ds, ImplicitVRLittleEndian)


def newer_tags():
    ds = base(103)
    language = Dataset()
    language.CodeValue = "en"
    language.CodingSchemeDesignator = "RFC5646"
    ds.LanguageCodeSequence = Sequence([language])      # (0008,0006), newer than the built-in table
    other = Dataset()
    other.PatientID = "ID2"
    ds.OtherPatientIDsSequence = Sequence([other])      # (0010,1002)
    ds.add_new(0x00080120, "UR", "http://example.org/scheme")  # Coding Scheme URL
    ds.add_new(0x00189941, "UC", "many words")
    return part10(ds, ExplicitVRLittleEndian)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    files = [
        ("pydicom_private_sequences_implicit.dcm", private_sequences(), True, "private sequences in implicit VR"),
        ("pydicom_newer_tags.dcm", newer_tags(), True, "tags and VRs newer than the built-in table"),
    ]
    with open(out / "MANIFEST.txt", "a", encoding="utf-8") as manifest:
        for name, ds, file_format, what in files:
            ds.save_as(out / name, write_like_original=not file_format)
            manifest.write("%s\tpydicom\t%s\n" % (name, what))


if __name__ == "__main__":
    main()
