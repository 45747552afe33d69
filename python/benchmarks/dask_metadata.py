"""kalep.dask.read_metadata on LocalClusters of 1 and N worker processes
over the same folder of small files (written by pydicom once into FOLDER).

    PYTHONPATH=build/python /usr/bin/python3 python/benchmarks/dask_metadata.py FOLDER [FILES] [N]
"""

import os
import pathlib
import sys
import time

import distributed

import kalep.dask
from read_metadata import write_files


def main():
    folder = pathlib.Path(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    workers = int(sys.argv[3]) if len(sys.argv) > 3 else 8
    folder.mkdir(parents=True, exist_ok=True)
    if len(os.listdir(folder)) != count:
        write_files(folder, count)
    fields = ["PatientID", "Modality", "Rows"]
    for n in (1, workers):
        with distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                      dashboard_address=None, silence_logs=40) as cluster, \
                distributed.Client(cluster):
            kalep.dask.read_metadata(str(folder), fields, blocksize=250).compute()  # warm the workers
            start = time.perf_counter()
            frame = kalep.dask.read_metadata(str(folder), fields, blocksize=250).compute()
            elapsed = time.perf_counter() - start
            print(f"{n} worker(s): {len(frame)} files in {elapsed:.2f} s ({len(frame) / elapsed:.0f} files/s)")


if __name__ == "__main__":
    main()
