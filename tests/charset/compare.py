#!/usr/bin/python3
"""Character set interop: kalep's UTF-8 decoding against pydicom's and DCMTK's.

1. pydicom writes files with names and texts in every character set kalep
   supports (single-byte sets, their ISO 2022 forms, the Japanese, Korean and
   Chinese code extensions, UTF-8, GB18030, GBK): multi-valued values, PN with
   all three component groups, multi-line texts, and a sequence item with its
   own Specific Character Set. kalep's decoding ("kalep_charset dump") must
   equal pydicom's, value by value.
2. Files whose bytes are written here directly: the standard's own examples,
   and the cases where pydicom 2.3 is itself wrong; kalep is checked against
   the values the standard's rules give (RAW_FILES below lists the pydicom
   cases with the reason).
3. DCMTK's "dcmconv +U8" converts some of the files to UTF-8; kalep's reading
   of the converted file must equal its reading of the original.
4. Round trips: kalep encodes UTF-8 texts into a character set and writes the
   file ("kalep_charset write"); pydicom and kalep read the same UTF-8 back.

Usage: compare.py --kalep PATH --dcmconv PATH --work DIR
Ends with "N passed, N failed"; exits 1 when anything failed.
"""

import argparse
import io
import json
import os
import shutil
import subprocess
import sys
import warnings

import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.multival import MultiValue
from pydicom.sequence import Sequence

TEXT_VRS = {"AE", "AS", "CS", "DA", "DT", "LO", "LT", "PN", "SH", "ST", "TM", "UC", "UR", "UT"}

# ---- files pydicom writes -------------------------------------------------

# name: (Specific Character Set, {keyword: value}). Values are Python strings
# (lists for multi-valued ones); pydicom encodes them on writing.
PYDICOM_WRITTEN = {
    "latin1": ("ISO_IR 100", {
        "PatientName": "Müller^Hans-Jürgen",
        "OtherPatientNames": ["Müller^Jürgen", "Åström^Åsa"],
        "StudyDescription": "Schädel nativ",
        "InstitutionName": "Universitätsklinik Köln",
        "PatientComments": "Erste Zeile: äöü\r\nZweite Zeile: ÄÖÜß",
        "StationName": "Gerät 1",
    }),
    "latin2": ("ISO_IR 101", {"PatientName": "Wałęsa^Lech", "StudyDescription": "Łódź, Kraków"}),
    "latin3": ("ISO_IR 109", {"PatientName": "Ġużeppi^Ħabib", "StudyDescription": "Għawdex"}),
    "latin4": ("ISO_IR 110", {"PatientName": "Ķēniņš^Ēriks", "StudyDescription": "Rīga"}),
    "cyrillic": ("ISO_IR 144", {
        "PatientName": "Люксембург^Гайне",
        "OtherPatientNames": ["Иванов^Иван", "Петров^Пётр"],
        "PatientComments": "Первая строка\r\nВторая строка",
    }),
    "arabic": ("ISO_IR 127", {"PatientName": "قباني^لنزار", "StudyDescription": "صورة"}),
    "greek": ("ISO_IR 126", {"PatientName": "Διονυσιος", "StudyDescription": "Αθήνα"}),
    "hebrew": ("ISO_IR 138", {"PatientName": "שרון^דבורה", "StudyDescription": "ירושלים"}),
    "latin5": ("ISO_IR 148", {"PatientName": "Çavuşoğlu^Işık", "StudyDescription": "İstanbul"}),
    "thai": ("ISO_IR 166", {"PatientName": "นามสกุล^ชื่อ", "StudyDescription": "กรุงเทพ"}),
    "katakana": ("ISO_IR 13", {"PatientName": "ﾔﾏﾀﾞ^ﾀﾛｳ", "StudyDescription": "ｹﾝｻ"}),
    "utf8": ("ISO_IR 192", {
        "PatientName": "Wang^XiaoDong=王^小東=",
        "OtherPatientNames": ["Müller^Jürgen", "山田^太郎", "홍^길동"],
        "StudyDescription": "Ελληνικά и русский",
        "PatientComments": "The first line includes中文.\r\nThe second line.",
    }),
    "gb18030": ("GB18030", {
        "PatientName": "Wang^XiaoDong=王^小东",
        "StudyDescription": "胸部平扫",
        "PatientComments": "第一行\r\n第二行",
    }),
    "gbk": ("GBK", {"PatientName": "Wang^XiaoDong=王^小东", "StudyDescription": "头颅"}),
    "jis": (["", "ISO 2022 IR 87"], {
        "PatientName": "Yamada^Tarou=山田^太郎=やまだ^たろう",
        "OtherPatientNames": ["Yamada^Hanako=山田^花子=やまだ^はなこ", "Suzuki^Ichiro=鈴木^一郎=すずき^いちろう"],
        "StudyDescription": "頭部単純",
        "InstitutionName": "東京病院",
        "PatientComments": "一行目です。\r\n二行目です。",
    }),
    "jis_katakana": (["ISO 2022 IR 13", "ISO 2022 IR 87"], {
        "PatientName": "ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎=やまだ^たろう",
        "StudyDescription": "ｹﾝｻ 検査",
    }),
    "jis_supplementary": (["", "ISO 2022 IR 87", "ISO 2022 IR 159"], {
        "PatientName": "Yamada^Tarou=丂山田^太郎=やまだ^たろう",
    }),
    "korean": (["", "ISO 2022 IR 149"], {
        "PatientName": "Hong^Gildong=洪^吉洞=홍^길동",
        "OtherPatientNames": ["Kim^Minsu=金^民洙=김^민수", "Lee^Younghee=李^英姬=이^영희"],
        "StudyDescription": "흉부 촬영",
    }),
    "latin_cyrillic_extensions": (["ISO 2022 IR 100", "ISO 2022 IR 144"], {
        "PatientName": "Müller^Люк",
        "StudyDescription": "Schädel Череп",
    }),
}


def write_pydicom_file(path, character_set, values, items=()):
    dataset = Dataset()
    dataset.SpecificCharacterSet = character_set
    for keyword, value in values.items():
        setattr(dataset, keyword, value)
    if items:
        dataset.ContentSequence = Sequence(list(items))
    save(dataset, path)


def save(dataset, path):
    dataset.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    dataset.SOPInstanceUID = "1.2.826.0.1.3680043.10.1138.2"
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = dataset.SOPClassUID
    meta.MediaStorageSOPInstanceUID = dataset.SOPInstanceUID
    meta.TransferSyntaxUID = pydicom.uid.ExplicitVRLittleEndian
    dataset.file_meta = meta
    dataset.is_little_endian = True
    dataset.is_implicit_VR = False
    dataset.preamble = b"\0" * 128
    dataset.save_as(path, write_like_original=False)


def item(character_set, values, items=()):
    result = Dataset()
    if character_set is not None:
        result.SpecificCharacterSet = character_set
    for keyword, value in values.items():
        setattr(result, keyword, value)
    if items:
        result.ContentSequence = Sequence(list(items))
    return result


# A Latin-1 data set whose Content Sequence holds an item that inherits the
# data set's set and an item in Japanese with its own set, which in turn holds
# an item that inherits that.
def write_items_file(path):
    japanese = item(["", "ISO 2022 IR 87"], {"TextValue": "山田太郎の所見", "PersonName": "Yamada^Tarou=山田^太郎"},
                    [item(None, {"TextValue": "入れ子の項目"})])
    write_pydicom_file(path, "ISO_IR 100", {"PatientName": "Müller^Hans"},
                       [item(None, {"TextValue": "Befund: unauffällig"}), japanese])


# ---- files written byte by byte ---------------------------------------------

ESC = b"\x1b"

# name: (Specific Character Set, [(tag, VR, value bytes, expected values)],
# None when pydicom must read the same, else why pydicom 2.3 is wrong there).
# The expected values follow the standard's rules.
RAW_FILES = {
    "japanese_standard": ("\\ISO 2022 IR 87", [
        ((0x0010, 0x0010), "PN", b"Yamada^Tarou=" + ESC + b"$B;3ED" + ESC + b"(B^" + ESC + b"$BB@O:" + ESC + b"(B="
         + ESC + b"$B$d$^$@" + ESC + b"(B^" + ESC + b"$B$?$m$&" + ESC + b"(B", ["Yamada^Tarou=山田^太郎=やまだ^たろう"]),
    ], None),
    "japanese_katakana_standard": ("ISO 2022 IR 13\\ISO 2022 IR 87", [
        ((0x0010, 0x0010), "PN", b"\xd4\xcf\xc0\xde^\xc0\xdb\xb3=" + ESC + b"$B;3ED" + ESC + b"(J^" + ESC + b"$BB@O:"
         + ESC + b"(J=" + ESC + b"$B$d$^$@" + ESC + b"(J^" + ESC + b"$B$?$m$&" + ESC + b"(J",
         ["ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎=やまだ^たろう"]),
    ], None),
    "korean_standard": ("\\ISO 2022 IR 149", [
        ((0x0010, 0x0010), "PN", b"Hong^Gildong=" + ESC + b"$)C\xfb\xf3^" + ESC + b"$)C\xd1\xce\xd4\xd7=" + ESC
         + b"$)C\xc8\xab^" + ESC + b"$)C\xb1\xe6\xb5\xbf", ["Hong^Gildong=洪^吉洞=홍^길동"]),
        ((0x0010, 0x4000), "LT", ESC + b"$)CThe first line includes \xc7\xd1\xb1\xdb.\r\n" + ESC
         + b"$)CThe second line includes \xc7\xd1\xb1\xdb, too.\r\nThe third line",
         ["The first line includes 한글.\r\nThe second line includes 한글, too.\r\nThe third line"]),
    ], None),
    "korean_single_designation": ("\\ISO 2022 IR 149", [
        # KS X 1001 designated once, used again after a line end, where G1 is
        # strictly undefined: kalep reads it as the set last designated.
        ((0x0010, 0x4000), "LT", ESC + b"$)CThe first line includes \xc7\xd1\xb1\xdb.\r\nThe second line includes "
         b"\xc7\xd1\xb1\xdb, too.", ["The first line includes 한글.\r\nThe second line includes 한글, too."]),
    ], "pydicom 2.3 writes texts like this itself, and reads them back with Latin-1 after the line end"),
    "gb2312": ("\\ISO 2022 IR 58", [
        ((0x0010, 0x0010), "PN", b"Zhang^XiaoDong=" + ESC + b"$)A\xd5\xc5^" + ESC + b"$)A\xd0\xa1\xb6\xab=",
         ["Zhang^XiaoDong=张^小东"]),
        ((0x0010, 0x4000), "LT", b"1." + ESC + b"$)A\xb5\xda\xd2\xbb\xd0\xd0\xce\xc4\xd7\xd6\xa1\xa3\r\n2." + ESC
         + b"$)A\xb5\xda\xb6\xfe\xd0\xd0\xce\xc4\xd7\xd6\xa1\xa3\r\n", ["1.第一行文字。\r\n2.第二行文字。\r\n"]),
    ], "pydicom 2.3 leaves the ESC $ ) A designation of ISO 2022 IR 58 in the decoded text"),
    "latin9": ("ISO_IR 203", [
        ((0x0010, 0x0010), "PN", b"\xa4uro^\xbcuvre", ["€uro^Œuvre"]),
        ((0x0008, 0x1030), "LO", b"Caf\xe9 \xa4 10", ["Café € 10"]),
    ], "pydicom 2.3 does not know ISO_IR 203 and decodes it as Latin-1"),
    "gbk_delimiter_bytes": ("GBK", [
        # 乗 is 81 5C in GBK.
        ((0x0008, 0x1030), "LO", b"\x81\\\\A", ["乗", "A"]),
    ], "pydicom 2.3 splits values at raw 05/12 bytes, even where they are the trail byte of a GBK character"),
    "jis_delimiter_bytes": ("\\ISO 2022 IR 87", [
        # 移 is 30 5C and 緯 30 5E in JIS X 0208, 綾 30 3D.
        ((0x0010, 0x0010), "PN", b"Ito^Aya=" + ESC + b"$B0\\" + ESC + b"(B^" + ESC + b"$B0=" + ESC + b"(B",
         ["Ito^Aya=移^綾"]),
        ((0x0010, 0x1001), "PN", b"Ito=" + ESC + b"$B0\\0^" + ESC + b"(B\\Aya=" + ESC + b"$B0=" + ESC + b"(B",
         ["Ito=移緯", "Aya=綾"]),
        ((0x0008, 0x1030), "LO", ESC + b"$B0\\0=" + ESC + b"(B\\" + ESC + b"$B0^" + ESC + b"(B",
         ["移綾", "緯"]),
    ], "pydicom 2.3 splits values and PN component groups at raw 05/12 and 03/13 bytes, "
       "even where they are the second byte of a JIS X 0208 character"),
}


def element_bytes(tag, vr, value):
    if len(value) % 2:
        value += b" "
    return (tag[0].to_bytes(2, "little") + tag[1].to_bytes(2, "little") + vr.encode() +
            len(value).to_bytes(2, "little") + value)


def write_raw_file(path, character_set, elements):
    # pydicom builds the frame (meta group, UIDs); the text elements are
    # spliced in as raw bytes, in tag order.
    dataset = Dataset()
    save(dataset, path)
    with open(path, "rb") as handle:
        data = handle.read()
    raw = [((0x0008, 0x0005), "CS", character_set.encode())] + [(tag, vr, value) for tag, vr, value, _ in elements]
    raw += [((0x0008, 0x0016), "UI", b"1.2.840.10008.5.1.4.1.1.7\0"),
            ((0x0008, 0x0018), "UI", b"1.2.826.0.1.3680043.10.1138.2\0")]
    meta_end = data.find(b"\x08\x00\x16\x00")
    body = b"".join(element_bytes(tag, vr, value) for tag, vr, value in sorted(raw))
    with open(path, "wb") as handle:
        handle.write(data[:meta_end] + body)


# ---- reading ----------------------------------------------------------------

def pydicom_values(path):
    """{path: [values]} of every text element, as pydicom decodes them."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        dataset = pydicom.dcmread(path)
        values = {}
        walk(dataset, "", values)
    return values


def walk(dataset, prefix, values):
    for element in dataset:
        tag = "%08X" % element.tag
        if element.VR == "SQ":
            for index, child in enumerate(element.value):
                walk(child, "%s%s/%d/" % (prefix, tag, index), values)
        elif element.VR in TEXT_VRS:
            value = element.value
            if value is None or value == "":
                items = []
            elif isinstance(value, (list, MultiValue)):
                items = [str(v) for v in value]
            else:
                items = [str(value)]
            values[prefix + tag] = [normalise(element.VR, v) for v in items]


def normalise(vr, value):
    # pydicom drops empty trailing PN component groups ("王^小东=" -> "王^小东").
    return value.rstrip("=") if vr == "PN" else value


def kalep_values(kalep, path):
    result = subprocess.run([kalep, "dump", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    output = result.stdout.decode("utf-8")
    if result.returncode != 0:
        raise RuntimeError("kalep_charset dump %s: %s" % (path, output + result.stderr.decode()))
    values = {}
    incomplete = []
    for line in output.splitlines():
        record = json.loads(line)
        values[record["path"]] = [normalise(record["vr"], v) for v in record["values"]]
        if not record["complete"]:
            incomplete.append(record["path"])
    return values, incomplete


def differences(expected, actual):
    lines = []
    for key in sorted(set(expected) | set(actual)):
        if expected.get(key) != actual.get(key):
            lines.append("  %s: expected %r, kalep %r" % (key, expected.get(key), actual.get(key)))
    return lines


# ---- kalep's encoding -------------------------------------------------------

# (Specific Character Set as stored, {path: UTF-8 text}) encoded by kalep.
KALEP_WRITTEN = {
    "kalep_latin1": ("ISO_IR 100", {"00100010": "Müller^Hans", "00081030": "Schädel\\Kopf",
                                    "00104000": "Zeile 1\r\nZeile 2: ß"}),
    "kalep_cyrillic": ("ISO_IR 144", {"00100010": "Люксембург^Гайне"}),
    "kalep_greek": ("ISO_IR 126", {"00100010": "Διονυσιος"}),
    "kalep_katakana": ("ISO_IR 13", {"00100010": "ﾔﾏﾀﾞ^ﾀﾛｳ"}),
    "kalep_jis": ("\\ISO 2022 IR 87", {
        "00100010": "Yamada^Tarou=山田^太郎=やまだ^たろう",
        "00101001": "Yamada^Hanako=山田^花子\\Suzuki^Ichiro=鈴木^一郎",
        "00081030": "頭部 単純\\胸部",
        "00104000": "一行目です。\r\n二行目 two です。",
    }),
    "kalep_jis_katakana": ("ISO 2022 IR 13\\ISO 2022 IR 87", {"00100010": "ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎=やまだ^たろう"}),
    "kalep_jis_supplementary": ("\\ISO 2022 IR 87\\ISO 2022 IR 159", {"00100010": "Yamada=丂山田"}),
    "kalep_korean": ("\\ISO 2022 IR 149", {
        "00100010": "Hong^Gildong=洪^吉洞=홍^길동",
        "00104000": "The first line includes 한글.\r\nThe third line",
    }),
    "kalep_latin_cyrillic": ("ISO 2022 IR 100\\ISO 2022 IR 144", {"00100010": "Müller^Люк"}),
    "kalep_utf8": ("ISO_IR 192", {"00100010": "Wang^XiaoDong=王^小東", "00081030": "Ελληνικά\\русский"}),
    "kalep_gb18030": ("GB18030", {"00100010": "Wang^XiaoDong=王^小东", "00104000": "第一行\r\n第二行"}),
    "kalep_gbk": ("GBK", {"00100010": "Wang^XiaoDong=王^小东"}),
    "kalep_items": ("ISO_IR 100", {
        "00100010": "Müller^Hans",
        "0040A730/0/0040A160": "Befund: unauffällig",
        "0040A730/1/00080005": "\\ISO 2022 IR 87",
        "0040A730/1/0040A160": "山田太郎の所見",
        "0040A730/1/0040A730/0/0040A160": "入れ子の項目",
    }),
}

# Files pydicom cannot decode right (see RAW_FILES): kalep reads them back.
KALEP_WRITTEN_KALEP_ONLY = {
    "kalep_gb2312": ("\\ISO 2022 IR 58", {"00100010": "Zhang^XiaoDong=张^小东"}),
    "kalep_latin9": ("ISO_IR 203", {"00100010": "€uro^Œuvre"}),
}


def expected_of_written(texts):
    expected = {}
    for path, text in texts.items():
        if path.endswith("00080005"):
            continue
        values = [text] if path.endswith("00104000") or path.endswith("0040A160") else text.split("\\")
        expected[path] = [v.rstrip("=") if path.endswith(("00100010", "00101001")) else v for v in values]
    return expected


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kalep", required=True)
    parser.add_argument("--dcmconv", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)

    passed = failed = 0

    def report(name, problems, detail=""):
        nonlocal passed, failed
        if problems:
            failed += 1
            print("FAIL %s\n%s" % (name, "\n".join(problems)))
        else:
            passed += 1
            print("ok   %s %s" % (name, detail))

    def text_values(values):
        return {key: value for key, value in values.items() if not key.endswith("00080005")}

    # 1. pydicom writes, both decode.
    files = {}
    for name, (character_set, values) in PYDICOM_WRITTEN.items():
        files[name] = os.path.join(args.work, name + ".dcm")
        with warnings.catch_warnings():
            warnings.simplefilter("error")  # pydicom must not have replaced characters
            write_pydicom_file(files[name], character_set, values)
    files["items"] = os.path.join(args.work, "items.dcm")
    write_items_file(files["items"])
    for name, path in files.items():
        expected = pydicom_values(path)
        actual, incomplete = kalep_values(args.kalep, path)
        problems = differences(expected, actual) + ["  incomplete: %s" % p for p in incomplete]
        report("pydicom-written %s" % name, problems, "(%d values)" % len(expected))

    # 2. Bytes written here: against the standard's rules, and pydicom must
    # agree except where it is listed as wrong.
    for name, (character_set, elements, reason) in RAW_FILES.items():
        files[name] = os.path.join(args.work, name + ".dcm")
        write_raw_file(files[name], character_set, elements)
        expected = {"%04X%04X" % tag: [normalise(vr, v) for v in values] for tag, vr, _, values in elements}
        actual, incomplete = kalep_values(args.kalep, files[name])
        problems = differences(expected, text_values(actual)) + ["  incomplete: %s" % p for p in incomplete]
        seen = text_values(pydicom_values(files[name]))
        if reason is None:
            problems += ["  pydicom:" + line for line in differences(expected, seen)]
        report("standard's rules %s" % name, problems,
               "(pydicom differs: %s; pydicom reads %r)" % (reason, seen) if seen != expected else "")

    # 3. DCMTK converts to UTF-8; kalep reads the same values from both files.
    # (Debian's DCMTK converts with glibc iconv and refuses ISO 2022 IR 87 and
    # ISO_IR 203, so the Japanese and Latin-9 files are not among these.)
    for name in ["latin1", "cyrillic", "greek", "katakana", "gb18030", "latin_cyrillic_extensions", "items",
                 "gb2312", "korean_standard"]:
        converted = os.path.join(args.work, name + ".utf8.dcm")
        result = subprocess.run([args.dcmconv, "+U8", files[name], converted],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if result.returncode != 0:
            report("dcmconv +U8 %s" % name, ["  dcmconv: " + result.stdout.decode("utf-8", "replace")])
            continue
        original, _ = kalep_values(args.kalep, files[name])
        utf8, incomplete = kalep_values(args.kalep, converted)
        problems = differences(text_values(original), text_values(utf8))
        problems += ["  incomplete: %s" % p for p in incomplete]
        if utf8.get("00080005") != ["ISO_IR 192"]:
            problems.append("  converted (0008,0005) is %r" % utf8.get("00080005"))
        report("dcmconv +U8 %s" % name, problems)

    # 4. kalep encodes; pydicom and kalep decode.
    for table, with_pydicom in ((KALEP_WRITTEN, True), (KALEP_WRITTEN_KALEP_ONLY, False)):
        for name, (character_set, texts) in table.items():
            path = os.path.join(args.work, name + ".dcm")
            arguments = [args.kalep, "write", path, character_set] + ["%s=%s" % item for item in texts.items()]
            result = subprocess.run(arguments, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if result.returncode != 0:
                report("kalep-written %s" % name, ["  " + result.stdout.decode("utf-8", "replace")])
                continue
            expected = expected_of_written(texts)
            actual, incomplete = kalep_values(args.kalep, path)
            problems = ["  kalep:" + line for line in differences(expected, text_values(actual))]
            problems += ["  incomplete: %s" % p for p in incomplete]
            if with_pydicom:
                problems += ["  pydicom:" + line for line in differences(expected, text_values(pydicom_values(path)))]
            report("kalep-written %s" % name, problems, "" if with_pydicom else "(kalep only)")

    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
