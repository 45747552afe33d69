"""Shared fixtures: the sample data set (built by fixtures/build_test_data.sh)
and small files written by pydicom at test time."""

import os
import pathlib

import pytest


def data_root():
    root = os.environ.get("KALEP_TEST_DATA_DIR")
    if root:
        return pathlib.Path(root)
    return pathlib.Path(__file__).resolve().parents[2] / "test_data"


def sample_files():
    """Every sample file and its interop variants, as the manifest lists them."""
    root = data_root()
    manifest = root / "interop" / "MANIFEST.txt"
    if not manifest.exists():
        return []
    files = []
    for line in manifest.read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        name, source = line.split("\t")[:2]
        for path in (root / source, root / "interop" / name):
            if path not in files:
                files.append(path)
    return files


SAMPLES = sample_files()


@pytest.fixture(scope="session")
def samples():
    if not SAMPLES:
        pytest.fail(f"no sample data set in {data_root()} (run fixtures/build_test_data.sh)")
    return SAMPLES


def sample(name):
    return data_root() / name


def write_with_pydicom(path, fill, transfer_syntax="1.2.840.10008.1.2.1", sop_class="1.2.840.10008.5.1.4.1.1.7"):
    """Writes a file with pydicom: fill(ds) adds the elements."""
    import pydicom
    from pydicom.dataset import Dataset, FileMetaDataset
    from pydicom.uid import UID

    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop_class
    meta.MediaStorageSOPInstanceUID = "2.25.1234"
    meta.TransferSyntaxUID = UID(transfer_syntax)
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = sop_class
    ds.SOPInstanceUID = "2.25.1234"
    fill(ds)
    ds.is_little_endian = transfer_syntax != "1.2.840.10008.1.2.2"
    ds.is_implicit_VR = transfer_syntax == "1.2.840.10008.1.2"
    pydicom.dcmwrite(str(path), ds, write_like_original=False)
    return path
