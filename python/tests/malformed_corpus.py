"""Malformed pulse files derived from a few valid ones, and a checker that
drives every public operation over each of them.

A file that was cut short, copied half-way or written by a buggy tool must
never take the analyst's interpreter down: every operation either returns
data or raises one of a few exception classes with a message.

    python malformed_corpus.py DIR            writes the cases into DIR
    python malformed_corpus.py --check DIR    writes and checks them, printing
                                              "CASE <name>" before each one so
                                              that a crash names its case

`--address-space-limit BYTES` caps the checker's address space, so that an
allocation sized by a claim in a file fails instead of succeeding quietly;
`--strict-memory` then counts any memory failure as a fault, since no case
file is large enough to need much memory.
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import struct
import sys
from collections.abc import Callable, Iterator
from dataclasses import dataclass, field
from pathlib import Path

from pulse_file_builder import INDEX_MAGIC, PulseFileBuilder, pulse_record

# Exception classes the module may raise for a bad file; merges may also end
# with the internal-failure exception (a BaseException, matched by name).
ALLOWED_ERRORS = (RuntimeError, TypeError, OverflowError, ValueError, MemoryError)
INTERNAL_ERROR_NAME = "InternalError"
CLOSED_MESSAGE = "PulseReader cannot be used after the pulse file has been closed!"

# Beyond this many apertures a case is read only in part: the point is to
# reach every code path, not to read a bogus index in full.
MAX_APERTURES_READ = 24
# A peak resident size that grows by more than this during one case means an
# allocation followed a size claimed by the file.
MAX_PEAK_GROWTH_BYTES = 256 << 20

U32_MAX = 0xFFFFFFFF
U64_MAX = 0xFFFFFFFFFFFFFFFF

HEADER_FIELDS = {  # name: (offset, width)
    "magic": (0, 4), "reserved1": (4, 4), "aperture_count": (8, 8), "metadata_length": (16, 4),
    "encoding_record_type": (20, 1), "encoding_record_size": (21, 1),
    "encoding_record_count": (22, 2), "reserved2": (24, 4), "record_size": (28, 4),
    "data_offset": (32, 8), "index_offset": (40, 8),
}
_WIDTH_FORMAT = {1: "<B", 2: "<H", 4: "<I", 8: "<Q"}


# --- Valid sources -------------------------------------------------------

def _word(value):
    return value & 0xFFFF


def _record(w0, w1, w2=0, w3=0, w4=0, w5=0, w6=0, w7=0):
    return tuple(_word(w) for w in (w0, w1, w2, w3, w4, w5, w6, w7))


MIXED_RECORDS = [
    pulse_record(10, 5, w2=40, w3=80, w4=4, w5=6, w6=2, w7=3),
    _record(0xFFFF, 0, 0x7FFF, 0x8000),             # padding
    _record(3, 0, 9, 9, 2, 1, -3, 7),               # long_pulse_update
    _record(1, 0, 9, 9, 0xFFFF, 0xFFFF, -2),        # long_pulse_dropped
    _record(2, 0, 1, 1, 2, 1, -5),                  # step_up
    _record(2, 0, 1, 1, 0xFFFF, 0, -6),             # step_down
    _record(4, 0, 0, 0, 5, 6, 7, 8),                # background
    _record(4, 0, 1, 0, 5, 6, -4, 8),               # unknown
    pulse_record(7, 3, w2=0x7FFF, w3=0x8000, w7=0x8001),
    pulse_record(1, 65535, w2=-1, w3=-32767, w7=0),
]

METADATA = {
    "fps": 100.0, "duration": 10.0, "rows": 2, "cols": 4,
    "validWells": 8, "validWellsLeft": 4, "validWellsRight": 4,
    "roi_offset_col": 0, "roi_cols": 4,
    "pulseCaller": {"options": ["trim_boundary_frames"], "version": "1.2"},
}
ENCODINGS = [(0, 0, 0), (9, 0xF0, 1), (1, 2, 10), (2, 3, 0), (0, 1, 5), (0, 0, 0), (0, 4, 0),
             (7, 0, 100)]


def rich_builder(metadata=None) -> PulseFileBuilder:
    """Four apertures of mixed record kinds (one empty, one whose pulses touch,
    which any filter refuses as unsorted), a gap and merge-ready metadata."""
    builder = PulseFileBuilder(gap=7, reserved1=0xDEADBEEF, reserved2=5, encodings=ENCODINGS)
    builder.with_metadata(METADATA if metadata is None else metadata)
    builder.block(0, MIXED_RECORDS, aperture_x=0, aperture_y=0)
    builder.block(2, [], aperture_x=2, aperture_y=0)
    builder.block(3, [pulse_record(5 + i, 2, w2=i, w3=i + 1, w7=2) for i in range(3)],
                  aperture_x=3, aperture_y=0)
    builder.block(6, [pulse_record(4, 4, w3=9, w7=1), pulse_record(0, 2, w3=9, w7=1)],
                  aperture_x=2, aperture_y=1)
    return builder


def empty_builder() -> PulseFileBuilder:
    """A file without apertures, as a copy of no aperture writes it."""
    return PulseFileBuilder().with_metadata(dict(METADATA, rows=1))


def partner_bytes() -> bytes:
    """The valid file each case is merged with."""
    meta = dict(METADATA, rows=1, validWells=4, validWellsLeft=2, validWellsRight=2,
                roi_offset_col=1, roi_cols=2)
    builder = PulseFileBuilder().with_metadata(meta)
    builder.block(1, [pulse_record(2, 1, w3=5, w7=1)], aperture_x=1)
    builder.block(3, [pulse_record(9, 2, w3=4, w7=2), _record(0, 0, 0, 0, 1, 1, 1, 1)],
                  aperture_x=3)
    return builder.build()


# --- Layout of a valid file ----------------------------------------------

@dataclass
class Layout:
    """Where each region of a well-formed file lies."""
    size: int
    fields: dict
    entries: list  # (entry offset in file, aperture index, block offset)
    blocks: list   # (block offset, record count), in index order
    regions: list = field(default_factory=list)  # (name, start, end)

    @classmethod
    def of(cls, data: bytes) -> Layout:
        fields = {name: struct.unpack_from(_WIDTH_FORMAT[width], data, offset)[0]
                  for name, (offset, width) in HEADER_FIELDS.items()}
        index_offset = fields["index_offset"]
        assert data[index_offset:index_offset + 8] == INDEX_MAGIC
        entries, blocks = [], []
        for k in range(fields["aperture_count"]):
            at = index_offset + 8 + 12 * k
            aperture, offset = struct.unpack_from("<IQ", data, at)
            entries.append((at, aperture, offset))
            blocks.append((offset, struct.unpack_from("<I", data, offset + 12)[0]))
        metadata_end = 80 + fields["metadata_length"]
        regions = [("header", 0, 48), ("encodings", 48, 80), ("metadata", 80, metadata_end),
                   ("gap", metadata_end, fields["data_offset"])]
        for k, (offset, count) in enumerate(blocks):
            regions.append((f"block{k}_header", offset, offset + 16))
            regions.append((f"block{k}_records", offset + 16, offset + 16 + 16 * count))
        regions.append(("index_magic", index_offset, index_offset + 8))
        for k, (at, _, _) in enumerate(entries):
            regions.append((f"index_entry{k}", at, at + 12))
        return cls(len(data), fields, entries, blocks, [r for r in regions if r[2] > r[1]])


def _put(data: bytes, offset: int, width: int, value: int) -> bytes:
    out = bytearray(data)
    struct.pack_into(_WIDTH_FORMAT[width], out, offset, value)
    return bytes(out)


def _set_field(data: bytes, name: str, value: int) -> bytes:
    offset, width = HEADER_FIELDS[name]
    return _put(data, offset, width, value)


def _replace(data: bytes, start: int, new: bytes) -> bytes:
    return data[:start] + new + data[start + len(new):]


# --- Case groups ---------------------------------------------------------

@dataclass
class Case:
    name: str
    data: bytes


def truncation_cases() -> Iterator[Case]:
    """Cut at every region boundary and inside every region."""
    for base, data in (("rich", rich_builder().build()), ("empty", empty_builder().build())):
        layout = Layout.of(data)
        points = {0}
        for name, start, end in layout.regions:
            for at, where in ((start, "start"), (start + 1, "start+1"),
                              ((start + end) // 2, "middle"), (end - 1, "end-1")):
                if 0 < at < layout.size and at not in points:
                    points.add(at)
                    yield Case(f"{base}.truncated.{name}.{where}@{at}", data[:at])
        yield Case(f"{base}.truncated.empty_file", b"")
        yield Case(f"{base}.truncated.last_byte", data[:-1])


def header_field_cases() -> Iterator[Case]:
    """Every header field at 0, 1, its maximum and just beyond the file's end."""
    for base, data in (("rich", rich_builder().build()), ("empty", empty_builder().build())):
        size = len(data)
        for name, (_, width) in HEADER_FIELDS.items():
            top = (1 << (8 * width)) - 1
            values = {0, 1, top, size - 1, size, size + 1, size + 12, top // 2 + 1}
            for value in sorted(v for v in values if 0 <= v <= top):
                yield Case(f"{base}.header.{name}={value:#x}", _set_field(data, name, value))


def offset_cases() -> Iterator[Case]:
    """data_offset, index_offset and each entry's offset pointed into the
    header, the metadata, the gap, a block header, the middle of a record and
    the index itself."""
    data = rich_builder().build()
    layout = Layout.of(data)
    first_block, _ = layout.blocks[0]
    index_offset = layout.fields["index_offset"]
    targets = {
        "zero": 0, "header": 8, "encodings": 50, "metadata": 90,
        "gap": 80 + layout.fields["metadata_length"] + 2,
        "block_header_middle": first_block + 4, "record_middle": first_block + 16 + 24,
        "last_record": index_offset - 16, "index_magic": index_offset,
        "index_entries": index_offset + 8, "inside_entry": index_offset + 14,
        "last_byte": layout.size - 1, "end": layout.size,
    }
    for target, value in targets.items():
        yield Case(f"rich.offset.data_offset->{target}", _set_field(data, "data_offset", value))
        yield Case(f"rich.offset.index_offset->{target}", _set_field(data, "index_offset", value))
        for k, (at, _, _) in enumerate(layout.entries):
            yield Case(f"rich.offset.entry{k}->{target}", _put(data, at + 4, 8, value))
    # The index moved into the metadata and the first block over the index.
    moved = _replace(data, 80, INDEX_MAGIC)
    yield Case("rich.offset.index_inside_metadata", _set_field(moved, "index_offset", 80))
    # Every entry naming the first block: the same bytes listed four times.
    same = data
    for at, _, _ in layout.entries:
        same = _put(same, at + 4, 8, first_block)
    yield Case("rich.offset.all_entries_one_block", same)


def index_cases() -> Iterator[Case]:
    """Entries duplicated, descending, out of range, pointing at each other,
    and counts that disagree with the entries."""
    data = rich_builder().build()
    layout = Layout.of(data)
    index_offset = layout.fields["index_offset"]
    entries = [(aperture, offset) for _, aperture, offset in layout.entries]

    def with_entries(name, chosen, count=None):
        body = INDEX_MAGIC + b"".join(struct.pack("<IQ", a, o) for a, o in chosen)
        out = data[:index_offset] + body
        out = _set_field(out, "aperture_count", len(chosen) if count is None else count)
        return Case(f"rich.index.{name}", out)

    yield with_entries("first_entry_twice", [entries[0]] + entries)
    yield with_entries("all_entries_the_same", [entries[0]] * len(entries))
    yield with_entries("last_entry_twice", entries + [entries[-1]])
    yield with_entries("descending", entries[::-1])
    yield with_entries("middle_below_first", [entries[1], entries[0], entries[2], entries[3]])
    yield with_entries("middle_above_last", [entries[0], entries[3], entries[1], entries[2]])
    yield with_entries("same_aperture_other_blocks",
                       [entries[0]] + [(entries[1][0], o) for _, o in entries[1:]])
    yield with_entries("no_entries", [])
    yield with_entries("single_entry", entries[:1])
    yield with_entries("aperture_u32_max_last", entries[:-1] + [(U32_MAX, entries[-1][1])])
    yield with_entries("aperture_range_full_u32", [(0, entries[0][1]), (U32_MAX, entries[1][1])])
    yield with_entries("apertures_all_u32_max", [(U32_MAX, o) for _, o in entries])
    yield with_entries("offsets_at_each_other",
                       [(a, index_offset + 8 + 12 * ((k + 1) % len(entries)))
                        for k, (a, _) in enumerate(entries)])
    yield with_entries("offsets_at_themselves",
                       [(a, index_offset + 8 + 12 * k) for k, (a, _) in enumerate(entries)])
    yield with_entries("offsets_u64_max", [(a, U64_MAX) for a, _ in entries])
    yield with_entries("offsets_i64_max", [(a, (1 << 63) - 1) for a, _ in entries])
    yield with_entries("offsets_zero", [(a, 0) for a, _ in entries])
    yield with_entries("count_one_short", entries, count=len(entries) - 1)
    yield with_entries("count_one_over", entries, count=len(entries) + 1)
    yield with_entries("count_wraps_byte_length", entries, count=(U64_MAX // 12) + 1)
    yield with_entries("count_u64_max", entries, count=U64_MAX)
    yield with_entries("entries_of_garbage", [(0x41414141, 0x4141414141414141)] * 3)
    yield Case("rich.index.trailing_garbage", data + b"\xff" * 13)
    yield Case("rich.index.magic_lowercase",
               _replace(data, index_offset, b"$indx$\r\n"))


def record_count_cases() -> Iterator[Case]:
    """Each block's record count off by one either way, zero, and huge."""
    data = rich_builder().build()
    layout = Layout.of(data)
    for k, (offset, count) in enumerate(layout.blocks):
        for label, value in (("plus_one", count + 1), ("minus_one", count - 1), ("zero", 0),
                             ("i32_max", 0x7FFFFFFF), ("u32_max", U32_MAX),
                             ("to_index", (layout.fields["index_offset"] - offset - 16) // 16 + 1)):
            if 0 <= value <= U32_MAX and value != count:
                yield Case(f"rich.record_count.block{k}.{label}={value:#x}",
                           _put(data, offset + 12, 4, value))
        yield Case(f"rich.block_header.block{k}.fields_u32_max",
                   _put(_put(_put(data, offset, 4, U32_MAX), offset + 4, 4, U32_MAX),
                        offset + 8, 4, U32_MAX))
    yield Case("rich.record_count.all_zero_bytes_records",
               _replace(data, layout.blocks[0][0] + 16, bytes(16 * layout.blocks[0][1])))
    yield Case("rich.record_count.all_ff_records",
               _replace(data, layout.blocks[0][0] + 16, b"\xff" * (16 * layout.blocks[0][1])))


def _raw_metadata_case(name: str, raw: bytes) -> Case:
    """A rich file laid out around metadata bytes that need not be UTF-8."""
    placeholder = "x" * len(raw)
    data = rich_builder(placeholder).build()
    return Case(f"rich.metadata.{name}", _replace(data, 80, raw))


_DROP = object()  # a key to leave out of the metadata


def _deep(levels: int, leaf: str = "1") -> str:
    return "[" * levels + leaf + "]" * levels


def metadata_cases() -> Iterator[Case]:
    """Metadata that is not an object, has keys of the wrong type, nests deeply,
    is not UTF-8, holds out-of-range numbers, or disagrees with its length."""
    def meta(**changes):
        out = dict(METADATA)
        for key, value in changes.items():
            if value is _DROP:
                out.pop(key, None)
            else:
                out[key] = value
        return json.dumps(out, separators=(",", ":"))

    texts = {
        "array": "[]", "string": '"fps"', "number": "100", "null": "null", "true": "true",
        "array_of_object": '[{"fps":100,"duration":10}]', "empty": "", "spaces": "   ",
        "bom_prefixed": "\ufeff" + meta(), "trailing_x": meta() + "x",
        "two_values": meta() + meta(), "unterminated": meta()[:-1],
        "fps_string": meta(fps="30"), "fps_missing": meta(fps=_DROP), "fps_null": meta(fps=None),
        "fps_object": meta(fps={"fps": 1}), "fps_zero": meta(fps=0), "fps_negative": meta(fps=-25),
        "fps_beyond_float32": meta(fps=1e39), "fps_subnormal": meta(fps=1e-45),
        "fps_u64_max": meta(fps=U64_MAX), "fps_i64_min": meta(fps=-(1 << 63)),
        "duration_missing": meta(duration=_DROP), "duration_string": meta(duration="10"),
        "duration_null": meta(duration=None), "duration_huge": meta(duration=1e300),
        "duration_negative_huge": meta(duration=-1e300), "duration_u64_max": meta(duration=U64_MAX),
        "fps_and_duration_huge": meta(fps=3e38, duration=3e38),
        "rows_missing": meta(rows=_DROP), "rows_negative": meta(rows=-1),
        "rows_float": meta(rows=1.5), "rows_whole_float": meta(rows=2.0),
        "rows_string": meta(rows="2"), "rows_u64_max": meta(rows=U64_MAX),
        "cols_missing": meta(cols=_DROP), "cols_u32_wrap": meta(cols=1 << 32),
        "rows_times_cols_wraps": meta(rows=1 << 32, cols=1 << 32),
        "valid_wells_float": meta(validWells=10.0), "valid_wells_u64_max": meta(validWells=U64_MAX),
        "valid_wells_left_missing": meta(validWellsLeft=_DROP),
        "roi_end_wraps": meta(roi_offset_col=U64_MAX, roi_cols=2),
        "roi_cols_object": meta(roi_cols={}),
        "pulse_caller_not_object": meta(pulseCaller=["trim_boundary_frames"]),
        "options_string": meta(pulseCaller={"options": "trim_boundary_frames"}),
        "options_nested": meta(pulseCaller={"options": [["trim_boundary_frames"], None, 3]}),
        "duplicate_fps": '{"fps":"x",' + meta()[1:],
        "duplicate_fps_last_bad": meta()[:-1] + ',"fps":"x"}',
        "nested_127": meta(deep=json.loads(_deep(126))),
        "nested_128": meta()[:-1] + ',"deep":' + _deep(127) + "}",
        "nested_100000": _deep(100000),
        "objects_nested_100000": '{"a":' * 100000 + "1" + "}" * 100000,
        "unclosed_nesting": "[" * 5000,
        "number_1e400": meta(huge=1).replace('"huge":1', '"huge":1e400'),
        "number_minus_1e400": meta(huge=1).replace('"huge":1', '"huge":-1e400'),
        "number_1e-400": meta(huge=1).replace('"huge":1', '"huge":1e-400'),
        "integer_400_digits": meta(huge=1).replace('"huge":1', '"huge":' + "9" * 400),
        "integer_5000_digits": meta(huge=1).replace('"huge":1', '"huge":' + "9" * 5000),
        "negative_integer_5000_digits": meta(huge=1).replace('"huge":1', '"huge":-' + "9" * 5000),
        "fraction_5000_digits": meta(huge=1).replace('"huge":1', '"huge":0.' + "1" * 5000),
        "fps_5000_digits": meta(fps=1).replace('"fps":1', '"fps":' + "1" * 5000),
        "nan_literal": meta(fps=1).replace('"fps":1', '"fps":NaN'),
        "infinity_literal": meta(fps=1).replace('"fps":1', '"fps":Infinity'),
        "lone_leading_surrogate": meta(name="\ud800"),
        "lone_trailing_surrogate": meta(name="\udc00"),
        "surrogate_pair": meta(name="\U0001f600"),
        "escaped_nul": meta(name="a\x00b"),
        "raw_control_character": meta(name="x").replace('"x"', '"a\tb"'),
        "non_ascii_key": meta(**{"\u00e9t\u00e9": "\u6f22\u5b57"}),
        "empty_key": meta(**{"": 1}),
        "key_not_string": '{1:2,' + meta()[1:],
        "long_string": meta(name="y" * 70000),
    }
    for name, text in texts.items():
        yield _raw_metadata_case(name, text.encode("utf-8", "surrogatepass"))

    valid = meta().encode()
    raw = {
        "byte_ff": b"\xff",
        "invalid_in_string": valid[:-2] + b',"x":"\xff"}',
        "truncated_sequence_at_end": valid[:-1] + b',"x":"\xe2\x82',
        "truncated_sequence_in_string": valid[:-1] + b',"x":"\xe2\x82"}',
        "overlong_slash": valid[:-1] + b',"x":"\xc0\xaf"}',
        "encoded_surrogate": valid[:-1] + b',"x":"\xed\xa0\x80"}',
        "beyond_u10ffff": valid[:-1] + b',"x":"\xf4\x90\x80\x80"}',
        "nul_bytes": valid + b"\x00" * 4,
    }
    for name, text in raw.items():
        yield _raw_metadata_case(name, text)

    data = rich_builder().build()
    length = Layout.of(data).fields["metadata_length"]
    for label, value in (("one_short", length - 1), ("one_over", length + 1),
                         ("into_blocks", length + 40), ("zero", 0), ("u32_max", U32_MAX)):
        yield Case(f"rich.metadata.length_{label}={value:#x}",
                   _set_field(data, "metadata_length", value))



def memory_cases() -> Iterator[Case]:
    """Tiny files whose header or index claims sizes that would take gigabytes
    to hold: each must fail or be read without believing the claim."""
    data = rich_builder().build()
    layout = Layout.of(data)
    index_offset = layout.fields["index_offset"]
    for count in (1 << 32, 1 << 40, 1 << 61, 1 << 63, U64_MAX):
        yield Case(f"huge.aperture_count={count:#x}", _set_field(data, "aperture_count", count))
    yield Case("huge.metadata_length=4GB", _set_field(data, "metadata_length", U32_MAX))
    yield Case("huge.metadata_length=2GB", _set_field(data, "metadata_length", 1 << 31))
    # Two entries spanning the whole 32-bit range: a dense table would need 32 GB.
    sparse = data[:index_offset] + INDEX_MAGIC + struct.pack(
        "<IQIQ", 0, layout.blocks[0][0], U32_MAX, layout.blocks[2][0])
    yield Case("huge.aperture_range_2^32", _set_field(sparse, "aperture_count", 2))
    spread = data[:index_offset] + INDEX_MAGIC + b"".join(
        struct.pack("<IQ", k << 28, layout.blocks[k % 4][0]) for k in range(16))
    yield Case("huge.sixteen_entries_spread", _set_field(spread, "aperture_count", 16))
    for k, (offset, _) in enumerate(layout.blocks):
        yield Case(f"huge.record_count.block{k}=u32_max", _put(data, offset + 12, 4, U32_MAX))
    yield Case("huge.data_offset_near_index_region_end",
               _set_field(data, "data_offset", index_offset - 1))
    yield Case("huge.data_offset=2^62", _set_field(data, "data_offset", 1 << 62))
    both = _set_field(_set_field(data, "data_offset", 1 << 62), "index_offset", U64_MAX - 7)
    yield Case("huge.data_and_index_offset_top", both)


GROUPS: dict[str, Callable[[], Iterator[Case]]] = {
    "truncation": truncation_cases,
    "header_fields": header_field_cases,
    "offsets": offset_cases,
    "index": index_cases,
    "record_counts": record_count_cases,
    "metadata": metadata_cases,
    "memory": memory_cases,
}


def all_cases() -> Iterator[Case]:
    for generate in GROUPS.values():
        yield from generate()


def file_name_for(case: Case) -> str:
    safe = "".join(c if c.isalnum() or c in "._=-" else "_" for c in case.name)
    return safe + ".bin"


def write_cases(directory: Path, cases) -> list[tuple[Case, Path]]:
    directory.mkdir(parents=True, exist_ok=True)
    written = []
    for case in cases:
        path = directory / file_name_for(case)
        path.write_bytes(case.data)
        written.append((case, path))
    return written


# --- Checker -------------------------------------------------------------

def _peak_rss() -> int:
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def _is_internal(error: BaseException) -> bool:
    return type(error).__name__ == INTERNAL_ERROR_NAME and not isinstance(error, Exception)


def _is_memory_failure(error: BaseException) -> bool:
    return isinstance(error, MemoryError) or "memory" in str(error).lower()


class CaseChecker:
    """Runs every operation on one case file and records what went wrong.

    `outcomes` maps each step to "ok" or "<class>: <message>"; `problems`
    lists the steps that broke the rules (an exception of another class, an
    empty message, a closed reader that still answers, and so on)."""

    def __init__(self, vek, work_dir: Path, partner: Path, strict_memory: bool = False):
        self.vek = vek
        self.work_dir = work_dir
        self.partner = partner
        self.strict_memory = strict_memory
        self.outcomes: dict[str, str] = {}
        self.problems: list[str] = []

    def attempt(self, step: str, call, internal_allowed: bool = False):
        """Runs `call`; returns (True, result) or (False, the exception)."""
        try:
            result = call()
        except (KeyboardInterrupt, SystemExit):
            raise
        except BaseException as error:  # noqa: BLE001 - classifying is the point
            self.outcomes[step] = f"{type(error).__name__}: {error}"
            allowed = type(error) in ALLOWED_ERRORS or (internal_allowed and _is_internal(error))
            if not allowed:
                self.problems.append(f"{step}: unexpected {type(error).__module__}."
                                     f"{type(error).__qualname__}: {error!r}")
            elif not isinstance(error, MemoryError) and not (
                    error.args and isinstance(error.args[0], str) and error.args[0]):
                # Python's own MemoryError carries no message; anything else must.
                self.problems.append(f"{step}: {type(error).__name__} without a message: "
                                     f"{error.args!r}")
            if self.strict_memory and _is_memory_failure(error):
                self.problems.append(f"{step}: memory exhausted on a tiny file: {error!r}")
            return False, error
        self.outcomes[step] = "ok"
        return True, result

    def expect(self, step: str, condition: bool, detail: str):
        if not condition:
            self.problems.append(f"{step}: {detail}")

    def read_everything(self, tag: str, reader) -> list[int]:
        vek = self.vek
        ok, apertures = self.attempt(f"{tag}.apertures", lambda: reader.apertures)
        if not ok:
            return []
        self.attempt(f"{tag}.trimmed", lambda: reader.trimmed)
        ok, metadata = self.attempt(f"{tag}.metadata", lambda: reader.metadata)
        self.expect(f"{tag}.metadata", not ok or isinstance(metadata, dict), "not a dict")
        distinct = list(dict.fromkeys(apertures))
        pulse_filter = vek.PulseFilter(min_snr=0.5, max_dur_s=1e9, recalc_ipd=True)
        for a in distinct[:MAX_APERTURES_READ]:
            for name, call in (
                ("records", lambda: reader.get_all_records(a)),
                ("pulses", lambda: reader.get_pulses(a)),
                ("pulses_filter", lambda: reader.get_pulses(a, pulse_filter=pulse_filter)),
                ("pulses_kwargs", lambda: reader.get_pulses(
                    a, False, pulse_filter_kwargs={"mask_s": (0.0, 0.01), "min_dur_f": 1})),
            ):
                ok, frame = self.attempt(f"{tag}.{name}[{a}]", call)
                self.expect(f"{tag}.{name}[{a}]", not ok or type(frame).__name__ == "DataFrame",
                            f"returned {type(frame).__name__}")
        absent = max(apertures, default=0) + 1
        ok, _ = self.attempt(f"{tag}.records_absent", lambda: reader.get_all_records(absent))
        self.expect(f"{tag}.records_absent", not ok,
                    f"aperture {absent} read although the file does not list it")
        return distinct

    def check_closed(self, tag: str, reader):
        ok, error = self.attempt(f"{tag}.close", reader.close)
        if not ok:
            return
        ok, error = self.attempt(f"{tag}.apertures_after_close", lambda: reader.apertures)
        self.expect(f"{tag}.apertures_after_close", not ok and str(error) == CLOSED_MESSAGE,
                    f"closed reader answered: {error!r}")

    def open_and_read(self, tag: str, path: Path):
        """Opens a file that an operation produced (even partly) and reads it."""
        if not path.exists():
            return
        ok, reader = self.attempt(f"{tag}.open", lambda: self.vek.PulseReader(str(path)))
        if ok:
            self.read_everything(tag, reader)
            self.check_closed(tag, reader)
        path.unlink()

    def run(self, path: Path):
        vek = self.vek
        stem = path.name
        ok, reader = self.attempt("open", lambda: vek.PulseReader(str(path)))
        if ok:
            apertures = self.read_everything("case", reader)
            copy = self.work_dir / f"{stem}.copy"
            self.attempt("copy", lambda: reader.copy_apertures_to_new_file(
                apertures, str(copy), ignore_missing_apertures=True))
            self.check_closed("case", reader)
            self.open_and_read("copied", copy)
        for order, inputs in (("case_first", [path, self.partner]),
                              ("partner_first", [self.partner, path])):
            merged = self.work_dir / f"{stem}.{order}.merged"
            self.attempt(f"merge_{order}",
                         lambda: vek.merge_pulse_files([str(p) for p in inputs], str(merged)),
                         internal_allowed=True)
            self.open_and_read(f"merged_{order}", merged)


def check_case(vek, case_path: Path, work_dir: Path, partner: Path,
               strict_memory: bool = False) -> CaseChecker:
    """Runs every operation over one case file and returns the checker with
    its outcomes and problems; also flags a case that drove the peak RSS up."""
    checker = CaseChecker(vek, work_dir, partner, strict_memory)
    peak = _peak_rss()
    checker.run(case_path)
    growth = _peak_rss() - peak
    if growth > MAX_PEAK_GROWTH_BYTES:
        checker.problems.append(f"peak resident size grew by {growth >> 20} MB")
    return checker


def write_partner(directory: Path) -> Path:
    directory.mkdir(parents=True, exist_ok=True)
    path = directory / "partner.bin"
    path.write_bytes(partner_bytes())
    return path


def _main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("directory", type=Path)
    parser.add_argument("--check", action="store_true", help="run the checker over the cases")
    parser.add_argument("--group", action="append", choices=sorted(GROUPS),
                        help="only these groups (default: all)")
    parser.add_argument("--address-space-limit", type=int, default=0, metavar="BYTES")
    parser.add_argument("--strict-memory", action="store_true")
    parser.add_argument("--abort-at", metavar="CASE",
                        help="abort the process at this case (to prove a crash is reported)")
    args = parser.parse_args(argv)

    groups = args.group or list(GROUPS)
    cases = [case for group in groups for case in GROUPS[group]()]
    written = write_cases(args.directory / "cases", cases)
    if not args.check:
        print(f"wrote {len(written)} cases to {args.directory / 'cases'}")
        return 0

    if args.address_space_limit:
        resource.setrlimit(resource.RLIMIT_AS, (args.address_space_limit, args.address_space_limit))
    import vek_pulse_reader as vek

    partner = write_partner(args.directory)
    work_dir = args.directory / "work"
    work_dir.mkdir(exist_ok=True)
    failed = 0
    for case, path in written:
        print(f"CASE {case.name}", flush=True)
        if case.name == args.abort_at:
            os.abort()
        checker = check_case(vek, path, work_dir, partner, args.strict_memory)
        for problem in checker.problems:
            print(f"FAIL {case.name}: {problem}", flush=True)
        failed += bool(checker.problems)
    print(f"DONE {len(written)} cases, {failed} failed", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(_main())
