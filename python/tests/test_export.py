"""vek_pulse.export: streamed Parquet and Arrow files read back with pyarrow."""

import io
import sys
from pathlib import Path

import pandas as pd
import pytest

pa = pytest.importorskip("pyarrow")
import pyarrow.ipc  # noqa: E402
import pyarrow.parquet as pq  # noqa: E402

import vek_pulse  # noqa: E402
from pulse_file_builder import PulseFileBuilder  # noqa: E402
from vek_pulse import _export  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "examples"))
from sample_pulse_file import write_sample_pulse_file  # noqa: E402

# Small batches, so that a small file is written in many of them.
BATCH_RECORDS = 2_000


@pytest.fixture(autouse=True)
def small_batches(monkeypatch):
    monkeypatch.setattr(_export, "DEFAULT_BATCH_RECORDS", BATCH_RECORDS)


@pytest.fixture(scope="module")
def sample(tmp_path_factory):
    """40 apertures of about 300 records of every kind, a few empty ones."""
    counts = [300 + 37 * (a % 5) for a in range(40)]
    counts[3] = counts[17] = 0
    path = tmp_path_factory.mktemp("export") / "run.pulses.bin"
    return write_sample_pulse_file(path, record_counts=counts, seed=11)


def read_back(destination, format):
    if format == "parquet":
        return pq.read_table(destination).to_pandas()
    with pa.ipc.open_file(destination) as reader:
        return reader.read_all().to_pandas()


def read_directly(path, what, filter, columns):
    if what == "pulses":
        return vek_pulse.read_pulses(path, filter=filter, columns=columns)
    return vek_pulse.read_records(path, columns=columns)


CASES = [
    ("pulses", "parquet", None, None),
    ("pulses", "parquet", {"min_snr": 30, "recalc_ipd": True}, None),
    ("pulses", "arrow", {"mask_s": (1.0, 30.0), "min_dur_f": 2},
     ["aperture_index", "start_f", "ipd_s", "snr"]),
    ("records", "parquet", None, ["record_type", "start_f", "event_f"]),
    ("records", "arrow", None, None),
]


@pytest.mark.parametrize("what, format, filter, columns", CASES)
def test_round_trip_equals_the_whole_file_read(sample, tmp_path, what, format, filter, columns):
    destination = tmp_path / f"out.{format}"
    rows = vek_pulse.export(sample, destination, what=what, format=format, filter=filter,
                            columns=columns)
    expected = read_directly(sample, what, filter, columns)
    back = read_back(destination, format)
    assert rows == len(expected) > 0
    pd.testing.assert_frame_equal(back, expected, check_index_type=True)
    assert back.attrs == expected.attrs
    if format == "parquet":  # one row group per batch: the file was streamed
        assert pq.ParquetFile(destination).num_row_groups > 1


@pytest.mark.parametrize("what", ["pulses", "records"])
@pytest.mark.parametrize("format", ["parquet", "arrow"])
def test_nothing_to_write_gives_a_valid_empty_file_of_the_same_schema(
        sample, pulse_file, tmp_path, write_pulse_file, what, format):
    full = tmp_path / "full"
    vek_pulse.export(sample, full, what=what, format=format)
    expected = read_back(full, format)
    sources = [(write_pulse_file(PulseFileBuilder()), None),  # no apertures
               (pulse_file, None)]  # apertures without records
    if what == "pulses":
        sources.append((sample, {"min_snr": 1e9}))  # a filter that keeps nothing
    for source, filter in sources:
        empty = tmp_path / "empty"
        assert vek_pulse.export(source, empty, what=what, format=format, filter=filter) == 0
        back = read_back(empty, format)
        assert len(back) == 0
        assert back.dtypes.equals(expected.dtypes)
        assert back.index.dtype == expected.index.dtype
        assert back.index.name == expected.index.name


def test_wrong_arguments_are_refused_before_anything_is_written(sample, tmp_path):
    destination = tmp_path / "out.parquet"
    with pytest.raises(TypeError, match="unknown filter setting 'min_SNR'.*min_snr"):
        vek_pulse.export(sample, destination, filter={"min_SNR": 30})
    with pytest.raises(ValueError, match="format must be one of parquet, arrow"):
        vek_pulse.export(sample, destination, format="csv")
    with pytest.raises(ValueError, match="what must be one of pulses, records"):
        vek_pulse.export(sample, destination, what="pulse")
    with pytest.raises(ValueError, match="records are exported unfiltered"):
        vek_pulse.export(sample, destination, what="records", filter={"min_snr": 1})
    with pytest.raises(ValueError, match="the destination is the file being read"):
        vek_pulse.export(sample, sample)
    assert not destination.exists()


def test_missing_pyarrow_names_the_extra(sample, tmp_path, monkeypatch):
    monkeypatch.setitem(sys.modules, "pyarrow", None)
    with pytest.raises(ImportError, match=r"pip install \.\[arrow\]"):
        vek_pulse.export(sample, tmp_path / "out.parquet")


def test_a_failure_partway_removes_the_partial_file(sample, tmp_path, monkeypatch):
    calls = 0
    real = _export.read_pulses

    def fails_on_the_third_batch(*args, **kwargs):
        nonlocal calls
        calls += 1
        if calls == 3:
            raise RuntimeError("run.pulses.bin: aperture 9: failed to fill whole buffer")
        return real(*args, **kwargs)

    monkeypatch.setattr(_export, "read_pulses", fails_on_the_third_batch)
    destination = tmp_path / "out.parquet"
    with pytest.raises(RuntimeError, match="aperture 9"):
        vek_pulse.export(sample, destination)
    assert calls == 3 and not destination.exists()


@pytest.mark.parametrize("forced, drawn", [(None, False), (True, True)])
def test_progress_bar_only_on_request_or_a_terminal(sample, tmp_path, monkeypatch, forced, drawn):
    stderr = io.StringIO()  # not a terminal
    monkeypatch.setattr(sys, "stderr", stderr)
    vek_pulse.export(sample, tmp_path / "out.parquet", progress=forced)
    assert ("100%" in stderr.getvalue()) == drawn
