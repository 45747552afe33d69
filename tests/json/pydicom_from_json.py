#!/usr/bin/env python3
"""pydicom's Dataset.from_json() of what kalep::toJson writes against
pydicom's own dcmread() of the same file, element by element: the same
tags, VRs and values (text as text, DS and IS as numbers, person names
with their groups, binary values as bytes, items recursively).

Usage: pydicom_from_json.py JSON_DUMP FILE_OR_DIRECTORY...
(a directory stands for its *.dcm files; one that does not exist, for none)

Where the two ways of pydicom differ for reasons of pydicom's own, the
file's side is brought to what the model carries first; each such step is
one function below:

  1. Group lengths (gggg,0000) are no part of the model.
  2. Text keeps no padding in the model: pydicom's file values are compared
     without trailing spaces and NULs (and leading spaces, but in LT, ST,
     UT), as from_json gives them.
  3. A big-endian file's OW, OF, OL, OD and OV bytes are the file's order
     in pydicom; kalep's model holds them little endian, as for every other
     transfer syntax.
  4. kalep's VR of an element is the dictionary's where the dictionary
     decides it alone (a file that carries UC for a UT attribute is read as
     UT), and Pixel Data is OB, its dictionary VR, in implicit-VR files too;
     pydicom keeps the file's VR, and says OW for implicit Pixel Data. The
     values still compare, by kalep's VR.
"""
import glob
import json
import os
import subprocess
import sys

import pydicom
from pydicom.datadict import dictionary_VR
from pydicom.dataset import Dataset
from pydicom.multival import MultiValue

SWAP_UNITS = {"OW": 2, "OF": 4, "OL": 4, "OD": 8, "OV": 8}
LONG_TEXT = {"LT", "ST", "UT"}


def listed(value):
    if value is None or value == "" or value == b"":
        return []
    if isinstance(value, (list, MultiValue)):
        return list(value)
    return [value]


def trimmed(text, vr):
    """Departure 2."""
    text = text.rstrip(" \0")
    return text if vr in LONG_TEXT else text.lstrip(" ")


def same_value(vr, ours, theirs, little_endian):
    if vr in ("OB", "OW", "OF", "OL", "OD", "OV", "UN"):
        theirs = theirs or b""
        unit = SWAP_UNITS.get(vr)
        if unit and not little_endian:  # departure 3
            theirs = b"".join(theirs[at:at + unit][::-1] for at in range(0, len(theirs), unit))
        return (ours or b"") == theirs
    a, b = listed(ours), listed(theirs)
    if vr in ("DS", "IS", "FL", "FD"):
        return len(a) == len(b) and all(
            (x is None and (y is None or y == "")) or (x is not None and y is not None and float(x) == float(y))
            or (x != x and y != y) for x, y in zip(a, b))
    if vr == "PN":
        return [str(x) if x is not None else "" for x in a] == [trimmed(str(y), vr) for y in b]
    if vr in ("US", "SS", "UL", "SL", "UV", "SV"):
        return [int(x) for x in a] == [int(y) for y in b]
    if vr == "AT":
        return [int(x) for x in a] == [int(y) for y in b]
    # Text: every value without its padding; an empty one is "" or None.
    a = ["" if x is None else str(x) for x in a]
    b = ["" if y is None else trimmed(str(y), vr) for y in b]
    while a and a[-1] == "" and len(a) > len(b):
        a.pop()
    return a == b


def vr_departure(tag, ours, theirs, implicit):
    """Departure 4."""
    if tag == 0x7FE00010 and implicit and {ours, theirs} == {"OB", "OW"}:
        return True
    try:
        return dictionary_VR(tag) == ours
    except KeyError:
        return False


def differences(ours, theirs, little_endian, implicit, where=""):
    found = []
    wanted = {elem.tag: elem for elem in theirs if elem.tag.element != 0}  # departure 1
    got = {elem.tag: elem for elem in ours}
    for tag in sorted(set(wanted) | set(got)):
        place = f"{where}({tag.group:04X},{tag.element:04X})"
        if tag not in got:
            found.append(f"{place}: missing from from_json's data set")
            continue
        if tag not in wanted:
            found.append(f"{place}: only in from_json's data set")
            continue
        a, b = got[tag], wanted[tag]
        if a.VR != b.VR and not vr_departure(tag, a.VR, b.VR, implicit):
            found.append(f"{place}: VR {a.VR} in from_json, {b.VR} in dcmread")
            continue
        if a.VR == "SQ":
            if len(a.value) != len(b.value):
                found.append(f"{place}: {len(a.value)} items in from_json, {len(b.value)} in dcmread")
                continue
            for index, (x, y) in enumerate(zip(a.value, b.value)):
                found += differences(x, y, little_endian, implicit, f"{place} item {index + 1} ")
        elif not same_value(a.VR, a.value, b.value, little_endian):
            found.append(f"{place}: {a.VR} {str(a.value)[:120]!s} in from_json, {str(b.value)[:120]!s} in dcmread")
    return found


def main():
    dump, files = sys.argv[1], []
    for given in sys.argv[2:]:
        if os.path.isdir(given):
            files += sorted(glob.glob(os.path.join(given, "*.dcm")))
        elif os.path.exists(given) or not given.endswith("variants"):
            files.append(given)
    run = subprocess.run([dump] + files, capture_output=True, check=False)
    if run.returncode != 0:
        print(run.stderr.decode(errors="replace"))
        return 1
    lines = run.stdout.decode().splitlines()
    failed = 0
    for path, line in zip(files, lines):
        ours = Dataset.from_json(json.loads(line))
        theirs = pydicom.dcmread(path, force=True)
        found = differences(ours, theirs, theirs.is_little_endian, theirs.is_implicit_VR)
        if found:
            failed += 1
            print(f"{path}: {len(found)} differences")
            for text in found[:20]:
                print("   ", text)
    print(f"{len(files) - failed} of {len(files)} files alike")
    return 1 if failed or len(lines) != len(files) else 0


if __name__ == "__main__":
    sys.exit(main())
