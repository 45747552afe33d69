#!/usr/bin/python3
"""Tests of the kalep command (dump, conv, scan) on the sample data set, the
interop variants and small files built in fixture_files.py.

    cli_test.py KALEP TEST_DATA_DIR [unittest arguments, e.g. DumpTree]

pydicom (/usr/bin/python3) is the independent reader the outputs are
checked against.
"""
import base64
import json
import os
import pty
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest
import warnings
import zlib

import pydicom

import compare_json
import fixture_files

HERE = os.path.dirname(os.path.abspath(__file__))
KALEP = None
DATA = None


def run(*arguments, env=None):
    return subprocess.run([KALEP, *arguments], capture_output=True, check=False, env=env)


VARIANTS = None  # a scratch directory with the variants of make_variants()


def make_variants():
    """Variants in the other encodings kalep reads, from three sample files:
    explicit VR big endian and deflated (DCMTK's dcmconv), and bare data
    sets (no preamble, no meta group) in implicit and explicit VR."""
    global VARIANTS
    VARIANTS = tempfile.mkdtemp(prefix="kalep-cli-variants-")
    for name in ("gspstest.pre", "MR.6779.1.dcm", "color.dcm"):
        source = os.path.join(DATA, name)
        stem = name.replace(".", "_")
        for option, suffix in (("+tb", "big_endian"), ("+td", "deflated")):
            subprocess.run(["dcmconv", option, source, os.path.join(VARIANTS, f"{stem}_{suffix}.dcm")], check=True)
        for option, suffix in (("+ti", "bare_implicit"), ("+te", "bare_explicit")):
            encoded = os.path.join(VARIANTS, "encoded.tmp")
            subprocess.run(["dcmconv", option, source, encoded], check=True)
            with open(encoded, "rb") as stream:
                data = stream.read()
            os.remove(encoded)
            # The data set starts after the meta group, whose length the
            # group length element (0002,0000) gives.
            meta_end = 132 + 12 + int.from_bytes(data[140:144], "little")
            with open(os.path.join(VARIANTS, f"{stem}_{suffix}.dcm"), "wb") as stream:
                stream.write(data[meta_end:])


def sample_files():
    """Every sample file, the DCMTK interop variants and make_variants()'s."""
    names = [os.path.join(DATA, name) for name in sorted(os.listdir(DATA))
             if name.endswith((".dcm", ".pre")) and "_save" not in name]  # test_kalep's own outputs
    interop = os.path.join(DATA, "interop")
    names += [os.path.join(interop, name) for name in sorted(os.listdir(interop)) if name.endswith(".dcm")]
    names.append(os.path.join(DATA, "data", "XA000115"))
    names += [os.path.join(VARIANTS, name) for name in sorted(os.listdir(VARIANTS))]
    return names


def pydicom_read(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return pydicom.dcmread(path, force=True)


def pydicom_json(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        dataset = pydicom_read(path)
        return compare_json.to_model(dataset.to_json_dict(), big_endian=not dataset.is_little_endian)


def kalep_json(path, *options):
    result = run("dump", "--json", *options, path)
    if result.returncode != 0:
        raise AssertionError(f"kalep dump --json {path}: {result.stderr.decode(errors='replace')}")
    return json.loads(result.stdout, parse_constant=lambda name: (_ for _ in ()).throw(ValueError(name)))


def run_on_terminal(arguments, env):
    """Runs kalep with its standard output and error on a pseudo terminal;
    returns (exit status, everything it wrote)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(KALEP, [KALEP, *arguments], env)
    output = b""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        output += chunk
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), output


# 8-bit native Pixel Data read from implicit-VR files: kalep chooses OB by
# Bits Allocated, so that an explicit file written from it keeps the byte
# form it had; pydicom reports OW. The only difference allowed.
EXPECTED_DIFFERENCES = {
    "/7FE00010/vr: \"OB\" in kalep, \"OW\" in pydicom",
}


class Scratch(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="kalep-cli-")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def write(self, name, data):
        path = os.path.join(self.scratch, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as stream:
            stream.write(data)
        return path


ELEMENT_LINE = re.compile(r"^( *)\(([0-9A-F]{4}),([0-9A-F]{4})\) ([A-Z]{2}) +(-|\d+)  (.*)$")
ITEM_LINE = re.compile(r"^( *)Item #(\d+)  length (\d+)$")
FRAGMENT_LINE = re.compile(r"^( *)(Offset table|Fragment #(\d+))  length (\d+)$")


def parse_tree(text):
    """(depth, tag) of every element line of a dump, checking that every
    line is an element, item, fragment or heading line and that the
    indentation follows the items."""
    elements = []
    depth_allowed = 0
    for line in text.splitlines():
        if line.startswith("# "):
            depth_allowed = 0
            continue
        match = ELEMENT_LINE.match(line)
        if match:
            depth = len(match.group(1)) // 2
            if depth % 2 or depth > depth_allowed:
                raise AssertionError(f"element indented wrongly: {line!r}")
            elements.append((depth // 2, match.group(2) + match.group(3)))
            depth_allowed = depth
            continue
        match = ITEM_LINE.match(line) or FRAGMENT_LINE.match(line)
        if match:
            depth_allowed = len(match.group(1)) // 2 + 1
            continue
        raise AssertionError(f"not a dump line: {line!r}")
    return elements


def pydicom_tree(dataset, depth=0):
    elements = []
    for element in dataset:
        elements.append((depth, f"{element.tag.group:04X}{element.tag.element:04X}"))
        if element.VR == "SQ":
            for item in element.value:
                elements += pydicom_tree(item, depth + 1)
    return elements


class DumpTree(Scratch):
    def test_every_file_has_the_elements_pydicom_finds_at_their_depth(self):
        for path in sample_files():
            with self.subTest(path=path):
                result = run("dump", path)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, b"")
                text = result.stdout.decode()
                self.assertTrue(text.startswith("# File meta information\n"), text[:80])
                ours = [entry for entry in parse_tree(text) if not entry[1].startswith("0002")]
                self.assertEqual(ours, pydicom_tree(pydicom_read(path)))

    def test_the_data_set_heading_names_its_encoding(self):
        table = [
            ("gspstest_pre_big_endian.dcm", "explicit VR big endian (1.2.840.10008.1.2.2)"),
            ("gspstest_pre_deflated.dcm", "explicit VR little endian (1.2.840.10008.1.2.1.99)"),
            ("gspstest_pre_bare_implicit.dcm", "implicit VR little endian (no file meta information)"),
            ("gspstest_pre_bare_explicit.dcm", "explicit VR little endian (no file meta information)"),
        ]
        for name, heading in table:
            with self.subTest(name=name):
                lines = run("dump", os.path.join(VARIANTS, name)).stdout.decode().splitlines()
                self.assertIn("# Data set, " + heading, lines)
        lines = run("dump", os.path.join(DATA, "interop", "MR.6779.1_implicit.dcm")).stdout.decode().splitlines()
        self.assertIn("# Data set, implicit VR little endian (1.2.840.10008.1.2)", lines)

    def test_fragments_are_listed_with_their_lengths(self):
        path = os.path.join(DATA, "data", "XA000115")
        lines = run("dump", path).stdout.decode().splitlines()
        fragments = [int(match.group(4)) for match in map(FRAGMENT_LINE.match, lines) if match]
        # pydicom's Pixel Data value is the item stream: walk its headers.
        pixel_data = pydicom_read(path).PixelData
        lengths, position = [], 0
        while position + 8 <= len(pixel_data):
            self.assertEqual(pixel_data[position:position + 4], b"\xfe\xff\x00\xe0")
            length = int.from_bytes(pixel_data[position + 4:position + 8], "little")
            lengths.append(length)
            position += 8 + length
        self.assertEqual(position, len(pixel_data))
        self.assertEqual(fragments, lengths)
        self.assertIn(f"encapsulated, {len(lengths) - 1} fragments", "\n".join(lines))

    def test_the_tree_leaves_the_pixel_data_in_the_file(self):
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        path = os.path.join(DATA, "data", "XA000115")
        trace = os.path.join(self.scratch, "trace")
        # LeakSanitizer (in the sanitizer build) cannot work under ptrace.
        env = dict(os.environ, ASAN_OPTIONS=(os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":"))

        def bytes_read(*arguments):
            result = subprocess.run(["strace", "-f", "-e", "trace=read,pread64", "-e", "signal=none", "-o", trace,
                                     KALEP, *arguments, path], capture_output=True, check=False, env=env)
            if result.returncode != 0 and not os.path.exists(trace):
                self.skipTest("strace cannot trace here: " + result.stderr.decode(errors="replace"))
            self.assertEqual(result.returncode, 0, result.stderr)
            read = 0
            with open(trace) as lines:
                for line in lines:
                    match = re.search(r"\b(?:read|pread64)\(\d+, .*\) = (\d+)$", line)
                    if match:
                        read += int(match.group(1))
            return read

        # The tree, with or without --on-demand, reads a fraction of the
        # file; the fully loaded JSON reads all of it (the check can fail).
        size = os.path.getsize(path)
        self.assertLess(bytes_read("dump"), size // 4)
        self.assertLess(bytes_read("dump", "--on-demand"), size // 4)
        self.assertGreater(bytes_read("dump", "--json"), size)

    def test_golden_outputs(self):
        values = self.write("values.dcm", fixture_files.values_file(group_length=False))
        cases = [
            ("gspstest.txt", os.path.join(DATA, "gspstest.pre"), []),
            ("values.txt", values, []),
        ]
        for golden, path, options in cases:
            with self.subTest(golden=golden):
                with open(os.path.join(HERE, "golden", golden), "rb") as stream:
                    expected = stream.read()
                result = run("dump", *options, path)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.decode(), expected.decode())

    def test_private_elements_are_named_by_their_creator(self):
        path = self.write("private.dcm", fixture_files.private_tags_file())
        result = run("dump", path)
        self.assertEqual(result.returncode, 0, result.stderr)
        shown = {}
        for line in result.stdout.decode().splitlines():
            match = ELEMENT_LINE.match(line)
            if match:
                parts = re.split(r" {2,}", match.group(6), maxsplit=1)
                name, value = parts[0], parts[1] if len(parts) > 1 else ""
                shown[(len(match.group(1)) // 4, match.group(2) + match.group(3))] = (match.group(4), name, value)
        table = [
            ((0, "00080000"), ("UL", "Group Length", "20")),
            ((1, "00290010"), ("LO", "Private Creator", "SIEMENS CSA HEADER")),
            ((1, "00291008"), ("CS", "CSA Image Header Type", "IMAGE NUM 4")),
            ((0, "00090010"), ("LO", "Private Creator", "GEMS_IDEN_01")),
            ((0, "00091002"), ("SH", "Suite id", "CT01")),
            ((0, "0009101A"), ("US", "Unknown", "7")),
            ((0, "00091203"), ("UN", "?", "05 00")),  # block 12 has no creator
            ((0, "00291009"), ("LO", "CSA Image Header Version", "20100114")),
            ((0, "00431001"), ("SS", "Bitmap of prescan options", "-1")),
        ]
        for key, expected in table:
            with self.subTest(element=key):
                self.assertEqual(shown.get(key), expected)

    def test_width_and_all(self):
        path = self.write("values.dcm", fixture_files.values_file())

        def comment(*options):
            for line in run("dump", *options, path).stdout.decode().splitlines():
                if line.startswith("(0020,4000)"):
                    return line.split("Image Comments", 1)[1].strip()
            raise AssertionError("no Image Comments line")

        full = "first line\\r\\nsecond\\tline, " + "long " * 29 + "long"
        self.assertEqual(comment("--all"), full)
        self.assertEqual(comment(), full[:64] + "...")
        self.assertEqual(comment("-w", "5"), "first...")
        self.assertEqual(comment("-w", str(len(full))), full)

    def test_control_characters_never_reach_the_terminal(self):
        path = self.write("controls.dcm", fixture_files.controls_file())
        result = run("dump", "--all", path)
        self.assertEqual(result.returncode, 0, result.stderr)
        for raw in (b"\x1b", b"\x07", b"\r", b"\xc2\x9b"):
            self.assertNotIn(raw, result.stdout)
        text = result.stdout.decode()
        self.assertIn("Evil\\x1B]0;title\\x07^Name", text)
        self.assertIn("red \\x1B[31mtext\\x1B[0m, csi \\u009B2J, end", text)
        # The JSON keeps the text as it is (escaped by JSON itself).
        self.assertEqual(kalep_json(path)["00204000"]["Value"], ["red \x1b[31mtext\x1b[0m, csi \u009b2J, end\r\n"])

    def test_colour_only_on_a_terminal_and_never_with_no_color(self):
        path = os.path.join(DATA, "gspstest.pre")
        env = {key: value for key, value in os.environ.items() if key != "NO_COLOR"}
        status, output = run_on_terminal(["dump", path], env)
        self.assertEqual(status, 0)
        self.assertIn(b"\x1b[36m(0010,0010)\x1b[0m", output)
        for no_color in ("1", ""):
            with self.subTest(NO_COLOR=no_color):
                status, output = run_on_terminal(["dump", path], dict(env, NO_COLOR=no_color))
                self.assertEqual(status, 0)
                self.assertNotIn(b"\x1b", output)
                self.assertIn(b"(0010,0010)", output)
        self.assertNotIn(b"\x1b", run("dump", path, env=env).stdout)


class DumpErrors(Scratch):
    def test_bad_files_are_reported_and_the_others_still_dumped(self):
        good = os.path.join(DATA, "gspstest.pre")
        with open(good, "rb") as stream:
            truncated = self.write("truncated.dcm", stream.read()[:400])
        missing = os.path.join(self.scratch, "missing.dcm")
        for options in ([], ["--json"], ["--on-demand"]):
            with self.subTest(options=options):
                result = run("dump", *options, missing, good, truncated)
                self.assertEqual(result.returncode, 1)
                errors = result.stderr.decode().splitlines()
                self.assertEqual(len(errors), 2, errors)
                self.assertRegex(errors[0], rf"^kalep: {re.escape(missing)}: \w+\.open\(\): ")
                self.assertTrue(errors[1].startswith(f"kalep: {truncated}: FileReader."), errors[1])
                self.assertIn(truncated, errors[1].split(": ", 2)[2])  # the library's own suffix names it
                self.assertIn(b"00100010" if "--json" in options else b"(0010,0010)", result.stdout)

    def test_a_damaged_file_shows_what_was_read_then_the_error(self):
        good = os.path.join(DATA, "gspstest.pre")
        with open(good, "rb") as stream:
            data = stream.read()
        truncated = self.write("truncated.dcm", data[:len(data) * 2 // 3])
        whole = parse_tree(run("dump", "--all", good).stdout.decode())
        lenient = run("dump", "--all", truncated)
        strict = run("dump", "--all", "--strict", truncated)
        self.assertEqual(lenient.returncode, 1)
        self.assertEqual(strict.returncode, 1)
        # --strict: nothing printed for the file, the error alone.
        self.assertEqual(strict.stdout, b"")
        errors = strict.stderr.decode().splitlines()
        self.assertEqual(len(errors), 1, errors)
        # Lenient: the elements read, at their depths, as the whole file
        # begins (the file is read in its order), then the same error.
        shown = parse_tree(lenient.stdout.decode())
        self.assertGreater(len(shown), 5)
        self.assertLess(len(shown), len(whole))
        self.assertEqual(shown, whole[:len(shown)])
        self.assertEqual(lenient.stderr.decode().splitlines(), errors)
        # The JSON form holds what was read too.
        as_json = run("dump", "--json", truncated)
        self.assertEqual(as_json.returncode, 1)
        self.assertIn("00100010", json.loads(as_json.stdout))
        self.assertEqual(as_json.stderr.decode().splitlines(), errors)
        # A file of which nothing can be read shows its error alone.
        notes = self.write("notes.txt", b"not a DICOM file\n")
        for options in ([], ["--json"]):
            result = run("dump", *options, notes)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stdout, b"")
            self.assertEqual(len(result.stderr.decode().splitlines()), 1, result.stderr)

    def test_a_missing_transfer_syntax_is_a_warning(self):
        # The file meta without (0002,0010), an implicit VR data set.
        meta_body = fixture_files.element(0x0002, 0x0002, "UI", fixture_files.SECONDARY_CAPTURE)
        meta = fixture_files.element(0x0002, 0x0000, "UL", fixture_files.numbers("I", len(meta_body))) + meta_body
        body = struct.pack("<HHI", 0x0010, 0x0010, 8) + b"Doe^Jane"
        path = self.write("no_syntax.dcm", b"\0" * 128 + b"DICM" + meta + body)
        lenient = run("dump", path)
        self.assertEqual(lenient.returncode, 0, lenient.stderr)
        self.assertIn(b"Doe^Jane", lenient.stdout)
        warnings_shown = lenient.stderr.decode().splitlines()
        self.assertEqual(len(warnings_shown), 1, warnings_shown)
        self.assertTrue(warnings_shown[0].startswith(f"kalep: {path}: warning: FileReader."), warnings_shown)
        strict = run("dump", "--strict", path)
        self.assertEqual(strict.returncode, 1)
        self.assertEqual(strict.stdout, b"")

    def test_json_that_cannot_be_written_is_a_failure(self):
        # The object is written as it is made: a full disk must not pass
        # for a dumped file.
        path = os.path.join(DATA, "gspstest.pre")
        with open("/dev/full", "wb") as full:
            result = subprocess.run([KALEP, "dump", "--json", path], stdout=full, capture_output=False,
                                    stderr=subprocess.PIPE, check=False)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(), f"kalep: {path}: cannot write the output\n")

    def test_exit_status_zero_when_every_file_was_read(self):
        files = sample_files()[:4]
        self.assertEqual(run("dump", *files).returncode, 0)
        self.assertEqual(run("dump", "--json", *files).returncode, 0)

    def test_usage_errors_exit_with_2(self):
        cases = [
            [],
            ["dump"],
            ["dump", "--width", "0", "x.dcm"],
            ["dump", "--no-such-option", "x.dcm"],
            ["dump", "--bulk-data-threshold", "-1", "--json", "x.dcm"],
            ["frobnicate"],
            ["conv", "--implicit", "a.dcm"],
            ["conv", "--implicit", "--explicit", "a.dcm", "b.dcm"],
            ["conv", "a.dcm", "b.dcm"],
            ["conv", "--explicit", "--in-place", "a.dcm", "b.dcm"],
            ["scan"],
            ["scan", "--shard", "3/3", "."],
            ["scan", "--shard", "1", "."],
            ["scan", "--fields", "0010,zz", "."],
            ["scan", "-j", "0", "."],
        ]
        for arguments in cases:
            with self.subTest(arguments=arguments):
                result = run(*arguments)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertNotEqual(result.stderr, b"")
        self.assertEqual(run("--help").returncode, 0)
        self.assertEqual(run("dump", "--help").returncode, 0)

    def test_usage_errors_are_one_plain_line(self):
        jobs = "kalep: --jobs: must be a whole number of 1 or more"
        width = "kalep: --width: must be a whole number of 1 or more"
        commands = "(commands: dump, conv, scan, anon, render, version; kalep --help for more)"
        table = [
            (["scan", "-j", "0", "."], jobs),
            (["scan", "--jobs", "many", "."], jobs),
            (["scan", "-j", "-2", "."], jobs),
            (["scan", "-j", "99999999999", "."], jobs + " and at most 4294967295"),
            (["dump", "-w", "0", "x.dcm"], width),
            (["dump", "--width", "1.5", "x.dcm"], width),
            (["dump", "-w", "99999999999999999999999", "x.dcm"], width + " and at most 18446744073709551615"),
            (["dump", "--json", "--bulk-data-threshold", "-1", "x.dcm"],
             "kalep: --bulk-data-threshold: must be a whole number of 0 or more"),
            (["frobnicate", "x.dcm"], 'kalep: unknown command "frobnicate" ' + commands),
            (["\x1b[2J"], 'kalep: unknown command "\\x1B[2J" ' + commands),
            (["scan", "--shard", "3/3", "."], "kalep: --shard 3/3: shares count from 0, so I must be less than N (3)"),
            (["scan", "--shard", "7/3", "."], "kalep: --shard 7/3: shares count from 0, so I must be less than N (3)"),
        ]
        for arguments, message in table:
            with self.subTest(arguments=arguments):
                result = run(*arguments)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr.decode(), message + "\n")
                self.assertEqual(result.stdout, b"")

    def test_version_is_the_projects(self):
        with open(os.path.join(HERE, "..", "..", "CMakeLists.txt")) as stream:
            version = re.search(r"project\(kalep VERSION ([0-9.]+)", stream.read()).group(1)
        for arguments in (["--version"], ["version"]):
            with self.subTest(arguments=arguments):
                result = run(*arguments)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.decode(), f"kalep {version}\n")
                self.assertEqual(result.stderr, b"")


# File names that would drive a terminal or are not UTF-8: ESC [2J (clear
# the screen), the C1 CSI, a byte that is no UTF-8 at all; and how the
# command shows each.
HOSTILE_NAMES = [
    (b"clear\x1b[2J.dcm", "clear\\x1B[2J.dcm"),
    (b"csi\xc2\x9b2J.dcm", "csi\\u009B2J.dcm"),
    (b"latin\xff\x9b.dcm", "latin\\xFF\\x9B.dcm"),
]
# Raw in the output: ESC and CSI; a byte outside UTF-8 fails decoding.
RAW_CONTROLS = (b"\x1b", b"\xc2\x9b")


def positions(message):
    """The byte positions a reader message gives, decimal and hex."""
    match = re.search(r"ファイル位置 (\d+)Byte目\(0x([0-9a-f]+)Byte目\)", message)
    if match is None:
        raise AssertionError(f"no position in {message!r}")
    return int(match.group(1)), int(match.group(2), 16)


class DumpEdges(Scratch):
    """Names, file types and sizes at the edges of what a file system holds."""

    def hostile(self, raw_name, content):
        path = os.path.join(os.fsencode(self.scratch), raw_name)
        with open(path, "wb") as stream:
            stream.write(content)
        return path

    def test_file_names_are_escaped_in_the_prefix_and_in_the_message(self):
        with open(os.path.join(DATA, "gspstest.pre"), "rb") as stream:
            truncated = stream.read()[:400]
        for raw_name, shown in HOSTILE_NAMES:
            path = self.hostile(raw_name, truncated)
            commands = [["dump"], ["dump", "--json"], ["conv", "--explicit", "--in-place"]]
            for command in commands:
                with self.subTest(name=raw_name, command=command):
                    result = subprocess.run([KALEP, *command, path], capture_output=True, check=False)
                    self.assertEqual(result.returncode, 1)
                    for raw in RAW_CONTROLS:
                        self.assertNotIn(raw, result.stderr)
                        self.assertNotIn(raw, result.stdout)
                    message = result.stderr.decode("utf-8")  # strict: no byte outside UTF-8
                    # Once in the command's prefix, once in the reader's own suffix.
                    self.assertEqual(message.count(shown), 2, message)
                    self.assertTrue(message.endswith("\n") and message.count("\n") == 1, message)
            os.remove(path)

    def test_text_from_the_file_and_the_command_line_is_escaped(self):
        # The transfer syntax (shown in the data set heading) is the file's
        # own text; usage errors quote the arguments.
        evil = fixture_files.part10([fixture_files.element(0x0010, 0x0010, "PN", b"Doe")],
                                    transfer_syntax="1.2.840.10008.1.2.1\x1b[2J")
        path = self.write("evil.dcm", evil)
        result = run("dump", path)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn(b"\x1b", result.stdout)
        self.assertIn(b"(1.2.840.10008.1.2.1\\x1B[2J)", result.stdout)
        cases = [  # arguments, whether the message quotes the argument
            (["dump", "--width", "\x1b[2J", path], False),
            (["scan", "--fields", "\x1b[2J", self.scratch], True),
            (["dump", "--\x1b[2J", path], True),
            (["\x1b[2J"], True),
        ]
        for arguments, quoted in cases:
            with self.subTest(arguments=arguments):
                result = run(*arguments)
                self.assertEqual(result.returncode, 2)
                self.assertNotIn(b"\x1b", result.stderr)
                if quoted:
                    self.assertIn(b"\\x1B[2J", result.stderr)

    def test_values_with_c1_controls_are_escaped_in_json_text(self):
        path = self.write("controls.dcm", fixture_files.controls_file())
        result = run("dump", "--json", path)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn(b"\xc2\x9b", result.stdout)
        self.assertIn(b"\\u009b2J", result.stdout)
        self.assertEqual(json.loads(result.stdout)["00204000"]["Value"], ["red \x1b[31mtext\x1b[0m, csi \u009b2J, end\r\n"])

    def test_files_that_are_not_regular_are_refused_plainly(self):
        fifo = os.path.join(self.scratch, "pipe.dcm")
        os.mkfifo(fifo)
        link = os.path.join(self.scratch, "link-to-pipe.dcm")
        os.symlink(fifo, link)
        cases = [(fifo, "a FIFO"), (link, "a FIFO"), (self.scratch, "a directory"), ("/dev/null", "a character device")]
        output = os.path.join(self.scratch, "out.dcm")
        for path, kind in cases:
            for command in (["dump"], ["dump", "--json"], ["dump", "--on-demand", "--json"], ["conv", "--explicit"]):
                with self.subTest(path=path, command=command):
                    arguments = [KALEP, *command, path] + ([output] if command[0] == "conv" else [])
                    # A FIFO with no writer would block a reader for ever.
                    result = subprocess.run(arguments, capture_output=True, check=False, timeout=10)
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stdout, b"")
                    prefix = "kalep conv: " if command[0] == "conv" else "kalep: "
                    self.assertEqual(result.stderr.decode(),
                                     f"{prefix}{path}: not a regular file ({kind}); only regular files are read\n")
                    self.assertFalse(os.path.exists(output))
        # The other files on the line are still dumped.
        result = run("dump", fifo, os.path.join(DATA, "gspstest.pre"))
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"(0010,0010)", result.stdout)

    def test_an_error_position_never_lies_past_the_end_of_the_file(self):
        with open(os.path.join(DATA, "gspstest.pre"), "rb") as stream:
            dicom = stream.read()
        cases = [("empty", b""), ("zeros24", bytes(24)), ("zeros131", bytes(131)),
                 ("dicom24", dicom[:24]), ("dicom130", dicom[:130]), ("dicom300", dicom[:300])]
        for name, content in cases:
            path = self.write(name, content)
            for options in ([], ["--json"], ["--json", "--on-demand"]):
                with self.subTest(name=name, options=options):
                    result = run("dump", *options, path)
                    self.assertEqual(result.returncode, 1)
                    decimal, hexadecimal = positions(result.stderr.decode())
                    self.assertEqual(decimal, hexadecimal)
                    self.assertLessEqual(decimal, len(content))
                    if len(content) < 132:  # too short for the marker: it fails where the file ends
                        self.assertEqual(decimal, len(content))


class DumpJson(Scratch):
    def test_equal_to_pydicom_on_every_file(self):
        values = self.write("values.dcm", fixture_files.values_file(empty_values=False))
        private = self.write("private.dcm", fixture_files.private_tags_file())
        for path in sample_files() + [values, private]:
            with self.subTest(path=path):
                found = compare_json.differences(kalep_json(path), pydicom_json(path))
                # The Pixel Data VR difference belongs to implicit-VR files alone.
                allowed = EXPECTED_DIFFERENCES if pydicom_read(path).is_implicit_VR else set()
                self.assertLessEqual(set(found), allowed, found)

    def test_the_model_does_not_depend_on_the_encoding(self):
        # Big endian, deflated and bare data sets give the JSON of the file
        # they were made from.
        for name in sorted(os.listdir(VARIANTS)):
            source = {"gspstest": "gspstest.pre", "MR": "MR.6779.1.dcm", "color": "color.dcm"}[name.split("_")[0]]
            with self.subTest(variant=name):
                self.assertEqual(kalep_json(os.path.join(VARIANTS, name)), kalep_json(os.path.join(DATA, source)))

    def test_departures_from_pydicom_follow_the_model(self):
        path = self.write("values.dcm", fixture_files.values_file())
        ours = kalep_json(path)
        # The file with the empty values is the pydicom-readable one less
        # those values; the other two departures are seen on it.
        readable = self.write("readable.dcm", fixture_files.values_file(empty_values=False))
        # Empty values inside multi-valued DS, IS and PN are null.
        table = [
            ("00101001", [{"Alphabetic": "Doe^John"}, None, {"Alphabetic": "Roe^Jane"}]),
            ("00200032", [-1.5, None, 300]),
            ("00280034", [1, None, 2]),
            ("00281050", [40, None, -20]),
        ]
        for tag, value in table:
            with self.subTest(tag=tag):
                self.assertEqual(ours[tag]["Value"], value)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            with self.assertRaises(Exception):  # pydicom cannot write these at all
                pydicom_read(path).to_json_dict()
        # Group lengths are left out; pydicom keeps them.
        theirs = pydicom_read(readable).to_json_dict()
        self.assertNotIn("00080000", ours)
        self.assertIn("00080000", theirs)
        # An empty sequence has no Value; pydicom writes an empty array.
        self.assertEqual(ours["00081140"], {"vr": "SQ"})
        self.assertEqual(theirs["00081140"], {"vr": "SQ", "Value": []})

    def test_value_forms(self):
        path = self.write("values.dcm", fixture_files.values_file())
        ours = kalep_json(path)
        table = [
            ("00100010", {"vr": "PN", "Value": [{"Alphabetic": "M\u00fcller^Hans", "Ideographic": "M^H",
                                                  "Phonetic": "mu^ha"}]}),
            ("00100020", {"vr": "LO"}),
            ("00180050", {"vr": "DS", "Value": [2.5]}),
            ("00186020", {"vr": "SL", "Value": [-7, 70000]}),
            ("0018602C", {"vr": "FD", "Value": [0.1, -2.5e-300]}),
            ("00189219", {"vr": "SS", "Value": [-3]}),
            ("00200013", {"vr": "IS", "Value": [7]}),
            ("00209165", {"vr": "AT", "Value": ["00209157", "00280010"]}),
            ("00220007", {"vr": "FL", "Value": [1.25]}),
            ("0040A160", {"vr": "UT", "Value": ["  text value with leading spaces"]}),
            ("04000120", {"vr": "OB", "InlineBinary": base64.b64encode(bytes(range(7)) + b"\0").decode()}),
            ("56000020", {"vr": "OF", "InlineBinary": base64.b64encode(fixture_files.numbers("f", 0.5, 2.0)).decode()}),
        ]
        for tag, expected in table:
            with self.subTest(tag=tag):
                self.assertEqual(ours[tag], expected)
        self.assertIsInstance(ours["00200013"]["Value"][0], int)
        self.assertIsInstance(ours["00180050"]["Value"][0], float)

    def test_text_in_the_character_set_of_its_item(self):
        path = self.write("charset.dcm", fixture_files.charset_file())
        ours = kalep_json(path)
        self.assertEqual(ours["00100010"]["Value"], [{"Alphabetic": "Yamada^Tarou",
                                                      "Ideographic": "\u5c71\u7530^\u592a\u90ce",
                                                      "Phonetic": "\u3084\u307e\u3060^\u305f\u308d\u3046"}])
        self.assertEqual(ours["00100020"]["Value"], ["ID-\u756a\u53f7"])
        item = ours["00081115"]["Value"][0]
        self.assertEqual(item["00100020"]["Value"], ["Gr\u00fc\u00dfe \u00e0 la carte"])
        self.assertEqual(compare_json.differences(ours, pydicom_json(path)), [])
        text = run("dump", path).stdout.decode()
        self.assertIn("Yamada^Tarou=\u5c71\u7530^\u592a\u90ce=\u3084\u307e\u3060^\u305f\u308d\u3046", text)
        self.assertIn("Gr\u00fc\u00dfe \u00e0 la carte", text)

    def test_base64_of_every_length(self):
        # Binary values of 0 to 9 bytes (padded to even lengths by the
        # reader) against Python's base64.
        for count in range(0, 10):
            with self.subTest(count=count):
                value = bytes((7 * i + 3) & 0xFF for i in range(count))
                path = self.write(f"binary{count}.dcm", fixture_files.part10([
                    fixture_files.element(0x0400, 0x0120, "OB", value)]))
                attribute = kalep_json(path)["04000120"]
                padded = value + (b"\0" if count % 2 else b"")
                if count == 0:
                    self.assertEqual(attribute, {"vr": "OB"})
                else:
                    self.assertEqual(attribute["InlineBinary"], base64.b64encode(padded).decode())

    def test_bulk_data_uri_names_the_bytes_in_the_file(self):
        for name in ("data/XA000115", "MR.6779.1.dcm", "color.dcm"):
            path = os.path.join(DATA, name)
            with self.subTest(path=path):
                ours = kalep_json(path, "--bulk-data-threshold", "1024")
                uri = ours["7FE00010"]["BulkDataURI"]
                match = re.fullmatch(r"file://(/[^?#]*)\?offset=(\d+)&length=(\d+)", uri)
                self.assertIsNotNone(match, uri)
                self.assertEqual(os.path.realpath(match.group(1)), os.path.realpath(path))
                with open(path, "rb") as stream:
                    stream.seek(int(match.group(2)))
                    fetched = stream.read(int(match.group(3)))
                self.assertEqual(fetched, pydicom_read(path).PixelData)
                self.assertNotIn("InlineBinary", json.dumps(ours))
                # Everything else is as without the threshold.
                inline = kalep_json(path)
                del ours["7FE00010"], inline["7FE00010"]
                self.assertEqual(ours, inline)

    def test_small_values_stay_inline_below_the_threshold(self):
        path = self.write("values.dcm", fixture_files.values_file())
        ours = kalep_json(path, "--bulk-data-threshold", "8")
        self.assertIn("InlineBinary", ours["04000120"])   # 8 bytes
        self.assertIn("BulkDataURI", ours["00281201"])    # 32 bytes
        # Held in memory, not in the file: referenced by its place.
        self.assertEqual(ours["00281201"]["BulkDataURI"], "file://" + path + "#00281201")
        # A path is percent-encoded in the URI.
        odd = self.write("a dir/v\u00e4lues#1.dcm", fixture_files.values_file())
        uri = kalep_json(odd, "--bulk-data-threshold", "8")["00281201"]["BulkDataURI"]
        self.assertEqual(uri, "file://" + self.scratch + "/a%20dir/v%C3%A4lues%231.dcm#00281201")

    def test_several_files_give_one_json_object_a_line(self):
        files = sample_files()[:3]
        lines = run("dump", "--json", *files).stdout.decode().splitlines()
        self.assertEqual(len(lines), 3)
        for line, path in zip(lines, files):
            self.assertEqual(json.loads(line), kalep_json(path))


NATIVE_SYNTAXES = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2", "1.2.840.10008.1.2.1.99"}


def encapsulated(path):
    dataset = pydicom_read(path)
    return "PixelData" in dataset and dataset["PixelData"].is_undefined_length


class Conv(Scratch):
    def test_every_sample_both_ways_keeps_the_data_set(self):
        for path in sample_files():
            if encapsulated(path):
                continue
            for flag, syntax in (("--implicit", "1.2.840.10008.1.2"), ("--explicit", "1.2.840.10008.1.2.1")):
                with self.subTest(path=path, flag=flag):
                    output = os.path.join(self.scratch, "out.dcm")
                    result = run("conv", flag, path, output)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    written = pydicom_read(output)
                    self.assertEqual(written.file_meta.TransferSyntaxUID, syntax)
                    self.assertEqual(written.is_implicit_VR, flag == "--implicit")
                    self.assertEqual(kalep_json(output), kalep_json(path))
                    self.assertEqual(sorted(os.listdir(self.scratch)), ["out.dcm"])

    def test_encapsulated_pixel_data_is_kept_or_refused(self):
        # Encapsulated pixel data keeps its transfer syntax in explicit VR;
        # implicit VR cannot carry it, and a file that holds it under a
        # native transfer syntax (as a check of the writer suite writes one)
        # has no transfer syntax to be written with.
        cases = [path for path in sample_files() if encapsulated(path)]
        self.assertGreaterEqual(len(cases), 4)
        for path in cases:
            source = pydicom_read(path)
            syntax = str(source.file_meta.TransferSyntaxUID)
            for flag in ("--explicit", "--implicit"):
                with self.subTest(path=path, flag=flag):
                    output = os.path.join(self.scratch, "out.dcm")
                    result = run("conv", flag, path, output)
                    if flag == "--explicit" and syntax not in NATIVE_SYNTAXES:
                        self.assertEqual(result.returncode, 0, result.stderr)
                        written = pydicom_read(output)
                        self.assertEqual(written.file_meta.TransferSyntaxUID, syntax)
                        self.assertFalse(written.is_implicit_VR)
                        self.assertEqual(written.PixelData, source.PixelData)
                        os.remove(output)
                    else:
                        self.assertEqual(result.returncode, 1)
                        self.assertIn(b"encapsulated", result.stderr)
                        self.assertFalse(os.path.exists(output))
                    self.assertEqual(os.listdir(self.scratch), [])

    def test_in_place_replaces_the_file_and_keeps_its_permissions(self):
        path = os.path.join(self.scratch, "copy.dcm")
        shutil.copyfile(os.path.join(DATA, "gspstest.pre"), path)
        os.chmod(path, 0o640)
        before = kalep_json(path)
        result = run("conv", "--implicit", "--in-place", path)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(pydicom_read(path).file_meta.TransferSyntaxUID, "1.2.840.10008.1.2")
        self.assertEqual(kalep_json(path), before)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o640)
        self.assertEqual(os.listdir(self.scratch), ["copy.dcm"])

    def test_a_failure_leaves_input_and_output_untouched(self):
        with open(os.path.join(DATA, "gspstest.pre"), "rb") as stream:
            truncated = self.write("truncated.dcm", stream.read()[:400])
        existing = self.write("existing.dcm", b"previous content")
        # Read, but refused by the writer once the temporary file exists: a
        # value too long for the 16-bit length of explicit VR.
        refused_bytes = fixture_files.part10(
            [struct.pack("<HHI", 0x0010, 0x0020, 70000) + b"A" * 70000],
            transfer_syntax="1.2.840.10008.1.2")
        refused = self.write("refused.dcm", refused_bytes)
        cases = [
            ["conv", "--explicit", "--in-place", truncated],
            ["conv", "--explicit", truncated, existing],
            ["conv", "--explicit", existing, existing],
            ["conv", "--explicit", os.path.join(self.scratch, "missing.dcm"), existing],
            ["conv", "--explicit", refused, existing],
            ["conv", "--explicit", "--in-place", refused],
        ]
        for arguments in cases:
            with self.subTest(arguments=arguments):
                result = run(*arguments)
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stderr.startswith(b"kalep conv: "), result.stderr)
                with open(existing, "rb") as stream:
                    self.assertEqual(stream.read(), b"previous content")
                with open(truncated, "rb") as stream:
                    self.assertEqual(len(stream.read()), 400)
                with open(refused, "rb") as stream:
                    self.assertEqual(stream.read(), refused_bytes)
                self.assertEqual(sorted(os.listdir(self.scratch)),
                                 ["existing.dcm", "refused.dcm", "truncated.dcm"])
        self.assertIn(b"--in-place", run(*cases[2]).stderr)

    def test_a_link_is_followed_and_the_file_keeps_its_owner_and_mode(self):
        # The link and its target in different directories: the temporary
        # file belongs beside the target, and the link stays a link.
        data_dir = os.path.join(self.scratch, "data")
        links = os.path.join(self.scratch, "links")
        os.makedirs(data_dir)
        os.makedirs(links)
        target = os.path.join(data_dir, "file.dcm")
        source = os.path.join(DATA, "gspstest.pre")
        owner = (1234, 1234) if os.geteuid() == 0 else (os.geteuid(), os.getegid())
        # Set-user-ID is cleared by a change of owner: it shows the mode is
        # set after the owner.
        mode = 0o4750 if os.geteuid() == 0 else 0o640
        cases = [("--in-place", ["--in-place", os.path.join(links, "link.dcm")]),
                 ("output", [source, os.path.join(links, "link.dcm")])]
        for name, arguments in cases:
            with self.subTest(case=name):
                shutil.copyfile(source, target)
                os.chown(target, *owner)
                os.chmod(target, mode)
                link = os.path.join(links, "link.dcm")
                os.symlink("../data/file.dcm", link)
                result = run("conv", "--implicit", *arguments)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(os.readlink(link), "../data/file.dcm")
                self.assertEqual(pydicom_read(target).file_meta.TransferSyntaxUID, "1.2.840.10008.1.2")
                self.assertEqual(kalep_json(target), kalep_json(source))
                status = os.stat(target)
                self.assertEqual((status.st_uid, status.st_gid), owner)
                self.assertEqual(stat.S_IMODE(status.st_mode), mode)
                self.assertEqual(os.listdir(data_dir), ["file.dcm"])
                self.assertEqual(os.listdir(links), ["link.dcm"])
                os.remove(link)

    def test_what_cannot_be_replaced_as_it_was_is_refused(self):
        source = os.path.join(DATA, "gspstest.pre")
        fifo = os.path.join(self.scratch, "pipe")
        os.mkfifo(fifo)
        dangling = os.path.join(self.scratch, "dangling.dcm")
        os.symlink("nowhere.dcm", dangling)
        cases = [
            (fifo, "the output is not a regular file (a FIFO)"),
            (dangling, "the output is a symbolic link to a file that does not exist"),
        ]
        for output, message in cases:
            with self.subTest(output=output):
                result = subprocess.run([KALEP, "conv", "--explicit", source, output], capture_output=True,
                                        check=False, timeout=30)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr.decode())
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
        self.assertEqual(os.readlink(dangling), "nowhere.dcm")
        self.assertEqual(sorted(os.listdir(self.scratch)), ["dangling.dcm", "pipe"])

    def test_a_file_whose_owner_cannot_be_kept_is_left_as_it_was(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to make a file of another user")
        # User 1234 may write the file and its directory, but cannot give
        # the new file to user 1235.
        os.chmod(self.scratch, 0o777)
        path = os.path.join(self.scratch, "theirs.dcm")
        shutil.copyfile(os.path.join(DATA, "gspstest.pre"), path)
        os.chown(path, 1235, 1235)
        os.chmod(path, 0o666)
        with open(path, "rb") as stream:
            before = stream.read()

        def become_another_user():
            os.setgroups([])
            os.setgid(1234)
            os.setuid(1234)

        result = subprocess.run([KALEP, "conv", "--implicit", "--in-place", path], capture_output=True, check=False,
                                preexec_fn=become_another_user)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("cannot keep the file's owner and group (uid 1235, gid 1235)", result.stderr.decode())
        with open(path, "rb") as stream:
            self.assertEqual(stream.read(), before)
        status = os.stat(path)
        self.assertEqual((status.st_uid, status.st_gid), (1235, 1235))
        self.assertEqual(os.listdir(self.scratch), ["theirs.dcm"])

    def test_output_in_a_missing_directory_is_an_error(self):
        output = os.path.join(self.scratch, "no", "such", "dir", "out.dcm")
        result = run("conv", "--explicit", os.path.join(DATA, "gspstest.pre"), output)
        self.assertEqual(result.returncode, 1)
        self.assertFalse(os.path.exists(output))


IMAGE_LINE = re.compile(r"^# Image: (\d+) x (\d+), (\d+) samples?, (\d+) bits allocated, (\d+) stored, "
                        r"([A-Z0-9_ ]+), (\d+) frames?, (.+)$")


class DumpImage(Scratch):
    def test_one_summary_line_for_each_image(self):
        rle = os.path.join(self.scratch, "mr_rle.dcm")
        subprocess.run(["dcmcrle", os.path.join(DATA, "MR.6779.1.dcm"), rle], check=True)
        cases = [
            (os.path.join(DATA, "MR.6779.1.dcm"), "uncompressed"),
            (os.path.join(DATA, "color.dcm"), "uncompressed"),
            (os.path.join(VARIANTS, "MR_6779_1_dcm_big_endian.dcm"), "uncompressed"),
            (os.path.join(DATA, "interop", "XA000115_explicit.dcm"),
             "JPEG Lossless, Non-Hierarchical, First-Order Prediction (Process 14 [Selection Value 1])"),
            (rle, "RLE Lossless"),
        ]
        for path, codec in cases:
            with self.subTest(path=os.path.basename(path)):
                result = run("dump", path)
                self.assertEqual(result.returncode, 0, result.stderr)
                lines = result.stdout.decode().splitlines()
                summaries = [line for line in lines if line.startswith("# Image:")]
                self.assertEqual(summaries, [lines[-1]])
                match = IMAGE_LINE.match(lines[-1])
                self.assertIsNotNone(match, lines[-1])
                ds = pydicom_read(path)
                self.assertEqual(match.groups(), (
                    str(ds.Columns), str(ds.Rows), str(ds.SamplesPerPixel), str(ds.BitsAllocated),
                    str(ds.BitsStored), ds.PhotometricInterpretation, str(int(ds.get("NumberOfFrames", 1))), codec))
        # No Pixel Data, no line; several files, one line each, after each tree.
        self.assertNotIn("# Image:", run("dump", os.path.join(DATA, "gspstest.pre")).stdout.decode())
        lines = run("dump", os.path.join(DATA, "MR.6779.1.dcm"), os.path.join(DATA, "gspstest.pre"),
                    os.path.join(DATA, "color.dcm")).stdout.decode().splitlines()
        headings = [line for line in lines if line.startswith("# ") and not line.startswith("# File meta")
                    and not line.startswith("# Data set")]
        self.assertEqual([h.split(":")[0] for h in headings],
                         ["# " + os.path.join(DATA, "MR.6779.1.dcm"), "# Image", "# " + os.path.join(DATA, "gspstest.pre"),
                          "# " + os.path.join(DATA, "color.dcm"), "# Image"])
        # Attributes that do not describe an image are said so, and the dump goes on.
        broken = os.path.join(self.scratch, "broken.dcm")
        ds = pydicom_read(os.path.join(DATA, "MR.6779.1.dcm"))
        del ds.BitsStored
        ds.save_as(broken)
        result = run("dump", broken)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stdout.decode().splitlines()[-1], r"^# Image: attributes not usable \(.*Bits Stored")


def run_on_terminal_answering(arguments, env, answer=None):
    """run_on_terminal, answering a device attributes query (ESC [ c) with
    answer; returns (status, output, queries seen)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(KALEP, [KALEP, *arguments], env)
    output = b""
    answered = 0
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        output += chunk
        if answer is not None and output.count(b"\x1b[c") > answered:
            os.write(fd, answer)
            answered += 1
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), output, output.count(b"\x1b[c")


class DumpPicture(Scratch):
    def setUp(self):
        super().setUp()
        self.mr = os.path.join(DATA, "MR.6779.1.dcm")
        base = {key: value for key, value in os.environ.items()
                if key not in ("TERM", "TERM_PROGRAM", "KITTY_WINDOW_ID", "TMUX", "NO_COLOR")}
        self.kitty = dict(base, TERM="xterm-kitty")
        self.xterm = dict(base, TERM="xterm-256color")

    def kitty_png(self, output):
        chunks = re.findall(rb"\x1b_G([^;]*);([^\x1b]*)\x1b\\", output)
        self.assertTrue(chunks)
        self.assertTrue(chunks[0][0].startswith(b"a=T,f=100,q=2,"))
        path = self.write("thumb.png", base64.b64decode(b"".join(chunk[1] for chunk in chunks)))
        return read_png(path)

    def test_a_pipe_never_gets_a_picture_or_a_query(self):
        for env in (self.kitty, self.xterm):
            with self.subTest(term=env["TERM"]):
                result = run("dump", self.mr, env=env)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertNotIn(b"\x1b", result.stdout)
                self.assertNotIn(b"\x1b", result.stderr)

    def test_kitty_thumbnail_after_the_summary_line(self):
        status, output = run_on_terminal(["dump", self.mr, os.path.join(DATA, "color.dcm")], self.kitty)
        self.assertEqual(status, 0)
        self.assertNotIn(b"\x1b[c", output)  # the environment said it: no query
        pictures = output.split(b"\x1b_Ga=T")
        self.assertEqual(len(pictures), 3, "one picture a file")
        for before in pictures[:2]:
            self.assertTrue(before.rstrip(b"\r\n").split(b"\r\n")[-1].startswith(b"\x1b[35m# Image:"), before[-200:])
        # The MR's 256 x 256 frame, shrunk to 128 x 128, as drawn by render.
        thumb = self.kitty_png(b"\x1b_Ga=T" + pictures[1])
        self.assertEqual(thumb.shape, (128, 128))
        full = os.path.join(self.scratch, "full.png")
        self.assertEqual(run("render", self.mr, "--size", "128", "-o", full).returncode, 0)
        self.assertEqual(thumb.tolist(), read_png(full).tolist())
        status, output = run_on_terminal(["dump", "--no-picture", self.mr], self.kitty)
        self.assertEqual(status, 0)
        self.assertNotIn(b"\x1b_G", output)
        self.assertIn(b"# Image:", output)
        status, output = run_on_terminal(["dump", "--json", self.mr], self.kitty)
        self.assertNotIn(b"\x1b_G", output)

    def test_sixel_when_the_terminal_says_so(self):
        status, output, queries = run_on_terminal_answering(
            ["dump", self.mr, os.path.join(DATA, "color.dcm")], self.xterm, b"\x1b[?62;4;22c")
        self.assertEqual(status, 0)
        self.assertEqual(queries, 1, "asked once for both files")
        self.assertEqual(output.count(b"\x1bPq\"1;1;128;128"), 1)
        self.assertEqual(output.count(b"\x1bPq\"1;1;128;85"), 1)  # 192 x 128 colour
        self.assertLess(output.index(b"\x1bPq"), output.index(b"color.dcm"))
        # A terminal without sixel, and one that does not answer: no picture,
        # and the dump does not wait long.
        for answer in (b"\x1b[?65;1;9c", None):
            with self.subTest(answer=answer):
                status, output, queries = run_on_terminal_answering(["dump", self.mr], self.xterm, answer)
                self.assertEqual(status, 0)
                self.assertEqual(queries, 1)
                self.assertNotIn(b"\x1bP", output)
                self.assertIn(b"# Image:", output)
        # No image, no query.
        status, output, queries = run_on_terminal_answering(["dump", os.path.join(DATA, "gspstest.pre")], self.xterm)
        self.assertEqual((status, queries), (0, 0))


def fnv1a(text):
    value = 14695981039346656037
    for byte in os.fsencode(text):
        value = ((value ^ byte) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return value


def render_image(path, frames=3, window=None):
    """A small 8-bit multi-frame image, each frame a different ramp."""
    import numpy
    from pydicom.dataset import Dataset, FileMetaDataset
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = "1.2.840.10008.1.2.1"
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.file_meta.MediaStorageSOPInstanceUID = "1.2.3.4"
    ds.SOPClassUID, ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPClassUID, "1.2.3.4"
    ds.Rows, ds.Columns, ds.SamplesPerPixel, ds.PhotometricInterpretation = 6, 10, 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    ds.NumberOfFrames = frames
    pixels = numpy.array([(numpy.arange(60) * (37 * f + 1)) % 256 for f in range(frames)], dtype=numpy.uint8)
    ds.PixelData = pixels.tobytes()
    if window is not None:
        ds.WindowCenter, ds.WindowWidth = window
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)
    return pixels.reshape(frames, 6, 10)


def numbered(path, frame):
    stem, extension = os.path.splitext(path)
    return f"{stem}-{frame:04d}{extension}"


def read_png(path):
    sys.path.insert(0, os.path.join(HERE, "..", "image", "peer"))
    import png_read
    return png_read.read_png(path)


class Render(Scratch):
    def test_one_frame_and_every_frame(self):
        source = os.path.join(self.scratch, "mf.dcm")
        frames = render_image(source)
        result = run("render", source, "--frame", "2", "--minmax", "-o", os.path.join(self.scratch, "two.png"))
        self.assertEqual(result.returncode, 0, result.stderr)
        shown = read_png(os.path.join(self.scratch, "two.png"))
        expected = (frames[1].astype(float) - frames[1].min()) / (frames[1].max() - frames[1].min()) * 255
        self.assertLessEqual(abs(shown.astype(float) - expected).max(), 0.5)
        result = run("render", source, "--all", "--minmax", "-o", os.path.join(self.scratch, "f.png"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(self.scratch)),
                         ["f-0001.png", "f-0002.png", "f-0003.png", "mf.dcm", "two.png"])
        self.assertEqual(read_png(os.path.join(self.scratch, "f-0002.png")).tolist(), shown.tolist())
        self.assertNotEqual(read_png(os.path.join(self.scratch, "f-0001.png")).tolist(), shown.tolist())
        # Without -o: the input's name with .png.
        result = run("render", source)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.scratch, "mf.png")))
        result = run("render", source, "--16-bit", "-o", os.path.join(self.scratch, "deep.png"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read_png(os.path.join(self.scratch, "deep.png")).dtype.itemsize, 2)

    def test_a_failure_writes_nothing_and_keeps_the_old_output(self):
        source = os.path.join(self.scratch, "mf.dcm")
        render_image(source)
        flat = os.path.join(self.scratch, "flat.dcm")
        render_image(flat, frames=1, window=(128, 0))
        output = self.write("old.png", b"old contents")
        for arguments, needle in ((["render", source, "--frame", "4"], b"3 frame"),
                                  (["render", flat], b"Window Width (0028,1051)"),
                                  (["render", source, "--window", "10,0"], b"Window Width (0028,1051)"),
                                  (["render", os.path.join(self.scratch, "none.dcm")], b"none.dcm")):
            with self.subTest(arguments=arguments):
                result = run(*arguments, "-o", output)
                self.assertEqual(result.returncode, 1)
                self.assertIn(needle, result.stderr)
                with open(output, "rb") as stream:
                    self.assertEqual(stream.read(), b"old contents")
                self.assertEqual(sorted(os.listdir(self.scratch)), ["flat.dcm", "mf.dcm", "old.png"])
        # The image itself as the output, named or by --all's numbering.
        with open(source, "rb") as stream:
            before = stream.read()
        numbered = os.path.join(self.scratch, "mf-0002.dcm")
        shutil.copy(source, numbered)
        for arguments in ([source, "-o", source], [numbered, "--all", "-o", source]):
            with self.subTest(arguments=arguments):
                result = run("render", *arguments)
                self.assertEqual(result.returncode, 1)
                self.assertIn(b"is the input file", result.stderr)
                for path in (source, numbered):
                    with open(path, "rb") as stream:
                        self.assertEqual(stream.read(), before)
                self.assertFalse(os.path.exists(os.path.join(self.scratch, "mf-0001.dcm")))

    def test_usage_errors(self):
        source = os.path.join(self.scratch, "mf.dcm")
        render_image(source)
        for arguments in (["--window", "10"], ["--window", "a,b"], ["--frame", "0"], ["--frame", "1", "--all"],
                          ["--voi", "0"], ["--minmax", "--voi", "1"], ["--16-bit", "--window", "1,2"]):
            with self.subTest(arguments=arguments):
                result = run("render", source, *arguments)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(sorted(os.listdir(self.scratch)), ["mf.dcm"])


    def test_size_fits_inside_the_box(self):
        source = os.path.join(self.scratch, "mf.dcm")
        render_image(source)  # 10 wide, 6 high
        out = os.path.join(self.scratch, "out.png")
        for size, shape in (("5", (3, 5)), ("20", (12, 20)), ("20x6", (6, 10)), ("4x100", (2, 4)),
                            ("10x6", (6, 10)), ("1x1", (1, 1))):
            with self.subTest(size=size):
                result = run("render", source, "--minmax", "--size", size, "-o", out)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read_png(out).shape, shape)
        # Every frame of --all, and 16-bit output, fitted alike.
        result = run("render", source, "--all", "--16-bit", "--size", "5", "-o", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        for frame in (1, 2, 3):
            picture = read_png(numbered(out, frame))
            self.assertEqual((picture.shape, picture.dtype.itemsize), ((3, 5), 2))
        # Halving a frame averages 2 x 2 blocks.
        result = run("render", source, "--frame", "2", "--window", "127.5,256", "--size", "5", "-o", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        whole = os.path.join(self.scratch, "whole.png")
        self.assertEqual(run("render", source, "--frame", "2", "--window", "127.5,256", "-o", whole).returncode, 0)
        blocks = read_png(whole).astype(float).reshape(3, 2, 5, 2).mean(axis=(1, 3))
        self.assertLessEqual(abs(read_png(out).astype(float) - blocks).max(), 0.5 + 1e-9)

    def test_montage_of_the_frames_of_a_file(self):
        source = os.path.join(self.scratch, "mf.dcm")
        render_image(source, frames=5)
        out = os.path.join(self.scratch, "sheet.png")
        label = 12  # glyphs of 8 rows and 2 pixels above and below
        for options, cell, columns in (([], (6, 10), 2), (["--size", "20"], (12, 20), 2), ([], (6, 10), 9)):
            with self.subTest(options=options, columns=columns):
                result = run("render", source, "--minmax", "--montage", str(columns), *options, "-o", out)
                self.assertEqual(result.returncode, 0, result.stderr)
                sheet = read_png(out)
                used = min(columns, 5)
                rows = -(-5 // used)
                self.assertEqual(sheet.shape, (4 + rows * (cell[0] + label + 4), 4 + used * (cell[1] + 4)))
        # Each cell holds its frame as --frame draws it, the frame's number under it.
        result = run("render", source, "--minmax", "--montage", "2", "-o", out)
        sheet = read_png(out)
        for frame in range(1, 6):
            single = os.path.join(self.scratch, f"single{frame}.png")
            self.assertEqual(run("render", source, "--minmax", "--frame", str(frame), "-o", single).returncode, 0)
            top, left = 4 + (frame - 1) // 2 * (6 + label + 4), 4 + (frame - 1) % 2 * 14
            self.assertEqual(sheet[top:top + 6, left:left + 10].tolist(), read_png(single).tolist())
            strip = sheet[top + 6:top + 6 + label, left:left + 10]
            inked = [x for x in range(10) if strip[:, x].any()]
            self.assertTrue(inked, f"no label under frame {frame}")
            self.assertLessEqual(inked[-1] - inked[0] + 1, 5)  # one digit

    def make_folder(self):
        """Three images (one of three frames, one with a name the font lacks),
        a file that is not DICOM, one without Pixel Data, and a damaged one."""
        root = os.path.join(self.scratch, "folder")
        os.makedirs(os.path.join(root, "sub"))
        self.frames = render_image(os.path.join(root, "a.dcm"), frames=3)
        render_image(os.path.join(root, "sub", "b.dcm"), frames=1)
        render_image(os.path.join(root, "r\u00f6ntgen.dcm"), frames=2)
        self.write("folder/notes.txt", b"not an image\n")
        shutil.copy(os.path.join(DATA, "gspstest.pre"), os.path.join(root, "sub", "pr.dcm"))
        with open(os.path.join(root, "a.dcm"), "rb") as stream:
            self.write("folder/sub/cut.dcm", stream.read()[:-100])
        return root

    def test_montage_of_folders(self):
        root = self.make_folder()
        out = os.path.join(self.scratch, "sheet.png")
        results = {}
        for jobs in ("1", "4"):
            result = run("render", "--montage", "2", "--minmax", "-j", jobs, "-o", out, root)
            self.assertEqual(result.returncode, 1, "the damaged image makes the status 1")
            with open(out, "rb") as stream:
                results[jobs] = (stream.read(), result.stderr)
        self.assertEqual(results["1"], results["4"], "the same sheet and messages whatever -j")
        errors = results["1"][1].decode().splitlines()
        self.assertEqual([line.split(": ")[1] for line in errors],
                         [os.path.join(root, "notes.txt"), os.path.join(root, "sub", "cut.dcm"),
                          os.path.join(root, "sub", "pr.dcm")])
        self.assertIn("skipped: not a DICOM file", errors[0])
        self.assertNotIn("skipped", errors[1])
        self.assertIn("skipped: no Pixel Data", errors[2])
        # a.dcm, röntgen.dcm, sub/b.dcm: each folder's entries in name order.
        # By default pictures are not grown: cells of the largest picture
        # (10 x 6), ten characters (60 pixels) wide; pictures centred.
        sheet = read_png(out)
        label = 12
        self.assertEqual(sheet.shape, (4 + 2 * (6 + label + 4), 4 + 2 * 64))
        for index in range(3):
            top, left = 4 + index // 2 * (6 + label + 4), 4 + index % 2 * 64
            self.assertTrue(sheet[top:top + 6, left + 25:left + 35].any())
            self.assertFalse(sheet[top:top + 6, left:left + 25].any())
            self.assertFalse(sheet[top:top + 6, left + 35:left + 60].any())
        # Cells of --size 128: a 10 x 6 frame grows to 128 x 77, centred.
        result = run("render", "--montage", "2", "--minmax", "--size", "128", "-o", out, root)
        sheet = read_png(out)
        self.assertEqual(sheet.shape, (4 + 2 * (128 + label + 4), 4 + 2 * 132))
        for index, characters in ((0, 5), (1, 11), (2, 5)):
            top, left = 4 + index // 2 * (128 + label + 4), 4 + index % 2 * 132
            self.assertTrue(sheet[top + 25:top + 25 + 77, left:left + 128].any())
            self.assertFalse(sheet[top:top + 25, left:left + 128].any())
            strip = sheet[top + 128:top + 128 + label, left:left + 128]
            inked = [x for x in range(128) if strip[:, x].any()]
            # 5 x 8 glyphs on a 6-pixel advance; "ö" is one '?'.
            self.assertGreater(inked[-1] - inked[0] + 1, (characters - 1) * 6, index)
            self.assertLessEqual(inked[-1] - inked[0] + 1, characters * 6 - 1, index)
        # With cells of the frame's size the middle frame is there unscaled.
        result = run("render", "--montage", "3", "--minmax", "--size", "10x6", "-o", out, root)
        sheet = read_png(out)
        single = os.path.join(self.scratch, "middle.png")
        self.assertEqual(run("render", os.path.join(root, "a.dcm"), "--minmax", "--frame", "2", "-o", single).returncode, 0)
        self.assertEqual(sheet[4:10, 4:14].tolist(), read_png(single).tolist())
        # Files and folders together, and nothing to show at all.
        result = run("render", "--montage", "4", "-o", out, os.path.join(root, "a.dcm"), os.path.join(root, "sub"))
        self.assertEqual(read_png(out).shape[1], 4 + 2 * 64)  # a.dcm and b.dcm
        os.remove(out)
        result = run("render", "--montage", "4", "-o", out, os.path.join(root, "notes.txt"),
                     os.path.join(root, "sub", "pr.dcm"))
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"no picture", result.stderr)
        self.assertFalse(os.path.exists(out))

    def test_sheet_and_size_usage_errors(self):
        source = os.path.join(self.scratch, "mf.dcm")
        render_image(source)
        for arguments in (["--montage", "2", "--all"], ["--montage", "2", "--frame", "1"], ["--montage", "0"],
                          ["--size", "0"], ["--size", "10x"], ["--size", "x10"], ["--size", "axb"],
                          ["--size", "65536"], ["-j", "0"], [source]):
            with self.subTest(arguments=arguments):
                result = run("render", source, *arguments)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(sorted(os.listdir(self.scratch)), ["mf.dcm"])
        # A folder's sheet needs an output named.
        result = run("render", "--montage", "2", self.scratch)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"-o OUT.png", result.stderr)
        self.assertEqual(sorted(os.listdir(self.scratch)), ["mf.dcm"])
        # Nor may the sheet replace one of the images.
        result = run("render", "--montage", "2", "-o", source, self.scratch)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"is the input file", result.stderr)
        # A sheet over 65535 pixels high (40 cells of 3000 x 1800) is refused before any drawing.
        tall = os.path.join(self.scratch, "tall.dcm")
        render_image(tall, frames=40)
        result = run("render", tall, "--montage", "1", "--size", "3000", "-o", os.path.join(self.scratch, "t.png"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("大きすぎます".encode(), result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.scratch, "t.png")))

    def test_no_progress_in_a_pipe(self):
        root = self.make_folder()
        for _ in range(40):
            render_image(os.path.join(root, f"more{_:02d}.dcm"), frames=1)
        out = os.path.join(self.scratch, "sheet.png")
        result = run("render", "--montage", "8", "-j", "1", "-o", out, root)
        self.assertNotIn(b"\r", result.stderr)
        self.assertNotIn(b"\x1b", result.stderr)


class Scan(Scratch):
    def make_archive(self):
        root = os.path.join(self.scratch, "archive")
        for index, path in enumerate(sample_files()):
            destination = os.path.join(root, f"series{index % 3}", os.path.basename(path))
            os.makedirs(os.path.dirname(destination), exist_ok=True)
            shutil.copyfile(path, destination)
        with open(os.path.join(DATA, "gspstest.pre"), "rb") as stream:
            self.write("archive/bad/truncated.dcm", stream.read()[:300])
        self.write("archive/notes.txt", b"not a DICOM file\n")
        os.symlink(root, os.path.join(root, "series0", "loop"))  # never followed
        return root

    def scan(self, *arguments):
        result = run("scan", *arguments)
        records = [json.loads(line) for line in result.stdout.decode().splitlines()]
        return result, records

    def test_one_record_per_file_in_name_order(self):
        root = self.make_archive()
        result, records = self.scan("-j", "3", root)
        self.assertEqual(result.returncode, 1)  # the bad file is a record, and makes the status 1
        self.assertEqual(result.stderr, b"")
        # Every file but the one that is not DICOM, and the link to a
        # directory (a record of its own, not followed).
        notes = os.path.join(root, "notes.txt")
        loop = os.path.join(root, "series0", "loop")
        expected = sorted([os.path.join(folder, name) for folder, _, names in os.walk(root) for name in names
                           if name != "notes.txt"] + [loop])
        self.assertEqual([record["path"] for record in records], expected)
        _, listed = self.scan("-j", "3", "--all", root)
        self.assertEqual([record["path"] for record in listed], sorted(expected + [notes]))
        self.assertEqual([record for record in listed if record["path"] == notes][0]["kind"], "not DICOM")
        for record in records:
            with self.subTest(path=record["path"]):
                if record["path"] == loop:
                    self.assertEqual(record["kind"], "directory link")
                    self.assertNotIn("error", record)
                    continue
                self.assertEqual(record["size"], os.path.getsize(record["path"]))
                if record["path"].endswith("truncated.dcm"):
                    # What was read before the damage, with the error.
                    self.assertIn("error", record)
                    source = pydicom_read(os.path.join(DATA, "gspstest.pre"))
                    self.assertEqual(record["transfer_syntax"], str(source.file_meta.TransferSyntaxUID))
                    self.assertEqual(record["error_position"], 300)
                else:
                    self.assertNotIn("error", record)
                    dataset = pydicom_read(record["path"])
                    meta = getattr(dataset, "file_meta", None)
                    syntax = str(meta.TransferSyntaxUID) if meta is not None and "TransferSyntaxUID" in meta else None
                    self.assertEqual(record["transfer_syntax"], syntax)

    def test_fields_are_the_dump_attributes(self):
        root = self.make_archive()
        _, records = self.scan("--fields", "PatientName,(0020,000D)", "--fields", "0028,0010,00080060", root)
        for record in records:
            if "error" in record or "kind" in record:
                continue
            with self.subTest(path=record["path"]):
                full = kalep_json(record["path"])
                expected = {tag: full[tag] for tag in ("00100010", "0020000D", "00280010", "00080060") if tag in full}
                self.assertEqual(record["attributes"], expected)

    def test_output_is_the_same_for_any_number_of_workers(self):
        root = self.make_archive()
        outputs = {jobs: run("scan", "-j", jobs, "--fields", "0010,0020", root).stdout for jobs in ("1", "2", "7", "64")}
        self.assertEqual(len(set(outputs.values())), 1)

    def test_shards_split_the_files_by_the_path_hash(self):
        root = self.make_archive()
        _, everything = self.scan(root)
        paths = [record["path"] for record in everything]
        seen = []
        for index in range(3):
            _, records = self.scan("--shard", f"{index}/3", root)
            share = [record["path"] for record in records]
            self.assertEqual(share, [path for path in paths if fnv1a(path) % 3 == index])
            seen += share
        self.assertEqual(sorted(seen), sorted(paths))

    def test_files_and_missing_paths_on_the_command_line(self):
        good = os.path.join(DATA, "gspstest.pre")
        missing = os.path.join(self.scratch, "missing.dcm")
        result, records = self.scan(good, missing)
        self.assertEqual(result.returncode, 1)
        self.assertEqual([record["path"] for record in records], [good, missing])
        self.assertEqual(records[0]["transfer_syntax"], "1.2.840.10008.1.2.1")
        self.assertIn("error", records[1])
        result, records = self.scan(good)
        self.assertEqual(result.returncode, 0)

    def deflated(self, name, value_size):
        """A deflated file whose data set is a name and value_size zero
        bytes of pixel data; the zeros compress about a thousandfold."""
        data_set = fixture_files.element(0x0010, 0x0010, "PN", "Deflate^Test")
        data_set += struct.pack("<HH2sHI", 0x7FE0, 0x0010, b"OB", 0, value_size)
        compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
        stream = [compressor.compress(data_set)]
        chunk = bytes(1 << 20)
        for done in range(0, value_size, len(chunk)):
            stream.append(compressor.compress(chunk[:min(len(chunk), value_size - done)]))
        stream.append(compressor.flush())
        header = fixture_files.part10([], transfer_syntax="1.2.840.10008.1.2.1.99")
        return self.write(name, header + b"".join(stream)), len(data_set) + value_size

    def test_inflate_limit_default_and_option(self):
        # 300 MiB inflated: over the scan's own default of 256 MiB.
        bomb, _ = self.deflated("bomb.dcm", 300 << 20)
        small, inflated = self.deflated("small.dcm", 4096)
        result, records = self.scan(bomb, small)
        self.assertEqual(result.returncode, 1)
        self.assertIn("上限 268435456 バイトを超えます", records[0]["error"])
        self.assertNotIn("error", records[1])
        # The option applies to every file, exactly at its size.
        for limit, refused in ((inflated - 1, True), (inflated, False)):
            with self.subTest(limit=limit):
                result, records = self.scan("-j", "2", "--inflate-limit", str(limit), small, small)
                self.assertEqual(result.returncode, 1 if refused else 0)
                for record in records:
                    if refused:
                        self.assertIn("上限 %d バイトを超えます" % limit, record["error"])
                    else:
                        self.assertEqual(record["transfer_syntax"], "1.2.840.10008.1.2.1.99")
        for wrong in ("-1", "", "1.5", "abc", "18446744073709551616", "0x100"):
            with self.subTest(wrong=wrong):
                result = run("scan", "--inflate-limit", wrong, small)
                self.assertEqual(result.returncode, 2)
                self.assertIn(b"--inflate-limit", result.stderr)
                self.assertEqual(result.stdout, b"")

    def test_names_that_are_not_utf8_come_back_byte_for_byte(self):
        # Two names that a replacement character would make equal, a
        # Latin-1 name, ESC and CSI, and a valid UTF-8 name.
        folder = os.path.join(os.fsencode(self.scratch), b"names")
        os.makedirs(folder)
        names = [b"a\xfe.dcm", b"a\xff.dcm", b"caf\xe9.dcm", b"csi\xc2\x9b\x1b[2J.dcm", "\u00fc.dcm".encode()]
        with open(os.path.join(DATA, "gspstest.pre"), "rb") as stream:
            content = stream.read()
        for name in names:
            with open(os.path.join(folder, name), "wb") as stream:
                stream.write(content)
        outputs = [run("scan", "-j", jobs, folder) for jobs in ("1", "3")]
        self.assertEqual(outputs[0].stdout, outputs[1].stdout)
        self.assertEqual(outputs[0].returncode, 0, outputs[0].stderr)
        for raw in RAW_CONTROLS:
            self.assertNotIn(raw, outputs[0].stdout)
        records = [json.loads(line) for line in outputs[0].stdout.decode("utf-8").splitlines()]
        self.assertEqual([os.fsencode(record["path"]) for record in records],
                         [os.path.join(folder, name) for name in sorted(names)])
        for record in records:
            raw = os.fsencode(record["path"])
            with self.subTest(path=raw):
                self.assertEqual(record["size"], len(content))  # the path as printed opens the file
                self.assertEqual(os.path.getsize(record["path"]), len(content))
                try:
                    raw.decode("utf-8")
                    self.assertNotIn("path_base64", record)
                except UnicodeDecodeError:
                    self.assertEqual(base64.b64decode(record["path_base64"]), raw)
                    self.assertIn("\\udc", json.dumps(record["path"]))
        # The shards split by the path's bytes.
        shares = [[record["path"] for record in self.scan("--shard", f"{index}/2", folder)[1]] for index in (0, 1)]
        for index, share in enumerate(shares):
            self.assertEqual(share, [record["path"] for record in records if fnv1a(record["path"]) % 2 == index])

    def test_entries_that_are_not_regular_files_have_a_record(self):
        import socket
        folder = os.path.join(self.scratch, "entries")
        os.makedirs(os.path.join(folder, "sub"))
        good = os.path.join(folder, "good.dcm")
        shutil.copyfile(os.path.join(DATA, "gspstest.pre"), good)
        os.mkfifo(os.path.join(folder, "fifo"))
        os.symlink("missing.dcm", os.path.join(folder, "broken"))
        os.symlink("sub", os.path.join(folder, "dirlink"))
        os.symlink("good.dcm", os.path.join(folder, "filelink.dcm"))
        os.symlink("fifo", os.path.join(folder, "fifolink"))
        server = socket.socket(socket.AF_UNIX)
        self.addCleanup(server.close)
        server.bind(os.path.join(folder, "socket"))
        expected = [  # name, kind (None: read as a file)
            ("broken", "broken link"),
            ("dirlink", "directory link"),
            ("fifo", "FIFO"),
            ("fifolink", "FIFO"),
            ("filelink.dcm", None),
            ("good.dcm", None),
            ("socket", "socket"),
        ]
        for jobs in ("1", "3"):
            with self.subTest(jobs=jobs):
                result, records = self.scan("-j", jobs, folder)
                self.assertEqual(result.returncode, 0, result.stderr)  # nothing failed to read
                self.assertEqual([(os.path.basename(record["path"]), record.get("kind")) for record in records],
                                 expected)
                for record in records:
                    if "kind" in record:
                        self.assertNotIn("error", record)
                        self.assertTrue(record["message"], record)
                    else:
                        self.assertEqual(record["transfer_syntax"], "1.2.840.10008.1.2.1")
        # Named on the command line, a FIFO is listed, not read (nor waited on).
        result = subprocess.run([KALEP, "scan", os.path.join(folder, "fifo")], capture_output=True, check=False,
                                timeout=30)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(json.loads(result.stdout)["kind"], "FIFO")

    def test_files_that_are_not_dicom_are_skipped_and_listed_with_all(self):
        folder = os.path.join(self.scratch, "mixed")
        with open(os.path.join(DATA, "gspstest.pre"), "rb") as stream:
            dicom = stream.read()
        not_dicom = {
            "README": b"Study archive, exported 2026-12-01.\nSee the index for the series.\n",
            "stamp": b"",
            "done.stamp": b"20261225T130000\n",
            "zeros": bytes(300),
            "image.png": b"\x89PNG\r\n\x1a\n" + bytes(40),
        }
        for name, content in not_dicom.items():
            self.write(os.path.join("mixed", name), content)
        dicoms = {"with_meta.dcm": os.path.join(DATA, "gspstest.pre")}
        for name in ("gspstest_pre_bare_implicit.dcm", "gspstest_pre_bare_explicit.dcm", "gspstest_pre_big_endian.dcm"):
            dicoms[name] = os.path.join(VARIANTS, name)
        for name, source in dicoms.items():
            shutil.copyfile(source, os.path.join(folder, name))
        result, records = self.scan(folder)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(sorted(os.path.basename(record["path"]) for record in records), sorted(dicoms))
        for record in records:
            self.assertIn("transfer_syntax", record)
        result, records = self.scan("--all", "-j", "2", folder)
        self.assertEqual(result.returncode, 0)
        listed = {os.path.basename(record["path"]): record for record in records}
        self.assertEqual(sorted(listed), sorted(list(dicoms) + list(not_dicom)))
        for name, content in not_dicom.items():
            with self.subTest(name=name):
                self.assertEqual(listed[name]["kind"], "not DICOM")
                self.assertEqual(listed[name]["size"], len(content))
                self.assertNotIn("error", listed[name])
        # A damaged DICOM file is still an error, and the only one counted.
        self.write("mixed/cut.dcm", dicom[:300])
        result, records = self.scan(folder)
        self.assertEqual(result.returncode, 1)
        self.assertEqual([os.path.basename(record["path"]) for record in records if "error" in record], ["cut.dcm"])
        status, output = run_on_terminal(["scan", folder], dict(os.environ))
        self.assertEqual(status, 1)
        self.assertIn(b"1 errors, 5 skipped", output)

    def test_no_progress_in_a_pipe(self):
        root = self.make_archive()
        result = run("scan", root)
        self.assertNotIn(b"files/s", result.stderr)
        status, output = run_on_terminal(["scan", "-j", "2", root], dict(os.environ))
        self.assertEqual(status, 1)
        self.assertIn(b"files/s", output)
        # The summary: the truncated file is the error; the text file and
        # the link to a directory are skipped.
        self.assertIn(b"1 errors, 2 skipped", output)


class Anon(Scratch):
    def setUp(self):
        super().setUp()
        self.out = os.path.join(self.scratch, "out")
        os.mkdir(self.out)
        self.key = self.write("key", b"a secret key of the test, 32 b.!")
        os.chmod(self.key, 0o600)

    def anon(self, *arguments, key=None):
        return run("anon", "--key-file", key or self.key, "-o", self.out, *arguments)

    def sample_copies(self):
        copies = []
        for name in ("gspstest.pre", "MR.6779.1.dcm", "color.dcm"):
            with open(os.path.join(DATA, name), "rb") as stream:
                copies.append(self.write(os.path.join("in", name), stream.read()))
        return copies

    def outputs(self):
        found = {}
        for name in sorted(os.listdir(self.out)):
            with open(os.path.join(self.out, name), "rb") as stream:
                found[name] = stream.read()
        return found

    def test_outputs_are_named_from_the_new_uids_and_the_inputs_stay(self):
        inputs = self.sample_copies()
        before = {}
        for path in inputs:
            with open(path, "rb") as stream:
                before[path] = stream.read()
        # color.dcm is a secondary capture without Burned In Annotation.
        result = self.anon("--allow-burned-in", *inputs)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.decode().splitlines()
        self.assertEqual([line.split("\t")[0] for line in lines], inputs)
        outputs = self.outputs()
        self.assertEqual(len(outputs), 3)
        for path, line in zip(inputs, lines):
            with self.subTest(path=path):
                with open(path, "rb") as stream:
                    self.assertEqual(stream.read(), before[path])
                output = line.split("\t")[1]
                name = os.path.basename(output)
                self.assertRegex(name, r"^2\.25\.[1-9][0-9]*\.dcm$")
                original = pydicom_read(path)
                written = pydicom_read(output)
                self.assertEqual(written.SOPInstanceUID + ".dcm", name)
                self.assertEqual(written.file_meta.MediaStorageSOPInstanceUID, written.SOPInstanceUID)
                self.assertEqual(written.PatientIdentityRemoved, "YES")
                self.assertEqual(written.DeidentificationMethodCodeSequence[0].CodeValue, "113100")
                for uid in (original.SOPInstanceUID, original.StudyInstanceUID, original.SeriesInstanceUID):
                    self.assertNotIn(uid.encode(), outputs[name])
        # The same key again: the same names and bytes; another key: other names.
        shutil.rmtree(self.out)
        os.mkdir(self.out)
        self.assertEqual(self.anon("--allow-burned-in", *inputs).returncode, 0)
        self.assertEqual(self.outputs(), outputs)
        shutil.rmtree(self.out)
        os.mkdir(self.out)
        other = self.write("other-key", b"another key")
        os.chmod(other, 0o600)
        self.assertEqual(self.anon("--allow-burned-in", *inputs, key=other).returncode, 0)
        self.assertEqual(set(self.outputs()) & set(outputs), set())

    def test_an_unusable_key_or_directory_writes_nothing(self):
        (path,) = self.sample_copies()[:1]
        empty = self.write("empty-key", b"")
        os.chmod(empty, 0o600)
        shared = self.write("shared-key", b"a key others may read")
        os.chmod(shared, 0o644)
        cases = [
            (["anon", "--key-file", empty, "-o", self.out, path], b"is empty"),
            (["anon", "--key-file", shared, "-o", self.out, path], b"chmod 600"),
            (["anon", "--key-file", os.path.join(self.scratch, "none"), "-o", self.out, path], b"no readable"),
            (["anon", "--key-file", self.key, "-o", os.path.join(self.scratch, "none"), path], b"does not exist"),
            (["anon", "--key-file", self.key, "-o", self.out, "--map", shared, path], b"the first line must be"),
            (["anon", "--key-file", self.key, "-o", self.out, "--retain-full-dates", "--retain-modified-dates", path],
             b"excludes"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                result = run(*arguments)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(os.listdir(self.out), [])

    def test_a_file_that_fails_is_reported_and_the_others_are_written(self):
        good = self.sample_copies()[0]
        with open(good, "rb") as stream:
            truncated = self.write("truncated.dcm", stream.read()[:400])

        element = fixture_files.element
        no_uid = self.write("no-uid.dcm", fixture_files.part10([element(0x0010, 0x0010, "PN", "Doe^Jane")]))
        burned = self.write("burned.dcm", fixture_files.part10([
            element(0x0008, 0x0016, "UI", fixture_files.SECONDARY_CAPTURE),
            element(0x0008, 0x0018, "UI", "1.2.3.4.5"),
            element(0x0028, 0x0301, "CS", "YES")]))
        result = self.anon(truncated, good, no_uid, burned)
        self.assertEqual(result.returncode, 1)
        errors = result.stderr.decode().splitlines()
        self.assertEqual(len(errors), 3, errors)
        self.assertTrue(all(line.startswith("kalep anon: ") for line in errors), errors)
        self.assertIn("no SOP Instance UID", errors[1])
        self.assertIn("--allow-burned-in", errors[2])
        self.assertEqual(len(result.stdout.decode().splitlines()), 1)
        self.assertEqual(len(os.listdir(self.out)), 1)
        result = self.anon("--allow-burned-in", burned)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(os.listdir(self.out)), 2)


def main():
    global KALEP, DATA
    KALEP = os.path.abspath(sys.argv[1])
    DATA = os.path.abspath(sys.argv[2])
    make_variants()
    try:
        unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)
    finally:
        shutil.rmtree(VARIANTS, ignore_errors=True)


if __name__ == "__main__":
    main()
