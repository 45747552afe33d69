"""The exceptions of kalep: kalep.Error with the code of what failed, and
one subclass per code."""

import enum

__all__ = [
    "Errc", "Error", "NotFoundError", "NotDicomError", "TruncatedError", "MalformedError",
    "UnsupportedTransferSyntaxError", "TooDeepError", "TooLargeError", "CannotEncodeError", "IoError",
]


class Errc(enum.IntEnum):
    """What went wrong (the numbers of the C++ kalep::Errc)."""
    NOT_FOUND = 1
    NOT_DICOM = 2
    TRUNCATED = 3
    MALFORMED = 4
    UNSUPPORTED_TRANSFER_SYNTAX = 5
    TOO_DEEP = 6
    TOO_LARGE = 7
    CANNOT_ENCODE = 8
    IO = 9


class Error(Exception):
    """A failure of kalep: code (an Errc), the message, and where it happened
    when known: path, tag (a tag number such as 0x7FE00010) and offset (bytes
    from the start of the file), and errno of a failed system call (0 when
    none)."""

    def __init__(self, message, code=Errc.MALFORMED, path=None, tag=None, offset=None, errno=0):
        super().__init__(message)
        self.message = message
        self.code = Errc(code)
        self.path = path
        self.tag = tag
        self.offset = offset
        self.errno = errno

    def __reduce__(self):
        # Errors cross process boundaries (Dask workers) whole.
        return (type(self), (self.message, self.code, self.path, self.tag, self.offset, self.errno))


class NotFoundError(Error):
    """No such file, element, item or frame."""


class NotDicomError(Error):
    """The bytes are not a DICOM file or data set."""


class TruncatedError(Error):
    """The data ends inside an element."""


class MalformedError(Error):
    """A header, length or structure breaks the encoding rules."""


class UnsupportedTransferSyntaxError(Error):
    """A transfer syntax kalep cannot read or write (or convert to)."""


class TooDeepError(Error):
    """Sequences nested past the limit."""


class TooLargeError(Error):
    """A value or an inflated data set past its limit, or out of memory."""


class CannotEncodeError(Error):
    """A value the VR, the character set or the transfer syntax cannot hold."""


class IoError(Error):
    """The system refused a read or a write (see errno)."""


_CLASSES = {
    Errc.NOT_FOUND: NotFoundError,
    Errc.NOT_DICOM: NotDicomError,
    Errc.TRUNCATED: TruncatedError,
    Errc.MALFORMED: MalformedError,
    Errc.UNSUPPORTED_TRANSFER_SYNTAX: UnsupportedTransferSyntaxError,
    Errc.TOO_DEEP: TooDeepError,
    Errc.TOO_LARGE: TooLargeError,
    Errc.CANNOT_ENCODE: CannotEncodeError,
    Errc.IO: IoError,
}


def _make(code, message, path, tag, offset, errno):
    """The exception the native module raises for a failure of code."""
    cls = _CLASSES.get(code, Error)
    return cls(message, code if code in _CLASSES else Errc.MALFORMED, path, tag, offset, errno)
