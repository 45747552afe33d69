"""Round trips: read, change, save, read again (kalep and pydicom); values
set from every kind of Python object; refusals that leave the data set and
the file as they were."""

import datetime
import os
import pickle
import shutil

import numpy
import pydicom
import pytest

import kalep
from conftest import SAMPLES, sample, write_with_pydicom
from test_pixels import IMAGES, image
from test_values import same_data_set


def plain(value, group_lengths=True):
    """A value with data sets as lists of (tag, value) pairs, for equality;
    without the group lengths (gggg,0000) at any depth unless asked."""
    if isinstance(value, kalep.Dataset):
        return [(element.tag, plain(element.value, group_lengths)) for element in value
                if group_lengths or element.tag & 0xFFFF != 0]
    if isinstance(value, list):
        return [plain(v, group_lengths) for v in value]
    return value


def without_group_lengths(ds):
    # The writer never writes group lengths.
    return plain(ds, group_lengths=False)


@pytest.mark.parametrize("path", SAMPLES, ids=[p.name for p in SAMPLES])
def test_read_change_save_read(tmp_path, path):
    before = kalep.read(path)
    ds = kalep.read(path)
    ds.PatientName = "Doe^Jane"
    del ds.PatientID
    out = tmp_path / "out.dcm"
    ds.save(out)
    after = kalep.read(out)
    assert after.PatientName == "Doe^Jane" and "PatientID" not in after
    assert after.transfer_syntax == before.transfer_syntax
    expected = [(t, v) for t, v in without_group_lengths(before) if t not in (0x00100010, 0x00100020)]
    actual = [(t, v) for t, v in without_group_lengths(after) if t != 0x00100010]
    assert actual == expected
    same_data_set(after, pydicom.dcmread(str(out)), out.name)
    assert not [name for name in os.listdir(tmp_path) if name != "out.dcm"], "a temporary file was left"


def test_save_over_its_own_lazy_file(tmp_path):
    path = tmp_path / "mr.dcm"
    shutil.copy(sample("MR.6779.1.dcm"), path)
    expected = kalep.read(path).pixel_array.copy()
    ds = kalep.read(path, lazy=True)
    ds.PatientName = "Doe^Jane"
    ds.save(path)
    assert numpy.array_equal(ds.pixel_array, expected)
    assert kalep.read(path).PatientName == "Doe^Jane"
    assert os.listdir(tmp_path) == ["mr.dcm"]


@pytest.mark.parametrize("syntax, uid", [
    ("explicit", "1.2.840.10008.1.2.1"),
    ("implicit", "1.2.840.10008.1.2"),
    ("1.2.840.10008.1.2.1", "1.2.840.10008.1.2.1"),
    ("rle", "1.2.840.10008.1.2.5"),
    ("jpeg-lossless", "1.2.840.10008.1.2.4.70"),
    ("jpeg-ls", "1.2.840.10008.1.2.4.80"),
    ("j2k", "1.2.840.10008.1.2.4.90"),
])
@pytest.mark.parametrize("start", [None, "rle", "jpeg-ls"], ids=["native", "from_rle", "from_jpeg_ls"])
def test_save_in_other_syntaxes_keeps_the_pixels(tmp_path, syntax, uid, start):
    source = write_with_pydicom(tmp_path / "s.dcm", image(*IMAGES["s16_12bit_frames"]))
    expected = kalep.read(source).pixel_array
    if start:
        kalep.read(source).save(tmp_path / "start.dcm", transfer_syntax=start)
        source = tmp_path / "start.dcm"
    ds = kalep.read(source)
    out = tmp_path / "out.dcm"
    ds.save(out, transfer_syntax=syntax)
    back = kalep.read(out)
    assert back.transfer_syntax == uid
    assert numpy.array_equal(back.pixel_array, expected)
    assert str(pydicom.dcmread(str(out)).file_meta.TransferSyntaxUID) == uid


def test_refused_save_leaves_the_target(tmp_path):
    source = write_with_pydicom(tmp_path / "s.dcm", image(*IMAGES["u16"]))
    target = tmp_path / "target.dcm"
    target.write_bytes(b"keep me")
    with pytest.raises(kalep.Error):
        kalep.read(source).save(target, transfer_syntax="jpeg-baseline")  # 16 bits: no
    with pytest.raises(kalep.UnsupportedTransferSyntaxError):
        kalep.read(source).save(target, transfer_syntax="no-such-syntax")
    with pytest.raises(kalep.IoError):
        kalep.read(source).save(tmp_path / "no-folder" / "x.dcm")
    assert target.read_bytes() == b"keep me"
    assert sorted(os.listdir(tmp_path)) == ["s.dcm", "target.dcm"]


SETTERS = [
    # keyword, value set, value read back
    ("Rows", 512, 512),
    ("SynchronizationChannel", [1, 2], [1, 2]),
    ("ReferencePixelX0", -7, -7),
    ("TransducerFrequency", 4000000000, 4000000000),
    ("SelectorSVValue", [-(2 ** 62), 2 ** 40], [-(2 ** 62), 2 ** 40]),
    ("PhysicalDeltaX", 0.25, 0.25),
    ("RecommendedDisplayFrameRateInFloat", 1.5, 1.5),
    ("SliceThickness", 1.25, 1.25),
    ("WindowCenter", [40, -1.5], [40.0, -1.5]),
    ("InstanceNumber", 12, 12),
    ("ImageType", ["DERIVED", "SECONDARY"], ["DERIVED", "SECONDARY"]),
    ("StudyDescription", "Knee", "Knee"),
    ("StudyDate", datetime.date(2024, 2, 29), datetime.date(2024, 2, 29)),
    ("StudyTime", datetime.time(7, 8, 9, 500), datetime.time(7, 8, 9, 500)),
    ("AcquisitionDateTime",
     datetime.datetime(2024, 1, 2, 3, 4, 5, tzinfo=datetime.timezone(-datetime.timedelta(hours=5))),
     datetime.datetime(2024, 1, 2, 3, 4, 5, tzinfo=datetime.timezone(-datetime.timedelta(hours=5)))),
    ("PatientName", kalep.PersonName("Roe^Richard"), "Roe^Richard"),
    ("FrameIncrementPointer", [0x00181063, 0x00181065], [0x00181063, 0x00181065]),
    ("EncapsulatedDocument", b"\x01\x02\x03", b"\x01\x02\x03\x00"),
    ("TrianglePointIndexList", numpy.array([1, 2], dtype="<u2"), b"\x01\x00\x02\x00"),
    ("PatientComments", None, ""),
    ("PatientWeight", None, None),
]


@pytest.mark.parametrize("keyword, value, expected", SETTERS, ids=[row[0] for row in SETTERS])
def test_set_values_and_read_them_back(tmp_path, keyword, value, expected):
    ds = kalep.Dataset()
    ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.SOPInstanceUID = "2.25.99"
    setattr(ds, keyword, value)
    assert ds[keyword] == expected
    out = tmp_path / "set.dcm"
    ds.save(out)
    assert kalep.read(out)[keyword] == expected
    same_data_set(kalep.read(out), pydicom.dcmread(str(out)), keyword)


REFUSALS = [
    ("Rows", 70000),             # past US
    ("Rows", -1),
    ("Rows", 1.5),
    ("Rows", "512"),             # text for a number VR
    ("InstanceNumber", 2 ** 40),  # past IS
    ("StudyDate", 20240101),      # a number for DA
    ("ImageType", ["A\\B", "C"]),  # a value holding the delimiter
    ("PatientName", "名前"),      # not in ISO_IR 100
]


@pytest.mark.parametrize("keyword, value", REFUSALS, ids=[f"{k}-{v!r}" for k, v in REFUSALS])
def test_refused_values_leave_the_element(keyword, value):
    ds = kalep.read(sample("MR.6779.1.dcm"))
    before = ds.get(keyword)
    with pytest.raises(kalep.CannotEncodeError) as error:
        setattr(ds, keyword, value)
    assert error.value.code == kalep.Errc.CANNOT_ENCODE
    assert ds.get(keyword) == before


def test_text_by_the_character_set_in_effect(tmp_path):
    ds = kalep.read(sample("gspstest.pre"))
    ds.SpecificCharacterSet = "ISO_IR 192"
    ds.PatientName = "山田^太郎"
    ds.ReferencedSeriesSequence[0].add_item("ReferencedImageSequence").PatientName = "佐藤^花子"
    out = tmp_path / "utf8.dcm"
    ds.save(out)
    pds = pydicom.dcmread(str(out))
    assert str(pds.PatientName) == "山田^太郎"
    assert str(pds.ReferencedSeriesSequence[0].ReferencedImageSequence[-1].PatientName) == "佐藤^花子"


def test_private_elements_need_a_vr(tmp_path):
    ds = kalep.Dataset()
    with pytest.raises(kalep.CannotEncodeError):
        ds[0x00091001] = "text"
    ds.set(0x00090010, "KALEP TEST", vr="LO")
    ds.set(0x00091001, "text", vr="LO")
    ds[0x00091002] = b"\x01\x02"
    assert (ds[0x00091001], ds[0x00091002]) == ("text", b"\x01\x02")
    assert ds.data_element(0x00091002).vr == "UN"


def test_sequences_from_data_sets(tmp_path):
    ds = kalep.read(sample("gspstest.pre"))
    items = ds.ReferencedSeriesSequence
    new = kalep.Dataset()
    new.SeriesInstanceUID = "1.2.3"
    ds.ReferencedSeriesSequence = items + [new]
    assert [i.SeriesInstanceUID for i in ds.ReferencedSeriesSequence][-1] == "1.2.3"
    assert len(ds.ReferencedSeriesSequence) == len(items) + 1
    ds.ReferencedStudySequence = []
    out = tmp_path / "seq.dcm"
    ds.save(out)
    pds = pydicom.dcmread(str(out))
    assert pds.ReferencedSeriesSequence[-1].SeriesInstanceUID == "1.2.3"
    assert len(pds.ReferencedStudySequence) == 0


def test_items_of_a_removed_sequence_refuse_to_act():
    ds = kalep.read(sample("gspstest.pre"))
    item = ds.ReferencedSeriesSequence[0]
    uid = item.SeriesInstanceUID
    ds.PatientName = "Doe^Jane"            # other changes keep items valid
    assert item.SeriesInstanceUID == uid
    del ds.ReferencedSeriesSequence
    with pytest.raises(kalep.NotFoundError):
        item.SeriesInstanceUID
    with pytest.raises(kalep.NotFoundError):
        item.PatientName = "x"


def test_bytes_file_objects_and_pickles():
    path = sample("gspstest.pre")
    ds = kalep.read(path)
    expected = plain(ds)
    with open(path, "rb") as file:
        assert plain(kalep.read(file)) == expected
    assert plain(kalep.read(path.read_bytes())) == expected
    assert plain(kalep.read(ds.to_bytes())) == expected
    assert plain(pickle.loads(pickle.dumps(ds))) == expected
    with pytest.raises(TypeError):
        pickle.dumps(ds.ReferencedSeriesSequence[0])


def test_stop_before():
    path = sample("MR.6779.1.dcm")
    ds = kalep.read(path, stop_before="PixelData")
    assert "PixelData" not in ds and "Rows" in ds
    assert max(ds.keys()) < 0x7FE00010
    assert kalep.read(path, stop_before=(0x0010, 0x0000)).keys() == [t for t in kalep.read(path).keys()
                                                                     if t < 0x00100000]
    with pytest.raises(ValueError):
        kalep.read(path, stop_before="NoSuchKeyword")


@pytest.mark.parametrize("path", SAMPLES, ids=[p.name for p in SAMPLES])
def test_data_sets_are_equal_by_their_elements(path):
    whole, lazy = kalep.read(path), kalep.read(path, lazy=True)
    assert whole == lazy and not whole != lazy
    assert whole == whole and whole != 3 and whole != None  # noqa: E711
    changed = kalep.read(path)
    changed.PatientName = "Someone^Else"
    assert changed != whole
    changed.PatientName = whole.get("PatientName", "")
    if "PatientName" not in whole:
        del changed.PatientName
    assert changed == whole


def test_equality_looks_into_items_and_at_vrs(tmp_path):
    def with_item(series_uid):
        ds = kalep.Dataset()
        ds.PatientID = "P1"
        ds.add_item("ReferencedSeriesSequence").SeriesInstanceUID = series_uid
        return ds
    assert with_item("1.2.3") == with_item("1.2.3")
    assert with_item("1.2.3") != with_item("1.2.4")
    one, other = kalep.Dataset(), kalep.Dataset()
    one.set(0x00091010, "7", "LO")
    other.set(0x00091010, "7", "SH")
    assert one != other
    with pytest.raises(TypeError):
        hash(kalep.Dataset())
