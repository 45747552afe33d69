#!/usr/bin/env python3
"""Generate kalep/dictionary/CurrentDictionaryTable.cpp: the current-edition dictionary.

Usage:
    python3 scripts/gen_current_dictionary.py [pydicom/_dicom_dict.py] > kalep/dictionary/CurrentDictionaryTable.cpp

Source: the DICOM data dictionary as packaged in Debian's python3-pydicom
(default /usr/lib/python3/dist-packages/pydicom/_dicom_dict.py). The file is
parsed, never executed: only its two dictionary literals are read.

The built-in table (kalep/dictionary/DictionaryTable.cpp, next to this script's parent
folder) is read to know which tags it already has. The output holds:

- every entry of the source whose tag the built-in table lacks, retired ones
  included, sorted by tag (item and delimiter tags, which are not data
  elements, are left out);
- the repeating-group entries ("60xx3000", "002804x0", ...) as value/mask
  pairs, and the built-in tags that one of those masks also covers (the
  built-in table keeps them);
- the keyword of every built-in row, keyed by tag, and one index of all
  keywords of both tables, sorted for binary search (a repeating-group entry
  is found under the first tag of its range that no exact entry takes, e.g.
  OverlayData is (6000,3000), RowsForNthOrderCoefficients (0028,0410));
- every tag and mask whose entry allows several VRs ("US or SS", "OB or OW",
  "US or OW", "US or SS or OW").

Where an entry allows several VRs, the table holds one of them, the one that
applies to implicit-VR data when nothing else in the data set decides (as
DCMTK converts such data to explicit VR; tests/dictionary checks it):
"US or SS" is US (the unsigned reading, as when Pixel Representation is
absent or 0); "US or OW" and "US or SS or OW" (LUT data) are OW; "OB or OW"
is OW for the data PS3.5 Annex A.1 makes OW in implicit VR (Overlay Data
here) and OB otherwise. The built-in table keeps its own choice for its tags.

Standard library only. Exits with status 1 and a message on stderr when the
input is malformed or holds something the tables cannot express.
"""
import ast
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_dictionary_table import c_string  # noqa: E402

DEFAULT_SOURCE = "/usr/lib/python3/dist-packages/pydicom/_dicom_dict.py"
BUILTIN_TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "kalep",
                             "dictionary", "DictionaryTable.cpp")
BUILTIN_ROW = re.compile(r'^\s*\{0x([0-9A-F]{4}), 0x([0-9A-F]{4}), "([A-Z]{2})", ')
VR = re.compile(r"^[A-Z]{2}$")
MASK_KEY = re.compile(r"^[0-9A-Fx]{8}$")
KEYWORD = re.compile(r"^[A-Za-z][A-Za-z0-9]*$")
NOT_DATA_ELEMENTS = {"NONE"}  # item and delimiter tags


def fail(message):
    sys.stderr.write("gen_current_dictionary.py: %s\n" % message)
    sys.exit(1)


def read_literals(path, names):
    """The dictionary literals assigned to the given names, without running the file."""
    try:
        with open(path, "rb") as f:
            tree = ast.parse(f.read(), filename=path)
    except (OSError, SyntaxError) as e:
        fail("cannot parse %s: %s" % (path, e))
    found = {}
    for node in tree.body:
        if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            target, value = node.target.id, node.value
        elif (isinstance(node, ast.Assign) and len(node.targets) == 1
              and isinstance(node.targets[0], ast.Name)):
            target, value = node.targets[0].id, node.value
        else:
            continue
        if target in names:
            try:
                found[target] = ast.literal_eval(value)
            except ValueError as e:
                fail("%s: %s is not a literal: %s" % (path, target, e))
    for name in names:
        if name not in found:
            fail("%s has no %s" % (path, name))
    return [found[name] for name in names]


def source_version(path):
    """The pydicom version next to the dictionary, or "unknown"."""
    version_file = os.path.join(os.path.dirname(path), "_version.py")
    try:
        with open(version_file, "rb") as f:
            tree = ast.parse(f.read())
    except (OSError, SyntaxError):
        return "unknown"
    for node in tree.body:
        targets = node.targets if isinstance(node, ast.Assign) else (
            [node.target] if isinstance(node, ast.AnnAssign) else [])
        for target in targets:
            if isinstance(target, ast.Name) and target.id == "__version__":
                try:
                    return str(ast.literal_eval(node.value))
                except ValueError:
                    return "unknown"
    return "unknown"


def read_builtin(path):
    """The built-in rows as (tag, vr), in table order."""
    rows = []
    try:
        with open(path, encoding="ascii") as f:
            for line in f:
                match = BUILTIN_ROW.match(line)
                if match:
                    group, element, vr = match.groups()
                    rows.append(((int(group, 16) << 16) | int(element, 16), vr))
    except (OSError, UnicodeDecodeError) as e:
        fail("cannot read %s: %s" % (path, e))
    if len(rows) != 1931:
        fail("%s: found %d rows, expected 1931" % (path, len(rows)))
    return rows


# "OB or OW" entries that are OW in implicit VR (PS3.5 Annex A.1): Pixel Data,
# Overlay Data and Waveform Data. Keys as in the source: tags, or the
# repeating-group key.
OW_IN_IMPLICIT_VR = {0x7FE00010, 0x54001010, "60xx3000"}


def single_vr(text, key, where):
    """The one VR the table holds for an entry's VR field."""
    choices = text.split(" or ")
    for vr in choices:
        if not VR.match(vr):
            fail("%s: VR %r is not two upper-case letters" % (where, text))
    if len(choices) == 1:
        return choices[0]
    if set(choices) == {"OB", "OW"}:
        return "OW" if key in OW_IN_IMPLICIT_VR else "OB"
    if "OW" in choices:
        return "OW"
    if set(choices) == {"US", "SS"}:
        return "US"
    fail("%s: no rule chooses one VR of %r" % (where, text))


def check_entry(where, entry):
    if not (isinstance(entry, tuple) and len(entry) == 5
            and all(isinstance(field, str) for field in entry)):
        fail("%s: expected (VR, VM, name, retired, keyword), found %r" % (where, entry))
    _, _, name, retired, keyword = entry
    if retired not in ("", "Retired"):
        fail("%s: retired field %r" % (where, retired))
    if keyword and not KEYWORD.match(keyword):
        fail("%s: keyword %r is not an identifier" % (where, keyword))
    if "\0" in name:
        fail("%s: name contains a zero byte" % where)


def parse_mask(key):
    """(value, mask) of a repeating-group key: x digits are free."""
    if not MASK_KEY.match(key) or "x" not in key:
        fail("repeating key %r is not eight hex digits with x" % key)
    value = int(key.replace("x", "0"), 16)
    mask = int("".join("0" if c == "x" else "F" for c in key), 16)
    return value, mask


def first_free_tag(value, mask, taken):
    """The lowest tag matching value/mask that is not in taken."""
    free_bits = [bit for bit in range(32) if not (mask >> bit) & 1]
    for n in range(1 << len(free_bits)):
        tag = value
        for index, bit in enumerate(free_bits):
            if (n >> index) & 1:
                tag |= 1 << bit
        if tag not in taken:
            return tag
    fail("every tag of the range %08X/%08X has an exact entry" % (value, mask))


def tag_text(tag):
    return "(%04X,%04X)" % (tag >> 16, tag & 0xFFFF)


def info_literal(tag, vr, name, keyword, retired):
    return '{0x%04X, 0x%04X, "%s", %s, %s, %s}' % (
        tag >> 16, tag & 0xFFFF, vr, c_string(name.encode("utf-8")),
        c_string(keyword.encode("ascii")), "true" if retired else "false")


def main(argv):
    if len(argv) > 2:
        sys.stderr.write(__doc__)
        return 2
    source = argv[1] if len(argv) == 2 else DEFAULT_SOURCE
    exact, repeaters = read_literals(source, ["DicomDictionary", "RepeatersDictionary"])
    builtin = read_builtin(BUILTIN_TABLE)
    builtin_tags = {tag for tag, _ in builtin}

    for tag, entry in exact.items():
        if not isinstance(tag, int) or not 0 <= tag <= 0xFFFFFFFF:
            fail("tag %r is not a 32-bit number" % (tag,))
        check_entry(tag_text(tag), entry)
    for key, entry in repeaters.items():
        check_entry(key, entry)

    # Entries the built-in table lacks.
    current = []
    for tag in sorted(exact):
        vr_field, _, name, retired, keyword = exact[tag]
        if tag in builtin_tags or vr_field in NOT_DATA_ELEMENTS:
            continue
        if (tag >> 16) % 2 == 1:
            fail("%s: standard entry in an odd (private) group" % tag_text(tag))
        vr = single_vr(vr_field, tag, tag_text(tag))
        current.append((tag, vr, name, keyword, retired == "Retired"))

    # Repeating groups; a tag is covered by at most one mask. Each entry is
    # found under the first tag of its range that no exact entry takes.
    repeating = []
    for key in sorted(repeaters):
        vr_field, _, name, retired, keyword = repeaters[key]
        value, mask = parse_mask(key)
        vr = single_vr(vr_field, key, key)
        first = first_free_tag(value, mask, builtin_tags | set(exact))
        repeating.append((value, mask, first, vr, name, keyword, retired == "Retired", vr_field))
    # Entries that share a group part form one run, so a lookup tests only
    # the run of its group.
    repeating.sort(key=lambda entry: (entry[0] >> 16, entry[1] >> 16, entry[0]))
    group_runs = []
    for index, (value, mask, *_) in enumerate(repeating):
        part = (value >> 16, mask >> 16)
        if group_runs and group_runs[-1][0] == part:
            group_runs[-1][2] += 1
        else:
            group_runs.append([part, index, 1])
    for index, (value, mask, *_) in enumerate(repeating):
        for other_value, other_mask, *_ in repeating[index + 1:]:
            common = mask & other_mask
            if value & common == other_value & common:
                fail("repeating masks %08X/%08X and %08X/%08X overlap"
                     % (value, mask, other_value, other_mask))
    covered_builtin = sorted(tag for tag in builtin_tags
                             if any(tag & mask == value for value, mask, *_ in repeating))

    # Keywords: built-in rows by tag, then one index over both tables.
    builtin_keywords = []
    for tag in sorted(builtin_tags):
        keyword = exact[tag][4] if tag in exact else ""
        if keyword:
            builtin_keywords.append((tag, keyword))
    by_keyword = {}
    for tag, keyword in builtin_keywords:
        by_keyword.setdefault(keyword, []).append(tag)
    for tag, _, _, keyword, _ in current:
        if keyword:
            by_keyword.setdefault(keyword, []).append(tag)
    for _, _, first, _, _, keyword, _, _ in repeating:
        if keyword:
            by_keyword.setdefault(keyword, []).append(first)
    for keyword, tags in by_keyword.items():
        if len(tags) > 1:
            fail("keyword %s names %s" % (keyword, ", ".join(tag_text(t) for t in tags)))
    # Byte order, as strcmp compares.
    keyword_index = sorted((k.encode("ascii"), tags[0]) for k, tags in by_keyword.items())

    several_tags = sorted(tag for tag, entry in exact.items() if " or " in entry[0])
    several_masks = [(value, mask) for value, mask, *rest in repeating if " or " in rest[-1]]

    out = sys.stdout
    out.write(
        "// Generated by scripts/gen_current_dictionary.py; do not edit by hand.\n"
        "// Regenerate with:\n"
        "//   python3 scripts/gen_current_dictionary.py > kalep/dictionary/CurrentDictionaryTable.cpp\n"
        "//\n"
        "// The current-edition data dictionary for the tags the built-in table lacks,\n"
        "// from the dictionary of python3-pydicom %s (Debian), with the keywords\n"
        "// of both tables and the tags whose entry allows several VRs. Where an entry\n"
        "// allows several VRs the table holds the one for implicit-VR data: US for\n"
        "// \"US or SS\", OW for LUT data (\"US or OW\", \"US or SS or OW\"), OW for\n"
        "// Overlay Data and OB for the other \"OB or OW\" entries. Names are UTF-8;\n"
        "// their non-ASCII bytes are written as octal escapes.\n"
        "\n"
        "#include \"kalep/dictionary/CurrentDictionaryTable.h\"\n"
        "\n"
        "namespace kalep {\n"
        "namespace detail {\n"
        "\n" % source_version(source))

    out.write("// Sorted by tag.\nconst TagInfo currentEditionEntries[] = {\n")
    for tag, vr, name, keyword, retired in current:
        out.write("    %s,\n" % info_literal(tag, vr, name, keyword, retired))
    out.write("};\nconst std::size_t currentEditionEntryCount = %d;\n\n" % len(current))

    out.write("// Repeating groups and elements: a tag matches when (tag & mask) == value;\n"
              "// the entry's tag is the first tag of the range that no exact entry takes.\n"
              "const RepeatingTagInfo currentEditionRepeatingEntries[] = {\n")
    for value, mask, first, vr, name, keyword, retired, _ in repeating:
        out.write("    {0x%08X, 0x%08X, %s},\n"
                  % (value, mask, info_literal(first, vr, name, keyword, retired)))
    out.write("};\nconst std::size_t currentEditionRepeatingEntryCount = %d;\n\n" % len(repeating))

    out.write("// The runs of repeating entries with one group part: a group g is in a run\n"
              "// when (g & groupMask) == groupValue.\n"
              "const RepeatingGroupRun currentEditionRepeatingGroupRuns[] = {\n")
    for (group_value, group_mask), first_index, count in group_runs:
        out.write("    {0x%04X, 0x%04X, %d, %d},\n" % (group_value, group_mask, first_index, count))
    out.write("};\nconst std::size_t currentEditionRepeatingGroupRunCount = %d;\n\n" % len(group_runs))

    out.write("// Built-in tags that a repeating mask also covers; the built-in table keeps them.\n"
              "const std::uint32_t builtinTagsUnderRepeatingMasks[] = {\n")
    for tag in covered_builtin:
        out.write("    0x%08X,\n" % tag)
    out.write("};\nconst std::size_t builtinTagsUnderRepeatingMaskCount = %d;\n\n"
              % len(covered_builtin))

    out.write("// Keywords of the built-in rows, sorted by tag.\nconst TagKeyword builtinKeywords[] = {\n")
    for tag, keyword in builtin_keywords:
        out.write('    {0x%04X, 0x%04X, "%s"},\n' % (tag >> 16, tag & 0xFFFF, keyword))
    out.write("};\nconst std::size_t builtinKeywordCount = %d;\n\n" % len(builtin_keywords))

    out.write("// Every keyword of both tables, in strcmp order.\nconst KeywordTag keywordIndex[] = {\n")
    for keyword, tag in keyword_index:
        out.write('    {"%s", 0x%04X, 0x%04X},\n' % (keyword.decode("ascii"), tag >> 16, tag & 0xFFFF))
    out.write("};\nconst std::size_t keywordIndexCount = %d;\n\n" % len(keyword_index))

    out.write("// Tags whose entry allows several VRs, sorted.\nconst std::uint32_t severalVRTags[] = {\n")
    for tag in several_tags:
        out.write("    0x%08X,\n" % tag)
    out.write("};\nconst std::size_t severalVRTagCount = %d;\n\n" % len(several_tags))

    out.write("// Repeating entries that allow several VRs: {value, mask}.\n"
              "const TagMask severalVRMasks[] = {\n")
    for value, mask in several_masks:
        out.write("    {0x%08X, 0x%08X},\n" % (value, mask))
    out.write("};\nconst std::size_t severalVRMaskCount = %d;\n\n" % len(several_masks))

    out.write("}  // namespace detail\n}  // namespace kalep\n")
    sys.stderr.write("gen_current_dictionary.py: %d entries, %d repeating, %d built-in keywords, "
                     "%d keywords, %d several-VR tags, %d several-VR masks\n"
                     % (len(current), len(repeating), len(builtin_keywords), len(keyword_index),
                        len(several_tags), len(several_masks)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
