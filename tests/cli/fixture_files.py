"""Small DICOM files for the kalep command's tests, built byte by byte.

Explicit VR little endian with a file meta group; sequences and items of
defined length. Standard library only, so the bytes are exactly what the
test says (pydicom could not write some of them, such as an empty value in
the middle of a multi-valued DS).
"""
import struct

LONG_FORM = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"}
EXPLICIT_LE = "1.2.840.10008.1.2.1"
SECONDARY_CAPTURE = "1.2.840.10008.5.1.4.1.1.7"


def pad(vr, value):
    if len(value) % 2:
        value += b"\0" if vr in ("UI", "OB", "UN") else b" "
    return value


def element(group, number, vr, value):
    """One explicit-VR element; value is bytes, text, or a list of items
    (each a list of element bytes) for SQ."""
    if vr == "SQ":
        body = b"".join(item(children) for children in value)
    else:
        if isinstance(value, str):
            value = value.encode("latin-1") if all(ord(c) < 256 for c in value) else value.encode("utf-8")
        body = pad(vr, value)
    if vr in LONG_FORM:
        return struct.pack("<HH2sHI", group, number, vr.encode(), 0, len(body)) + body
    return struct.pack("<HH2sH", group, number, vr.encode(), len(body)) + body


def item(children):
    body = b"".join(children)
    return struct.pack("<HHI", 0xFFFE, 0xE000, len(body)) + body


def numbers(form, *values):
    return struct.pack("<" + form * len(values), *values)


def part10(data_set, sop_instance="1.2.3.4.5", transfer_syntax=EXPLICIT_LE):
    meta_body = b"".join([
        element(0x0002, 0x0001, "OB", b"\x00\x01"),
        element(0x0002, 0x0002, "UI", SECONDARY_CAPTURE),
        element(0x0002, 0x0003, "UI", sop_instance),
        element(0x0002, 0x0010, "UI", transfer_syntax),
        element(0x0002, 0x0012, "UI", "1.2.3.999"),
    ])
    meta = element(0x0002, 0x0000, "UL", numbers("I", len(meta_body))) + meta_body
    return b"\0" * 128 + b"DICM" + meta + b"".join(data_set)


def values_file(empty_values=True, group_length=True):
    """One element of each value kind, a nested and an empty sequence and
    (with group_length) a group length; with empty_values also the empty
    values inside multi-valued DS, IS and PN that pydicom cannot represent."""
    between = "\\\\" if empty_values else "\\"
    group_lengths = [element(0x0008, 0x0000, "UL", numbers("I", 0))] if group_length else []
    return part10(group_lengths + [
        element(0x0008, 0x0005, "CS", "ISO_IR 100"),
        element(0x0008, 0x0008, "CS", "ORIGINAL\\PRIMARY\\AXIAL"),
        element(0x0008, 0x0016, "UI", SECONDARY_CAPTURE),
        element(0x0008, 0x0018, "UI", "1.2.3.4.5"),
        element(0x0008, 0x1115, "SQ", [
            [element(0x0008, 0x1140, "SQ", [
                [element(0x0008, 0x1150, "UI", SECONDARY_CAPTURE),
                 element(0x0008, 0x1155, "UI", "1.2.3.4.6")],
                [element(0x0008, 0x1150, "UI", SECONDARY_CAPTURE),
                 element(0x0008, 0x1155, "UI", "1.2.3.4.7")],
            ])],
        ]),
        element(0x0008, 0x1140, "SQ", []),
        element(0x0010, 0x0010, "PN", "M\xfcller^Hans=M^H=mu^ha"),
        element(0x0010, 0x0020, "LO", ""),
        element(0x0010, 0x1010, "AS", "042Y"),
        element(0x0010, 0x1001, "PN", "Doe^John" + between + "Roe^Jane"),
        element(0x0018, 0x0050, "DS", " 2.5 "),
        element(0x0018, 0x6020, "SL", numbers("i", -7, 70000)),
        element(0x0018, 0x602C, "FD", numbers("d", 0.1, -2.5e-300)),
        element(0x0018, 0x9219, "SS", numbers("h", -3)),
        element(0x0020, 0x0013, "IS", " 7 "),
        element(0x0020, 0x0032, "DS", "-1.5" + between + "3E2"),
        element(0x0020, 0x4000, "LT", "first line\r\nsecond\tline, " + "long " * 30),
        element(0x0020, 0x9165, "AT", numbers("H", 0x0020, 0x9157, 0x0028, 0x0010)),
        element(0x0022, 0x0007, "FL", numbers("f", 1.25)),
        element(0x0028, 0x0009, "AT", numbers("H", 0x0018, 0x1063)),
        element(0x0028, 0x0010, "US", numbers("H", 4)),
        element(0x0028, 0x0011, "US", numbers("H", 4)),
        element(0x0028, 0x0034, "IS", "1" + between + "2"),
        element(0x0028, 0x1050, "DS", "40" + between + "-20"),
        element(0x0028, 0x1201, "OW", bytes(range(32))),
        element(0x0040, 0xA160, "UT", "  text value with leading spaces"),
        element(0x0400, 0x0120, "OB", bytes(range(7))),
        element(0x5600, 0x0020, "OF", numbers("f", 0.5, 2.0)),
    ])


def controls_file():
    """UTF-8 text holding terminal control sequences: ESC (C0) and CSI
    (U+009B, C1), a bell, line ends and a tab."""
    return part10([
        element(0x0008, 0x0005, "CS", "ISO_IR 192"),
        element(0x0010, 0x0010, "PN", "Evil\x1b]0;title\x07^Name".encode("utf-8")),
        element(0x0020, 0x4000, "LT", "red \x1b[31mtext\x1b[0m, csi \u009b2J, end\r\n".encode("utf-8")),
    ])


def charset_file():
    """A Japanese person name in ISO 2022 IR 87 (three component groups), and
    an item with a character set of its own (UTF-8) inside it."""
    def jis(text):
        return text.encode("iso2022_jp")
    name = (b"Yamada^Tarou=" + jis("\u5c71\u7530") + b"^" + jis("\u592a\u90ce") + b"="
            + jis("\u3084\u307e\u3060") + b"^" + jis("\u305f\u308d\u3046"))
    return part10([
        element(0x0008, 0x0005, "CS", "\\ISO 2022 IR 87"),
        element(0x0008, 0x1115, "SQ", [
            [element(0x0008, 0x0005, "CS", "ISO_IR 192"),
             element(0x0008, 0x1150, "UI", SECONDARY_CAPTURE),
             element(0x0010, 0x0020, "LO", "Gr\u00fc\u00dfe \u00e0 la carte".encode("utf-8"))],
        ]),
        element(0x0010, 0x0010, "PN", name),
        element(0x0010, 0x0020, "LO", b"ID-" + jis("\u756a\u53f7")),
    ])


IMPLICIT_LE = "1.2.840.10008.1.2"


def implicit(group, number, value):
    """One implicit-VR element of defined length; value is bytes or text,
    padded to even length with a space."""
    if isinstance(value, str):
        value = value.encode("ascii")
    if len(value) % 2:
        value += b" "
    return struct.pack("<HHI", group, number, len(value)) + value


def private_tags_file():
    """Implicit VR: private elements of creators the private dictionary
    knows (text, numbers, in an item with its own creator), one of a block
    without a creator, and group lengths."""
    item_body = implicit(0x0029, 0x0010, "SIEMENS CSA HEADER") + implicit(0x0029, 0x1008, "IMAGE NUM 4")
    sequence_body = struct.pack("<HHI", 0xFFFE, 0xE000, len(item_body)) + item_body
    return part10([
        implicit(0x0008, 0x0000, numbers("I", 20)),
        implicit(0x0008, 0x0016, SECONDARY_CAPTURE.encode() + b"\0"),
        implicit(0x0008, 0x0018, b"1.2.3.4.5\0"),
        struct.pack("<HHI", 0x0008, 0x1115, len(sequence_body)) + sequence_body,
        implicit(0x0009, 0x0010, "GEMS_IDEN_01"),
        implicit(0x0009, 0x1002, "CT01"),
        implicit(0x0009, 0x101A, numbers("H", 7)),
        implicit(0x0009, 0x1203, numbers("H", 5)),
        implicit(0x0029, 0x0010, "SIEMENS CSA HEADER"),
        implicit(0x0029, 0x1009, "20100114"),
        implicit(0x0043, 0x0010, "GEMS_PARM_01"),
        implicit(0x0043, 0x1001, numbers("h", -1)),
    ], transfer_syntax=IMPLICIT_LE)
