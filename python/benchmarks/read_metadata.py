"""Reading speed side by side with pydicom: the metadata of N small files
(written by pydicom into a temporary folder), then every sample file read
whole, best of 3 each, in one process.

    PYTHONPATH=build/python /usr/bin/python3 python/benchmarks/read_metadata.py [N] [test_data]
"""

import pathlib
import sys
import tempfile
import time

import pydicom
from pydicom.dataset import Dataset, FileMetaDataset

import kalep


def write_files(folder, count):
    paths = []
    for index in range(count):
        meta = FileMetaDataset()
        meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
        meta.MediaStorageSOPInstanceUID = f"2.25.{index + 1}"
        meta.TransferSyntaxUID = "1.2.840.10008.1.2.1"
        ds = Dataset()
        ds.file_meta = meta
        ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID
        ds.PatientName, ds.PatientID, ds.Modality = f"Patient^{index}", f"P{index}", "CT"
        ds.StudyDate, ds.Rows, ds.Columns, ds.BitsAllocated = "20240101", 16, 16, 16
        ds.PixelData = bytes(512)
        ds.is_little_endian, ds.is_implicit_VR = True, False
        path = folder / f"f{index:05d}.dcm"
        pydicom.dcmwrite(str(path), ds, write_like_original=False)
        paths.append(str(path))
    return paths


def best_of(runs, work):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        work()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    with tempfile.TemporaryDirectory() as folder:
        paths = write_files(pathlib.Path(folder), count)
        fields = ["PatientID", "Modality", "Rows"]
        k = best_of(3, lambda: [[kalep.read(p, stop_before="PixelData").get(f) for f in fields] for p in paths])
        p = best_of(3, lambda: [[pydicom.dcmread(p, stop_before_pixels=True).get(f) for f in fields]
                                for p in paths])
        print(f"{count} small files, metadata: kalep {k:.3f} s, pydicom {p:.3f} s ({p / k:.1f}x)")
        s = best_of(3, lambda: list(kalep.scan(paths, fields=fields, workers=8)))
        print(f"{count} small files, kalep.scan with 8 threads: {s:.3f} s")
    if len(sys.argv) > 2:
        samples = [str(p) for p in pathlib.Path(sys.argv[2]).rglob("*") if p.is_file() and not p.name.startswith(".")
                   and "_save" not in p.name and p.suffix != ".txt"]
        k = best_of(3, lambda: [list(kalep.read(p, lazy=False)) for p in samples])
        p = best_of(3, lambda: [list(pydicom.dcmread(p, force=True)) for p in samples])
        print(f"{len(samples)} sample files read whole: kalep {k:.3f} s, pydicom {p:.3f} s ({p / k:.1f}x)")


if __name__ == "__main__":
    main()
