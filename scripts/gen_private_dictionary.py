#!/usr/bin/env python3
"""Generate kalep/dictionary/PrivateDictionaryTable.cpp: the private data dictionary.

Usage:
    python3 scripts/gen_private_dictionary.py [pydicom/_private_dict.py] > kalep/dictionary/PrivateDictionaryTable.cpp

Source: the private dictionary as packaged in Debian's python3-pydicom
(default /usr/lib/python3/dist-packages/pydicom/_private_dict.py). The file is
parsed, never executed: only its dictionary literal is read.

The source maps a private creator name to its entries, keyed by tag text in
one of three forms, which the table keeps as kinds (tried in this order, as
pydicom does):

- "gggg1234": exactly that tag (kind 0);
- "ggggxx34": element low byte 0x34 in any block of group gggg (kind 1);
- "ggxxxx34": the same in any group whose high byte is gg (kind 2).

Entries no private data element can reach are left out and counted on
stderr: even groups, exact tags below element 0x1000 (creator and group
length slots), and keys of any other form. A VR field is one VR; pydicom's
"OB_OW" becomes OB, the choice that keeps the bytes as they are.

Output order: creators in strcmp order, each with its entries sorted by
(kind, group, element), so that a lookup is a few binary searches.

Standard library only. Exits with status 1 and a message on stderr when the
input is malformed or holds something the table cannot express.
"""
import ast
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_current_dictionary import source_version  # noqa: E402
from gen_dictionary_table import c_string  # noqa: E402

DEFAULT_SOURCE = "/usr/lib/python3/dist-packages/pydicom/_private_dict.py"
LITERAL = "private_dictionaries"
VR = re.compile(r"^[A-Z]{2}$")
EXACT = re.compile(r"^([0-9a-f]{4})([0-9a-f]{4})$")
BLOCK = re.compile(r"^([0-9a-f]{4})xx([0-9a-f]{2})$")
REPEATING = re.compile(r"^([0-9a-f]{2})xxxx([0-9a-f]{2})$")
VR_ALIASES = {"OB_OW": "OB"}


def fail(message):
    sys.stderr.write("gen_private_dictionary.py: %s\n" % message)
    sys.exit(1)


def read_literal(path):
    """The private dictionary literal, without running the file."""
    try:
        with open(path, "rb") as f:
            tree = ast.parse(f.read(), filename=path)
    except (OSError, SyntaxError) as e:
        fail("cannot parse %s: %s" % (path, e))
    for node in tree.body:
        if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            target, value = node.target.id, node.value
        elif (isinstance(node, ast.Assign) and len(node.targets) == 1
              and isinstance(node.targets[0], ast.Name)):
            target, value = node.targets[0].id, node.value
        else:
            continue
        if target == LITERAL:
            try:
                return ast.literal_eval(value)
            except ValueError as e:
                fail("%s: %s is not a literal: %s" % (path, LITERAL, e))
    fail("%s has no %s" % (path, LITERAL))


def entry_key(key):
    """(kind, group, element) of a source key, or None when no private data
    element can reach it."""
    match = EXACT.match(key)
    if match:
        group, element = int(match.group(1), 16), int(match.group(2), 16)
        if group % 2 == 0 or element < 0x1000:
            return None
        return 0, group, element
    match = BLOCK.match(key)
    if match:
        group = int(match.group(1), 16)
        if group % 2 == 0:
            return None
        return 1, group, int(match.group(2), 16)
    match = REPEATING.match(key)
    if match:
        return 2, int(match.group(1), 16) << 8, int(match.group(2), 16)
    return None


def single_vr(field, where):
    vr = VR_ALIASES.get(field, field)
    if not VR.match(vr):
        fail("%s: VR %r is not one VR" % (where, field))
    return vr


def main(argv):
    if len(argv) > 2:
        sys.stderr.write(__doc__)
        return 2
    source = argv[1] if len(argv) == 2 else DEFAULT_SOURCE
    dictionaries = read_literal(source)
    if not isinstance(dictionaries, dict):
        fail("%s: %s is not a dictionary" % (source, LITERAL))

    creators = []
    skipped = 0
    for creator, entries in dictionaries.items():
        if not isinstance(creator, str) or not creator or not creator.isascii():
            fail("creator %r is not a non-empty ASCII string" % (creator,))
        if any(ord(c) < 0x20 or c == "\\" for c in creator) or creator != creator.strip(" "):
            fail("creator %r holds a control character, a backslash or padding" % creator)
        if not isinstance(entries, dict):
            fail("%s: entries are not a dictionary" % creator)
        rows = []
        for key, entry in entries.items():
            where = "%s %s" % (creator, key)
            if not (isinstance(key, str) and isinstance(entry, tuple) and len(entry) == 4
                    and all(isinstance(field, str) for field in entry)):
                fail("%s: expected (VR, VM, name, retired), found %r" % (where, entry))
            found = entry_key(key)
            if found is None:
                skipped += 1
                continue
            name = entry[2]
            if "\0" in name:
                fail("%s: name contains a zero byte" % where)
            rows.append((found, single_vr(entry[0], where), name))
        if rows:
            rows.sort()
            creators.append((creator.encode("ascii"), rows))
    # Byte order, as strcmp compares.
    creators.sort()
    total = sum(len(rows) for _, rows in creators)

    out = sys.stdout
    out.write(
        "// Generated by scripts/gen_private_dictionary.py; do not edit by hand.\n"
        "// Regenerate with:\n"
        "//   python3 scripts/gen_private_dictionary.py > kalep/dictionary/PrivateDictionaryTable.cpp\n"
        "//\n"
        "// The private data dictionary: (creator, tag) to VR and name, from the\n"
        "// private dictionary of python3-pydicom %s (Debian), %d creators and %d\n"
        "// entries. Kinds: 0 the exact tag, 1 the element low byte in any block of\n"
        "// the group, 2 the same in any group with the given high byte. Names are\n"
        "// written as they are in the source, non-ASCII bytes as octal escapes.\n"
        "\n"
        "#include \"kalep/dictionary/PrivateDictionaryTable.h\"\n"
        "\n"
        "namespace kalep {\n"
        "namespace detail {\n"
        "\n" % (source_version(source), len(creators), total))

    out.write("// Each creator's entries sorted by (kind, group, element).\n"
              "const PrivateTagEntry privateTagEntries[] = {\n")
    ranges = []
    for creator, rows in creators:
        ranges.append((creator, sum(count for _, _, count in ranges), len(rows)))
        for (kind, group, element), vr, name in rows:
            out.write('    {%d, 0x%04X, 0x%04X, {"%s", %s}},\n'
                      % (kind, group, element, vr, c_string(name.encode("utf-8"))))
    out.write("};\nconst std::size_t privateTagEntryCount = %d;\n\n" % total)

    out.write("// In strcmp order: the creator and its entries [first, first + count).\n"
              "const PrivateCreatorRange privateCreatorRanges[] = {\n")
    for creator, first, count in ranges:
        out.write("    {%s, %d, %d},\n" % (c_string(creator), first, count))
    out.write("};\nconst std::size_t privateCreatorRangeCount = %d;\n\n" % len(ranges))

    out.write("}  // namespace detail\n}  // namespace kalep\n")
    sys.stderr.write("gen_private_dictionary.py: %d creators, %d entries, %d unreachable entries left out\n"
                     % (len(creators), total, skipped))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
