"""Lossy targets of save and to_bytes take their settings: the JPEG-LS bound
holds sample by sample, a higher JPEG 2000 ratio gives fewer bytes and is
recorded, and settings out of range are refused."""

import numpy
import pytest

import kalep

from conftest import sample


def mr():
    return kalep.read(sample("MR.6779.1.dcm"), lazy=False)


@pytest.mark.parametrize("near", [0, 3, 10])
def test_the_jpeg_ls_bound_holds(near):
    source = mr()
    back = kalep.read(source.to_bytes("jpeg-ls-near", near=near))
    difference = numpy.abs(back.pixel_array.astype(numpy.int64) - source.pixel_array.astype(numpy.int64))
    assert difference.max() <= near
    if near >= 3:
        assert difference.max() > 0  # the bound was used, not a lossless encode


def test_a_higher_ratio_gives_fewer_bytes_and_is_recorded(tmp_path):
    source = mr()
    sizes = {}
    for ratio in (4, 40):
        path = tmp_path / f"r{ratio}.dcm"
        source.save(path, "j2k-lossy", ratio=ratio, threads=2)
        written = kalep.read(path)
        assert written.LossyImageCompression == "01"
        sizes[ratio] = len(written["PixelData"][1]) if isinstance(written["PixelData"], list) else path.stat().st_size
        assert written.pixel_array.shape == source.pixel_array.shape
    assert sizes[40] < sizes[4]


@pytest.mark.parametrize("settings", [{"near": 256}, {"ratio": 1}, {"quality": 0}, {"threads": -1}])
def test_settings_out_of_range_are_refused(settings, tmp_path):
    with pytest.raises(ValueError):
        mr().save(tmp_path / "out.dcm", "jpeg-ls-near", **settings)
    assert not (tmp_path / "out.dcm").exists()
