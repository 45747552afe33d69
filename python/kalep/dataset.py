"""Dataset and DataElement: a data set read or made by kalep, with its
elements' values as Python objects."""

import datetime
import os

import numpy

from . import _kalep
from .valuerep import PersonName

__all__ = ["Dataset", "DataElement", "tag_of", "keyword_of"]

_tags_of_keywords = {}


def tag_of(key):
    """The tag number of a key: an int (0x00100010), a (group, element) pair,
    a keyword ("PatientName") or "0010,0010" / "(0010,0010)" / "00100010".
    Raises KeyError for anything else."""
    if isinstance(key, int):
        if 0 <= key <= 0xFFFFFFFF:
            return key
        raise KeyError(key)
    if isinstance(key, tuple) and len(key) == 2:
        group, element = key
        if 0 <= group <= 0xFFFF and 0 <= element <= 0xFFFF:
            return group << 16 | element
        raise KeyError(key)
    if isinstance(key, str):
        tag = _tags_of_keywords.get(key)
        if tag is None:
            tag = _kalep.tag_of(key)
            if tag is None:
                raise KeyError(key)
            _tags_of_keywords[key] = tag
        return tag
    raise KeyError(key)


def keyword_of(tag):
    """The dictionary keyword of a tag number, "" when it has none."""
    return _kalep.keyword_of(tag)


def _keyword_tag(name):
    """The tag of an attribute name that is a keyword, else None."""
    if not name[:1].isupper():
        return None
    try:
        tag = tag_of(name)
    except KeyError:
        return None
    # Only keywords, not hex forms such as "ABCD0010", name attributes.
    return tag if _kalep.keyword_of(tag) == name else None


class DataElement:
    """One element: tag (a number), keyword, vr (the two letters), length
    (bytes of the value), and value (read when asked for)."""

    __slots__ = ("_dataset", "tag", "vr", "length", "_kind")

    def __init__(self, dataset, tag, vr, length, kind):
        self._dataset = dataset
        self.tag = tag
        self.vr = vr
        self.length = length
        self._kind = kind

    @property
    def keyword(self):
        return _kalep.keyword_of(self.tag)

    @property
    def value(self):
        return self._dataset._handle.value(self.tag)

    @property
    def group(self):
        return self.tag >> 16

    @property
    def element(self):
        return self.tag & 0xFFFF

    def __repr__(self):
        keyword = self.keyword or "?"
        return f"({self.tag >> 16:04X},{self.tag & 0xFFFF:04X}) {self.vr} {keyword} ({self.length} bytes)"


class _PixelArray(numpy.ndarray):
    """The frames as a numpy array (ds.pixel_array, as pydicom has it), which
    may also be called: ds.pixel_array() or ds.pixel_array(squeeze=False)."""

    def __call__(self, squeeze=True):
        if squeeze:
            return self
        return self._owner._decode(False)


class Dataset:
    """A data set: the top level of a file, or an item of a sequence.

    Values by keyword attribute (ds.PatientName), by key (ds["PatientName"],
    ds[0x00100010], ds[(0x0010, 0x0010)]); set them the same ways, delete
    them with del. Iterating gives DataElement objects in tag order."""

    def __init__(self, _handle=None):
        object.__setattr__(self, "_handle", _handle if _handle is not None else _kalep.new_dataset())
        object.__setattr__(self, "_pixels", None)

    # ---- values -----------------------------------------------------------
    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        tag = _keyword_tag(name)
        if tag is None:
            raise AttributeError(f"'Dataset' object has no attribute {name!r}")
        try:
            return self._handle.value(tag)
        except KeyError:
            raise AttributeError(f"the data set has no {name}") from None

    def __setattr__(self, name, value):
        tag = _keyword_tag(name)
        if tag is None:
            object.__setattr__(self, name, value)
        else:
            self._handle.set(tag, value)

    def __delattr__(self, name):
        tag = _keyword_tag(name)
        if tag is None:
            object.__delattr__(self, name)
        elif not self._handle.remove(tag):
            raise AttributeError(f"the data set has no {name}")

    def __getitem__(self, key):
        return self._handle.value(tag_of(key))

    def __setitem__(self, key, value):
        self._handle.set(tag_of(key), value)

    def __delitem__(self, key):
        if not self._handle.remove(tag_of(key)):
            raise KeyError(key)

    def __contains__(self, key):
        try:
            return self._handle.contains(tag_of(key))
        except KeyError:
            return False

    def get(self, key, default=None):
        """The value of key, or default when the data set has none."""
        try:
            return self._handle.value(tag_of(key))
        except KeyError:
            return default

    def set(self, key, value, vr=None):
        """Stores value as the element of key; vr (e.g. "LO") is needed for
        a tag the dictionary does not know, such as a private one."""
        self._handle.set(tag_of(key), value, vr or "")

    def data_element(self, key):
        """The DataElement of key, or None."""
        try:
            tag = tag_of(key)
        except KeyError:
            return None
        info = self._handle.info(tag)
        if info is None:
            return None
        return DataElement(self, tag, info[0], info[1], info[2])

    def add_item(self, key):
        """A new, empty item appended to the sequence of key (made if absent)."""
        return Dataset(self._handle.add_item(tag_of(key)))

    def keys(self):
        """The tag numbers, in order."""
        return self._handle.tags()

    def __iter__(self):
        handle = self._handle
        for tag in handle.tags():
            info = handle.info(tag)
            if info is not None:
                yield DataElement(self, tag, info[0], info[1], info[2])

    def __len__(self):
        return len(self._handle)

    def __bool__(self):
        return True

    def __eq__(self, other):
        """Equal when both hold the same tags with the same VRs and values,
        items compared the same way (as pydicom compares data sets: the file
        meta values are not part of it)."""
        if other is self:
            return True
        if not isinstance(other, Dataset):
            return NotImplemented
        mine, theirs = self._handle, other._handle
        tags = mine.tags()
        if tags != theirs.tags():
            return False
        for tag in tags:
            a, b = mine.info(tag), theirs.info(tag)
            # VR and kind (bytes, items, fragments), not the length or where
            # the bytes are.
            if a is None or b is None or a[0] != b[0] or a[2] != b[2]:
                return False
            if mine.value(tag) != theirs.value(tag):
                return False
        return True

    # A data set changes in place, so it has no hash.
    __hash__ = None

    def __dir__(self):
        keywords = [keyword_of(tag) for tag in self._handle.tags()]
        return sorted(set(object.__dir__(self)) | {k for k in keywords if k})

    def __repr__(self):
        return "\n".join(repr(element) for element in self)

    # ---- file -------------------------------------------------------------
    @property
    def file_meta(self):
        """What the file meta group said (a dict by keyword; empty strings for
        a data set made in memory)."""
        return self._handle.meta()

    @property
    def transfer_syntax(self):
        """The transfer syntax UID the file was read in ("" when none)."""
        return self._handle.meta()["TransferSyntaxUID"]

    @property
    def read_issues(self):
        """What a lenient read found: dicts of severity, message, tag, offset."""
        return self._handle.issues()

    def deidentify(self, key, options=()):
        """De-identifies the data set in place by the standard's confidentiality
        profile and the options named ("retain_uids", "retain_device_identity",
        "retain_institution_identity", "retain_patient_characteristics",
        "retain_full_dates", "retain_modified_dates", "retain_safe_private",
        "clean_descriptors", "clean_structured_content", "clean_graphics").
        key (bytes) derives the new UIDs, date offsets and pseudonyms: the same
        key gives the same values in every file and run. Returns how many
        attributes each action took. On an error the data set stays as it was."""
        if isinstance(key, str):
            key = key.encode("utf-8")
        if not key:
            raise ValueError("the de-identification key is empty")
        counts = self._handle.deidentify(bytes(key), list(options))
        object.__setattr__(self, "_pixels", None)
        return counts

    def save(self, path, transfer_syntax=None, *, quality=None, near=None, ratio=None, threads=None):
        """Writes the data set to path, atomically (a new file beside it,
        renamed into place). transfer_syntax is a UID or a name ("explicit",
        "implicit", "rle", "jpeg-ls", "j2k", ...); by default the syntax the
        data set was read in (explicit VR little endian for one made in
        memory; big endian and deflated files are written as explicit VR
        little endian). Re-encoded pixel data takes quality (JPEG baseline,
        1-100), near (JPEG-LS near-lossless bound), ratio (lossy JPEG 2000 and
        HTJ2K) and threads (frames at once; 0 one per core)."""
        path = os.fspath(path)
        encoding = {"quality": quality, "near": near, "ratio": ratio, "threads": threads}
        reread = self._handle.save(path, _syntax_uid(transfer_syntax), encoding)
        if reread:
            # The values the data set still read from its file went with the
            # file it replaced: they come from the saved file now.
            object.__setattr__(self, "_handle", _kalep.read_path(path, True, None, False))
            object.__setattr__(self, "_pixels", None)

    save_as = save

    def to_bytes(self, transfer_syntax=None, *, quality=None, near=None, ratio=None, threads=None):
        """The bytes save would write."""
        encoding = {"quality": quality, "near": near, "ratio": ratio, "threads": threads}
        return self._handle.to_bytes(_syntax_uid(transfer_syntax), encoding)

    def to_json(self, bulk_data_above=None, indent=0):
        """The data set in the DICOM JSON model (group lengths and the file
        meta group left out): binary values inline, or those longer than
        bulk_data_above bytes as a BulkDataURI of their byte range in the
        file; indent > 0 puts every member on a line of its own."""
        return self._handle.to_json(bulk_data_above, indent)

    def __reduce__(self):
        if not self._handle.is_top_level:
            raise TypeError("an item is pickled with its data set, not alone")
        syntax = self.transfer_syntax or None
        return (_from_bytes, (self.to_bytes(syntax),))

    # ---- pixels -----------------------------------------------------------
    @property
    def pixel_array(self):
        """Every frame decoded, as a numpy array of shape (frames, rows,
        columns, samples) with the frame axis dropped for a single frame and
        the sample axis for one sample (as pydicom does); dtype unsigned or
        signed (Pixel Representation) integers of Bits Allocated, 1-bit
        samples as uint8. ds.pixel_array(squeeze=False) keeps all four axes."""
        cached = self._pixels
        edition = self._handle.edition
        if cached is not None and cached[0] == edition:
            return cached[1]
        array = self._decode(True)
        object.__setattr__(self, "_pixels", (edition, array))
        return array

    def _decode(self, squeeze):
        array = self._handle.pixel_array(squeeze).view(_PixelArray)
        array._owner = self
        return array

    def frame(self, index):
        """Frame index (from 0), decoded alone: (rows, columns[, samples])."""
        return self._handle.frame(index)

    @property
    def image_info(self):
        """The image attributes the frames are decoded by (a dict)."""
        return self._handle.image_info()


def _from_bytes(data):
    return Dataset(_kalep.read_bytes(data, "<bytes>", None, False))


def _syntax_uid(transfer_syntax):
    if transfer_syntax is None or transfer_syntax == "":
        return ""
    names = {"implicit": "1.2.840.10008.1.2"}
    uid = names.get(transfer_syntax) or _kalep.transfer_syntax_uid(transfer_syntax)
    if uid is None:
        from .errors import UnsupportedTransferSyntaxError
        raise UnsupportedTransferSyntaxError(f"unknown transfer syntax: {transfer_syntax}",
                                             code=5)
    return uid


_kalep.set_value_classes(Dataset, PersonName)
