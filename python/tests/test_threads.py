"""Threads: reading runs without the interpreter lock, and threads that
decode, write and change one data set at once get what one thread would."""

import faulthandler
import os
import threading

import numpy
import pytest

import kalep
from conftest import sample, write_with_pydicom
from test_pixels import image


def test_reading_releases_the_interpreter_lock(tmp_path):
    # The read blocks in open() until this thread opens the pipe for
    # writing, which it can only do if the reading thread let go of the lock.
    fifo = tmp_path / "pipe.dcm"
    os.mkfifo(fifo)
    outcome = []
    reader = threading.Thread(target=lambda: outcome.append(_read_or_error(fifo, lazy=False)))
    faulthandler.dump_traceback_later(60, exit=True)
    try:
        reader.start()
        with open(fifo, "wb") as pipe:
            try:
                pipe.write(sample("gspstest.pre").read_bytes())
                pipe.flush()
            except BrokenPipeError:
                pass
            # The library may open the path again while reading: the pipe
            # stays open for a moment.
            reader.join(1)
        reader.join(30)
    finally:
        faulthandler.cancel_dump_traceback_later()
    assert not reader.is_alive()
    assert len(outcome) == 1 and isinstance(outcome[0], (kalep.Dataset, kalep.Error))


def _read_or_error(path, **options):
    try:
        return kalep.read(path, **options)
    except kalep.Error as error:
        return error


def test_threads_on_one_data_set(tmp_path):
    path = write_with_pydicom(tmp_path / "frames.dcm", image(32, 48, 16, 12, True, 1, 0, 12))
    ds = kalep.read(path)
    ds.PatientName = "Name^start"
    expected = [ds.frame(i).copy() for i in range(12)]
    failures = []

    def decode():
        try:
            for _ in range(5):
                for index in range(12):
                    if not numpy.array_equal(ds.frame(index), expected[index]):
                        failures.append(f"frame {index}")
                # Written while names change: whole files, pixels intact.
                written = kalep.read(ds.to_bytes())
                if not numpy.array_equal(written.frame(11), expected[11]) or "PatientName" not in written:
                    failures.append("written")
        except Exception as error:  # noqa: BLE001  (any failure fails the test below)
            failures.append(repr(error))

    threads = [threading.Thread(target=decode) for _ in range(6)]
    for thread in threads:
        thread.start()
    for index in range(200):
        ds.PatientName = f"Name^{index}"
        ds.StudyDescription = "x" * (index % 17)
    for thread in threads:
        thread.join()
    assert failures == []
    assert ds.PatientName == "Name^199"


def test_items_removed_while_other_threads_read_them():
    ds = kalep.read(sample("gspstest.pre"))
    uid = ds.ReferencedSeriesSequence[0].SeriesInstanceUID
    seen = []

    def read_items():
        for _ in range(300):
            try:
                for item in ds.get("ReferencedSeriesSequence", []):
                    seen.append(item.SeriesInstanceUID)
            except kalep.NotFoundError:
                seen.append(None)

    threads = [threading.Thread(target=read_items) for _ in range(4)]
    for thread in threads:
        thread.start()
    items = ds.ReferencedSeriesSequence
    for _ in range(300):
        ds.ReferencedSeriesSequence = items
        items = ds.ReferencedSeriesSequence
    for thread in threads:
        thread.join()
    assert seen and set(seen) <= {uid, None}
