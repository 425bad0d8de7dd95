# Types of the extension module; ferngate/__init__.py re-exports these names.
import os
from collections.abc import Callable, Iterable, Iterator, Sequence
from types import TracebackType
from typing import Literal

import numpy as np
import numpy.typing as npt

from ._errors import Error

__version__: str

Alpha = Literal["straight", "stored"]
PaletteLookup = Callable[[int], Sequence[int] | npt.NDArray[np.uint32]]
Palette = Literal["grey"] | PaletteLookup | None

class Header:
    """The archive header's fields, as stored; none is validated."""
    magic: int
    block_size: int
    file_size: int
    dataset: int
    subset: int
    free_head: int
    free_tail: int
    free_count: int
    root_offset: int
    new_lru: int
    old_lru: int
    use_lru: int
    master_map_id: int
    engine_version: int
    game_version: int
    version_string: bytes
    version_minor: int

class Entry:
    """One directory entry: where a stored file lies and how."""
    id: int
    offset: int
    size: int
    compressed: bool
    bit_flags: int
    timestamp: int
    version: int

class Texture:
    """A parsed texture record: its fields, without decoded pixels."""
    id: int
    width: int
    height: int
    format: str
    format_raw: int
    palette_id: int | None
    is_palette: bool
    length: int
    data: bytes
    @staticmethod
    def unpack(data: bytes | bytearray | memoryview | npt.NDArray[np.generic]) -> Texture:
        """Parses a texture record from any buffer; RecordError when it is not one."""
    def to_rgba(self, alpha: Alpha = "straight",
                palette: Palette = None) -> npt.NDArray[np.uint8]:
        """The pixels as a new (height, width, 4) uint8 RGBA array that owns the decoder's buffer."""

class _TextureIterator(Iterator[Texture]):
    def __iter__(self) -> _TextureIterator: ...
    def __next__(self) -> Texture: ...

class _DecodeMany(Iterator[tuple[int, npt.NDArray[np.uint8] | Error]]):
    def __iter__(self) -> _DecodeMany: ...
    def __next__(self) -> tuple[int, npt.NDArray[np.uint8] | Error]: ...
    def close(self) -> None:
        """Stops decoding; the loop ends."""
    def __enter__(self) -> _DecodeMany: ...
    def __exit__(self, exc_type: type[BaseException] | None, exc: BaseException | None,
                 tb: TracebackType | None) -> None: ...

class Archive:
    """An opened archive: its header, its directory and its files."""
    @property
    def path(self) -> os.PathLike[str] | str: ...
    @property
    def closed(self) -> bool: ...
    @property
    def header(self) -> Header: ...
    def close(self) -> None: ...
    def __enter__(self) -> Archive: ...
    def __exit__(self, exc_type: type[BaseException] | None, exc: BaseException | None,
                 tb: TracebackType | None) -> None: ...
    def __len__(self) -> int: ...
    def __contains__(self, id: object) -> bool: ...
    def __iter__(self) -> Iterator[int]: ...
    def ids(self, top: int | str | None = None) -> npt.NDArray[np.uint32]:
        """The file IDs, ascending; those whose top byte is `top` when given."""
    def entry(self, id: int | str) -> Entry:
        """The directory entry of file `id`; NotFoundError when none."""
    def read(self, id: int | str) -> bytes:
        """The bytes of stored file `id`, decompressed."""
    def texture(self, id: int | str) -> Texture:
        """The texture record of file `id`, parsed but not decoded."""
    def decode(self, id: int | str, *, alpha: Alpha = "straight",
               palette: Palette = None) -> npt.NDArray[np.uint8]:
        """Fetches, parses and converts texture `id` to a (height, width, 4) uint8 array.

        Raises NotFoundError, ArchiveError, RecordError or ConversionError, each carrying `id`,
        `stage` and `code` (see ferngate.Error)."""
    def textures(self, formats: Iterable[str | int] | None = None,
                 top: int | str | None = None) -> _TextureIterator:
        """The texture records in ID order, read as the loop reaches them."""
    def decode_many(self, ids: Iterable[int] | npt.NDArray[np.uint32], threads: int | None = None,
                    *, alpha: Alpha = "straight", palette: Palette = None) -> _DecodeMany:
        """Decodes `ids` on several threads; yields (id, array_or_error) in the order of `ids`."""

def open(path: str | os.PathLike[str], *, force: bool = False) -> Archive:
    """Opens the archive at `path`."""

def decode_dxt(data: bytes | bytearray | memoryview | npt.NDArray[np.generic], width: int,
               height: int, kind: Literal["dxt1", "dxt3", "dxt5", "bc1", "bc2", "bc3"]
               ) -> npt.NDArray[np.uint8]:
    """Decodes DXT blocks to a new (height, width, 4) uint8 RGBA array."""
