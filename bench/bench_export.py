"""Measure vek_pulse.export to Parquet against pyarrow writing the same table.

The baseline is what an export cannot avoid: pyarrow converting the pulses
table, already in memory, and writing it to Parquet
(`pq.write_table(pa.Table.from_pandas(df))`, default options on both sides).
The export also reads the pulse file, so "ratio" = export ÷ baseline (target
<= 1.5) is reached only when reading costs little next to writing. Both are
timed alternately in this process; the best of --repeats runs counts.

Peak memory: the export runs in a child process whose peak resident size
(VmHWM) is reported, next to a child that only imports the same packages
(target: under 300 MB for 100,000 apertures of about 100 records).

Run: .venv/bin/python bench/bench_export.py [--apertures 100000] [--records 100]
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pyarrow as pa
import pyarrow.parquet as pq

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))
from sample_pulse_file import write_sample_pulse_file  # noqa: E402

import vek_pulse  # noqa: E402

# VmHWM, the peak resident size of this process's own memory: ru_maxrss of a
# child would also count the parent's peak, which it inherits through fork.
CHILD = """
import sys
import pyarrow.parquet, vek_pulse
if sys.argv[1] == "export":
    vek_pulse.export(sys.argv[2], sys.argv[3], progress=False)
with open("/proc/self/status") as status:
    print(next(line.split()[1] for line in status if line.startswith("VmHWM:")))
"""


def timed(run) -> float:
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def child_peak_mb(*args: str) -> float:
    """Peak resident memory of a fresh interpreter doing `args` (see CHILD)."""
    out = subprocess.run([sys.executable, "-c", CHILD, *args], check=True, capture_output=True,
                         text=True).stdout
    return int(out) / 1024


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--apertures", type=int, default=100_000)
    parser.add_argument("--records", type=int, default=100, help="records per aperture (mean)")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--dir", type=Path, help="where the files go (default: a temporary "
                                                 "directory)")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(dir=args.dir) as tmp:
        source, ours, theirs = (Path(tmp) / name for name in ("run.bin", "ours.parquet",
                                                              "pyarrow.parquet"))
        write_sample_pulse_file(source, apertures=args.apertures,
                                records_per_aperture=args.records, cols=400, seed=1)
        table = vek_pulse.read_pulses(source)
        print(f"{args.apertures:,} apertures, {len(table):,} pulses, "
              f"table {table.memory_usage(index=True).sum() / 1e6:.0f} MB, "
              f"file {source.stat().st_size / 1e6:.0f} MB")

        def export() -> None:
            vek_pulse.export(source, ours, progress=False)

        def baseline() -> None:
            pq.write_table(pa.Table.from_pandas(table), theirs)

        times: dict[str, list[float]] = {"export": [], "pyarrow": []}
        for _ in range(args.repeats):
            times["export"].append(timed(export))
            times["pyarrow"].append(timed(baseline))
        best = {name: min(spent) for name, spent in times.items()}
        ratios = sorted(a / b for a, b in zip(times["export"], times["pyarrow"]))
        print(f"export to Parquet    {best['export']:8.3f} s")
        print(f"pyarrow from memory  {best['pyarrow']:8.3f} s")
        print(f"ratio (best times)   {best['export'] / best['pyarrow']:8.2f}   "
              f"(per run {ratios[0]:.2f} to {ratios[-1]:.2f}; target <= 1.5)")
        assert pq.read_table(ours).num_rows == len(table)

        del table
        peak = child_peak_mb("export", str(source), os.fspath(ours))
        imports = child_peak_mb("imports only")
        print(f"peak memory: export {peak:.0f} MB, imports alone {imports:.0f} MB "
              f"(target: export under 300 MB)")


if __name__ == "__main__":
    main()
