#!/usr/bin/python3
"""kalep anon on archives built here with pydicom: a study with two series,
a presentation state and a structured report that reference its images,
workers, the JSON Lines report, the key kept in the output directory, the
patient map, the refusals and the safe private attributes.

    anon_cli_test.py KALEP [unittest arguments, e.g. Archive]
"""
import json
import os
import pty
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
import warnings

import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence

KALEP = None
EXPLICIT = "1.2.840.10008.1.2.1"
CT = "1.2.840.10008.5.1.4.1.1.2"
SC = "1.2.840.10008.5.1.4.1.1.7"
US = "1.2.840.10008.5.1.4.1.1.6.1"
XA = "1.2.840.10008.5.1.4.1.1.12.1"
GSPS = "1.2.840.10008.5.1.4.1.1.11.1"
BASIC_SR = "1.2.840.10008.5.1.4.1.1.88.11"
ROOT = "1.2.826.0.1.3680043.9.7777."
STUDY = ROOT + "1"
FRAME = ROOT + "2"


def run(*arguments):
    return subprocess.run([KALEP, *arguments], capture_output=True, check=False)


def run_on_terminal(arguments):
    """kalep with its standard output and error on a pseudo terminal:
    (exit status, everything it wrote)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(KALEP, [KALEP, *arguments])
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


def read(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return pydicom.dcmread(path)


def code(value, scheme, meaning):
    item = Dataset()
    item.CodeValue, item.CodingSchemeDesignator, item.CodeMeaning = value, scheme, meaning
    return item


def base(sop_class, instance, patient=("Doe^Jane", "PID-4711")):
    ds = Dataset()
    ds.SOPClassUID, ds.SOPInstanceUID = sop_class, instance
    ds.PatientName, ds.PatientID = patient
    ds.PatientBirthDate, ds.PatientSex = "19610203", "F"
    ds.StudyInstanceUID, ds.StudyDate, ds.StudyTime = STUDY, "20240315", "101500"
    ds.AccessionNumber, ds.StudyID, ds.ReferringPhysicianName = "ACC-99812", "S1", "Smith^John"
    ds.InstitutionName = "Saint Elsewhere Hospital"
    return ds


def save(ds, path):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID = ds.SOPClassUID, ds.SOPInstanceUID
    meta.TransferSyntaxUID = EXPLICIT
    meta.ImplementationClassUID = ROOT + "99"
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.preamble = b"\0" * 128
    ds.save_as(path, write_like_original=False)
    return path


def image(series, number, instance, patient=("Doe^Jane", "PID-4711"), sop_class=CT):
    ds = base(sop_class, instance, patient)
    ds.Modality = "CT"
    ds.SeriesInstanceUID, ds.SeriesNumber, ds.InstanceNumber = series, 1, number
    ds.FrameOfReferenceUID = FRAME
    ds.SeriesDescription = "Head for Jane Doe"
    ds.Rows = ds.Columns = 2
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
    ds.PixelData = bytes([number, 1, 2, 3, 4, 5, 6, 7])
    return ds


def study(directory):
    """Two series of two images, a presentation state on the first image
    and a report that references two images; returns {role: path}."""
    series = [ROOT + "10", ROOT + "20"]
    images = {}
    for s, uid in enumerate(series):
        for n in (1, 2):
            instance = f"{uid}.{n}"
            images[f"image{s}{n}"] = save(image(uid, n, instance), os.path.join(directory, f"image{s}{n}.dcm"))
    state = base(GSPS, ROOT + "30.1")
    state.Modality, state.SeriesInstanceUID = "PR", ROOT + "30"
    state.PresentationCreationDate, state.PresentationCreationTime = "20240316", "093000"
    state.ContentLabel, state.ContentCreatorName = "MARKS", "Who^Doctor"
    referenced = Dataset()
    referenced.ReferencedSOPClassUID, referenced.ReferencedSOPInstanceUID = CT, series[0] + ".1"
    series_item = Dataset()
    series_item.SeriesInstanceUID = series[0]
    series_item.ReferencedImageSequence = Sequence([referenced])
    state.ReferencedSeriesSequence = Sequence([series_item])
    text = Dataset()
    text.UnformattedTextValue = "Jane Doe 4711"
    text.AnchorPointAnnotationUnits = "PIXEL"
    layer = Dataset()
    layer.GraphicLayer = "LAYER1"
    layer.TextObjectSequence = Sequence([text])
    state.GraphicAnnotationSequence = Sequence([layer])
    paths = dict(images)
    paths["state"] = save(state, os.path.join(directory, "state.dcm"))

    report = base(BASIC_SR, ROOT + "40.1")
    report.Modality, report.SeriesInstanceUID = "SR", ROOT + "40"
    report.ValueType, report.CompletionFlag, report.VerificationFlag = "CONTAINER", "COMPLETE", "UNVERIFIED"
    report.ContentDate, report.ContentTime = "20240317", "120000"
    report.ConceptNameCodeSequence = Sequence([code("18748-4", "LN", "Diagnostic Imaging Report")])
    report.ContinuityOfContent = "SEPARATE"
    finding = Dataset()
    finding.RelationshipType, finding.ValueType = "CONTAINS", "TEXT"
    finding.ConceptNameCodeSequence = Sequence([code("121071", "DCM", "Finding")])
    finding.TextValue = "Seen by Dr Smith on 2024-03-15"
    reference = Dataset()
    reference.RelationshipType, reference.ValueType = "CONTAINS", "IMAGE"
    reference.ConceptNameCodeSequence = Sequence([code("121080", "DCM", "Best illustration of finding")])
    sop = Dataset()
    sop.ReferencedSOPClassUID, sop.ReferencedSOPInstanceUID = CT, series[1] + ".2"
    reference.ReferencedSOPSequence = Sequence([sop])
    report.ContentSequence = Sequence([finding, reference])
    evidence_series = Dataset()
    evidence_series.SeriesInstanceUID = series[1]
    evidence_series.ReferencedSOPSequence = Sequence([sop])
    evidence = Dataset()
    evidence.StudyInstanceUID = STUDY
    evidence.ReferencedSeriesSequence = Sequence([evidence_series])
    report.CurrentRequestedProcedureEvidenceSequence = Sequence([evidence])
    paths["report"] = save(report, os.path.join(directory, "report.dcm"))
    return paths


class Scratch(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="kalep-anon-")
        self.out = os.path.join(self.scratch, "out")
        self.inputs = os.path.join(self.scratch, "in")
        os.mkdir(self.out)
        os.mkdir(self.inputs)
        self.key = os.path.join(self.scratch, "key")
        with open(os.open(self.key, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "wb") as stream:
            stream.write(b"the secret key of the anon tests")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def anon(self, *arguments, key=True):
        return run("anon", *(["--key-file", self.key] if key else []), "-o", self.out, *arguments)

    def outputs(self):
        found = {}
        for name in sorted(os.listdir(self.out)):
            with open(os.path.join(self.out, name), "rb") as stream:
                found[name] = stream.read()
        return found

    def fresh_output(self):
        shutil.rmtree(self.out)
        os.mkdir(self.out)


class Archive(Scratch):
    def test_references_between_the_files_stay_linked(self):
        paths = study(self.inputs)
        result = self.anon("-j", "3", *paths.values())
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = dict(line.split("\t") for line in result.stdout.decode().splitlines())
        written = {role: read(lines[path]) for role, path in paths.items()}
        originals = {role: read(path) for role, path in paths.items()}
        images = [written[f"image{s}{n}"] for s in (0, 1) for n in (1, 2)]
        # One study, one frame of reference, two series of two images.
        self.assertEqual({ds.StudyInstanceUID for ds in written.values()}, {images[0].StudyInstanceUID})
        self.assertEqual({ds.FrameOfReferenceUID for ds in images}, {images[0].FrameOfReferenceUID})
        self.assertEqual(images[0].SeriesInstanceUID, images[1].SeriesInstanceUID)
        self.assertEqual(images[2].SeriesInstanceUID, images[3].SeriesInstanceUID)
        self.assertNotEqual(images[0].SeriesInstanceUID, images[2].SeriesInstanceUID)
        # The presentation state points at the first image of the first series.
        state = written["state"]
        series_item = state.ReferencedSeriesSequence[0]
        self.assertEqual(series_item.SeriesInstanceUID, images[0].SeriesInstanceUID)
        self.assertEqual(series_item.ReferencedImageSequence[0].ReferencedSOPInstanceUID, images[0].SOPInstanceUID)
        self.assertEqual(series_item.ReferencedImageSequence[0].ReferencedSOPClassUID, CT)
        # Its creation date and time (type 1) stay, with dummies; its text
        # annotation is replaced, its layer kept.
        self.assertEqual((state.PresentationCreationDate, state.PresentationCreationTime), ("19000101", "000000"))
        layer = state.GraphicAnnotationSequence[0]
        self.assertEqual(layer.GraphicLayer, "LAYER1")
        self.assertEqual(layer.TextObjectSequence[0].UnformattedTextValue, "ANONYMIZED")
        # The report's image reference and its evidence point at the last image.
        report = written["report"]
        self.assertEqual(report.ContentSequence[1].ReferencedSOPSequence[0].ReferencedSOPInstanceUID,
                         images[3].SOPInstanceUID)
        evidence = report.CurrentRequestedProcedureEvidenceSequence[0]
        self.assertEqual(evidence.StudyInstanceUID, images[0].StudyInstanceUID)
        self.assertEqual(evidence.ReferencedSeriesSequence[0].SeriesInstanceUID, images[2].SeriesInstanceUID)
        # The report's codes stay; its free text is replaced.
        self.assertEqual(report.ConceptNameCodeSequence[0].CodeValue, "18748-4")
        finding = report.ContentSequence[0]
        self.assertEqual((finding.ConceptNameCodeSequence[0].CodeValue,
                          finding.ConceptNameCodeSequence[0].CodeMeaning), ("121071", "Finding"))
        self.assertEqual(finding.TextValue, "ANONYMIZED")
        # No original UID or identifying value is left in any file.
        identifying = {"Doe^Jane", "PID-4711", "19610203", "ACC-99812", "Saint Elsewhere", "Smith", "4711"}
        for role, ds in originals.items():
            with open(lines[paths[role]], "rb") as stream:
                raw = stream.read()
            for uid in (ds.SOPInstanceUID, ds.SeriesInstanceUID, STUDY, FRAME, ROOT):
                self.assertNotIn(uid.encode(), raw, role)
            for value in identifying:
                self.assertNotIn(value.encode(), raw, role)

    def test_workers_give_the_same_files_lines_and_report_as_one(self):
        paths = list(study(self.inputs).values())
        report = os.path.join(self.scratch, "report.jsonl")
        results = []
        for jobs in ("1", "4"):
            self.fresh_output()
            result = self.anon("-j", jobs, "--report", report, *paths)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(report, "rb") as stream:
                results.append((result.stdout, self.outputs(), stream.read()))
        self.assertEqual(results[0], results[1])
        self.assertEqual(len(results[0][1]), len(paths))

    def test_the_report_has_one_record_per_input_and_failures_write_nothing(self):
        paths = study(self.inputs)
        good = paths["image01"]
        with open(good, "rb") as stream:
            truncated = os.path.join(self.inputs, "truncated.dcm")
            with open(truncated, "wb") as out:
                out.write(stream.read()[:300])
        twin = image(ROOT + "10", 9, ROOT + "10.1")  # the SOP Instance UID of image01, other content
        twin_path = save(twin, os.path.join(self.inputs, "twin.dcm"))
        report = os.path.join(self.out, "report.jsonl")
        inputs = [good, truncated, twin_path, paths["report"]]
        result = self.anon("-j", "2", "--report", report, *inputs)
        self.assertEqual(result.returncode, 1)
        with open(report, encoding="utf-8") as stream:
            records = [json.loads(line) for line in stream]
        self.assertEqual([record["input"] for record in records], inputs)
        self.assertEqual([record["error"] is None for record in records], [True, False, False, True])
        self.assertIsNone(records[1]["output"])
        self.assertIn("same SOP Instance UID", records[2]["error"])
        self.assertIsNone(records[2]["output"])
        first = records[0]
        self.assertEqual(set(first["counts"]),
                         {"dummy", "zeroed", "removed", "kept", "cleaned", "uid-replaced", "date-shifted"})
        actions = {(a["tag"], a["depth"]): (a["rule"], a["action"]) for a in first["actions"]}
        self.assertEqual(actions[("(0010,0010)", 0)], ("Z", "dummy"))
        self.assertEqual(actions[("(0008,0018)", 0)], ("U", "uid-replaced"))
        self.assertEqual(actions[("(0008,103E)", 0)], ("X", "removed"))
        self.assertEqual(sum(first["counts"].values()), len(first["actions"]))
        # The two written files and the report; no temporary file is left;
        # the file of the first input is the one with its UID.
        names = sorted(os.listdir(self.out))
        self.assertEqual(len(names), 3, names)
        self.assertEqual(read(records[0]["output"]).PixelData, read(good).PixelData)
        self.assertEqual(set(os.path.basename(r["output"]) for r in records if r["output"]) | {"report.jsonl"},
                         set(names))

    def test_the_report_never_replaces_an_input_or_the_key(self):
        paths = list(study(self.inputs).values())[:2]
        with open(paths[1], "rb") as stream:
            before = stream.read()
        for report in (paths[1], self.key):
            with self.subTest(report=report):
                result = self.anon("--report", report, *paths)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(b"would replace", result.stderr)
                self.assertEqual(os.listdir(self.out), [])
        with open(paths[1], "rb") as stream:
            self.assertEqual(stream.read(), before)

    def test_progress_only_on_a_terminal(self):
        paths = list(study(self.inputs).values())
        result = self.anon(*paths)
        self.assertNotIn(b"files,", result.stderr)
        self.fresh_output()
        status, output = run_on_terminal(["anon", "--key-file", self.key, "-j", "2", "-o", self.out, *paths])
        self.assertEqual(status, 0, output)
        self.assertIn(f"{len(paths)}/{len(paths)} files, 0 errors".encode(), output)


class KeyFile(Scratch):
    def test_a_key_is_made_once_beside_the_outputs_and_used_again(self):
        paths = list(study(self.inputs).values())[:2]
        result = self.anon(*paths, key=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        key_path = os.path.join(self.out, "kalep-anon.key")
        self.assertIn(b"made a new random key in " + key_path.encode(), result.stderr)
        status = os.stat(key_path)
        self.assertEqual(stat.S_IMODE(status.st_mode), 0o600)
        with open(key_path, "rb") as stream:
            key = stream.read()
        self.assertEqual(len(key), 32)
        for stream in (result.stdout, result.stderr):
            self.assertNotIn(key, stream)
            self.assertNotIn(key.hex().encode(), stream)
        first = {k: v for k, v in self.outputs().items() if k != "kalep-anon.key"}
        # Run again: the key is used, not replaced, and gives the same files.
        for name in first:
            os.remove(os.path.join(self.out, name))
        again = self.anon(*paths, key=False)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn(b"the key in " + key_path.encode() + b" is used", again.stderr)
        with open(key_path, "rb") as stream:
            self.assertEqual(stream.read(), key)
        self.assertEqual({k: v for k, v in self.outputs().items() if k != "kalep-anon.key"}, first)
        # The same key given as --key-file: the same files again.
        other = os.path.join(self.scratch, "other")
        os.mkdir(other)
        shutil.copy(key_path, os.path.join(self.scratch, "copied.key"))
        os.chmod(os.path.join(self.scratch, "copied.key"), 0o600)
        result = run("anon", "--key-file", os.path.join(self.scratch, "copied.key"), "-o", other, *paths)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(other)), sorted(first))

    def test_an_existing_key_file_that_others_may_read_or_a_link_is_refused(self):
        path = list(study(self.inputs).values())[0]
        key_path = os.path.join(self.out, "kalep-anon.key")
        with open(key_path, "wb") as stream:
            stream.write(b"a key others may read")
        os.chmod(key_path, 0o644)
        result = self.anon(path, key=False)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn(b"chmod 600", result.stderr)
        self.assertEqual(os.listdir(self.out), ["kalep-anon.key"])
        os.remove(key_path)
        os.symlink(self.key, key_path)
        result = self.anon(path, key=False)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn(b"symbolic link", result.stderr)
        self.assertEqual(os.listdir(self.out), ["kalep-anon.key"])


class PatientMap(Scratch):
    def write_map(self, text):
        path = os.path.join(self.scratch, "map.csv")
        with open(path, "wb") as stream:
            stream.write(text)
        return path

    def test_mapped_patients_get_the_new_name_and_id_the_others_a_pseudonym(self):
        mapped = save(image(ROOT + "10", 1, ROOT + "10.1"), os.path.join(self.inputs, "a.dcm"))
        unmapped = save(image(ROOT + "20", 1, ROOT + "20.1", patient=("Roe^Rick", "PID-0815")),
                        os.path.join(self.inputs, "b.dcm"))
        table = self.write_map(b"original_patient_id,new_patient_name,new_patient_id\r\n"
                               b"PID-4711,\"Subject^Seven, the\",TRIAL-007\r\n"
                               b"PID-9999,Nobody,TRIAL-999\r\n")
        result = self.anon("--map", table, mapped, unmapped)
        self.assertEqual(result.returncode, 0, result.stderr)
        outputs = [line.split("\t")[1] for line in result.stdout.decode().splitlines()]
        first, second = read(outputs[0]), read(outputs[1])
        self.assertEqual((str(first.PatientName), first.PatientID), ("Subject^Seven, the", "TRIAL-007"))
        self.assertTrue(second.PatientID.startswith("ANON"), second.PatientID)
        self.assertEqual(str(second.PatientName), "ANONYMOUS^" + second.PatientID)
        with open(outputs[0], "rb") as stream:
            self.assertNotIn(b"PID-4711", stream.read())

    def test_a_bad_map_is_one_line_exit_2_and_nothing_written(self):
        path = save(image(ROOT + "10", 1, ROOT + "10.1"), os.path.join(self.inputs, "a.dcm"))
        header = b"original_patient_id,new_patient_name,new_patient_id\n"
        cases = [
            (b"", b"is empty"),
            (b"patient,name,id\nP1,N,I\n", b"line 1: the first line must be"),
            (header + b"P1,N\n", b"line 2: 2 fields, 3 expected"),
            (header + b"P1,N,I\nP1,M,J\n", b"line 3: the original patient ID is listed twice"),
            (header + b"P1,N,\n", b"line 2: the new patient ID is empty"),
            (header + b",N,I\n", b"line 2: the original patient ID is empty"),
            (header + b"P1,A\\B,I\n", b"line 2: the new patient name holds a backslash"),
            (header + b"P1,N," + b"9" * 65 + b"\n", b"line 2: the new patient ID is longer than 64"),
            (header + b"P1,\"N,I\n", b"line 2: a quoted field is not closed"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                result = self.anon("--map", self.write_map(text), path, key=False)
                self.assertEqual(result.returncode, 2, result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith(b"kalep anon: the map "), lines)
                self.assertIn(message, lines[0])
                self.assertEqual(os.listdir(self.out), [])
        result = self.anon("--map", os.path.join(self.scratch, "absent.csv"), path)
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"cannot be read", result.stderr)
        self.assertEqual(os.listdir(self.out), [])


class Refusals(Scratch):
    def test_files_that_may_have_burned_in_text_are_refused(self):
        cases = [
            (SC, None, True), (SC, "NO", False), (SC, "YES", True), (US, None, True), (XA, None, True),
            (CT, None, False), (CT, "YES", True), (CT, "NO", False),
        ]
        for number, (sop_class, burned, refused) in enumerate(cases):
            with self.subTest(sop_class=sop_class, burned=burned):
                self.fresh_output()
                ds = image(ROOT + "10", 1, f"{ROOT}50.{number}", sop_class=sop_class)
                if burned is not None:
                    ds.BurnedInAnnotation = burned
                path = save(ds, os.path.join(self.inputs, f"burned{number}.dcm"))
                result = self.anon(path)
                self.assertEqual(result.returncode, 1 if refused else 0, result.stderr)
                self.assertEqual(len(os.listdir(self.out)), 0 if refused else 1)
                if refused:
                    self.assertIn(b"Clean Pixel Data option", result.stderr)
                    self.assertIn(b"--allow-burned-in", result.stderr)
                    self.fresh_output()
                    self.assertEqual(self.anon("--allow-burned-in", path).returncode, 0)
                    self.assertEqual(len(os.listdir(self.out)), 1)

    def test_bad_inputs_are_records_without_output(self):
        good = save(image(ROOT + "10", 1, ROOT + "10.1"), os.path.join(self.inputs, "good.dcm"))
        no_uid = image(ROOT + "10", 2, ROOT + "10.2")
        del no_uid.SOPInstanceUID
        no_uid_path = os.path.join(self.inputs, "no-uid.dcm")
        no_uid.file_meta = FileMetaDataset()
        no_uid.file_meta.TransferSyntaxUID = EXPLICIT
        no_uid.file_meta.MediaStorageSOPClassUID = CT
        no_uid.file_meta.MediaStorageSOPInstanceUID = ROOT + "10.2"
        no_uid.is_little_endian, no_uid.is_implicit_VR = True, False
        no_uid.save_as(no_uid_path, write_like_original=False)
        # A sequence whose item claims more bytes than the sequence holds.
        with open(good, "rb") as stream:
            data = stream.read()
        at = data.index(b"\x08\x00\x3e\x10")  # Series Description, replaced by a broken sequence
        broken = (data[:at] + b"\x08\x00\x15\x11SQ\0\0" + (16).to_bytes(4, "little") +
                  b"\xfe\xff\x00\xe0" + (400).to_bytes(4, "little") + b"\x10\x00\x10\x00PN\x04\x00Doe^" + data[at:])
        broken_path = os.path.join(self.inputs, "broken.dcm")
        with open(broken_path, "wb") as stream:
            stream.write(broken)
        missing = os.path.join(self.inputs, "missing.dcm")
        report = os.path.join(self.scratch, "report.jsonl")
        result = self.anon("--report", report, no_uid_path, broken_path, missing, good)
        self.assertEqual(result.returncode, 1)
        with open(report, encoding="utf-8") as stream:
            records = [json.loads(line) for line in stream]
        self.assertEqual([r["output"] is None for r in records], [True, True, True, False])
        self.assertIn("no SOP Instance UID", records[0]["error"])
        self.assertTrue(all(r["error"] for r in records[:3]))
        self.assertEqual(len(os.listdir(self.out)), 1)


class SafePrivate(Scratch):
    def test_listed_private_attributes_stay_with_their_creator_only_under_the_option(self):
        ds = image(ROOT + "10", 1, ROOT + "10.1")
        ds.add_new((0x0019, 0x0010), "LO", "GEMS_ACQU_01")
        ds.add_new((0x0019, 0x1023), "DS", "1.375")         # listed: Table Speed
        ds.add_new((0x0019, 0x1024), "DS", "12.5")          # listed: Mid Scan Time
        ds.add_new((0x0019, 0x1027), "LO", "Doe^Jane")      # listed as DS, holds text: goes
        ds.add_new((0x0019, 0x1010), "LO", "secret")        # not listed: goes
        ds.add_new((0x0019, 0x0011), "LO", "OTHER VENDOR")
        ds.add_new((0x0019, 0x1123), "DS", "7")             # the listed byte, another creator: goes
        path = save(ds, os.path.join(self.inputs, "private.dcm"))
        result = self.anon("--retain-safe-private", path)
        self.assertEqual(result.returncode, 0, result.stderr)
        written = read(result.stdout.decode().split("\t")[1].strip())
        private = {int(e.tag): str(e.value) for e in written if e.tag.group % 2}
        self.assertEqual(private, {0x00190010: "GEMS_ACQU_01", 0x00191023: "1.375", 0x00191024: "12.5"})
        self.assertEqual(written.DeidentificationMethodCodeSequence[1].CodeValue, "113111")
        self.fresh_output()
        result = self.anon(path)
        written = read(result.stdout.decode().split("\t")[1].strip())
        self.assertEqual([e.tag for e in written if e.tag.group % 2], [])


def main():
    global KALEP
    KALEP = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)


if __name__ == "__main__":
    main()
