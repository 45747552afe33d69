#!/usr/bin/python3
"""Doxygen input filter for kalep's public headers.

The headers document themselves with plain // comments: the comment that
opens a file says what its class is for, a comment right above a
declaration (or after it on the same line) describes it. This turns them
into doc comments for Doxygen, so the headers stay as they are:

- the opening comment documents the file and, unless a comment of its own
  precedes it, the class named after the file;
- "// text" lines become "/// text";
- "declaration;  // text" becomes "declaration;  ///< text";
- a comment above several declarations (no blank line between them)
  describes each of them: they become a member group, whose first
  member's documentation Doxygen gives to all (DISTRIBUTE_GROUP_DOC).
"""
import os
import re
import sys


def main(path):
    with open(path, encoding="utf-8") as stream:
        lines = stream.read().split("\n")
    name = os.path.splitext(os.path.basename(path))[0]
    out = []
    opening = []
    index = 0
    # Everything up to #pragma once, then the opening comment block.
    while index < len(lines) and not lines[index].startswith("#pragma once"):
        out.append(lines[index])
        index += 1
    if index < len(lines):
        out.append(lines[index])
        index += 1
    while index < len(lines) and lines[index].startswith("//"):
        opening.append(lines[index][2:].strip())
        index += 1
    if opening:
        out.append("/** @file")
        out += [" * " + text for text in opening]
        out.append(" */")
    class_line = re.compile(r"^(class|struct) " + re.escape(name) + r"\b[^;]*$")
    rest = lines[index:]
    position = 0
    while position < len(rest):
        line = rest[position]
        stripped = line.strip()
        if class_line.match(line) and opening and not (out and out[-1].strip().startswith("///")):
            out += ["/// " + text for text in opening]
        if is_comment(stripped):
            # A comment block and the declarations right below it.
            block_end = position
            while block_end < len(rest) and is_comment(rest[block_end].strip()):
                block_end += 1
            # The run of declarations ends at a blank line, a comment or an
            # access label outside any inline body.
            run_end = block_end
            depth = 0
            declarations = 0
            while run_end < len(rest) and (depth > 0 or not ends_run(rest[run_end].strip())):
                text = rest[run_end].strip()
                depth += text.count("{") - text.count("}")
                if depth == 0 and text.endswith((";", "}")):
                    declarators = text.count(",") + 1 if "(" not in text and "<" not in text else 1
                    declarations += declarators
                run_end += 1
            grouped = declarations > 1
            if grouped:
                out.append("/**@{*/")
            out += [text.replace("//", "///", 1) for text in rest[position:block_end]]
            out += [trailing(text) for text in rest[block_end:run_end]]
            if grouped:
                out.append("/**@}*/")
            position = run_end
            continue
        out.append(trailing(line))
        position += 1
    sys.stdout.write("\n".join(out))


def is_comment(stripped):
    return stripped.startswith("// ") or stripped == "//"


def ends_run(stripped):
    """Whether a line ends the declarations below a comment."""
    return (stripped == "" or is_comment(stripped) or stripped.endswith(":") and " " not in stripped
            or stripped.startswith(("};", "}", "#", "namespace", "class ", "struct ", "enum ")))


def trailing(line):
    return re.sub(r"([;,{])(\s+)// ", r"\1\2///< ", line)


if __name__ == "__main__":
    main(sys.argv[1])
