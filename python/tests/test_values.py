"""Values kalep gives equal pydicom's on every sample and interop file, for
every element both give; the element lists agree too."""

import datetime

import pydicom
import pydicom.datadict
import pydicom.multival
import pydicom.valuerep
import pytest

import kalep
from conftest import SAMPLES, sample, write_with_pydicom


def as_list(value):
    if isinstance(value, (list, pydicom.multival.MultiValue)):
        return list(value)
    return [value]


def same_value(kv, pv, vr, where):
    """Asserts kalep's value kv equals pydicom's pv of the VR pydicom gives."""
    if vr == "SQ":
        assert isinstance(kv, list), where
        assert len(kv) == len(pv), where
        for index, (kitem, pitem) in enumerate(zip(kv, pv)):
            same_data_set(kitem, pitem, f"{where}[{index}]")
        return
    if pv is None or pv == "" or (isinstance(pv, (bytes, list, pydicom.multival.MultiValue)) and len(pv) == 0):
        # Empty: pydicom gives None or "" by VR; kalep "" for text, None for
        # numbers, b"" for bytes.
        assert kv in (None, "", b"", []), f"{where}: {kv!r} for an empty value"
        return
    if vr == "PN":
        assert [str(v) for v in as_list(kv)] == [str(v) for v in as_list(pv)], where
        assert all(isinstance(v, kalep.PersonName) for v in as_list(kv)), where
        return
    if vr in ("DA", "TM", "DT"):
        convert = {"DA": pydicom.valuerep.DA, "TM": pydicom.valuerep.TM, "DT": pydicom.valuerep.DT}[vr]
        for k, p in zip(as_list(kv), as_list(pv), strict=True):
            if isinstance(k, str):
                assert k == str(p), where
            else:
                assert isinstance(k, (datetime.date, datetime.time)), where
                assert k == convert(str(p)), where
        return
    if vr == "IS":
        assert as_list(kv) == [int(v) for v in as_list(pv)], where
        assert all(type(v) is int for v in as_list(kv)), where
        return
    if vr == "DS":
        assert as_list(kv) == [float(v) for v in as_list(pv)], where
        assert all(type(v) is float for v in as_list(kv)), where
        return
    if vr in ("OB", "OW", "OD", "OF", "OL", "OV", "UN", "OB or OW", "US or SS or OW"):
        assert isinstance(kv, bytes), where
        assert kv == bytes(pv), where
        return
    if vr == "AT":
        assert as_list(kv) == [int(v) for v in as_list(pv)], where
        return
    # Text and binary numbers: scalars for one value, lists for several.
    if isinstance(pv, (list, pydicom.multival.MultiValue)):
        assert isinstance(kv, list), where
        assert kv == list(pv), where
    else:
        assert not isinstance(kv, list), where
        assert kv == pv, where
        assert type(kv) is type(pv) or isinstance(pv, type(kv)) or isinstance(kv, type(pv)), where


def several_vrs(tag):
    try:
        return " or " in pydicom.datadict.dictionary_VR(tag)
    except KeyError:
        return False


def same_data_set(kds, pds, where):
    ktags = set(kds.keys())
    ptags = {int(element.tag) for element in pds}
    assert ktags == ptags, f"{where}: only kalep {sorted(map(hex, ktags - ptags))}, only pydicom {sorted(map(hex, ptags - ktags))}"
    for pel in pds:
        tag = int(pel.tag)
        at = f"{where} {pel.tag}"
        kel = kds.data_element(tag)
        assert kel is not None, at
        # Tags of several possible VRs (Pixel Data in implicit VR: OB or
        # OW) are resolved differently; the values still agree.
        if pel.VR != "UN" and not several_vrs(pel.tag):
            assert kel.vr == pel.VR, at
        same_value(kds[tag], pel.value, pel.VR, at)


@pytest.mark.parametrize("path", SAMPLES, ids=[p.name for p in SAMPLES])
@pytest.mark.parametrize("lazy", [True, False], ids=["lazy", "whole"])
def test_values_equal_pydicom(path, lazy):
    kds = kalep.read(path, lazy=lazy)
    pds = pydicom.dcmread(str(path), force=True)
    same_data_set(kds, pds, path.name)
    assert kds.transfer_syntax == str(pds.file_meta.TransferSyntaxUID)


def test_access_forms_give_one_value():
    ds = kalep.read(sample("gspstest.pre"))
    forms = [ds.PatientName, ds["PatientName"], ds[0x00100010], ds[(0x0010, 0x0010)], ds["0010,0010"],
             ds.get("PatientName")]
    assert all(form == "Sample^Patient" for form in forms)
    name = ds.PatientName
    assert (name.family_name, name.given_name, name.middle_name) == ("Sample", "Patient", "")
    assert ds.ReferencedSeriesSequence[0].SeriesInstanceUID == pydicom.dcmread(
        str(sample("gspstest.pre"))).ReferencedSeriesSequence[0].SeriesInstanceUID
    elements = list(ds)
    assert [e.tag for e in elements] == sorted(e.tag for e in elements)
    first = elements[0]
    assert (first.tag, first.keyword, first.vr, first.value) == (0x00080005, "SpecificCharacterSet", "CS",
                                                                 "ISO_IR 100")


def test_absent_elements_and_bad_keys():
    ds = kalep.read(sample("gspstest.pre"))
    with pytest.raises(AttributeError):
        ds.Rows
    with pytest.raises(KeyError):
        ds["Rows"]
    with pytest.raises(KeyError):
        ds["NoSuchKeyword"]
    with pytest.raises(KeyError):
        ds[(0x10000, 0)]
    assert "Rows" not in ds and "PatientName" in ds and 0x00100010 in ds
    assert ds.get(0x00280010, "none") == "none"


def every_vr(ds):
    """One element or more of every VR, multi-valued and empty ones, a
    private block, and text in ISO_IR 192 (UTF-8), also inside an item."""
    from pydicom.dataset import Dataset
    from pydicom.sequence import Sequence
    ds.SpecificCharacterSet = "ISO_IR 192"
    ds.RetrieveAETitle = "STORE_SCP"
    ds.PatientAge = "042Y"
    ds.ImageType = ["ORIGINAL", "PRIMARY", "AXIAL"]
    ds.PatientName = "山田^太郎=やまだ^たろう"
    ds.OtherPatientNames = ["Doe^John", "Roe^Richard^Q^Dr^Jr"]
    ds.AcquisitionDateTime = "20240229123456.123456+0130"
    ds.InstanceCoercionDateTime = "2024"
    ds.StudyDate = "20240229"
    ds.StudyTime = "1234"
    ds.StudyDescription = "胸部 CT"
    ds.ExtendedCodeMeaning = "line one\r\nline two"
    ds.AdmittingDiagnosesDescription = ""
    ds.OECFColumnNames = ["a long", "unlimited text"]
    ds.CodingSchemeURL = "http://example.com/a?b=c"
    ds.PrivateDataElementDescription = "unlimited\\text keeps its backslash"
    ds.InstitutionAddress = "short text"
    ds.ReferencedFrameNumber = ["1", "2", "3"]
    ds.WindowCenter = ["40", "-1.5e2"]
    ds.SliceThickness = "0.5"
    ds.RescaleIntercept = "-1024"
    ds.InstanceNumber = ""
    ds.PixelSpacing = ""
    ds.ReferencePixelX0 = -5
    ds.RationalNumeratorValue = [-5, 7]
    ds.TagAngleSecondAxis = -3
    ds.PhysicalUnitsXDirection = 3
    ds.SynchronizationChannel = [1, 65535]
    ds.TransducerFrequency = 4000000000
    ds.DimensionIndexValues = [1, 2]
    ds.PhysicalDeltaX = 0.1
    ds.DiffusionGradientOrientation = [1.5, -2.25, 0.5]
    ds.RecommendedDisplayFrameRateInFloat = 2.5
    ds.SelectorSVValue = [2 ** 40, -3]
    ds.DimensionIndexPointer = 0x00100010
    ds.FrameIncrementPointer = [0x00181063, 0x00181065]
    ds.PointCoordinatesData = b"\x00\x00\x80\x3f\x00\x00\x00\x40"
    ds.DoublePointCoordinatesData = b"\x00" * 8
    ds.LongPrimitivePointIndexList = b"\x01\x00\x00\x00"
    ds.TrianglePointIndexList = b"\x01\x00\x02\x00"
    ds.EncapsulatedDocument = b"\x01\x02\x03"
    ds.add_new(0x00090010, "LO", "PRIVATE CREATOR")
    ds.add_new(0x00091011, "UN", b"\x05\x06")
    item = Dataset()
    item.PatientName = "佐藤^花子"
    item.SeriesInstanceUID = "1.2.3.4"
    item.ReferencedImageSequence = Sequence([Dataset(), Dataset()])
    item.ReferencedImageSequence[1].ReferencedFrameNumber = "7"
    ds.ReferencedSeriesSequence = Sequence([item])
    ds.ReferencedStudySequence = Sequence()


def test_every_vr_equals_pydicom(tmp_path):
    path = write_with_pydicom(tmp_path / "vrs.dcm", every_vr)
    kds, pds = kalep.read(path), pydicom.dcmread(str(path))
    same_data_set(kds, pds, "vrs.dcm")
    name = kds.PatientName
    assert (name.alphabetic, name.ideographic, name.phonetic) == ("山田^太郎", "やまだ^たろう", "")
    assert (name.family_name, name.given_name) == ("山田", "太郎")
    assert kds.AcquisitionDateTime == datetime.datetime(
        2024, 2, 29, 12, 34, 56, 123456, tzinfo=datetime.timezone(datetime.timedelta(minutes=90)))
    assert kds.InstanceCoercionDateTime == datetime.datetime(2024, 1, 1)
    assert kds.StudyTime == datetime.time(12, 34)
    assert kds.OtherPatientNames[1].name_suffix == "Jr"
    assert kds.FrameIncrementPointer == [0x00181063, 0x00181065]
    assert kds.InstanceNumber is None and kds.PixelSpacing is None
    assert kds.ReferencedSeriesSequence[0].PatientName == "佐藤^花子"
    assert kds.ReferencedSeriesSequence[0].ReferencedImageSequence[1].ReferencedFrameNumber == 7
    assert kds.ReferencedStudySequence == []


@pytest.mark.parametrize("text, expected", [
    ("20240230", "20240230"),           # no such day: the text
    ("2024", "2024"),                   # a DA needs all eight digits
    ("20240229", datetime.date(2024, 2, 29)),
])
def test_dates_that_do_not_parse_stay_text(tmp_path, text, expected):
    path = write_with_pydicom(tmp_path / "da.dcm", lambda ds: setattr(ds, "StudyDate", text))
    assert kalep.read(path).StudyDate == expected
