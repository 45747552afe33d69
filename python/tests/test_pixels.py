"""pixel_array and frame(i) equal pydicom's arrays for native images: the
sample images and a table of images pydicom writes (8 to 32 bits, signed
and unsigned, 1 and 3 samples, by pixel and by plane, multi-frame, 1-bit),
also in big endian and deflated (written by dcmconv)."""

import subprocess

import numpy
import pydicom
import pytest

import kalep
from conftest import sample, write_with_pydicom


def image(rows, columns, bits_allocated, bits_stored, signed, samples, planar, frames):
    """A filler for write_with_pydicom: a ramp of distinct samples."""
    def fill(ds):
        ds.Rows, ds.Columns = rows, columns
        ds.SamplesPerPixel = samples
        ds.PhotometricInterpretation = "RGB" if samples == 3 else "MONOCHROME2"
        if samples == 3:
            ds.PlanarConfiguration = planar
        ds.BitsAllocated, ds.BitsStored, ds.HighBit = bits_allocated, bits_stored, bits_stored - 1
        ds.PixelRepresentation = 1 if signed else 0
        if frames != 1:
            ds.NumberOfFrames = frames
        count = rows * columns * samples * frames
        if bits_allocated == 1:
            bits = (numpy.arange(count) % 3 == 0).astype(numpy.uint8)
            ds.PixelData = numpy.packbits(bits, bitorder="little").tobytes()
            return
        dtype = numpy.dtype(f"{'i' if signed else 'u'}{bits_allocated // 8}").newbyteorder("<")
        low = -(1 << (bits_stored - 1)) if signed else 0
        values = (numpy.arange(count, dtype=numpy.int64) * 37 % (1 << bits_stored)) + low
        ds.PixelData = values.astype(dtype).tobytes()
    return fill


IMAGES = {
    "u8": (5, 7, 8, 8, False, 1, 0, 1),
    "s8_frames": (4, 3, 8, 8, True, 1, 0, 2),
    "s16_12bit_frames": (6, 5, 16, 12, True, 1, 0, 3),
    "u16": (3, 9, 16, 16, False, 1, 0, 1),
    "rgb_by_pixel": (4, 5, 8, 8, False, 3, 0, 1),
    "rgb16_by_plane_frames": (3, 4, 16, 16, False, 3, 1, 2),
    "s32": (2, 3, 32, 32, True, 1, 0, 1),
    "bits_frames": (5, 8, 1, 1, False, 1, 0, 3),
}


def assert_same_array(kds, pds):
    expected = pds.pixel_array
    actual = kds.pixel_array
    assert actual.shape == expected.shape
    assert actual.dtype == expected.dtype.newbyteorder("<") or actual.dtype == expected.dtype
    assert numpy.array_equal(actual, expected)
    return actual


@pytest.mark.parametrize("name", IMAGES)
def test_pixel_array_equals_pydicom(tmp_path, name):
    rows, columns, bits_allocated, bits_stored, signed, samples, planar, frames = IMAGES[name]
    path = write_with_pydicom(tmp_path / f"{name}.dcm", image(*IMAGES[name]))
    kds, pds = kalep.read(path), pydicom.dcmread(str(path))
    array = assert_same_array(kds, pds)
    full = kds.pixel_array(squeeze=False)
    assert full.shape == (frames, rows, columns, samples)
    for index in range(frames):
        assert numpy.array_equal(kds.frame(index), full[index].reshape(kds.frame(index).shape))
    assert numpy.array_equal(full.reshape(array.shape), array)


@pytest.mark.parametrize("name", ["MR.6779.1.dcm", "color.dcm", "interop/MR.6779.1_implicit.dcm",
                                  "interop/color_explicit_undef.dcm"])
def test_sample_images_equal_pydicom(name):
    path = sample(name)
    assert_same_array(kalep.read(path), pydicom.dcmread(str(path)))
    assert_same_array(kalep.read(path, lazy=False), pydicom.dcmread(str(path)))


def test_encapsulated_sample_equals_gdcm():
    import gdcm  # noqa: F401  (pydicom decodes JPEG through python3-gdcm)
    path = sample("data/XA000115")
    pds = pydicom.dcmread(str(path))
    kds = kalep.read(path)
    array = assert_same_array(kds, pds)
    assert numpy.array_equal(kds.frame(len(array) - 1), array[-1])


@pytest.mark.parametrize("option", ["+tb", "+td"], ids=["big_endian", "deflated"])
def test_other_byte_orders_and_deflate(tmp_path, option):
    source = write_with_pydicom(tmp_path / "source.dcm", image(*IMAGES["s16_12bit_frames"]))
    converted = tmp_path / "converted.dcm"
    subprocess.run(["dcmconv", option, str(source), str(converted)], check=True)
    expected = pydicom.dcmread(str(source)).pixel_array
    for lazy in (True, False):
        assert numpy.array_equal(kalep.read(converted, lazy=lazy).pixel_array, expected)


def test_frame_errors(tmp_path):
    path = write_with_pydicom(tmp_path / "f.dcm", image(*IMAGES["s16_12bit_frames"]))
    ds = kalep.read(path)
    for index in (-1, 3):
        with pytest.raises(kalep.NotFoundError) as error:
            ds.frame(index)
        assert error.value.code == kalep.Errc.NOT_FOUND
    no_image = kalep.read(sample("gspstest.pre"))
    with pytest.raises(kalep.Error):
        no_image.pixel_array
    item = no_image.ReferencedSeriesSequence[0]
    with pytest.raises(kalep.Error):
        item.frame(0)


def test_pixel_array_follows_changes(tmp_path):
    path = write_with_pydicom(tmp_path / "f.dcm", image(*IMAGES["u16"]))
    ds = kalep.read(path)
    before = ds.pixel_array.copy()
    ds.PixelData = (before + 1).astype("<u2").tobytes()
    assert numpy.array_equal(ds.pixel_array, before + 1)
    ds.Rows, ds.Columns = ds.Columns, ds.Rows
    assert ds.pixel_array.shape == (before.shape[1], before.shape[0])
