#!/usr/bin/python3
"""Checks the one VR the current-edition table holds for each entry that
allows several VRs against DCMTK's choice for implicit-VR data.

    check_multi_vr_choice.py <print_current_vrs> <work-dir>

pydicom writes an implicit-VR file holding every such tag the current-edition
table has (repeating groups by their first group), with no Pixel
Representation or Bits Allocated to decide; DCMTK's dcmconv +te converts it to
explicit VR, and the VR dcmconv writes for each tag must be the table's.
Exits 0 when all agree, 1 with a line per difference otherwise.
"""
import os
import shutil
import subprocess
import sys

from pydicom import dcmread
from pydicom._dicom_dict import DicomDictionary, RepeatersDictionary
from pydicom.dataelem import RawDataElement
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.tag import Tag
from pydicom.uid import ImplicitVRLittleEndian


def several_vr_tags():
    tags = [tag for tag, entry in DicomDictionary.items() if " or " in entry[0]]
    tags += [int(key.replace("x", "0"), 16) for key, entry in RepeatersDictionary.items()
             if " or " in entry[0]]
    return sorted(set(tags))


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    printer, work = argv[1], argv[2]
    dcmconv = shutil.which("dcmconv")
    if not dcmconv:
        sys.stderr.write("check_multi_vr_choice.py: dcmconv (dcmtk) is missing\n")
        return 1
    os.makedirs(work, exist_ok=True)

    tags = several_vr_tags()
    listing = subprocess.run([printer] + ["%04X,%04X" % (t >> 16, t & 0xFFFF) for t in tags],
                             check=True, capture_output=True, text=True).stdout.split("\n")
    chosen = {}
    for line in listing:
        if line:
            tag_text, vr = line.split(" ")
            if vr != "-":  # the built-in table has the tag and keeps its own choice
                chosen[int(tag_text.replace(",", ""), 16)] = vr
    if len(chosen) < 15:
        sys.stderr.write("check_multi_vr_choice.py: only %d tags to check\n" % len(chosen))
        return 1

    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = ImplicitVRLittleEndian
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.file_meta.MediaStorageSOPInstanceUID = "2.25.1"
    ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.SOPInstanceUID = "2.25.1"
    for tag in chosen:
        ds[tag] = RawDataElement(Tag(tag), None, 4, b"\x01\x02\x03\x04", 0, True, True)
    implicit = os.path.join(work, "several_vrs_implicit.dcm")
    explicit = os.path.join(work, "several_vrs_explicit.dcm")
    ds.save_as(implicit, write_like_original=False)
    subprocess.run([dcmconv, "+te", implicit, explicit], check=True)

    written = {int(element.tag): element.VR for element in dcmread(explicit)}
    differences = 0
    for tag, vr in sorted(chosen.items()):
        if written.get(tag) != vr:
            print("(%04X,%04X): kalep %s, dcmconv %s" % (tag >> 16, tag & 0xFFFF, vr, written.get(tag)))
            differences += 1
    print("%d tags checked, %d differences" % (len(chosen), differences))
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
