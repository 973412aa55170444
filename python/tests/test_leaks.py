"""Every public operation and its failure paths, repeated thousands of times:
the process's resident size, malloc's bytes in use, the interpreter's object
and memory-block counts and its open file descriptors must stay flat.

Each operation runs on its own: after a warm-up (which fills pandas' and the
interpreter's caches) the counts are taken, the operation runs many more
times, and the counts are taken again. A leak of one object, one block or
one column buffer per call shows up as growth proportional to the count."""

import ctypes
import gc
import os
import sys
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import pytest

from pulse_file_builder import PulseFileBuilder, pulse_record
from vek_pulse_reader import PulseFilter, PulseReader, merge_pulse_files

PAGE_BYTES = os.sysconf("SC_PAGE_SIZE")
RECORDS = 4000  # so that a leaked column or record buffer costs 16 KB or more per call

WARM_UP = 60
# Per call: a leak shows as growth of at least this count, far above noise.
SLOW_REPEATS = 1000   # operations that build DataFrames or write files
FAST_REPEATS = 3000   # everything else
MAX_OBJECT_GROWTH = 40
MAX_BLOCK_GROWTH = 200
MAX_RSS_GROWTH_BYTES = 4 << 20
MAX_HEAP_GROWTH_BYTES = 64 << 10

METADATA = {"fps": 100.0, "duration": 600.0, "rows": 1, "cols": 8, "validWells": 8,
            "validWellsLeft": 4, "validWellsRight": 4, "roi_offset_col": 0, "roi_cols": 8,
            "pulseCaller": {"options": ["trim_boundary_frames"]}}


def many_records():
    records = []
    for i in range(RECORDS):
        if i % 5 == 4:
            records.append((3, 0, 0, 0, 4, 5, 6, 7))  # a background record
        else:
            records.append(pulse_record(2 + i % 7, 1 + i % 4, w2=i % 300, w3=50 + i % 90,
                                        w4=3, w5=4, w6=2, w7=1 + i % 3))
    return records


@dataclass
class Files:
    good: str
    partner: str
    bad_header: str
    no_rows: str
    no_cols: str
    no_duration: str
    bad_utf8: str
    short_index: str
    truncated: str
    missing: str
    out: str
    existing: str


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    directory = tmp_path_factory.mktemp("leaks")

    def write(name, data):
        path = directory / name
        path.write_bytes(data)
        return str(path)

    def source(metadata):
        builder = PulseFileBuilder(gap=3).with_metadata(metadata)
        builder.block(1, many_records())
        builder.block(2, [pulse_record(4, 4), pulse_record(0, 2)])  # touching: unsorted
        builder.block(3, [])
        return builder.build()

    good = source(METADATA)
    no_rows = {k: v for k, v in METADATA.items() if k != "rows"}
    no_cols = {k: v for k, v in METADATA.items() if k != "cols"}
    no_duration = {k: v for k, v in METADATA.items() if k != "duration"}
    # The index lists two of the three blocks, so the data region holds more
    # than the listed blocks: a merge finds out after writing them.
    short_index = bytearray(good)
    short_index[8:16] = (2).to_bytes(8, "little")
    return Files(
        good=write("good.bin", good),
        partner=write("partner.bin", source(METADATA)),
        bad_header=write("bad_header.bin", b"XXXX" + good[4:]),
        no_rows=write("no_rows.bin", source(no_rows)),
        no_cols=write("no_cols.bin", source(no_cols)),
        no_duration=write("no_duration.bin", source(no_duration)),
        bad_utf8=write("bad_utf8.bin", source(METADATA).replace(b'"fps"', b'"\xffps"')),
        short_index=write("short_index.bin", bytes(short_index)),
        truncated=write("truncated.bin", good[:-5]),
        missing=str(directory / "missing.bin"),
        out=str(directory / "out.bin"),
        existing=write("existing.bin", b""),
    )


@pytest.fixture(scope="module")
def reader(files):
    with PulseReader(files.good) as reader:
        yield reader


@pytest.fixture(scope="module")
def closed_reader(files):
    reader = PulseReader(files.good)
    reader.close()
    return reader


class Reentrant:
    """An aperture index whose conversion touches the reader being called,
    which is in exclusive use at that moment."""

    def __init__(self, touch):
        self.touch = touch

    def __index__(self):
        self.touch()
        return 1


class ClaimsHugeLength:
    """A sequence of two items whose __len__ claims more than memory holds:
    the claim must fail as MemoryError, as it does for list()."""

    def __init__(self, item, length):
        self.item = item
        self.length = length

    def __len__(self):
        return self.length

    def __getitem__(self, i):
        if i >= 2:
            raise IndexError(i)
        return self.item


def raises(error, call, *args, **kwargs):
    try:
        call(*args, **kwargs)
    except error:
        return
    raise AssertionError(f"{call} did not raise {error.__name__}")


def raises_internal(call, *args):
    try:
        call(*args)
    except Exception:
        raise
    except BaseException as error:
        assert type(error).__name__ == "InternalError"
        return
    raise AssertionError("no internal failure")


def remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


PULSE_FILTER = PulseFilter(min_snr=0.5, max_dur_s=1e9, mask_s=(1.0, 2.0), recalc_ipd=True)
FILTER_KWARGS = {"min_dur_f": 2, "min_intensity": 1.0, "start_m": 0.0, "end_m": 100.0,
                 "recalc_ipd": np.bool_(True)}


def merge(files, inputs):
    remove(files.out)
    merge_pulse_files(inputs, files.out)


# name -> (repeats, operation(files, reader, closed_reader))
OPERATIONS = {
    # Lifecycle
    "open_close": (FAST_REPEATS, lambda f, r, c: PulseReader(f.good).close()),
    "open_and_drop": (FAST_REPEATS, lambda f, r, c: PulseReader(f.good)),
    "context_manager": (FAST_REPEATS, lambda f, r, c: PulseReader(f.good).__enter__().__exit__(
        None, None, None)),
    "open_with_standing_filter": (FAST_REPEATS, lambda f, r, c: PulseReader(
        f.good, pulse_filter_kwargs=dict(FILTER_KWARGS))),
    "properties": (FAST_REPEATS, lambda f, r, c: (r.apertures, r.metadata, r.trimmed)),
    # Queries
    "get_all_records": (SLOW_REPEATS, lambda f, r, c: r.get_all_records(1)),
    "get_pulses": (SLOW_REPEATS, lambda f, r, c: r.get_pulses(1)),
    "get_pulses_filter": (SLOW_REPEATS, lambda f, r, c: r.get_pulses(1, pulse_filter=PULSE_FILTER)),
    "get_pulses_kwargs": (SLOW_REPEATS, lambda f, r, c: r.get_pulses(
        np.uint64(1), np.bool_(False), pulse_filter_kwargs=FILTER_KWARGS)),
    "get_empty_aperture": (SLOW_REPEATS, lambda f, r, c: (r.get_all_records(3), r.get_pulses(3))),
    # Filters
    "pulse_filter": (FAST_REPEATS, lambda f, r, c: PulseFilter(**FILTER_KWARGS, mask_s=(0, 1))),
    "pulse_filter_bad_kwargs": (FAST_REPEATS, lambda f, r, c: (
        raises(TypeError, PulseFilter, min_snr="x"),
        raises(OverflowError, PulseFilter, min_dur_f=-1),
        raises(ValueError, PulseFilter, mask_s=(1, 2, 3)),
        raises(TypeError, PulseFilter, 1),
        raises(TypeError, PulseFilter, recalc_ipd=1))),
    # Writers
    "copy_apertures": (SLOW_REPEATS, lambda f, r, c: r.copy_apertures_to_new_file(
        np.array([3, 1, 3]), f.out)),
    "merge": (SLOW_REPEATS, lambda f, r, c: merge(f, [f.good, f.partner])),
    # Failure paths of opening
    "open_missing_file": (FAST_REPEATS, lambda f, r, c: raises(RuntimeError, PulseReader,
                                                                f.missing)),
    "open_bad_header": (FAST_REPEATS, lambda f, r, c: raises(RuntimeError, PulseReader,
                                                              f.bad_header)),
    "open_truncated": (FAST_REPEATS, lambda f, r, c: raises(RuntimeError, PulseReader,
                                                             f.truncated)),
    "open_bad_metadata": (FAST_REPEATS, lambda f, r, c: (
        raises(RuntimeError, PulseReader, f.no_duration),
        raises(RuntimeError, PulseReader, f.bad_utf8))),
    "open_bad_arguments": (FAST_REPEATS, lambda f, r, c: (
        raises(TypeError, PulseReader, Path(f.good)),
        raises(TypeError, PulseReader, f.good, pulse_filter=1),
        raises(RuntimeError, PulseReader, f.good, PULSE_FILTER, {}),
        raises(TypeError, PulseReader, f.good, pulse_filter_kwargs={"min_snr": "x"}),
        raises(UnicodeEncodeError, PulseReader, "\ud800"))),
    # Failure paths of queries
    "missing_aperture": (FAST_REPEATS, lambda f, r, c: (
        raises(RuntimeError, r.get_all_records, 99), raises(RuntimeError, r.get_pulses, 2**40))),
    "unsorted_pulses_under_filter": (FAST_REPEATS, lambda f, r, c: (
        raises(RuntimeError, r.get_pulses, 2, pulse_filter_kwargs={}),
        raises(RuntimeError, r.get_pulses, 2, pulse_filter=PULSE_FILTER))),
    "query_bad_arguments": (FAST_REPEATS, lambda f, r, c: (
        raises(TypeError, r.get_all_records, "1"),
        raises(OverflowError, r.get_all_records, -1),
        raises(TypeError, r.get_pulses, 1, 1),
        raises(TypeError, r.get_pulses, 1, pulse_filter={}),
        raises(TypeError, r.get_pulses, 1, pulse_filter_kwargs=[]),
        raises(RuntimeError, r.get_pulses, 1, pulse_filter=PULSE_FILTER, pulse_filter_kwargs={}),
        raises(TypeError, r.get_pulses, 1, pulse_filter_kwargs={"max_dur_s": None}),
        raises(TypeError, r.get_pulses))),
    "reader_in_use": (FAST_REPEATS, lambda f, r, c: (
        raises(RuntimeError, r.get_all_records, Reentrant(lambda: r.trimmed)),
        raises(RuntimeError, r.get_pulses, Reentrant(r.close)),
        raises(RuntimeError, r.copy_apertures_to_new_file, [Reentrant(r.__enter__)], f.out))),
    "closed_reader": (FAST_REPEATS, lambda f, r, c: (
        raises(RuntimeError, c.get_all_records, 1),
        raises(RuntimeError, c.get_pulses, 1, pulse_filter=PULSE_FILTER),
        raises(RuntimeError, lambda: c.apertures),
        raises(RuntimeError, c.copy_apertures_to_new_file, [1], f.missing),
        c.metadata, c.close(), c.__enter__())),
    "copy_failures": (FAST_REPEATS, lambda f, r, c: (
        raises(RuntimeError, r.copy_apertures_to_new_file, [1, 99], f.out),
        raises(TypeError, r.copy_apertures_to_new_file, "13", f.out),
        raises(TypeError, r.copy_apertures_to_new_file, [1], f.out, 1),
        raises(RuntimeError, r.copy_apertures_to_new_file, [1], f.good))),
    "sequence_claiming_huge_length": (FAST_REPEATS, lambda f, r, c: [
        (raises(MemoryError, r.copy_apertures_to_new_file, ClaimsHugeLength(1, length), f.out),
         raises(MemoryError, merge_pulse_files, ClaimsHugeLength(f.good, length), f.out))
        for length in (2**59, sys.maxsize)]),
    # Failure paths of merges
    "merge_failures": (FAST_REPEATS, lambda f, r, c: (
        raises(RuntimeError, merge_pulse_files, [], f.out),
        raises(RuntimeError, merge_pulse_files, [f.good], f.existing),
        raises(RuntimeError, merge_pulse_files, [f.good, f.missing], f.out),
        raises(RuntimeError, merge_pulse_files, [f.good, f.bad_header], f.out),
        raises(TypeError, merge_pulse_files, f.good, f.out),
        raises(TypeError, merge_pulse_files, [f.good, 1], f.out))),
    "merge_internal_failure": (FAST_REPEATS, lambda f, r, c: (
        remove(f.out), raises_internal(merge_pulse_files, [f.partner, f.no_rows], f.out))),
    "merge_failures_after_writing": (SLOW_REPEATS, lambda f, r, c: (
        remove(f.out), raises_internal(merge_pulse_files, [f.no_cols, f.partner], f.out),
        remove(f.out), raises(RuntimeError, merge_pulse_files, [f.partner, f.short_index], f.out))),
}


class _MallocInfo(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
        "fordblks", "keepcost")]


def _malloc_in_use_function():
    """Bytes that malloc has handed out and not taken back (glibc only): a
    leak of a few hundred bytes per call shows here long before in the RSS."""
    mallinfo2 = getattr(ctypes.CDLL(None), "mallinfo2", None)
    if mallinfo2 is None:
        return lambda: 0
    mallinfo2.restype = _MallocInfo

    def in_use():
        info = mallinfo2()
        return info.uordblks + info.hblkhd

    return in_use


malloc_in_use = _malloc_in_use_function()


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE_BYTES


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


def snapshot():
    gc.collect()
    return {"objects": len(gc.get_objects()), "blocks": sys.getallocatedblocks(),
            "rss": resident_bytes(), "heap": malloc_in_use(), "fds": open_descriptors()}


@pytest.mark.parametrize("name", OPERATIONS)
def test_repeated_operation_keeps_memory_flat(name, files, reader, closed_reader):
    repeats, operation = OPERATIONS[name]
    for _ in range(WARM_UP):
        operation(files, reader, closed_reader)
    before = snapshot()
    for _ in range(repeats):
        operation(files, reader, closed_reader)
    after = snapshot()
    growth = {key: after[key] - before[key] for key in before}
    assert growth["fds"] == 0, growth
    assert growth["objects"] <= MAX_OBJECT_GROWTH, growth
    assert growth["blocks"] <= MAX_BLOCK_GROWTH, growth
    assert growth["heap"] <= MAX_HEAP_GROWTH_BYTES, growth
    assert growth["rss"] <= MAX_RSS_GROWTH_BYTES, growth
    assert reader.apertures == [1, 2, 3]  # the shared reader is still open and usable
