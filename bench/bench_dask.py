"""Many runs through Dask: planning cost, cluster overhead and worker memory.

    .venv/bin/python bench/bench_dask.py [--files 8] [--records 2000000] [--repeats 3]
                                         [--plan-files 200] [--plan-apertures 1000]

1. Planning: `vek_pulse.dask.read_pulses` over --plan-files files of --plan-apertures
   apertures (opening each once for its record counts, building the frame) against
   opening the same files with `PulseReader` (target: ratio <= 2).
2. Reading: --files files of --records records each through a LocalCluster of two
   worker processes (one thread each), every partition read and reduced to its length
   on the workers, against `vek_pulse.read_pulses` of the files one after another in this
   process (target: ratio <= 1.5; two cores, so low overhead rather than speed-up).
3. Worker memory: each worker's peak resident size above its size before the read,
   in partitions of the frame (target: about two, whatever the file size).

Each ratio is ours / baseline, timed alternately in one run; the range over --repeats
runs is printed.
"""

from __future__ import annotations

import argparse
import os
import resource
import sys
import tempfile
import time
from pathlib import Path
from unittest.mock import patch

import dask
import numpy as np
from dask.distributed import Client, LocalCluster

import vek_pulse
import vek_pulse.dask
from vek_pulse._read import aperture_record_counts
from vek_pulse_reader import PulseReader

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))
from sample_pulse_file import write_sample_pulse_file  # noqa: E402


def timed(work) -> float:
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def spread(values: list[float]) -> str:
    return f"{min(values):.2f}-{max(values):.2f}" if len(values) > 1 else f"{values[0]:.2f}"


def open_each(paths: list[str]) -> None:
    for path in paths:
        with PulseReader(path) as reader:
            reader.apertures


def bench_planning(folder: Path, files: int, apertures: int, repeats: int) -> None:
    counts = [4] * apertures
    paths = [str(write_sample_pulse_file(folder / f"plan{k:04}.pulses.bin", seed=k,
                                         record_counts=counts))
             for k in range(files)]
    known = (np.arange(apertures, dtype=np.uint64), np.asarray(counts, dtype=np.uint64))
    ours, floor, counting, rest = [], [], [], []
    for _ in range(repeats):
        floor.append(timed(lambda: open_each(paths)))
        ours.append(timed(lambda: vek_pulse.dask.read_pulses(paths)))
        counting.append(timed(lambda: [aperture_record_counts(path, threads=1) for path in paths]))
        # What planning costs beside the counting: the counts handed over ready-made.
        with patch("vek_pulse.dask._plan.aperture_record_counts", lambda path, **_: known):
            rest.append(timed(lambda: vek_pulse.dask.read_pulses(paths)))
    ratios = [o / f for o, f in zip(ours, floor)]
    print(f"planning {files} files x {apertures} apertures: read_pulses {spread(ours)} s, "
          f"PulseReader opens {spread(floor)} s, ratio {spread(ratios)} (target <= 2); "
          f"of which aperture_record_counts {spread(counting)} s (one after another) "
          f"and everything else {spread(rest)} s")


def rss_now() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def rss_peak() -> int:
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def bench_cluster(folder: Path, files: int, records: int, partition_records: int,
                  repeats: int) -> None:
    apertures = 1000
    paths = [str(write_sample_pulse_file(folder / f"run{k:02}.pulses.bin", apertures=apertures,
                                         records_per_aperture=records // apertures, seed=k))
             for k in range(files)]

    rows = []

    def sequential():
        rows.append(sum(len(vek_pulse.read_pulses(path)) for path in paths))

    frame = vek_pulse.dask.read_pulses(paths, partition_records=partition_records)
    with dask.config.set(scheduler="sync"):
        sample = frame.partitions[0].compute()
    partition_bytes = int(sample.memory_usage(deep=True).sum())
    lengths = frame.map_partitions(len, meta=(None, "int64"))
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None) as cluster, Client(cluster) as client:
        # A first small read on each worker: imports and first use are not the read's cost.
        warm = str(write_sample_pulse_file(folder / "warm.pulses.bin", apertures=8,
                                           records_per_aperture=100))
        warmup = vek_pulse.dask.read_pulses(warm, partition_records=100)
        client.compute(warmup.map_partitions(len, meta=(None, "int64"))).result()
        before = client.run(rss_now)
        ours, floor, counted = [], [], []
        for _ in range(repeats):
            floor.append(timed(sequential))
            ours.append(timed(lambda: counted.append(int(lengths.compute().sum()))))
        after = client.run(rss_peak)
    assert counted == rows, "the cluster and the sequential reads disagree"
    grown = [after[worker] - before[worker] for worker in after]
    peaks = [growth / partition_bytes for growth in grown]
    ratios = [o / f for o, f in zip(ours, floor)]
    print(f"reading {files} files x {records:,} records in {frame.npartitions} partitions: "
          f"cluster {spread(ours)} s, one after another {spread(floor)} s, "
          f"ratio {spread(ratios)} (target <= 1.5)")
    print(f"worker peak above its start: {spread([g / 1e6 for g in grown])} MB = "
          f"{spread(peaks)} partitions of {partition_bytes / 1e6:.0f} MB "
          f"(a file: {records * 80 / 1e6:.0f} MB of pulses; target about 2 partitions)")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=8)
    parser.add_argument("--records", type=int, default=2_000_000)
    parser.add_argument("--partition-records", type=int, default=500_000)
    parser.add_argument("--plan-files", type=int, default=200)
    parser.add_argument("--plan-apertures", type=int, default=1000)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--skip-planning", action="store_true")
    parser.add_argument("--skip-cluster", action="store_true")
    parser.add_argument("--dir", type=Path, default=None)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(dir=args.dir) as tmp:
        if not args.skip_planning:
            bench_planning(Path(tmp), args.plan_files, args.plan_apertures, args.repeats)
        if not args.skip_cluster:
            bench_cluster(Path(tmp), args.files, args.records, args.partition_records,
                          args.repeats)


if __name__ == "__main__":
    main()
