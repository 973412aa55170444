"""get_all_records and get_pulses: tables, attrs, filters, failures and threads."""

import math
import threading

import numpy as np
import pytest

from pulse_file_builder import PulseFileBuilder, pulse_record
from vek_pulse_reader import PulseFilter, PulseReader

PADDING = (0xFFFF, 0, 0, 0, 0, 0, 0, 0)
BACKGROUND = (3, 0, 0, 0, 5, 6, 7, 8)
STEP_UP = (1, 0, 9, 9, 0x0002, 0x0001, (-5) & 0xFFFF, 4)
CLOSED = "PulseReader cannot be used after the pulse file has been closed!"

RECORD_COLUMNS = {
    "ipd_f": "uint16", "dur_f": "uint16", "bin0_intensity": "float32",
    "bin1_intensity": "float32", "bin0_bg_mean": "float32", "bin1_bg_mean": "float32",
    "bin0_bg_std": "float32", "bin1_bg_std": "float32", "start_f": "uint32",
    "record_type": None, "long_pulse_duration_f": "float64", "event_f": "float64",
}
PULSE_COLUMNS = {
    "aperture_index": "uint64", "start_f": "uint32", "end_f": "uint32", "dur_f": "uint32",
    "dur_s": "float32", "ipd_f": "uint32", "ipd_s": "float32", "snr": "float32",
    "intensity": "float32", "bin0_intensity": "float32", "intensity_display": "float32",
    "binratio": "float32", "bg_mean": "float32", "bg_std": "float32",
    "bin0_bg_mean": "float32", "bin0_bg_std": "float32",
}
ATTR_KEYS = ["aperture_index", "aperture_x", "aperture_y", "aperture_byteloc", "source",
             "analysis_id", "frame_dur_s", "run_dur_f", "run_dur_s"]


def sample_builder():
    builder = PulseFileBuilder()
    builder.encodings[3] = (0, 1, 10)  # bin1 intensity: w3 / 2 + 10
    builder.block(2, [], aperture_x=4, aperture_y=5)
    builder.block(7, [pulse_record(10, 5, 4, 6, 1, 2, 3, 4), PADDING,
                      pulse_record(2, 4, 8, 12, 0, 3, 0, 2), BACKGROUND, STEP_UP,
                      pulse_record(1, 1, 0x7FFF, 0x8000, 0, 0, 0, 0)],
                  aperture_x=11, aperture_y=12)
    return builder


@pytest.fixture
def reader(write_pulse_file):
    with PulseReader(write_pulse_file(sample_builder(), name="run.A12.pulses.bin")) as opened:
        yield opened


def test_all_records_table(reader):
    table = reader.get_all_records(7)
    assert list(table.columns) == list(RECORD_COLUMNS)
    for name, dtype in RECORD_COLUMNS.items():
        if dtype:
            assert table[name].dtype == np.dtype(dtype), name
    assert list(table.index) == list(range(6))
    assert list(table["record_type"]) == ["pulse", "padding", "pulse", "background", "step_up",
                                          "pulse"]
    # start_f adds only gaps, wrapping at 32 bits, never durations.
    assert list(table["start_f"]) == [10, 65545, 65547, 65550, 65551, 65552]
    assert table["bin1_intensity"][0] == 13.0
    assert table["bin0_intensity"][5] == math.inf and math.isnan(table["bin1_intensity"][5])
    assert table["event_f"][4] == 65538.0
    assert math.isnan(table["long_pulse_duration_f"][4]) and math.isnan(table["event_f"][0])
    assert np.float64(table["event_f"][0]).view(np.uint64) == 0x7FF8000000000000


def test_pulses_table(reader):
    table = reader.get_pulses(7)
    assert list(table.columns) == list(PULSE_COLUMNS)
    assert {c: str(t) for c, t in table.dtypes.items()} == PULSE_COLUMNS
    assert table.index.name == "index" and table.index.dtype == np.uint64
    assert list(table.index) == [0, 2, 5]  # positions of the pulse records
    assert list(table["start_f"]) == [10, 65552, 65561]
    assert list(table["ipd_f"]) == [0, 65537, 5]
    assert list(table["aperture_index"]) == [7, 7, 7]
    row = table.loc[0]
    assert row["intensity"] == np.float32(13.0)
    assert row["snr"] == np.float32(13.0) / np.float32(4.0)
    assert row["binratio"] == np.float32(4.0) / np.float32(13.0)
    assert row["dur_s"] == np.float32(5) / np.float32(100)
    assert "aperture_index" not in reader.get_pulses(7, include_aperture_index=False).columns


def test_empty_aperture_keeps_columns_and_dtypes(reader):
    records = reader.get_all_records(2)
    assert len(records) == 0 and list(records.columns) == list(RECORD_COLUMNS)
    assert records["ipd_f"].dtype == np.uint16 and records["event_f"].dtype == np.float64
    pulses = reader.get_pulses(2, include_aperture_index=False)
    assert len(pulses) == 0 and len(pulses.columns) == 15
    assert pulses.index.name == "index" and pulses["start_f"].dtype == np.uint32


def test_attrs(reader):
    table = reader.get_pulses(7)
    other = reader.get_all_records(7)
    assert list(table.attrs) == ATTR_KEYS
    assert table.attrs["aperture_x"] == 11 and table.attrs["aperture_y"] == 12
    assert table.attrs["aperture_index"] == 7
    assert table.attrs["aperture_byteloc"] == 80 + len(PulseFileBuilder().metadata) + 16
    assert table.attrs["source"] == "pulses.bin"
    assert table.attrs["analysis_id"].endswith("/run")
    assert table.attrs["frame_dur_s"] == 0.009999999776482582
    assert table.attrs["run_dur_f"] == 1000 and type(table.attrs["run_dur_f"]) is int
    assert table.attrs["run_dur_s"] == 10.0
    table.attrs["source"] = "changed"
    assert other.attrs["source"] == "pulses.bin"
    assert reader.get_all_records(7).attrs["source"] == "pulses.bin"


def test_repeated_queries_are_equal_and_distinct(reader):
    first, second = reader.get_pulses(7), reader.get_pulses(7)
    assert first is not second
    assert first.equals(second)


@pytest.mark.parametrize("method, prefix", [("get_all_records", "Failed to get records: "),
                                            ("get_pulses", "Failed to get pulses: ")])
def test_missing_aperture_and_recovery(reader, method, prefix):
    query = getattr(reader, method)
    with pytest.raises(RuntimeError) as error:
        query(12)
    assert str(error.value) == prefix + "This file does not contain the provided aperture index: 12"
    assert len(query(7)) > 0


@pytest.mark.parametrize("method", ["get_all_records", "get_pulses"])
def test_truncated_block(write_pulse_file, method):
    data = sample_builder().build()
    path = write_pulse_file(sample_builder())
    # Point aperture 7's entry at the last 8 bytes, inside the index.
    entry = len(data) - 12
    patched = data[:entry + 4] + (len(data) - 8).to_bytes(8, "little")
    open(path, "wb").write(patched)
    with PulseReader(path) as reader, pytest.raises(RuntimeError, match="failed to fill whole buffer$"):
        getattr(reader, method)(7)


@pytest.mark.parametrize("value, error, prefixed", [
    (-1, OverflowError, False), (2**64, OverflowError, False), (1.0, TypeError, True),
    ("7", TypeError, True), (None, TypeError, True)])
@pytest.mark.parametrize("method", ["get_all_records", "get_pulses"])
def test_aperture_index_conversion(reader, method, value, error, prefixed):
    with pytest.raises(error) as raised:
        getattr(reader, method)(value)
    assert type(raised.value) is error
    assert str(raised.value).startswith("argument 'aperture_index': ") == prefixed


def test_aperture_index_accepts_index_objects(write_pulse_file):
    path = write_pulse_file(PulseFileBuilder().block(1, [pulse_record(1, 1)]))
    with PulseReader(path) as reader:
        assert reader.get_pulses(True).attrs["aperture_index"] == 1
        assert len(reader.get_all_records(np.uint32(1))) == 1


@pytest.mark.parametrize("value", [1, None, "yes"])
def test_include_aperture_index_must_be_bool(reader, value):
    with pytest.raises(TypeError, match="^argument 'include_aperture_index': "):
        reader.get_pulses(7, include_aperture_index=value)
    assert "aperture_index" not in reader.get_pulses(7, np.bool_(False)).columns


def test_closed_reader_checks_arguments_first(reader):
    reader.close()
    for query in (reader.get_all_records, reader.get_pulses):
        with pytest.raises(RuntimeError, match=f"^{CLOSED}$"):
            query(7)
        with pytest.raises(TypeError, match="^argument 'aperture_index'"):
            query("7")


def test_filter_arguments_are_checked(reader):
    with pytest.raises(TypeError, match="^argument 'pulse_filter': "):
        reader.get_pulses(7, pulse_filter={"min_snr": 1})
    with pytest.raises(TypeError, match="^argument 'pulse_filter_kwargs': "):
        reader.get_pulses(7, pulse_filter_kwargs=PulseFilter())
    with pytest.raises(RuntimeError, match="^Cannot provide both a PulseFilter object and keyword "
                                           "arguments for the filter!$"):
        reader.get_pulses(7, pulse_filter=PulseFilter(), pulse_filter_kwargs={})


def unsorted_file(write_pulse_file):
    # The second pulse starts on the first one's end: out of order for a filter.
    return write_pulse_file(PulseFileBuilder().block(1, [pulse_record(10, 5), pulse_record(0, 3),
                                                         pulse_record(4, 1)]))


@pytest.mark.parametrize("standing, call, expected", [
    (None, {}, [0, 1, 2]),  # no filter at all: no order check
    (None, {"pulse_filter_kwargs": {}}, "unsorted"),
    ({"min_dur_f": 4}, {}, "unsorted"),
    ({"min_dur_f": 4}, {"pulse_filter": None, "pulse_filter_kwargs": None}, "unsorted"),
])
def test_filter_precedence_on_unsorted_pulses(write_pulse_file, standing, call, expected):
    with PulseReader(unsorted_file(write_pulse_file), pulse_filter_kwargs=standing) as reader:
        if expected == "unsorted":
            with pytest.raises(RuntimeError, match="^Failed to get pulses: The provided pulses "
                                                   "aren't sorted!$"):
                reader.get_pulses(1, **call)
            assert len(reader.get_all_records(1)) == 3  # the reader stays usable
        else:
            assert list(reader.get_pulses(1, **call).index) == expected


def precedence_file(write_pulse_file):
    return write_pulse_file(PulseFileBuilder().block(1, [pulse_record(10, 5), pulse_record(5, 4),
                                                         pulse_record(5, 10)]))


@pytest.mark.parametrize("call, expected", [
    ({}, [0, 2]),                                            # the standing filter (min_dur_f 5)
    ({"pulse_filter_kwargs": {}}, [0, 1, 2]),                # default record: keeps all
    ({"pulse_filter": PulseFilter(min_dur_f=10)}, [2]),      # another filter object
    ({"pulse_filter_kwargs": {"min_dur_f": 4, "recalc_ipd": True}}, [0, 1, 2]),
])
def test_filter_precedence_with_standing_filter(write_pulse_file, call, expected):
    with PulseReader(precedence_file(write_pulse_file), PulseFilter(min_dur_f=5)) as reader:
        assert list(reader.get_pulses(1, **call).index) == expected


def test_recalc_ipd_measures_from_kept_pulses(write_pulse_file):
    with PulseReader(precedence_file(write_pulse_file)) as reader:
        kept = reader.get_pulses(1, pulse_filter_kwargs={"min_dur_f": 5, "recalc_ipd": True})
        plain = reader.get_pulses(1, pulse_filter_kwargs={"min_dur_f": 5})
    assert list(kept["ipd_f"]) == [0, 14] and list(plain["ipd_f"]) == [0, 5]
    assert kept["ipd_s"].iloc[1] == np.float32(14) / np.float32(100)


@pytest.fixture
def large_file(write_pulse_file):
    records = [pulse_record(3, 2, 100, 200, 1, 1, 1, 2)] * 400_000
    return write_pulse_file(PulseFileBuilder().block(0, records).block(1, records[:10]))


def test_concurrent_use_of_one_reader_fails_at_once(large_file):
    reader = PulseReader(large_file)
    stop = threading.Event()
    errors: dict[str, str] = {}

    def query():
        while not stop.is_set():
            reader.get_pulses(0)

    worker = threading.Thread(target=query)
    worker.start()
    try:
        for _ in range(200_000):
            for name, attempt in (("property", lambda: reader.trimmed),
                                  ("method", lambda: reader.get_pulses(1))):
                try:
                    attempt()
                except RuntimeError as error:
                    errors.setdefault(name, str(error))
            if len(errors) == 2:
                break
    finally:
        stop.set()
        worker.join()
    assert errors == {"property": "Already mutably borrowed", "method": "Already borrowed"}
    assert len(reader.get_pulses(1)) == 10  # the reader stays usable
    reader.close()


def test_two_readers_of_one_file_read_in_parallel(large_file):
    results = []

    def query():
        with PulseReader(large_file) as reader:
            results.append(reader.get_all_records(0))

    threads = [threading.Thread(target=query) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len(results) == 2 and results[0].equals(results[1])
