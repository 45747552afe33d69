"""kalep: DICOM files read, changed and written by the kalep C++ library.

    import kalep
    ds = kalep.read("ct.dcm")
    ds.PatientName, ds["PatientName"], ds[0x00100010], ds[(0x0010, 0x0010)]
    ds.pixel_array, ds.frame(0)
    ds.PatientName = "Doe^Jane"; del ds.PatientID; ds.save("out.dcm")
    text = ds.to_json(); kalep.from_json(text)
    for record in kalep.scan(["archive/"], fields=["PatientID", "Rows"], workers=8): ...
"""

import os

from . import _kalep
from .dataset import DataElement, Dataset, keyword_of, tag_of
from .errors import (CannotEncodeError, Errc, Error, IoError, MalformedError, NotDicomError, NotFoundError,
                     TooDeepError, TooLargeError, TruncatedError, UnsupportedTransferSyntaxError)
from .scanning import expand_paths, scan
from .valuerep import PersonName

__all__ = [
    "read", "deidentify", "from_json", "scan", "expand_paths", "Dataset", "DataElement", "PersonName", "tag_of", "keyword_of",
    "Errc", "Error", "NotFoundError", "NotDicomError", "TruncatedError", "MalformedError",
    "UnsupportedTransferSyntaxError", "TooDeepError", "TooLargeError", "CannotEncodeError", "IoError",
]


def deidentify(dataset, key, options=(), output_dir=None):
    """De-identifies a Dataset (or the file at a path, read whole) and
    returns it; with output_dir, also writes it there as
    "<new SOP Instance UID>.dcm" (atomically) and returns that path. For an
    archive on a cluster: kalep.dask.map_files(functools.partial(
    kalep.deidentify, key=key, output_dir=out), paths)."""
    if not isinstance(dataset, Dataset):
        dataset = read(dataset, lazy=False)
    dataset.deidentify(key, options)
    if output_dir is None:
        return dataset
    path = os.path.join(os.fspath(output_dir), f"{dataset.SOPInstanceUID}.dcm")
    dataset.save(path)
    return path


def from_json(text):
    """A data set from a document of the DICOM JSON model (str or bytes);
    raises kalep.Error (MALFORMED for what is not the model, CANNOT_ENCODE
    for values the VR or character set cannot hold, NOT_FOUND for a
    BulkDataURI, which is not fetched)."""
    if isinstance(text, (bytes, bytearray)):
        text = bytes(text).decode("utf-8")
    return Dataset(_kalep.from_json(text))


def _stop_tag(stop_before):
    if stop_before is None:
        return None
    try:
        return tag_of(stop_before)
    except KeyError:
        raise ValueError(f"stop_before is no tag or keyword: {stop_before!r}") from None


def read(source, lazy=True, stop_before=None, lenient=False):
    """Reads a DICOM file (with or without the preamble) or a bare data set.

    source is a path (str or os.PathLike), the bytes of a file, or a binary
    file object (read whole). lazy leaves Pixel Data, fragments and values
    over 64 KiB in the file, read when asked for (a path only). stop_before
    (a keyword, tag number or (group, element)) ends the read at the first
    top-level element of that tag or a later one. lenient keeps what was read before damage (see
    Dataset.read_issues) instead of raising. Raises kalep.Error (a subclass
    per code) on failure."""
    stop = _stop_tag(stop_before)
    if isinstance(source, (str, os.PathLike)):
        return Dataset(_kalep.read_path(os.fspath(source), lazy, stop, lenient))
    if isinstance(source, (bytes, bytearray, memoryview)):
        return Dataset(_kalep.read_bytes(bytes(source), "<bytes>", stop, lenient))
    if hasattr(source, "read"):
        data = source.read()
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError("the file object must be opened in binary mode")
        name = getattr(source, "name", None)
        return Dataset(_kalep.read_bytes(bytes(data), name if isinstance(name, str) else "<file>", stop, lenient))
    raise TypeError(f"kalep.read takes a path, bytes or a binary file object, not {type(source).__name__}")
