"""De-identification from Python: the same profile as the library's and the
command's, consistent under one key, nothing of the original identity left
in the saved file, refusals that leave the data set as it was, and the
archive path through kalep.dask.map_files."""

import functools
import os
import subprocess

import pytest

import kalep
import kalep.dask

from conftest import sample

KEY = b"a test key of thirty-two bytes!!"


def original():
    return kalep.read(sample("gspstest.pre"), lazy=False)


def test_the_profile_replaces_identity_and_records_it(tmp_path):
    before = original()
    ds = original()
    counts = ds.deidentify(KEY)
    assert counts["uid-replaced"] > 0 and counts["dummy"] + counts["zeroed"] + counts["removed"] > 0
    assert str(ds.PatientName) != str(before.PatientName)
    assert ds.SOPInstanceUID.startswith("2.25.") and ds.SOPInstanceUID != before.SOPInstanceUID
    assert ds.PatientIdentityRemoved == "YES"
    path = tmp_path / "out.dcm"
    ds.save(path)
    raw = path.read_bytes()
    for value in (str(before.PatientName), before.SOPInstanceUID, before.StudyInstanceUID):
        assert value.encode() not in raw
    import pydicom
    written = pydicom.dcmread(path)
    assert written.SOPInstanceUID == ds.SOPInstanceUID
    assert written.file_meta.MediaStorageSOPInstanceUID == ds.SOPInstanceUID


def test_one_key_gives_the_same_uids_another_key_others():
    first, second, other = original(), original(), original()
    first.deidentify(KEY)
    second.deidentify(KEY)
    other.deidentify(b"another key")
    assert first.SOPInstanceUID == second.SOPInstanceUID
    assert first.StudyInstanceUID == second.StudyInstanceUID
    assert other.SOPInstanceUID != first.SOPInstanceUID
    # The references between data sets stay linked: the same original UID
    # maps to the same new one wherever it stands.
    assert first.ReferencedSeriesSequence[0].SeriesInstanceUID == second.ReferencedSeriesSequence[0].SeriesInstanceUID


def test_options_change_what_is_kept():
    before = original()
    kept = original()
    kept.deidentify(KEY, ["retain_uids"])
    assert kept.SOPInstanceUID == before.SOPInstanceUID
    assert kept.StudyInstanceUID == before.StudyInstanceUID


@pytest.mark.parametrize("key, options, error", [
    (b"", (), ValueError),
    (KEY, ["no_such_option"], ValueError),
    (KEY, ["retain_full_dates", "retain_modified_dates"], kalep.Error),
])
def test_refusals_leave_the_data_set_as_it_was(key, options, error):
    before = original()
    ds = original()
    with pytest.raises(error):
        ds.deidentify(key, options)
    assert str(ds.PatientName) == str(before.PatientName)
    assert ds.SOPInstanceUID == before.SOPInstanceUID


def test_files_and_an_archive_through_map_files(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    written = kalep.deidentify(str(sample("gspstest.pre")), KEY, output_dir=out)
    assert os.path.basename(written) == kalep.read(written).SOPInstanceUID + ".dcm"
    files = [str(sample(name)) for name in ("gspstest.pre", "MR.6779.1.dcm", "color.dcm")]
    paths = kalep.dask.map_files(functools.partial(kalep.deidentify, key=KEY, output_dir=str(out)), files)
    assert paths[0] == written
    assert len(set(paths)) == 3 and all(os.path.exists(p) for p in paths)
    # The same files de-identified here give the same UIDs as on the workers.
    assert [kalep.read(p).SOPInstanceUID for p in paths] == [
        kalep.deidentify(f, KEY).SOPInstanceUID for f in files]


@pytest.mark.skipif(not os.environ.get("KALEP_COMMAND"), reason="the kalep command is not built")
def test_the_same_key_gives_the_commands_uids(tmp_path):
    key_file = tmp_path / "key"
    key_file.write_bytes(KEY)
    key_file.chmod(0o600)
    out = tmp_path / "anon"
    out.mkdir()
    subprocess.run([os.environ["KALEP_COMMAND"], "anon", "--key-file", str(key_file), "-o", str(out),
                    str(sample("gspstest.pre"))], check=True, capture_output=True)
    written = kalep.read(next(out.glob("*.dcm")))
    ds = original()
    ds.deidentify(KEY)
    assert written.SOPInstanceUID == ds.SOPInstanceUID
    assert written.StudyInstanceUID == ds.StudyInstanceUID
    assert str(written.PatientName) == str(ds.PatientName)
