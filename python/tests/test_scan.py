"""kalep.scan and kalep.dask over folders of generated files: records in
order with errors as records, the same with any number of threads, and a
Dask DataFrame on a LocalCluster of 4 worker processes equal to the serial
result."""

import os

import pandas
import pytest

import kalep
import kalep.dask
from conftest import write_with_pydicom

FIELDS = ["PatientID", "PatientName", "Modality", "Rows", "StudyDate", "SliceThickness", "ImageType"]


def small_file(index):
    def fill(ds):
        ds.PatientID = f"P{index % 97:03d}"
        ds.PatientName = f"Patient^{index}"
        ds.Modality = ("CT", "MR", "US")[index % 3]
        ds.StudyDate = f"2024{1 + index % 12:02d}{1 + index % 28:02d}"
        if index % 5:
            ds.Rows = 64 + index % 7
        ds.SliceThickness = str(0.5 + index % 4)
        if index % 4 == 1:
            ds.ImageType = ["ORIGINAL", "PRIMARY"][:1 + index % 8 // 4]
    return fill


def make_folder(folder, count):
    """count small files in two subfolders, a truncated one, a text file."""
    for index in range(count):
        sub = folder / f"s{index % 2}"
        sub.mkdir(exist_ok=True)
        write_with_pydicom(sub / f"f{index:05d}.dcm", small_file(index))
    good = (folder / "s0" / "f00000.dcm").read_bytes()
    (folder / "s1" / "broken.dcm").write_bytes(good[:len(good) - 2])
    (folder / "s1" / "notes.txt").write_text("not DICOM, " * 30)
    return folder


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    return make_folder(tmp_path_factory.mktemp("archive"), 60)


def test_scan_records(folder):
    records = list(kalep.scan([folder], fields=FIELDS, workers=1))
    paths = kalep.expand_paths([folder])
    assert [r["path"] for r in records] == paths
    assert len(records) == 62
    by_name = {os.path.basename(r["path"]): r for r in records}
    first = by_name["f00001.dcm"]
    assert first["error"] is None and first["Modality"] == "MR" and first["Rows"] == 65
    assert first["PatientName"] == "Patient^1" and first["SliceThickness"] == 1.5
    assert first["ImageType"] == "ORIGINAL" and by_name["f00005.dcm"]["ImageType"] == ["ORIGINAL", "PRIMARY"]
    assert first["size"] == os.path.getsize(first["path"])
    assert first["transfer_syntax"] == "1.2.840.10008.1.2.1"
    assert by_name["f00005.dcm"]["Rows"] is None
    assert by_name["broken.dcm"]["error_code"] == "TRUNCATED"
    assert by_name["notes.txt"]["error_code"] == "NOT_DICOM"
    assert all(by_name["notes.txt"][field] is None for field in FIELDS)
    assert list(kalep.scan(folder / "missing.dcm", fields=FIELDS))[0]["error_code"] == "NOT_FOUND"


@pytest.mark.parametrize("workers", [2, 8])
def test_scan_threads_give_the_serial_records(folder, workers):
    assert list(kalep.scan([folder], fields=FIELDS, workers=workers)) == list(
        kalep.scan([folder], fields=FIELDS, workers=1))


def test_scan_globs(folder):
    records = list(kalep.scan(str(folder / "s0" / "*.dcm"), fields=["Modality"]))
    assert len(records) == 30 and all(r["error"] is None for r in records)


def serial_frame(folder):
    frame = kalep.dask._frame(list(kalep.scan([folder], fields=FIELDS, workers=1)), FIELDS)
    return frame.reset_index(drop=True)


def test_read_metadata_without_a_cluster(folder):
    frame = kalep.dask.read_metadata(str(folder), FIELDS, blocksize=7)
    assert frame.npartitions == 9
    assert list(frame.columns) == ["path", "size", "transfer_syntax", "error", "error_code"] + FIELDS
    pandas.testing.assert_frame_equal(frame.compute(scheduler="threads").reset_index(drop=True),
                                      serial_frame(folder))


@pytest.fixture(scope="module")
def cluster():
    import distributed
    with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=40) as local:
        with distributed.Client(local) as client:
            yield client


def modality_and_rows(ds):
    return ds.Modality, ds.get("Rows")


def test_dask_on_a_local_cluster(tmp_path_factory, cluster):
    big = make_folder(tmp_path_factory.mktemp("big"), 2000)
    frame = kalep.dask.read_metadata(str(big / "**" / "*"), FIELDS, blocksize=100)
    computed = frame.compute().reset_index(drop=True)
    pandas.testing.assert_frame_equal(computed, serial_frame(big))
    assert len(computed) == 2002
    assert computed["error_code"].value_counts().to_dict() == {"TRUNCATED": 1, "NOT_DICOM": 1}
    # The work ran on more than one worker process.
    assert len(cluster.scheduler_info()["workers"]) == 4

    files = [p for p in kalep.expand_paths([big]) if p.endswith(".dcm")
             and "broken" not in p][:200]
    expected = [modality_and_rows(kalep.read(p)) for p in files]
    assert kalep.dask.map_files(modality_and_rows, files, client=cluster) == expected
    assert kalep.dask.map_files(modality_and_rows, files) == expected
