"""Portal archives and their textures, from Python, as numpy arrays.

    import ferngate

    with ferngate.open("portal.dat") as archive:
        rgba = archive.decode(0x06000103)        # (height, width, 4) uint8
        for id, image in archive.decode_many(archive.ids(top=0x06)):
            ...

open() gives an Archive; Archive.texture(id) a Texture record; decode(), to_rgba() and
decode_many() numpy arrays that own the decoder's buffers. Failures raise subclasses of
ferngate.Error.
"""

from ._errors import (ArchiveError, ConversionError, Error, NotFoundError, OpenError,
                      RecordError)
from ._ferngate import Archive, Entry, Header, Texture, __version__, decode_dxt, open

__all__ = [
    "Archive", "ArchiveError", "ConversionError", "Entry", "Error", "Header", "NotFoundError",
    "OpenError", "RecordError", "Texture", "__version__", "decode_dxt", "open",
]

# The classes are the package's: help() and repr() name them ferngate.Archive, not the module
# they are built in.
for _class in (Archive, Entry, Header, Texture):
    _class.__module__ = __name__
del _class
