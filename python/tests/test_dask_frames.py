"""Many pulse files as one Dask DataFrame, computed on a real two-process local cluster."""

from __future__ import annotations

import os
import pickle
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")

import dask  # noqa: E402

import vek_pulse  # noqa: E402
import vek_pulse.dask as vd  # noqa: E402
from pulse_file_builder import PulseFileBuilder, pulse_record  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "examples"))
from sample_pulse_file import write_sample_pulse_file  # noqa: E402

TIMEOUT_S = 60


@pytest.fixture(scope="module")
def client():
    """A client of a two-process cluster on loopback, closed after this module's tests."""
    with dask.config.set({"distributed.comm.timeouts.connect": "20s",
                          "distributed.scheduler.allowed-failures": 3}):
        cluster = distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
            dashboard_address=None, worker_dashboard_address=None, timeout=TIMEOUT_S)
        with cluster, distributed.Client(cluster, timeout=TIMEOUT_S) as connected:
            yield connected


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    """Three generated runs of different sizes and a small one with gaps in its apertures."""
    folder = tmp_path_factory.mktemp("runs")
    paths = [str(write_sample_pulse_file(folder / f"run{k}.pulses.bin", apertures=apertures,
                                         records_per_aperture=records, duration=600.0, seed=k))
             for k, (apertures, records) in enumerate([(10, 60), (7, 120), (12, 25)])]
    sparse = (PulseFileBuilder()
              .block(3, [pulse_record(5, 3, w3=90), pulse_record(7, 2, w3=40)], aperture_x=1)
              .block(5).block(9, [pulse_record(2, 4, w3=70)], aperture_y=2)
              .block(10, [pulse_record(1, 1, w3=10)] * 3))
    path = folder / "sparse.pulses.bin"
    path.write_bytes(sparse.build())
    return [*paths, str(path)]


def expected_frame(read, paths, columns=None, **options):
    """What the frame should hold: each file read whole, one after another, `run` in front."""
    names = [os.path.basename(path).split(".")[0] for path in paths]
    frames = []
    for name, path in zip(names, paths):
        frame = read(path, **options)
        frame.insert(0, "run", pd.Categorical([name] * len(frame), categories=names))
        frames.append(frame)
    table = pd.concat(frames)
    table.attrs = {}
    if "record_type" in table:
        # pandas types an empty aperture's text column as object, so the whole file's turns
        # object too; the Dask frame has one dtype for it, pandas' own for text.
        table["record_type"] = table["record_type"].astype(pd.StringDtype(na_value=np.nan))
    return table if columns is None else table[columns]


CASES = {
    "pulses whole files": (vd.read_pulses, dict(), 10_000_000),
    "pulses split, filtered, some columns": (
        vd.read_pulses, dict(filter={"min_snr": 20.0, "max_dur_s": 0.2},
                             columns=["snr", "run", "dur_s"]), 300),
    "pulses split, aperture_xy": (vd.read_pulses, dict(aperture_xy=True), 200),
    "records split": (vd.read_records, dict(), 250),
    "records with run and position": (
        vd.read_records, dict(columns=["record_type", "run", "aperture_y", "start_f"],
                              aperture_xy=True), 400),
    "a partition per aperture": (vd.read_pulses, dict(filter={"min_dur_f": 2}), 1),
}


@pytest.mark.parametrize("case", CASES)
def test_frame_equals_the_files_read_one_after_another(client, runs, case):
    function, options, partition_records = CASES[case]
    frame = function(runs, partition_records=partition_records, **options)
    read = vek_pulse.read_pulses if function is vd.read_pulses else vek_pulse.read_records
    reader_options = {key: value for key, value in options.items() if key != "columns"}
    expected = expected_frame(read, runs, options.get("columns"), **reader_options)

    computed = frame.compute(timeout=TIMEOUT_S)

    pd.testing.assert_frame_equal(computed, expected)
    pd.testing.assert_series_equal(frame._meta.dtypes, computed.dtypes)
    assert frame._meta.index.dtype == computed.index.dtype
    assert frame._meta.index.name == computed.index.name
    if partition_records < 10_000:
        assert frame.npartitions > len(runs)
    else:
        assert frame.npartitions == len(runs)


def test_every_partition_has_the_frames_dtypes(client, runs):
    """Empty partitions (a filter keeping nothing) included; `run` has every run's categories."""
    frame = vd.read_pulses(runs, filter={"min_dur_f": 60000}, partition_records=300)
    computed = dask.compute(*frame.to_delayed(), timeout=TIMEOUT_S)
    for part in computed:
        assert len(part) == 0
        pd.testing.assert_frame_equal(part, frame._meta)
    assert list(frame._meta["run"].cat.categories) == ["run0", "run1", "run2", "sparse"]


def test_later_column_selection_reaches_the_reader(runs, monkeypatch):
    """`frame[[...]]` and `frame[name]` ask the reader for those columns only."""
    asked = []
    real = vek_pulse.read_pulses

    def recording(path, apertures=None, **options):
        asked.append(options["columns"])
        return real(path, apertures, **options)

    monkeypatch.setattr(vek_pulse, "read_pulses", recording)
    frame = vd.read_pulses(runs[:2], filter={"min_snr": 20.0}, partition_records=400)
    with dask.config.set(scheduler="sync"):
        pair = frame[["snr", "dur_s"]].compute()
        assert asked and all(columns == ["dur_s", "snr"] for columns in asked)
        asked.clear()
        runs_only = frame["run"].value_counts().compute()
        assert asked and all(columns == [] for columns in asked)
    expected = expected_frame(real, runs[:2], filter={"min_snr": 20.0})
    pd.testing.assert_frame_equal(pair, expected[["snr", "dur_s"]])
    assert runs_only.to_dict() == expected["run"].value_counts().to_dict()


def test_tasks_carry_a_path_and_aperture_ranges_only(runs):
    frame = vd.read_pulses(runs, filter={"min_snr": 20.0}, partition_records=50)
    graph = frame.__dask_graph__()
    sizes = [len(pickle.dumps(task)) for task in graph.values()]
    assert max(sizes) < 2_000


def test_damaged_aperture_fails_its_partition_naming_file_and_aperture(client, tmp_path, runs):
    """Aperture 1's pulses are out of order, which only a filtered read notices."""
    builder = (PulseFileBuilder().block(0, [pulse_record(5, 3, w3=50)])
               .block(1, [pulse_record(10, 5, w3=50), pulse_record(0, 5, w3=50)])
               .block(2, [pulse_record(4, 2, w3=50)]))
    damaged = tmp_path / "damaged.pulses.bin"
    damaged.write_bytes(builder.build())
    paths = [runs[0], str(damaged)]

    names_both = rf"{re.escape(str(damaged))}.*aperture 1\b.*aren't sorted"
    with pytest.raises(RuntimeError, match=names_both):
        vd.read_pulses(paths, filter={}, partition_records=1).compute(timeout=TIMEOUT_S)

    skipped = vd.read_pulses(paths, filter={}, on_error="skip").compute(timeout=TIMEOUT_S)
    expected = expected_frame(vek_pulse.read_pulses, paths, filter={}, on_error="skip")
    pd.testing.assert_frame_equal(skipped, expected)
    assert set(skipped.loc[skipped["run"] == "damaged", "aperture_index"]) == {0, 2}


def test_file_gone_since_planning_fails_naming_it(runs, tmp_path):
    path = tmp_path / "brief.pulses.bin"
    path.write_bytes(Path(runs[1]).read_bytes())
    frame = vd.read_records([runs[0], str(path)])
    path.unlink()
    with dask.config.set(scheduler="sync"), \
            pytest.raises((RuntimeError, OSError), match=re.escape(str(path))):
        frame.compute()


@pytest.mark.parametrize("arguments, error, message", [
    (dict(columns=["snr", "sn"]), ValueError, "unknown column 'sn'"),
    (dict(columns=["aperture_x"]), ValueError, "needs aperture_xy=True"),
    (dict(columns="snr"), TypeError, "list of column names"),
    (dict(filter={"min_SNR": 30}), TypeError, "unknown filter setting 'min_SNR'"),
    (dict(partition_records=0), ValueError, "at least 1"),
    (dict(on_error="ignore"), ValueError, "on_error"),
])
def test_bad_arguments_fail_on_the_client(runs, arguments, error, message):
    with pytest.raises(error, match=message):
        vd.read_pulses(runs, **arguments)


def test_paths_as_glob_pathlike_and_missing(runs, tmp_path):
    folder = Path(runs[0]).parent
    frame = vd.read_records(str(folder / "run*.pulses.bin"), columns=["run"])
    assert list(frame._meta["run"].cat.categories) == ["run0", "run1", "run2"]
    assert vd.read_records(Path(runs[1])).npartitions == 1
    with pytest.raises(FileNotFoundError, match="no pulse files match"):
        vd.read_pulses(str(tmp_path / "none*.bin"))
    missing = str(tmp_path / "missing.pulses.bin")
    with pytest.raises((RuntimeError, OSError), match=re.escape(missing)):
        vd.read_pulses([runs[0], missing])


def test_runs_gives_each_files_facts_under_its_run_label(runs):
    table = vd.runs(runs)
    assert table.index.name == "run"
    assert list(table.index) == ["run0", "run1", "run2", "sparse"]
    assert table["path"].tolist() == runs
    assert table["apertures"].tolist() == [10, 7, 12, 4]
    assert table["duration_s"].tolist() == [600.0, 600.0, 600.0, 10.0]
    assert (table["fps"] == 100.0).all()


def test_to_parquet_makes_one_dataset_of_many_runs(client, runs, tmp_path):
    pq = pytest.importorskip("pyarrow.parquet")
    frame = vd.read_pulses(runs, filter={"min_snr": 10.0}, partition_records=300)
    frame.to_parquet(tmp_path / "pulses", name_function=lambda k: f"part-{k:05}.parquet",
                     compute_kwargs={"timeout": TIMEOUT_S})

    back = pq.read_table(tmp_path / "pulses").to_pandas()
    expected = expected_frame(vek_pulse.read_pulses, runs, filter={"min_snr": 10.0})
    assert back["run"].astype(str).tolist() == expected["run"].astype(str).tolist()
    pd.testing.assert_frame_equal(back.drop(columns="run"), expected.drop(columns="run"))


def test_result_survives_a_worker_killed_mid_compute(client, runs):
    """Dask reruns the reads whose results died with the worker: they need only a path."""
    frame = vd.read_records(runs, partition_records=400)

    def slowly(part):
        time.sleep(0.3)
        return part

    future = client.compute(frame.map_partitions(slowly, meta=frame._meta))
    deadline = time.monotonic() + TIMEOUT_S
    victim = None
    while victim is None and time.monotonic() < deadline and not future.done():
        holding = [address for address, keys in client.has_what().items() if keys]
        victim = holding[0] if holding else None
        time.sleep(0.02)
    assert victim is not None and not future.done(), "the compute ended before a worker held data"
    pid = client.run(os.getpid, workers=[victim])[victim]
    os.kill(pid, signal.SIGKILL)

    computed = future.result(timeout=TIMEOUT_S)

    pd.testing.assert_frame_equal(computed, expected_frame(vek_pulse.read_records, runs))
    client.wait_for_workers(2, timeout=TIMEOUT_S)


def test_the_frames_need_dask_only_when_used():
    """`import vek_pulse` leaves dask out; without dask the error says what to install."""
    script = ("import sys, vek_pulse\n"
              "assert 'dask' not in sys.modules\n"
              "sys.modules['dask'] = None\n"
              "try:\n    import vek_pulse.dask\nexcept ImportError as e:\n    print(e)\n")
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            timeout=TIMEOUT_S)
    assert result.returncode == 0, result.stderr
    assert "pip install .[dask]" in result.stdout


@pytest.mark.parametrize("counts, target, sizes", [
    ([5, 5, 5, 5], 10, [10, 10]),
    ([5, 5, 5, 5, 5], 10, [10, 10, 5]),
    ([1, 30, 1, 1], 10, [31, 2]),  # a partition ends at the aperture reaching its share
    ([30, 1, 1, 1], 10, [30, 3]),
    ([0, 0, 0], 10, [0]),
    ([], 10, [0]),
    ([3, 4], 100, [7]),
])
def test_files_split_into_contiguous_balanced_partitions(counts, target, sizes):
    from vek_pulse.dask._plan import split_file

    apertures = np.arange(len(counts), dtype=np.uint64) * 2  # gaps between apertures
    parts = split_file("f", 0, apertures, np.asarray(counts, dtype=np.uint64), target)
    covered = np.concatenate([part.apertures() for part in parts])
    assert covered.tolist() == apertures.tolist()
    by_aperture = dict(zip(apertures.tolist(), counts))
    assert [sum(by_aperture[a] for a in part.apertures().tolist()) for part in parts] == sizes


@pytest.mark.parametrize("paths, names", [
    (["a/r1.pulses.bin", "a/r2.pulses.bin"], ["r1", "r2"]),
    (["x/a/pulses.bin", "x/b/pulses.bin"], ["a/pulses", "b/pulses"]),
    (["x/.hidden.bin", "x/r.bin"], [".hidden.bin", "r"]),
])
def test_runs_are_named_after_their_files(paths, names):
    from vek_pulse.dask._plan import run_names

    assert run_names(paths) == names
