"""Lays out pulse files byte by byte, independently of the module under test.

Layout: 48-byte header, eight 4-byte encoding records, metadata text, a gap,
aperture blocks back to back, then the index (magic and 12-byte entries).
"""

from __future__ import annotations

import json
import struct
from dataclasses import dataclass, field

INDEX_MAGIC = b"$INDX$\r\n"
DEFAULT_METADATA = '{"fps":100.0,"duration":10.0}'


def pulse_record(ipd_f, dur_f, w2=0, w3=0, w4=0, w5=0, w6=0, w7=0):
    """A pulse record as its eight 16-bit words: w0 = ipd, w1 = dur, then w2..w7."""
    return (ipd_f, dur_f) + tuple(w & 0xFFFF for w in (w2, w3, w4, w5, w6, w7))


@dataclass
class Block:
    aperture_index: int
    aperture_x: int = 0
    aperture_y: int = 0
    records: list = field(default_factory=list)  # each eight 16-bit words


@dataclass
class PulseFileBuilder:
    metadata: str = DEFAULT_METADATA
    gap: int = 0
    reserved1: int = 0
    reserved2: int = 0
    encodings: list = field(default_factory=lambda: [(0, 0, 0)] * 8)  # (tag, scale_code, bias)
    blocks: list = field(default_factory=list)

    def with_metadata(self, value) -> PulseFileBuilder:
        """Sets the metadata block: a str as is, anything else as compact JSON."""
        self.metadata = value if isinstance(value, str) else json.dumps(value, separators=(",", ":"))
        return self

    def block(self, aperture_index, records=(), aperture_x=0, aperture_y=0) -> PulseFileBuilder:
        """Adds a block with an index entry for it (entries follow block order)."""
        self.blocks.append(Block(aperture_index, aperture_x, aperture_y, list(records)))
        return self

    def build(self) -> bytes:
        metadata = self.metadata.encode("utf-8")
        data_offset = 80 + len(metadata) + self.gap
        offsets = []
        position = data_offset
        for block in self.blocks:
            offsets.append(position)
            position += 16 + 16 * len(block.records)
        index_offset = position

        out = bytearray()
        out += struct.pack(
            "<4sIQIBBHIIQQ",
            b"VeKP",
            self.reserved1,
            len(self.blocks),
            len(metadata),
            1,  # encoding record type
            4,  # encoding record size
            8,  # encoding record count
            self.reserved2,
            16,  # record size
            data_offset,
            index_offset,
        )
        for tag, scale_code, bias in self.encodings:
            out += struct.pack("<BBH", tag, scale_code, bias)
        out += metadata
        out += bytes(self.gap)
        for block in self.blocks:
            out += struct.pack("<IIII", block.aperture_x, block.aperture_y, block.aperture_index,
                               len(block.records))
            for record in block.records:
                out += struct.pack("<8H", *record)
        out += INDEX_MAGIC
        for block, offset in zip(self.blocks, offsets):
            out += struct.pack("<IQ", block.aperture_index, offset)
        assert len(out) == index_offset + 8 + 12 * len(self.blocks)
        return bytes(out)
