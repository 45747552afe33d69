#!/usr/bin/python3
"""Compares kalep's VR traits, transfer syntax registry and tags:: constants
with pydicom's own data.

Usage: check_core_tables.py PRINT_CORE_TABLES TAGS_HEADER

- VRs: the same set; text, binary and sequence as pydicom's STR_VR,
  BYTES_VR and numbers, LIST_VR; the long header form as
  EXPLICIT_VR_LENGTH_32; the padding byte as pydicom writes it after an
  odd-length value (text, OB); the value size as pydicom's struct formats; the swap
  unit by decoding big-endian bytes with pydicom against little-endian bytes
  swapped in kalep's unit.
- Transfer syntaxes: every one pydicom knows has pydicom's name, retired
  flag, implicit/explicit, byte order, deflate and encapsulation.
- tags::: every constant is pydicom's tag of the keyword (a repeating group's
  constant lies in pydicom's repeater mask of that keyword).
"""
import re
import struct
import subprocess
import sys
import warnings

import pydicom
import pydicom.datadict as datadict
import pydicom.filewriter as filewriter
import pydicom.values as values
import pydicom.valuerep as valuerep
from pydicom.dataelem import DataElement
from pydicom.filebase import DicomBytesIO
from pydicom.uid import UID
from pydicom._uid_dict import UID_dictionary

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def names(vrs):
    return {str(v).split(".")[-1] if not isinstance(v, str) else v for v in vrs} - {""}


def vr_text(v):
    return v.value if hasattr(v, "value") else str(v)


def written_padding(vr):
    """The byte pydicom appends to an odd-length value of this VR."""
    value = b"\x01" if vr == "OB" else "1"
    elem = DataElement(0x00091001, vr, value)
    fp = DicomBytesIO()
    fp.is_little_endian = True
    fp.is_implicit_VR = False
    filewriter.write_data_element(fp, elem)
    data = fp.getvalue()
    header = 12 if vr in {vr_text(v) for v in valuerep.EXPLICIT_VR_LENGTH_32} else 8
    body = data[header:]
    check(len(body) == 2, "%s: pydicom wrote %r" % (vr, body))
    return body[-1]


def main(printer, tags_header):
    # The one-character values are not valid dates or times; only their
    # padding matters here.
    warnings.simplefilter("ignore")
    rows = subprocess.run([printer], check=True, capture_output=True, text=True).stdout.splitlines()
    vrs = {}
    syntaxes = {}
    for row in rows:
        fields = row.split("\t")
        if fields[0] == "vr":
            vrs[fields[1]] = dict(kind=fields[2], padding=int(fields[3], 16), long=fields[4] == "1",
                                  size=int(fields[5]), swap=int(fields[6]))
        elif fields[0] == "ts":
            syntaxes[fields[1]] = dict(name=fields[2], explicit=fields[3] == "1", big=fields[4] == "1",
                                       deflated=fields[5] == "1", encapsulated=fields[6] == "1",
                                       retired=fields[7] == "1")

    standard = {vr_text(v) for v in valuerep.STANDARD_VR}
    check(set(vrs) == standard, "VR sets differ: %s" % sorted(set(vrs) ^ standard))
    text = {vr_text(v) for v in valuerep.STR_VR}
    sequence = {vr_text(v) for v in valuerep.LIST_VR}
    long32 = {vr_text(v) for v in valuerep.EXPLICIT_VR_LENGTH_32}
    for code, t in sorted(vrs.items()):
        kind = "text" if code in text else "sequence" if code in sequence else "binary"
        check(t["kind"] == kind, "%s: kind %s, pydicom %s" % (code, t["kind"], kind))
        check(t["long"] == (code in long32), "%s: long header %s" % (code, t["long"]))
        # Only text and OB values are padded (pydicom writes UN as it is);
        # numbers cannot have odd length.
        if kind == "text" or code == "OB":
            pad = written_padding(code)
            check(t["padding"] == pad, "%s: padding %02X, pydicom writes %02X" % (code, t["padding"], pad))
        fmt = filewriter.writers[valuerep.VR(code)][1]
        if fmt:
            check(t["size"] == struct.calcsize("<" + fmt), "%s: value size %d, pydicom %s" % (code, t["size"], fmt))
        converter = values.converters.get(valuerep.VR(code))
        if code == "AT" or fmt:
            sample = bytes(range(1, 17))
            big = values.convert_ATvalue(sample, False) if code == "AT" else values.convert_numbers(sample, False, fmt)
            unit = t["swap"]
            swapped = b"".join(sample[i:i + unit][::-1] for i in range(0, len(sample), unit))
            little = (values.convert_ATvalue(swapped, True) if code == "AT"
                      else values.convert_numbers(swapped, True, fmt))
            check(big == little, "%s: swap unit %d does not turn big-endian into little-endian" % (code, unit))
        if code == "AT":
            check(t["size"] == len(filewriter_at_bytes()), "AT: value size %d" % t["size"])

    known = {uid: v for uid, v in UID_dictionary.items() if v[1] == "Transfer Syntax"}
    compared = 0
    for uid, s in sorted(syntaxes.items()):
        if uid not in known:
            continue
        compared += 1
        name, _, _, retired, _ = known[uid]
        check(s["name"] == name, "%s: name %r, pydicom %r" % (uid, s["name"], name))
        check(s["retired"] == (retired == "Retired"), "%s: retired %s" % (uid, s["retired"]))
        u = UID(uid)
        check(s["explicit"] == (not u.is_implicit_VR), "%s: explicit VR %s" % (uid, s["explicit"]))
        check(s["big"] == (not u.is_little_endian), "%s: big endian %s" % (uid, s["big"]))
        check(s["deflated"] == u.is_deflated, "%s: deflated %s" % (uid, s["deflated"]))
        check(s["encapsulated"] == u.is_encapsulated, "%s: encapsulated %s" % (uid, s["encapsulated"]))
    check(compared >= 16, "only %d transfer syntaxes compared" % compared)

    constant = re.compile(r"^inline constexpr Tag (\w+)\{0x([0-9A-F]{4}), 0x([0-9A-F]{4})\};")
    count = 0
    with open(tags_header, encoding="utf-8") as f:
        for line in f:
            m = constant.match(line)
            if not m:
                continue
            count += 1
            keyword, tag = m.group(1), int(m.group(2) + m.group(3), 16)
            expected = datadict.tag_for_keyword(keyword)
            if expected is not None:
                check(expected == tag, "tags::%s is %08X, pydicom %08X" % (keyword, tag, expected))
                continue
            mask = datadict.mask_match(tag)
            check(mask is not None and datadict.RepeatersDictionary[mask][4] == keyword,
                  "tags::%s (%08X) is not pydicom's tag of that keyword" % (keyword, tag))
    check(count > 4000, "only %d constants in %s" % (count, tags_header))

    if failures:
        sys.stderr.write("\n".join(failures) + "\n")
        return 1
    print("VR traits, %d transfer syntaxes and %d tag constants agree with pydicom %s"
          % (compared, count, pydicom.__version__))
    return 0


def filewriter_at_bytes():
    fp = DicomBytesIO()
    fp.is_little_endian = True
    fp.is_implicit_VR = True
    filewriter.write_data_element(fp, DataElement(0x00209165, "AT", [0x00100020]))
    return fp.getvalue()[8:]


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
