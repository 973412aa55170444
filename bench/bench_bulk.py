"""Measure whole-file reads against the per-aperture loop, Parquet and one thread.

On a sample file of 100,000 apertures of ~100 records each (10 M records), in
one run:
- read_pulses of the whole file vs get_pulses over every aperture through
  vek_pulse_reader (the loop is timed over every `--loop-stride`-th aperture
  and scaled up; each call costs about the same);
- read_pulses vs pyarrow.parquet.read_table(...).to_pandas() of the same table;
- read_pulses on 2 threads vs 1;
- peak memory of read_pulses in a fresh process over the returned table's bytes.
Run: .venv/bin/python bench/bench_bulk.py
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))
from sample_pulse_file import write_sample_pulse_file  # noqa: E402

import vek_pulse  # noqa: E402
from vek_pulse_reader import PulseReader  # noqa: E402

# VmHWM rather than ru_maxrss: the latter keeps the high-water mark of the
# process this one was forked from.
PEAK_SCRIPT = """
import json, sys
import numpy as np, pandas as pd, pyarrow, vek_pulse
def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key):
            return int(line.split()[1]) * 1024
before = status("VmRSS:")
table = vek_pulse.read_pulses(sys.argv[1], threads=int(sys.argv[2]))
peak = status("VmHWM:")
print(json.dumps({"before": before, "peak": peak,
                  "table": int(table.memory_usage(deep=True, index=True).sum())}))
"""


def best_of(function, repeats: int) -> float:
    """The fastest of `repeats` timings: the least disturbed by the shared machine."""
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def paired(first, second, repeats: int) -> tuple[float, float, float]:
    """Alternating timings of both: the best of each and the median ratio of
    the pairs, so that drift in the machine's load falls on both alike."""
    pairs = []
    for _ in range(repeats):
        times = []
        for function in (first, second):
            start = time.perf_counter()
            function()
            times.append(time.perf_counter() - start)
        pairs.append(times)
    ratios = sorted(a / b for a, b in pairs)
    return min(a for a, _ in pairs), min(b for _, b in pairs), ratios[len(ratios) // 2]


def loop_seconds(path: str, stride: int) -> float:
    """get_pulses over every aperture, timed on every `stride`-th and scaled up."""
    with PulseReader(path) as reader:
        apertures = reader.apertures
        sample = apertures[::stride]
        start = time.perf_counter()
        for aperture in sample:
            reader.get_pulses(aperture)
        spent = time.perf_counter() - start
    return spent * len(apertures) / len(sample)


def peak_ratio(path: str, threads: int) -> float:
    out = subprocess.run([sys.executable, "-c", PEAK_SCRIPT, path, str(threads)],
                         check=True, capture_output=True, text=True).stdout
    facts = json.loads(out)
    return (facts["peak"] - facts["before"]) / facts["table"]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--apertures", type=int, default=100_000)
    parser.add_argument("--records-per-aperture", type=int, default=100)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--loop-stride", type=int, default=10)
    args = parser.parse_args()

    import pyarrow as pa
    import pyarrow.parquet as pq

    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "bench.pulses.bin")
        write_sample_pulse_file(path, apertures=args.apertures,
                                records_per_aperture=args.records_per_aperture, cols=400)
        table = vek_pulse.read_pulses(path)
        print(f"file: {os.path.getsize(path) / 1e6:.0f} MB, {args.apertures} apertures, "
              f"{len(table)} pulses, table {table.memory_usage(index=True).sum() / 1e6:.0f} MB")
        parquet = os.path.join(directory, "bench.parquet")
        pq.write_table(pa.Table.from_pandas(table), parquet)
        del table

        bulk = best_of(lambda: vek_pulse.read_pulses(path), args.repeats)
        one, two, speed_up = paired(lambda: vek_pulse.read_pulses(path, threads=1),
                                    lambda: vek_pulse.read_pulses(path, threads=2),
                                    2 * args.repeats + 1)
        arrow = best_of(lambda: pq.read_table(parquet).to_pandas(), args.repeats)
        loop = loop_seconds(path, args.loop_stride)
        peak = peak_ratio(path, 2)

        print(f"read_pulses:        {bulk:8.3f} s")
        print(f"per-aperture loop:  {loop:8.3f} s  ratio {bulk / loop:.4f} (target <= 0.03)")
        print(f"parquet to pandas:  {arrow:8.3f} s  ratio {bulk / arrow:.2f} (target <= 1.0)")
        print(f"1 thread / 2:       {one:8.3f} / {two:.3f} s  speed-up {one / two:.2f} "
              f"(best of each), {speed_up:.2f} (median of pairs) (target >= 1.6)")
        print(f"peak memory / table bytes: {peak:.2f} (target <= 1.2)")


if __name__ == "__main__":
    main()
