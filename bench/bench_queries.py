"""Measure the record queries against the floor any implementation pays.

The floor of one query is reading the aperture's block from the page cache
plus building the same pandas DataFrame (and its attrs) from ready-made arrays
of the same dtypes and length; for get_pulses it also includes the pop /
set_index step. Run: .venv/bin/python bench/bench_queries.py
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
import time
from pathlib import Path

import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))
from sample_pulse_file import write_sample_pulse_file  # noqa: E402

from vek_pulse_reader import PulseFilter, PulseReader  # noqa: E402

SIZES = (100, 10_000, 1_000_000)


def paired_times(ours, floor, min_seconds: float, min_repeats: int = 5) -> tuple[float, float]:
    """Medians of alternating timings of both, so that drift in the machine's
    speed (a busy second core, frequency changes) falls on both alike."""
    for function in (ours, floor):
        function()  # warm-up
    times: tuple[list[float], list[float]] = ([], [])
    start = time.perf_counter()
    while len(times[0]) < min_repeats or time.perf_counter() - start < 2 * min_seconds:
        for function, spent in zip((ours, floor), times):
            t0 = time.perf_counter()
            function()
            spent.append(time.perf_counter() - t0)
    return tuple(sorted(spent)[len(spent) // 2] for spent in times)


def floor_query(fd: int, byteloc: int, n: int, ready: pd.DataFrame, attrs: dict, pulses: bool):
    """Read the block and build the same table from the arrays of `ready`."""
    columns = {name: ready[name].to_numpy() if name != "record_type" else list(ready[name])
               for name in ready.columns}

    def run():
        os.pread(fd, 16 + 16 * n, byteloc)
        frame = pd.DataFrame(columns)
        frame.attrs = dict(attrs)
        if pulses:
            frame = frame.set_index(frame.pop("index"))
        return frame

    return run


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=2.0, help="time per measurement")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        path = write_sample_pulse_file(Path(tmp) / "bench.bin", record_counts=list(SIZES))
        reader = PulseReader(str(path))
        standing = PulseFilter(min_snr=1.0, min_dur_f=2)
        fd = os.open(path, os.O_RDONLY)
        print(f"{'query':<28}{'records':>10}{'ours ms':>10}{'floor ms':>10}{'ratio':>8}")
        for aperture, n in enumerate(SIZES):
            records = reader.get_all_records(aperture)
            loc = records.attrs["aperture_byteloc"]
            base = reader.get_pulses(aperture).reset_index()
            cases = [
                ("get_all_records", lambda: reader.get_all_records(aperture),
                 floor_query(fd, loc, n, records, records.attrs, False)),
                ("get_pulses", lambda: reader.get_pulses(aperture),
                 floor_query(fd, loc, n, base, records.attrs, True)),
                ("get_pulses(filter)", lambda: reader.get_pulses(aperture, pulse_filter=standing),
                 floor_query(fd, loc, n,
                             reader.get_pulses(aperture, pulse_filter=standing).reset_index(),
                             records.attrs, True)),
            ]
            for name, ours, floor in cases:
                t_ours, t_floor = paired_times(ours, floor, args.seconds)
                print(f"{name:<28}{n:>10,}{t_ours * 1e3:>10.3f}{t_floor * 1e3:>10.3f}"
                      f"{t_ours / t_floor:>8.2f}")
        os.close(fd)
        reader.close()


if __name__ == "__main__":
    main()
