"""scan: the chosen values of many files, one record (a dict) a file, read
on a pool of threads (reading runs without the interpreter lock)."""

import concurrent.futures
import glob
import os

from . import _kalep
from .dataset import Dataset, tag_of
from .errors import Error

__all__ = ["scan", "expand_paths", "read_record"]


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


def read_record(path, fields, tags, stop_before=0x7FE00010, lenient=False):
    """The record of one file: path, size, transfer_syntax, error (the
    message, or None), error_code (the Errc name, or None) and each field's
    value (None when absent or on error)."""
    record = {"path": path, "size": None, "transfer_syntax": None, "error": None, "error_code": None}
    for field in fields:
        record[field] = None
    try:
        record["size"] = os.path.getsize(path)
    except OSError:
        pass
    try:
        ds = Dataset(_kalep.read_path(path, True, stop_before, lenient))
        record["transfer_syntax"] = ds.transfer_syntax or None
        for field, tag in zip(fields, tags):
            record[field] = ds.get(tag)
    except Error as error:
        record["error"] = error.message
        record["error_code"] = error.code.name
    return record


def scan(paths_or_dirs, fields=(), workers=None, stop_before="PixelData", lenient=False):
    """Yields one record a file (see read_record), in the order of
    expand_paths(paths_or_dirs); a file that fails gives a record with
    "error" set, never an exception. workers threads read (default: the
    processor count); stop_before ends each read early (None reads all)."""
    fields = list(fields)
    tags = [tag_of(field) for field in fields]
    stop = tag_of(stop_before) if stop_before is not None else None
    paths = expand_paths(paths_or_dirs)
    workers = workers or os.cpu_count() or 1
    if workers <= 1:
        for path in paths:
            yield read_record(path, fields, tags, stop, lenient)
        return
    window = workers * 4
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        pending = []
        for path in paths:
            pending.append(pool.submit(read_record, path, fields, tags, stop, lenient))
            if len(pending) >= window:
                yield pending.pop(0).result()
        for future in pending:
            yield future.result()
