"""Measure the writers against a plain file copy of the same number of bytes.

copy: half of the apertures of a file of --gigabytes GB, every other one
("copy half") or the first half as one contiguous range ("copy run").
merge: four files of a quarter of that size each, into one.
The baseline of each is shutil.copyfile of the writer's own output (so of
the same number of bytes), timed in the same run, alternating with the writer.
"ratio" is the throughput ours / plain from the best wall times (higher is
better; 1.0 matches a plain copy); "cpu ratio" compares this process's CPU
time instead, which other load on the machine disturbs less; "rw ratio"
compares CPU time with a copy of the same file that reads and writes through
user memory in 1 MiB pieces, the least any read-then-write copy pays (plain
copying moves the bytes inside the kernel and skips one pass over them).
Run: .venv/bin/python bench/bench_writers.py [--gigabytes 1] [--repeats 5]
"""

from __future__ import annotations

import argparse
import os
import shutil
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))
from sample_pulse_file import aperture_records, build_pulse_file, sample_metadata  # noqa: E402

from vek_pulse_reader import PulseReader, merge_pulse_files  # noqa: E402

RECORDS_PER_APERTURE = 15_000  # blocks of about 240 kB
COLS = 32
POOL_RECORDS = 2_000_000  # realistic records, drawn once and reused by every block


def write_input(path: Path, pool: np.ndarray, apertures: int, rng: np.random.Generator) -> None:
    """A pulse file whose blocks are slices of `pool`, with Poisson record counts."""
    counts = np.minimum(rng.poisson(RECORDS_PER_APERTURE, apertures), len(pool))
    starts = rng.integers(0, len(pool) - counts + 1)
    blocks = [(a, a % COLS, a // COLS, pool[s:s + n])
              for a, (s, n) in enumerate(zip(starts.tolist(), counts.tolist()))]
    rows = -(-apertures // COLS)
    path.write_bytes(build_pulse_file(sample_metadata(rows, COLS, 100.0, 600.0), blocks))


def timed(run, prepare) -> tuple[float, float]:
    """Wall time and this process's CPU time (user + system) of one run."""
    prepare()
    wall, cpu = time.perf_counter(), time.process_time()
    run()
    return time.perf_counter() - wall, time.process_time() - cpu


def read_write_copy(source: Path, destination: Path) -> None:
    """Read and write in 1 MiB pieces through user memory, as the writers do."""
    piece = memoryview(bytearray(1 << 20))
    with open(source, "rb", buffering=0) as src, open(destination, "wb", buffering=0) as dst:
        while n := src.readinto(piece):
            dst.write(piece[:n])


def compare(name: str, ours, output: Path, plain_output: Path, repeats: int) -> None:
    """Best times of the writer and of copying its output, alternated: other
    load on the machine only ever adds time."""
    def fresh(path: Path):
        def prepare():
            path.unlink(missing_ok=True)
            # Earlier runs' dirty pages would otherwise be written back during this one.
            os.sync()
        return prepare

    runs = {"ours": (ours, output),
            "plain": (lambda: shutil.copyfile(output, plain_output), plain_output),
            "rw": (lambda: read_write_copy(output, plain_output), plain_output)}
    times = {key: [] for key in runs}
    for _ in range(repeats):
        for key, (run, written) in runs.items():
            times[key].append(timed(run, fresh(written)))
    wall, cpu = ({key: min(t[i] for t in runs_times)
                  for key, runs_times in times.items()} for i in (0, 1))
    size = output.stat().st_size
    print(f"{name:<10}{size / 1e6:>9.1f}{wall['ours'] * 1e3:>10.1f}{wall['plain'] * 1e3:>10.1f}"
          f"{size / wall['ours'] / 1e6:>11.0f}{size / wall['plain'] / 1e6:>11.0f}"
          f"{wall['plain'] / wall['ours']:>8.2f}{cpu['plain'] / cpu['ours']:>11.2f}"
          f"{cpu['rw'] / cpu['ours']:>10.2f}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--gigabytes", type=float, default=1.0, help="size of the copied file")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--dir", type=Path, default=None, help="where the temp files go")
    args = parser.parse_args()

    apertures = max(8, round(args.gigabytes * 1e9 / (16 * (RECORDS_PER_APERTURE + 1))))
    rng = np.random.default_rng(11)
    with tempfile.TemporaryDirectory(dir=args.dir) as tmp_name:
        tmp = Path(tmp_name)
        start = time.perf_counter()
        pool = aperture_records(rng, POOL_RECORDS)
        source = tmp / "source.bin"
        write_input(source, pool, apertures, rng)
        bands = [tmp / f"band{k}.bin" for k in range(4)]
        for band in bands:
            write_input(band, pool, apertures // 4, rng)
        del pool
        print(f"inputs: {source.stat().st_size / 1e6:.0f} MB and 4 x "
              f"{bands[0].stat().st_size / 1e6:.0f} MB, written in "
              f"{time.perf_counter() - start:.1f} s")

        print(f"{'writer':<10}{'MB':>9}{'ours ms':>10}{'plain ms':>10}{'ours MB/s':>11}"
              f"{'plain MB/s':>11}{'ratio':>8}{'cpu ratio':>11}{'rw ratio':>10}")
        copied, plain = tmp / "copied.bin", tmp / "plain.bin"
        with PulseReader(str(source)) as reader:
            every_other = reader.apertures[::2]
            compare("copy half", lambda: reader.copy_apertures_to_new_file(every_other, str(copied)),
                    copied, plain, args.repeats)
            copied.unlink()
            first_half = reader.apertures[:len(reader.apertures) // 2]
            compare("copy run", lambda: reader.copy_apertures_to_new_file(first_half, str(copied)),
                    copied, plain, args.repeats)
        copied.unlink()
        merged = tmp / "merged.bin"
        compare("merge", lambda: merge_pulse_files([str(b) for b in bands], str(merged)),
                merged, plain, args.repeats)


if __name__ == "__main__":
    main()
