#!/usr/bin/python3
"""Groups the inputs a fuzz campaign kept as crashes by what went wrong.

Runs the fuzz target once on each input and takes its first line that says
what happened (the round-trip finding, or the sanitizer's SUMMARY line);
numbers, tags and positions are blanked, so inputs showing the same fault
fall into one group. Prints each group with its count and smallest input.

Usage: triage.py <fuzz target> <crash input>...
"""

import os
import re
import subprocess
import sys


def signature(target, path):
    result = subprocess.run([target, "-runs=1", path], capture_output=True, text=True, errors="replace")
    lines = result.stderr.splitlines()
    for index, line in enumerate(lines):
        if line.startswith("round-trip finding"):
            detail = line
            if line.endswith("the tree changed:") and index + 1 < len(lines):
                detail += " " + lines[index + 1]
            return detail
    for line in lines:
        if line.startswith("SUMMARY:"):
            return line
    return "no failure (exit status %d)" % result.returncode


def normalised(text):
    text = re.sub(r'"[^"]*"', '"…"', text)
    text = re.sub(r"\([0-9a-f]{4},[0-9a-f]{4}\)", "(gggg,eeee)", text)
    text = re.sub(r"\[?\b[0-9a-f]{2}\]?( \[?[0-9a-f]{2}\]?)+\b", "XX", text)  # value bytes
    text = re.sub(r"0x[0-9a-f]+|\d+", "N", text)
    return text


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    target = sys.argv[1]
    groups = {}
    for path in sys.argv[2:]:
        key = normalised(signature(target, path))
        groups.setdefault(key, []).append(path)
    for key, paths in sorted(groups.items(), key=lambda item: -len(item[1])):
        smallest = min(paths, key=os.path.getsize)
        print("%5d  %s\n       smallest: %s (%d bytes)" % (len(paths), key, smallest, os.path.getsize(smallest)))


if __name__ == "__main__":
    main()
