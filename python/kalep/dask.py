"""kalep.dask: the metadata of many files as a Dask DataFrame, and a
function run on each data set, on whatever Dask scheduler is in use (a
distributed.Client the caller made, on a LocalCluster or any scheduler
address) or on the one given."""

import dask
import numpy
import dask.bag
import dask.dataframe
import pandas

from .dataset import tag_of
from .scanning import expand_paths, read_records

__all__ = ["read_metadata", "map_files"]

_FIXED_COLUMNS = ["path", "size", "transfer_syntax", "error", "error_code"]


def _frame(records, fields):
    """A pandas DataFrame of records: path, size (nullable integer),
    transfer_syntax, error, error_code, then one object column a field."""
    columns = {}
    for column in _FIXED_COLUMNS + list(fields):
        values = [record[column] for record in records]
        if column == "size":
            columns[column] = pandas.array(values, dtype="Int64")
        else:
            array = numpy.empty(len(values), dtype=object)
            for index, value in enumerate(values):  # lists stay one value each
                array[index] = value
            columns[column] = array
    return pandas.DataFrame(columns)


def _read_block(paths, fields, lenient):
    return _frame(read_records(paths, fields, 1, 0x7FE00010, lenient), fields)


def read_metadata(paths_or_glob, fields=(), blocksize=256, lenient=False):
    """A dask.dataframe.DataFrame of one row a file: path, size,
    transfer_syntax, error (message or None), error_code, and a column a
    field (the values kalep.read gives, None when absent). paths_or_glob is a
    glob pattern, a directory, a path or a list of them (see
    kalep.expand_paths); each partition reads blocksize files. Nothing
    is read until the frame is computed, on the scheduler in use."""
    fields = list(fields)
    for field in fields:
        tag_of(field)  # an unknown field fails here, not on a worker
    if blocksize < 1:
        raise ValueError("blocksize must be at least 1")
    paths = expand_paths(paths_or_glob)
    meta = _frame([], fields)
    if not paths:
        return dask.dataframe.from_pandas(meta, npartitions=1)
    blocks = [paths[i:i + blocksize] for i in range(0, len(paths), blocksize)]
    parts = [dask.delayed(_read_block)(block, fields, lenient) for block in blocks]
    return dask.dataframe.from_delayed(parts, meta=meta, verify_meta=False)


def _apply(path, fn, lazy):
    from . import read
    return fn(read(path, lazy=lazy))


def map_files(fn, paths, client=None, lazy=True, partition_size=64):
    """fn(dataset) for each file of paths (as read_metadata takes them), in
    that order, as a list. With a distributed.Client, on its cluster;
    otherwise on the Dask scheduler in use. fn and its results travel
    between processes, so they must pickle (a Dataset does, as its bytes)."""
    paths = expand_paths(paths)
    if client is not None:
        futures = client.map(_apply, paths, fn=fn, lazy=lazy, pure=False)
        return client.gather(futures)
    bag = dask.bag.from_sequence(paths, partition_size=partition_size)
    return bag.map(_apply, fn=fn, lazy=lazy).compute()
