#!/usr/bin/python3
"""pydicom reads the private-tag fixture with the VRs and names kalep gives.

    check_private_tags.py PRINT_PRIVATE_TAGS WORK_DIR

PRINT_PRIVATE_TAGS writes the fixture and prints kalep's reading of it, one
"path VR name" line per element. pydicom reads the same file; a value whose
length does not fit the dictionary VR is UN for both (pydicom's
convert_wrong_length_to_UN). pydicom writes private names in brackets and
names unknown private elements "Private tag data"; kalep gives the bare name
and "" there. pydicom looks a name up only for elements it converted itself
and not for sequences its reader parsed, so the check looks those up with
pydicom's own private_dictionary_description and the block's creator. The
one difference allowed: a private group length (gggg,0000, odd group), which
kalep reads as UL "Group Length" (as for every group) and pydicom as UN
"Private Creator".
"""
import os
import subprocess
import sys
import warnings

import pydicom
from pydicom import config, datadict

ALLOWED = {("00110000", ("UL", "Group Length"), ("UN", "Private Creator"))}


def name_of(dataset, element):
    tag = element.tag
    creator_tag = (tag.group << 16) | (tag.element >> 8)
    if (element.private_creator is None and tag.is_private and tag.element >= 0x1000
            and creator_tag in dataset):
        try:
            return "[%s]" % datadict.private_dictionary_description(tag, dataset[creator_tag].value)
        except KeyError:
            pass
    return element.name


def pydicom_lines(dataset, prefix=""):
    lines = {}
    for element in dataset:
        path = prefix + "%04X%04X" % (element.tag.group, element.tag.element)
        name = name_of(dataset, element)
        if name == "Private tag data":
            name = ""
        elif name.startswith("[") and name.endswith("]"):
            name = name[1:-1]
        lines[path] = (getattr(element.VR, "value", element.VR), name)
        if element.VR == "SQ":
            for index, item in enumerate(element.value):
                lines.update(pydicom_lines(item, "%s/%d/" % (path, index)))
    return lines


def main():
    program, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    path = os.path.join(work, "private_tags.dcm")
    output = subprocess.run([program, path], capture_output=True, check=True, text=True).stdout
    ours = {}
    for line in output.splitlines():
        tag_path, vr, *name = line.split(" ", 2)
        ours[tag_path] = (vr, name[0] if name else "")
    config.convert_wrong_length_to_UN = True
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        dataset = pydicom.dcmread(path)
        theirs = pydicom_lines(dataset)
    failures = []
    if sorted(ours) != sorted(theirs):
        failures.append("elements differ: kalep %s, pydicom %s" % (sorted(ours), sorted(theirs)))
    for tag_path in sorted(set(ours) & set(theirs)):
        if ours[tag_path] != theirs[tag_path] and (tag_path, ours[tag_path], theirs[tag_path]) not in ALLOWED:
            failures.append("%s: kalep %s, pydicom %s" % (tag_path, ours[tag_path], theirs[tag_path]))
    private = sum(1 for tag_path in ours if int(tag_path[-8:-4], 16) % 2)
    if private < 15:
        failures.append("only %d private elements were compared" % private)
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print("check_private_tags.py: %d elements agree (%d private)" % (len(ours), private))
    return 0


if __name__ == "__main__":
    sys.exit(main())
