#!/usr/bin/env python3
"""Generate kalep/core/Tags.h: one kalep::tags constant per dictionary keyword.

Usage:
    python3 scripts/gen_tag_constants.py > kalep/core/Tags.h

Source: the keyword index of kalep/dictionary/CurrentDictionaryTable.cpp, which holds the
keywords of both dictionary tables (the built-in rows and the current
edition). The built-in table kalep/dictionary/DictionaryTable.cpp is read too: every
built-in row that has a keyword must name the same tag in both, or the
script fails.

Keywords are handled so:
- a repeating-group keyword (60xx, 50xx, 0028,04x0, ...) names the tag the
  index gives it, the first tag of its range ((6000,3000) for OverlayData),
  and its constant is marked "repeating group"; other groups are made with
  Tag(group, tags::OverlayData.element()).
- a keyword that is not a C++ identifier, or is a C++ keyword, or repeats,
  stops the script with a message (none does today), so that a new
  dictionary cannot give a header that does not compile or means something
  else.

Standard library only. Exits with status 1 and a message on stderr on failure.
"""
import codecs
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
CURRENT_TABLE = os.path.join(ROOT, "kalep", "dictionary", "CurrentDictionaryTable.cpp")
BUILTIN_TABLE = os.path.join(ROOT, "kalep", "dictionary", "DictionaryTable.cpp")

INDEX_ROW = re.compile(r'^\s*\{"([^"]*)", 0x([0-9A-F]{4}), 0x([0-9A-F]{4})\},$')
REPEATING_ROW = re.compile(r'^\s*\{0x[0-9A-F]{8}, 0x[0-9A-F]{8}, \{0x([0-9A-F]{4}), 0x([0-9A-F]{4}), "[A-Z]{2}", '
                           r'"((?:[^"\\]|\\.)*)", "([^"]*)", (?:true|false)\}\},$')
BUILTIN_KEYWORD_ROW = re.compile(r'^\s*\{0x([0-9A-F]{4}), 0x([0-9A-F]{4}), "([^"]*)"\},$')
BUILTIN_ROW = re.compile(r'^\s*\{0x([0-9A-F]{4}), 0x([0-9A-F]{4}), "[A-Z]{2}", "((?:[^"\\]|\\.)*)"\},$')
CURRENT_ROW = re.compile(r'^\s*\{0x([0-9A-F]{4}), 0x([0-9A-F]{4}), "[A-Z]{2}", "((?:[^"\\]|\\.)*)", "([^"]*)", '
                         r'(?:true|false)\},$')
IDENTIFIER = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
CPP_KEYWORDS = set("""alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
char32_t class compl concept const consteval constexpr constinit const_cast continue co_await co_return co_yield
decltype default delete do double dynamic_cast else enum explicit export extern false float for friend goto if
inline int long mutable namespace new noexcept not not_eq nullptr operator or or_eq private protected public
register reinterpret_cast requires return short signed sizeof static static_assert static_cast struct switch
template this thread_local throw true try typedef typeid typename union unsigned using virtual void volatile
wchar_t while xor xor_eq""".split())


def fail(message):
    sys.stderr.write("gen_tag_constants.py: %s\n" % message)
    sys.exit(1)


def read_lines(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()
    except OSError as e:
        fail("cannot read %s: %s" % (path, e))


def c_text(literal):
    """The UTF-8 text of a C string literal's contents (octal escapes)."""
    return codecs.escape_decode(literal.encode("ascii"))[0].decode("utf-8")


def section(lines, start_marker):
    """The rows of the array that starts at the line beginning with start_marker."""
    for i, line in enumerate(lines):
        if line.startswith(start_marker):
            rows = []
            for row in lines[i + 1:]:
                if row.startswith("};"):
                    return rows
                rows.append(row)
            fail("array %r is not closed" % start_marker)
    fail("array %r not found" % start_marker)


def main():
    current = read_lines(CURRENT_TABLE)
    index = []
    for row in section(current, "const KeywordTag keywordIndex[]"):
        m = INDEX_ROW.match(row)
        if not m:
            fail("unexpected keyword index row: %s" % row.strip())
        index.append((m.group(1), int(m.group(2), 16), int(m.group(3), 16)))
    if not index:
        fail("the keyword index is empty")

    # The name of each tag, from whichever table has it.
    names = {}
    for row in section(current, "const TagInfo currentEditionEntries[]"):
        m = CURRENT_ROW.match(row)
        if not m:
            fail("unexpected current-edition row: %s" % row.strip())
        names[(int(m.group(1), 16), int(m.group(2), 16))] = c_text(m.group(3))
    repeating = set()
    for row in section(current, "const RepeatingTagInfo currentEditionRepeatingEntries[]"):
        m = REPEATING_ROW.match(row)
        if not m:
            fail("unexpected repeating entry row: %s" % row.strip())
        repeating.add(m.group(4))
        names[(int(m.group(1), 16), int(m.group(2), 16))] = c_text(m.group(3))

    builtin_tags = set()
    for row in read_lines(BUILTIN_TABLE):
        m = BUILTIN_ROW.match(row)
        if m:
            tag = (int(m.group(1), 16), int(m.group(2), 16))
            builtin_tags.add(tag)
            names[tag] = c_text(m.group(3))
    if not builtin_tags:
        fail("no rows in %s" % BUILTIN_TABLE)
    by_keyword = {k: (g, e) for k, g, e in index}
    for row in section(current, "const TagKeyword builtinKeywords[]"):
        m = BUILTIN_KEYWORD_ROW.match(row)
        if not m:
            fail("unexpected built-in keyword row: %s" % row.strip())
        tag = (int(m.group(1), 16), int(m.group(2), 16))
        if tag not in builtin_tags:
            fail("keyword %s names %04X,%04X, which the built-in table lacks" % (m.group(3), tag[0], tag[1]))
        if by_keyword.get(m.group(3)) != tag:
            fail("keyword %s names two tags" % m.group(3))

    seen = set()
    for keyword, _, _ in index:
        if not IDENTIFIER.match(keyword) or keyword in CPP_KEYWORDS:
            fail("keyword %r is not a C++ identifier" % keyword)
        if keyword in seen:
            fail("keyword %r repeats" % keyword)
        seen.add(keyword)

    out = sys.stdout
    out.write("#pragma once\n")
    out.write("// Generated by scripts/gen_tag_constants.py from the keyword index of both\n")
    out.write("// dictionary tables (kalep/dictionary/CurrentDictionaryTable.cpp, checked against\n")
    out.write("// kalep/dictionary/DictionaryTable.cpp); do not edit by hand. Regenerate with:\n")
    out.write("//   python3 scripts/gen_tag_constants.py > kalep/core/Tags.h\n")
    out.write("//\n")
    out.write("// One constant per keyword (%d), sorted by keyword, each with the tag's\n" % len(index))
    out.write("// name. A repeating-group keyword names the first tag of its range, e.g.\n")
    out.write("// OverlayData (6000,3000); make another group's tag with\n")
    out.write("// Tag(0x6002, tags::OverlayData.element()).\n")
    out.write("// Every keyword is a C++ identifier and none repeats: the generator fails\n")
    out.write("// otherwise.\n\n")
    out.write('#include "kalep/core/Tag.h"\n\n')
    out.write("namespace kalep {\nnamespace tags {\n\n")
    for keyword, group, element in sorted(index):
        name = names.get((group, element))
        if not name:
            fail("keyword %s has no name in either table" % keyword)
        note = " (repeating group)" if keyword in repeating else ""
        out.write("inline constexpr Tag %s{0x%04X, 0x%04X};  // %s%s\n" % (keyword, group, element, name, note))
    out.write("\n}  // namespace tags\n}  // namespace kalep\n")


if __name__ == "__main__":
    main()
