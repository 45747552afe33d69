#!/usr/bin/env python3
"""kalep dump --json against pydicom's to_json_dict() on DICOM files.

Usage: compare_json.py KALEP FILE...

Both sides are parsed as JSON and compared value for value (numbers as
numbers). pydicom departs from the DICOM JSON model (PS3.18 Annex F) in a
few places; kalep follows the model there, and pydicom's side is brought to
the model before the comparison. Each departure is one function below:

  1. pydicom keeps group length elements (gggg,0000); the model has none.
  2. pydicom writes an empty sequence as "Value": []; the model leaves
     Value out for an empty attribute.
  3. pydicom cannot represent an empty value inside a multi-valued DS, IS
     or PN (it fails); the model writes null there. cli_test.py checks such
     values against the expected model instead.
  3b. pydicom writes an empty value inside other multi-valued text (CS,
     LO, ...; "\\ISO 2022 IR 87") as ""; the model writes null.
  4. pydicom writes the pixel data's encapsulated stream and every binary
     value inline; so does kalep without --bulk-data-threshold.
  5. For a big-endian file, pydicom's InlineBinary of OW, OF, OL, OD and OV
     values holds the bytes in the file's (big-endian) order; kalep's holds
     them little endian, as for every other transfer syntax, so that the
     model of a data set does not depend on how its file was encoded.
"""
import base64
import json
import subprocess
import sys

import pydicom


def drop_group_lengths(obj):
    """Departure 1."""
    for key in list(obj):
        if key.endswith("0000"):
            del obj[key]
            continue
        for item in obj[key].get("Value", []):
            if isinstance(item, dict) and obj[key]["vr"] == "SQ":
                drop_group_lengths(item)


def drop_empty_sequence_values(obj):
    """Departure 2."""
    for attribute in obj.values():
        if attribute["vr"] == "SQ":
            if attribute.get("Value") == []:
                del attribute["Value"]
            for item in attribute.get("Value", []):
                drop_empty_sequence_values(item)


TEXT_VRS = {"AE", "AS", "CS", "DA", "DT", "LO", "SH", "TM", "UC", "UI"}


def null_empty_text_values(obj):
    """Departure 3b."""
    for attribute in obj.values():
        if attribute["vr"] in TEXT_VRS and "Value" in attribute:
            attribute["Value"] = [None if value == "" else value for value in attribute["Value"]]
        if attribute["vr"] == "SQ":
            for item in attribute.get("Value", []):
                null_empty_text_values(item)


SWAP_UNITS = {"OW": 2, "OF": 4, "OL": 4, "OD": 8, "OV": 8}


def little_endian_binary(obj):
    """Departure 5."""
    for attribute in obj.values():
        unit = SWAP_UNITS.get(attribute["vr"])
        if unit and "InlineBinary" in attribute:
            data = base64.b64decode(attribute["InlineBinary"])
            swapped = b"".join(data[at:at + unit][::-1] for at in range(0, len(data), unit))
            attribute["InlineBinary"] = base64.b64encode(swapped).decode()
        if attribute["vr"] == "SQ":
            for item in attribute.get("Value", []):
                little_endian_binary(item)


def to_model(py, big_endian=False):
    drop_group_lengths(py)
    drop_empty_sequence_values(py)
    null_empty_text_values(py)
    if big_endian:
        little_endian_binary(py)
    return py


def differences(ours, theirs, path=""):
    """Every place where the two JSON values differ, as text."""
    found = []
    if isinstance(ours, dict) and isinstance(theirs, dict):
        for key in sorted(set(ours) | set(theirs)):
            if key not in ours:
                found.append(f"{path}/{key}: only pydicom has {json.dumps(theirs[key])[:200]}")
            elif key not in theirs:
                found.append(f"{path}/{key}: only kalep has {json.dumps(ours[key])[:200]}")
            else:
                found += differences(ours[key], theirs[key], f"{path}/{key}")
    elif isinstance(ours, list) and isinstance(theirs, list):
        if len(ours) != len(theirs):
            found.append(f"{path}: {len(ours)} values in kalep, {len(theirs)} in pydicom: "
                         f"{json.dumps(ours)[:200]} vs {json.dumps(theirs)[:200]}")
        else:
            for index, (a, b) in enumerate(zip(ours, theirs)):
                found += differences(a, b, f"{path}[{index}]")
    elif isinstance(ours, (int, float)) and isinstance(theirs, (int, float)) \
            and not isinstance(ours, bool) and not isinstance(theirs, bool):
        if ours != theirs:
            found.append(f"{path}: {ours!r} in kalep, {theirs!r} in pydicom")
    elif ours != theirs:
        found.append(f"{path}: {json.dumps(ours)[:200]} in kalep, {json.dumps(theirs)[:200]} in pydicom")
    return found


def compare(kalep, path):
    run = subprocess.run([kalep, "dump", "--json", path], capture_output=True, check=False)
    if run.returncode != 0:
        return [f"kalep exited with {run.returncode}: {run.stderr.decode(errors='replace')}"]
    ours = json.loads(run.stdout)
    dataset = pydicom.dcmread(path, force=True)
    theirs = to_model(dataset.to_json_dict(), big_endian=not dataset.is_little_endian)
    return differences(ours, theirs)


def main():
    kalep = sys.argv[1]
    failed = 0
    for path in sys.argv[2:]:
        found = compare(kalep, path)
        if found:
            failed += 1
            print(f"{path}: {len(found)} differences")
            for line in found[:20]:
                print("   ", line)
    print(f"{len(sys.argv) - 2 - failed} of {len(sys.argv) - 2} files equal")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
