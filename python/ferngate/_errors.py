"""The exceptions of the ferngate package: one base, Error, and a class per thing a caller acts on."""

from __future__ import annotations


class Error(Exception):
    """Base of every ferngate error.

    Attributes:
        message: what failed, in the words ferngate's tool uses (the library's human text).
        id: the file ID the error is about, or None (opening an archive).
        stage: the step that failed: "open", "get_file" (reading the stored file),
            "unpack" (parsing the texture record) or "to_rgba8" (converting its pixels),
            or None.
        code: what went wrong, as the library names it, for a program to branch on: for
            example "NotFound" (no file has the ID), "Corruption", "DecompressionFailed" or
            "Io" (the archive is damaged or cut short), "BinRead" (the bytes are not a
            record), "UnsupportedFormat", "ShortRead" or "PaletteFetch" (the pixels cannot
            be converted), "InvalidMagic" (not an archive), "PathError" (cannot open the
            file); None for errors that are not the library's.
    """

    message: str
    id: int | None
    stage: str | None
    code: str | None

    def __init__(self, message: str, *, id: int | None = None, stage: str | None = None,
                 code: str | None = None) -> None:
        super().__init__(message)
        self.message = message
        self.id = id
        self.stage = stage
        self.code = code

    def __str__(self) -> str:
        return self.message

    def __reduce__(self):
        return (_rebuild, (type(self), self.message, self.id, self.stage, self.code))


def _rebuild(cls, message, id, stage, code):
    return cls(message, id=id, stage=stage, code=code)


class NotFoundError(Error, KeyError):
    """No file has this ID. Also a KeyError, as for a missing key of a mapping."""


class ArchiveError(Error):
    """The archive is damaged, or is not an archive: its header, directory or a file's blocks
    cannot be read."""


class OpenError(ArchiveError, OSError):
    """The archive file cannot be opened at all (missing, unreadable). Also an OSError, with
    errno and filename set."""


class RecordError(Error):
    """A stored file is not a texture record: its bytes do not parse."""


class ConversionError(Error):
    """A texture record's pixels cannot be converted: an unsupported format, data shorter than
    its dimensions, a palette format without a palette, a JPEG stream that does not decode."""
