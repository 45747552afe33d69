"""Failures raise kalep.Error subclasses with their code and where they
happened; a lenient read keeps what came before the damage."""

import errno
import pickle

import pytest

import kalep
from conftest import sample


def cut(tmp_path, name, size):
    data = sample(name).read_bytes()
    path = tmp_path / f"cut_{size}_{name.replace('/', '_')}"
    path.write_bytes(data[:size])
    return path


def test_missing_file_and_directory(tmp_path):
    missing = tmp_path / "missing.dcm"
    with pytest.raises(kalep.NotFoundError) as error:
        kalep.read(missing)
    assert (error.value.code, error.value.path, error.value.errno) == (kalep.Errc.NOT_FOUND, str(missing),
                                                                       errno.ENOENT)
    with pytest.raises(kalep.IoError) as error:
        kalep.read(tmp_path)
    assert (error.value.code, error.value.errno) == (kalep.Errc.IO, errno.EISDIR)


@pytest.mark.parametrize("data, expected", [
    (b"Just some text that is not DICOM at all, long enough to pass the preamble. " * 4, kalep.NotDicomError),
    # The library reports bytes too short for a first element as truncated.
    (b"short", kalep.TruncatedError),
    (b"", kalep.TruncatedError),
], ids=["text", "short", "empty"])
def test_not_dicom(tmp_path, data, expected):
    path = tmp_path / "text.txt"
    path.write_bytes(data)
    for source in (path, data):
        with pytest.raises(expected) as error:
            kalep.read(source)
        assert type(error.value) is expected
        assert isinstance(error.value, kalep.Error)


CUT_INSIDE_A_VALUE = pytest.mark.xfail(strict=True, raises=kalep.MalformedError,
                                      reason="the library reports a value cut by the end of the file as MALFORMED")


@pytest.mark.parametrize("name, size", [("gspstest.pre", 700),
                                        pytest.param("MR.6779.1.dcm", 100000, marks=CUT_INSIDE_A_VALUE),
                                        ("data/XA000115", 3000000)])
def test_truncated(tmp_path, name, size):
    path = cut(tmp_path, name, size)
    for lazy in (True, False):
        with pytest.raises(kalep.TruncatedError) as error:
            kalep.read(path, lazy=lazy)
        failure = error.value
        assert failure.code == kalep.Errc.TRUNCATED
        assert failure.path == str(path)
        assert failure.offset is not None and 0 < failure.offset <= size
        assert failure.tag is not None
    with pytest.raises(kalep.TruncatedError):
        kalep.read(path.read_bytes())


def test_lenient_read_keeps_what_came_before(tmp_path):
    path = cut(tmp_path, "MR.6779.1.dcm", 100000)
    ds = kalep.read(path, lenient=True)
    whole = kalep.read(sample("MR.6779.1.dcm"))
    assert ds.PatientName == whole.PatientName and ds.Rows == whole.Rows
    assert "PixelData" not in ds
    issues = ds.read_issues
    assert issues and issues[-1]["severity"] == "error" and issues[-1]["tag"] == 0x7FE00010
    assert kalep.read(sample("MR.6779.1.dcm"), lenient=True).read_issues == []


def test_errors_pickle_whole(tmp_path):
    with pytest.raises(kalep.Error) as error:
        kalep.read(cut(tmp_path, "gspstest.pre", 700))
    copy = pickle.loads(pickle.dumps(error.value))
    assert type(copy) is type(error.value)
    assert (copy.code, copy.path, copy.tag, copy.offset, str(copy)) == (
        error.value.code, error.value.path, error.value.tag, error.value.offset, str(error.value))


def test_wrong_sources():
    with pytest.raises(TypeError):
        kalep.read(42)
    with open(__file__, "r") as text:
        with pytest.raises(TypeError):
            kalep.read(text)


@pytest.mark.parametrize("name, size, stop, reads", [
    ("MR.6779.1.dcm", 100000, "PixelData", True),      # cut inside Pixel Data
    ("data/XA000115", 3000000, "PixelData", True),     # cut inside a fragment
    ("data/XA000115", 3000000, "Rows", True),
    ("gspstest.pre", 700, "PixelData", False),         # cut before the stop tag
    pytest.param("MR.6779.1.dcm", 100000, (0x7FE0, 0x0011), False, marks=CUT_INSIDE_A_VALUE),
])
def test_stop_before_ignores_damage_from_the_stop_tag_on(tmp_path, name, size, stop, reads):
    path = cut(tmp_path, name, size)
    whole = kalep.read(sample(name), stop_before=stop)
    for source, lazy in ((path, True), (path, False), (path.read_bytes(), True)):
        if reads:
            ds = kalep.read(source, lazy=lazy, stop_before=stop)
            assert ds.keys() == whole.keys() and ds.read_issues == []
            assert ds.PatientName == whole.PatientName
        else:
            with pytest.raises(kalep.TruncatedError):
                kalep.read(source, lazy=lazy, stop_before=stop)
