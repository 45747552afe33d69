#!/usr/bin/python3
"""Writes, with pydicom, files of the kinds scanners and toolkits produce that
the reader must read as pydicom does:
- private_sequences_implicit.dcm: implicit VR little endian with private
  sequences (undefined lengths, so their VR is unknown to a reader without the
  private dictionary), nested two levels deep and inside a standard sequence;
- bare_explicit.dcm / bare_implicit.dcm: data sets without preamble and file
  meta information, in explicit and implicit VR little endian;
- un_sequences_explicit.dcm: explicit VR little endian with two standard
  sequences stored as UN of defined length (their items in implicit VR, one
  nested two levels deep), as files from the field have them.

Usage: make_pydicom_files.py DIR (prints the names of the files written)
"""

import os
import sys

from pydicom.dataelem import DataElement
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.filebase import DicomBytesIO
from pydicom.filewriter import write_dataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, ImplicitVRLittleEndian

SOP_CLASS = "1.2.840.10008.5.1.4.1.1.7"
SOP_INSTANCE = "1.2.826.0.1.3680043.2.1143.4242"


def base():
    ds = Dataset()
    ds.SOPClassUID = SOP_CLASS
    ds.SOPInstanceUID = SOP_INSTANCE
    ds.Modality = "OT"
    ds.PatientName = "Doe^Jane"
    ds.PatientID = "ID-0042"
    return ds


def private_item(index):
    item = Dataset()
    item.add_new(0x00090010, "LO", "KALEP TEST")
    item.add_new(0x00091001, "LO", "item %d" % index)
    item.add_new(0x00091002, "US", [index, 65535])
    inner = Dataset()
    inner.add_new(0x00090010, "LO", "KALEP TEST")
    inner.add_new(0x00091003, "DS", "1.5\\2.25")
    item.add_new(0x00091020, "SQ", Sequence([inner]))
    return item


def undefined_lengths(ds):
    """Marks every sequence and item below ds for undefined-length writing."""
    for element in ds:
        if element.VR == "SQ":
            element.is_undefined_length = True
            for item in element.value:
                item.is_undefined_length_sequence_item = True
                undefined_lengths(item)


def private_sequences():
    ds = base()
    ds.add_new(0x00090010, "LO", "KALEP TEST")
    ds.add_new(0x00091010, "SQ", Sequence([private_item(1), private_item(2), Dataset()]))
    referenced = Dataset()
    referenced.ReferencedSOPClassUID = SOP_CLASS
    referenced.ReferencedSOPInstanceUID = SOP_INSTANCE + ".1"
    referenced.add_new(0x00190010, "LO", "OTHER MAKER")
    referenced.add_new(0x00191010, "SQ", Sequence([private_item(3)]))
    ds.ReferencedImageSequence = Sequence([referenced])
    ds.Rows = 2
    ds.Columns = 2
    ds.BitsAllocated = 16
    ds.PixelRepresentation = 0
    ds.PixelData = bytes(range(8))
    undefined_lengths(ds)
    ds.file_meta = FileMetaDataset()
    ds.file_meta.MediaStorageSOPClassUID = SOP_CLASS
    ds.file_meta.MediaStorageSOPInstanceUID = SOP_INSTANCE
    ds.file_meta.TransferSyntaxUID = ImplicitVRLittleEndian
    ds.is_little_endian = True
    ds.is_implicit_VR = True
    return ds


def bare(implicit):
    ds = base()
    ds.add_new(0x00090010, "LO", "KALEP TEST")
    ds.add_new(0x00091001, "OB", b"\x01\x02\x03\x04")
    ds.StudyDate = "20261222"
    ds.ReferencedImageSequence = Sequence([Dataset()])
    ds.ReferencedImageSequence[0].ReferencedSOPInstanceUID = SOP_INSTANCE + ".2"
    ds.is_little_endian = True
    ds.is_implicit_VR = implicit
    return ds


def implicit_sequence_bytes(keyword, items):
    """The value of a sequence as an implicit VR little endian data set holds
    it: its items, of defined length, without the element header."""
    holder = Dataset()
    setattr(holder, keyword, Sequence(items))
    stream = DicomBytesIO()
    stream.is_little_endian = True
    stream.is_implicit_VR = True
    write_dataset(stream, holder)
    return stream.getvalue()[8:]


def add_un(ds, tag, raw):
    """Adds raw as a UN element; pydicom would make a UN value of a known
    sequence tag a sequence on creation, so the VR is changed afterwards."""
    element = DataElement(tag, "OB", raw)
    element.VR = "UN"
    ds.add(element)


def un_sequences():
    ds = base()
    plan = Dataset()
    plan.ReferencedSOPClassUID = "1.2.840.10008.5.1.4.1.1.481.5"
    plan.ReferencedSOPInstanceUID = SOP_INSTANCE + ".5"
    add_un(ds, 0x300C0002, implicit_sequence_bytes("ReferencedRTPlanSequence", [plan]))
    beam = Dataset()
    beam.BeamNumber = 1
    point = Dataset()
    point.ControlPointIndex = 0
    point.NominalBeamEnergy = "6"
    beam.ControlPointSequence = Sequence([point])
    add_un(ds, 0x300A00B0, implicit_sequence_bytes("BeamSequence", [beam]))
    ds.ApprovalStatus = "APPROVED"
    ds.file_meta = FileMetaDataset()
    ds.file_meta.MediaStorageSOPClassUID = SOP_CLASS
    ds.file_meta.MediaStorageSOPInstanceUID = SOP_INSTANCE
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    return ds


def main(argv):
    if len(argv) != 2:
        print("usage: make_pydicom_files.py DIR", file=sys.stderr)
        return 2
    folder = argv[1]
    os.makedirs(folder, exist_ok=True)
    files = {
        "private_sequences_implicit.dcm": (private_sequences(), False),
        "bare_explicit.dcm": (bare(False), True),
        "bare_implicit.dcm": (bare(True), True),
        "un_sequences_explicit.dcm": (un_sequences(), False),
    }
    for name, (ds, write_like_original) in files.items():
        path = os.path.join(folder, name)
        ds.save_as(path, write_like_original=write_like_original)
        print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
