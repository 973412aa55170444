"""The fixed-size start of a pulse file: header fields and encoding records.

The per-aperture reader validates a file when it opens it but does not expose
these fields; `info` shows them and the merge check compares the encodings.
Read a file here only after a `PulseReader` has opened it.
"""

from __future__ import annotations

import os
import struct
from dataclasses import dataclass

_HEADER = struct.Struct("<4sIQIBBHIIQQ")
_ENCODING = struct.Struct("<BBH")


@dataclass(frozen=True)
class Encoding:
    """How one 16-bit word of a record decodes: value / 2**scale_exponent + bias.

    `tag` is stored but has no effect on decoding.
    """

    tag: int
    scale_exponent: int
    bias: int

    def decoding(self) -> tuple[int, int]:
        """What decides the decoded values: two records with equal decodings agree."""
        return self.scale_exponent, self.bias


@dataclass(frozen=True)
class Header:
    file_size: int
    aperture_count: int
    metadata_length: int
    record_size: int
    data_offset: int
    index_offset: int
    encodings: tuple[Encoding, ...]


def read_header(path: str | os.PathLike[str]) -> Header:
    """The header of a pulse file, or ValueError naming the file if it is too short."""
    with open(path, "rb") as file:
        head = file.read(_HEADER.size)
        file_size = os.fstat(file.fileno()).st_size
        if len(head) < _HEADER.size or head[:4] != b"VeKP":
            raise ValueError(f"{os.fspath(path)}: not a pulse file")
        (_, _, apertures, metadata_length, _, encoding_size, encoding_count, _, record_size,
         data_offset, index_offset) = _HEADER.unpack(head)
        raw = file.read(encoding_size * encoding_count)
    if encoding_size != _ENCODING.size or len(raw) != encoding_size * encoding_count:
        raise ValueError(f"{os.fspath(path)}: unreadable encoding records")
    # Only the low four bits of the scale byte count.
    encodings = tuple(Encoding(tag, code & 0x0F, bias)
                      for tag, code, bias in _ENCODING.iter_unpack(raw))
    return Header(file_size, apertures, metadata_length, record_size, data_offset,
                  index_offset, encodings)
