"""DICOM JSON: to_json gives the model (as pydicom reads it back), and
from_json(to_json(ds)) gives the data set again, on every sample file."""

import json

import pydicom
import pytest

import kalep
from conftest import SAMPLES, sample
from test_roundtrip import without_group_lengths


@pytest.mark.parametrize("path", SAMPLES, ids=[p.name for p in SAMPLES])
def test_from_json_of_to_json_is_the_data_set(path):
    ds = kalep.read(path)
    text = ds.to_json()
    back = kalep.from_json(text)
    assert without_group_lengths(back) == [(t, v) for t, v in without_group_lengths(ds) if t >> 16 != 0x0002]
    assert kalep.from_json(text.encode()).keys() == back.keys()


def test_json_is_the_model():
    ds = kalep.read(sample("gspstest.pre"))
    model = json.loads(ds.to_json(indent=2))
    assert model["00100010"] == {"vr": "PN", "Value": [{"Alphabetic": "Sample^Patient"}]}
    expected = pydicom.dcmread(str(sample("gspstest.pre"))).to_json_dict()
    assert {tag: value["vr"] for tag, value in model.items()} == {
        tag: value["vr"] for tag, value in expected.items() if not tag.endswith("0000")}
    big = kalep.read(sample("MR.6779.1.dcm")).to_json(bulk_data_above=1024)
    assert json.loads(big)["7FE00010"]["BulkDataURI"].startswith("file://")


@pytest.mark.parametrize("text, expected", [
    ("not json", kalep.MalformedError),
    ('{"00100010": {"vr": "XX"}}', kalep.Error),
    ('{"7FE00010": {"vr": "OW", "BulkDataURI": "file:///etc/passwd"}}', kalep.NotFoundError),
])
def test_bad_json(text, expected):
    with pytest.raises(expected):
        kalep.from_json(text)
