"""scan: the chosen values of many files, one record (a dict) a file. The
files are read by the library on a pool of native threads, without the
interpreter lock; the values are then taken in Python."""

import glob
import os

from . import _kalep
from .dataset import Dataset, tag_of
from .errors import Error

__all__ = ["scan", "expand_paths", "read_records"]


def expand_paths(paths_or_dirs):
    """The files of a path, a directory (walked, in sorted order), a glob
    pattern, or a list of any of these; in the order given."""
    if isinstance(paths_or_dirs, (str, os.PathLike)):
        paths_or_dirs = [paths_or_dirs]
    files = []
    for entry in paths_or_dirs:
        entry = os.fspath(entry)
        if os.path.isdir(entry):
            for root, dirs, names in os.walk(entry):
                dirs.sort()
                files.extend(os.path.join(root, name) for name in sorted(names))
        elif not os.path.exists(entry) and glob.has_magic(entry):
            files.extend(sorted(p for p in glob.glob(entry, recursive=True) if not os.path.isdir(p)))
        else:
            files.append(entry)
    return files


def read_records(paths, fields, workers=1, stop_before=0x7FE00010, lenient=False):
    """The records of paths, in order: path, size, transfer_syntax, error
    (the message, or None), error_code (the Errc name, or None) and each
    field's value (None when absent or on error)."""
    tags = [tag_of(field) for field in fields]
    records = []
    for path, result in zip(paths, _kalep.read_many(list(paths), True, stop_before, lenient, workers)):
        record = {"path": path, "size": None, "transfer_syntax": None, "error": None, "error_code": None}
        try:
            record["size"] = os.path.getsize(path)
        except OSError:
            pass
        if isinstance(result, Error):
            record["error"] = result.message
            record["error_code"] = result.code.name
            for field in fields:
                record[field] = None
        else:
            ds = Dataset(result)
            record["transfer_syntax"] = ds.transfer_syntax or None
            for field, tag in zip(fields, tags):
                try:
                    record[field] = ds.get(tag)
                except Error as error:
                    # A value that cannot be decoded fails its record.
                    record[field] = None
                    record["error"], record["error_code"] = error.message, error.code.name
        records.append(record)
    return records


def scan(paths_or_dirs, fields=(), workers=None, stop_before="PixelData", lenient=False, chunk=512):
    """Yields one record a file (see read_records), in the order of
    expand_paths(paths_or_dirs); a file that fails gives a record with
    "error" set, never an exception. workers threads read (default: the
    processor count), chunk files at a time; stop_before ends each read
    early (None reads all)."""
    fields = list(fields)
    for field in fields:
        tag_of(field)
    stop = tag_of(stop_before) if stop_before is not None else None
    paths = expand_paths(paths_or_dirs)
    workers = max(1, workers or os.cpu_count() or 1)
    for start in range(0, len(paths), chunk):
        yield from read_records(paths[start:start + chunk], fields, workers, stop, lenient)
