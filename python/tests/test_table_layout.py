"""The tables are the frames pandas itself makes from a dict of their columns
(then pop / set_index for the pulses): same values, dtypes, index, attrs,
flags and consolidated block layout, whichever way the module builds them.
Also: nothing stays resident once the tables and readers are gone."""

import ctypes
import ctypes.util
import gc
import os
import struct

import numpy as np
import pandas as pd
import pytest

from pulse_file_builder import PulseFileBuilder, pulse_record
from vek_pulse_reader import PulseFilter, PulseReader

PADDING = (0xFFFF, 0, 0, 0, 0, 0, 0, 0)
BACKGROUND = (3, 0, 0, 0, 5, 6, 7, 8)
STEP_UP = (1, 0, 9, 9, 0x0002, 0x0001, (-5) & 0xFFFF, 4)
# More rows than one read piece (65,536 records) and many decoding groups.
LARGE = 70_000


def random_records(count, seed=1):
    """Words of every record kind, gaps of at least a frame (sorted pulses), small enough that start_f never wraps."""
    rng = np.random.default_rng(seed)
    words = rng.integers(0, 1 << 16, size=(count, 8), dtype=np.uint16)
    words[:, 0] = rng.integers(1, 50, count)
    words[:, 1] = np.where(rng.random(count) < 0.3, 0, rng.integers(1, 20, count))
    return words


def file_with_records(path, apertures):
    """A pulse file with one block per (aperture, records words) pair; the
    record bytes are spliced in, which is fast for large blocks."""
    builder = PulseFileBuilder()
    builder.encodings[3] = (0, 1, 10)
    for aperture, _ in apertures:
        builder.block(aperture, [], aperture_x=aperture + 1, aperture_y=aperture + 2)
    data = bytearray(builder.build())
    data_offset, index_offset = struct.unpack_from("<QQ", data, 32)
    blocks, position, entries = [], data_offset, []
    for aperture, words in apertures:
        words = np.ascontiguousarray(words, dtype="<u2")
        header = struct.pack("<IIII", aperture + 1, aperture + 2, aperture, len(words))
        entries.append(struct.pack("<IQ", aperture, position))
        blocks.append(header + words.tobytes())
        position += 16 + words.nbytes
    out = data[:data_offset] + b"".join(blocks) + data[index_offset:index_offset + 8] + b"".join(entries)
    struct.pack_into("<Q", out, 40, position)
    path.write_bytes(bytes(out))
    return str(path)


@pytest.fixture(scope="module")
def reader(tmp_path_factory):
    sample = [pulse_record(10, 5, 4, 6, 1, 2, 3, 4), PADDING, pulse_record(2, 4, 8, 12, 0, 3, 0, 2),
              BACKGROUND, STEP_UP, pulse_record(1, 1, 0x7FFF, 0x8000, 0, 0, 0, 0)]
    path = file_with_records(tmp_path_factory.mktemp("layout") / "run.A1.pulses.bin",
                             [(1, np.array([], dtype=np.uint16).reshape(0, 8)), (2, sample),
                              (3, random_records(LARGE)), (4, [PADDING, BACKGROUND])])
    with PulseReader(path) as opened:
        yield opened


def dict_way_records(table):
    """Today's construction from the same arrays: pd.DataFrame(dict)."""
    columns = {name: (list(table[name]) if name == "record_type" else table[name].to_numpy())
               for name in table.columns}
    frame = pd.DataFrame(columns)
    frame.attrs = dict(table.attrs)
    return frame


def dict_way_pulses(table):
    """Today's construction: pd.DataFrame(dict) with "index" first, then pop / set_index."""
    columns = {"index": table.index.to_numpy()}
    columns.update({name: table[name].to_numpy() for name in table.columns})
    frame = pd.DataFrame(columns)
    frame.attrs = dict(table.attrs)
    return frame.set_index(frame.pop("index"))


def block_layout(frame):
    return [(str(block.dtype), list(block.mgr_locs.as_array), type(block.values).__name__,
             getattr(block.values, "shape", None),
             getattr(getattr(block.values, "flags", None), "c_contiguous", None))
            for block in frame._mgr.blocks]


def assert_same_frame(ours, expected):
    pd.testing.assert_frame_equal(ours, expected, check_exact=True, check_index_type=True,
                                  check_column_type=True, check_frame_type=True)
    assert list(ours.columns) == list(expected.columns)
    assert ours.columns.dtype == expected.columns.dtype
    assert list(ours.dtypes) == list(expected.dtypes)
    assert type(ours.index) is type(expected.index)
    assert ours.index.name == expected.index.name and ours.index.dtype == expected.index.dtype
    assert ours.attrs == expected.attrs and list(ours.attrs) == list(expected.attrs)
    assert ours.flags == expected.flags
    assert block_layout(ours) == block_layout(expected)


TABLES = [
    pytest.param(lambda r, a: r.get_all_records(a), dict_way_records, id="records"),
    pytest.param(lambda r, a: r.get_pulses(a), dict_way_pulses, id="pulses"),
    pytest.param(lambda r, a: r.get_pulses(a, include_aperture_index=False), dict_way_pulses,
                 id="pulses-no-aperture-index"),
    pytest.param(lambda r, a: r.get_pulses(a, pulse_filter=PulseFilter(min_snr=0.5, min_dur_f=3)),
                 dict_way_pulses, id="pulses-filtered"),
    pytest.param(lambda r, a: r.get_pulses(a, include_aperture_index=False,
                                           pulse_filter_kwargs={"max_dur_f": 2}),
                 dict_way_pulses, id="pulses-filtered-no-aperture-index"),
]


@pytest.mark.parametrize("aperture", [1, 2, 3, 4], ids=["empty", "six", "large", "no-pulses"])
@pytest.mark.parametrize("query, dict_way", TABLES)
def test_tables_are_the_frames_pandas_builds_from_a_dict(reader, query, dict_way, aperture):
    table = query(reader, aperture)
    assert_same_frame(table, dict_way(table))
    # Nothing ties one table to another.
    again = query(reader, aperture)
    again.iloc[:, 0] = 0
    assert_same_frame(table, dict_way(table))


@pytest.mark.filterwarnings("ignore::DeprecationWarning", "ignore::FutureWarning")
@pytest.mark.parametrize("option, value", [("future.infer_string", False),
                                           ("mode.string_storage", "python")])
@pytest.mark.parametrize("aperture", [1, 2])
def test_record_type_follows_pandas_string_settings(reader, aperture, option, value):
    try:
        context = pd.option_context(option, value)
        context.__enter__()
    except (KeyError, pd.errors.OptionError, ValueError):
        pytest.skip(f"this pandas has no option {option}")
    try:
        table = reader.get_all_records(aperture)
        assert_same_frame(table, dict_way_records(table))
    finally:
        context.__exit__(None, None, None)
    table = reader.get_all_records(aperture)
    assert_same_frame(table, dict_way_records(table))


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def return_free_heap_to_the_kernel():
    """pandas 2 copies every column into blocks it allocates through malloc.
    Once freed, those sit in the C library's free lists, fragmented by
    whatever the process did before, so RSS may not fall although nothing
    holds them. Trimming lets the measurement see what is truly held."""
    libc = ctypes.util.find_library("c")
    trim = getattr(ctypes.CDLL(libc), "malloc_trim", None) if libc else None
    if trim is not None:
        trim(0)


def test_memory_goes_back_once_tables_and_readers_are_gone(tmp_path):
    path = file_with_records(tmp_path / "big.pulses.bin", [(0, random_records(2_000_000, seed=2))])
    blocks_from_pandas = int(pd.__version__.split(".")[0]) < 3
    with PulseReader(path) as warm:  # pandas' and the module's one-time state
        warm.get_all_records(0).head(1)
    gc.collect()
    if blocks_from_pandas:
        return_free_heap_to_the_kernel()
    before = resident_bytes()
    reader = PulseReader(path)
    tables = [reader.get_all_records(0) for _ in range(3)]
    tables.append(reader.get_pulses(0))
    assert resident_bytes() > before + 100 * 2**20  # the tables were resident
    reader.close()
    del reader, tables
    gc.collect()
    if blocks_from_pandas:
        return_free_heap_to_the_kernel()
    assert resident_bytes() - before < 20 * 2**20
