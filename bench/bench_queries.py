"""Measure the record queries against the floor any implementation pays.

Three measurements, each as a ratio against a baseline taken in the same run:

* queries: get_all_records, get_pulses and get_pulses with a filter at 100,
  10,000 and 1,000,000 records against the hard floor: os.pread of the
  aperture's block plus pandas.api.internals.create_dataframe_from_blocks
  building the same frame from ready consolidated blocks (the index built
  from a ready array) plus setting attrs;
* scan: get_pulses on every aperture of a 100,000-aperture file of ~100
  records against a plain NumPy/pandas reader of the same file (np.fromfile,
  vectorised decoding, a DataFrame per aperture), which runs on every
  --scan-sample-th aperture and is compared per aperture;
* peak memory: get_all_records on 10,000,000 records, in a fresh process,
  the growth of its peak resident size (VmHWM) against the table's own bytes
  (DataFrame.memory_usage, index included).

Run: .venv/bin/python bench/bench_queries.py
"""

from __future__ import annotations

import argparse
import json
import os
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))
from sample_pulse_file import (aperture_records, build_pulse_file, sample_metadata,  # noqa: E402
                               write_sample_pulse_file)

from vek_pulse_reader import PulseFilter, PulseReader  # noqa: E402

SIZES = (100, 10_000, 1_000_000)
SCAN_APERTURES = 100_000
SCAN_RECORDS = 100
PEAK_RECORDS = 10_000_000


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


def floor_query(fd: int, byteloc: int, n: int, ready: pd.DataFrame):
    """Read the block and hand ready copies of `ready`'s blocks to pandas."""
    from pandas.api.internals import create_dataframe_from_blocks

    blocks = [(block.values.copy(), block.mgr_locs.as_array.copy()) for block in ready._mgr.blocks]
    index_values = None if isinstance(ready.index, pd.RangeIndex) else ready.index.to_numpy().copy()
    columns = ready.columns
    attrs = dict(ready.attrs)

    def run():
        os.pread(fd, 16 + 16 * n, byteloc)
        if index_values is None:
            index = pd.RangeIndex(n)
        else:
            index = pd.Index(index_values, name=ready.index.name, copy=False)
        frame = create_dataframe_from_blocks(blocks, index, columns)
        frame.attrs = attrs
        return frame

    return run


def bench_queries(path: Path, seconds: float) -> None:
    reader = PulseReader(str(path))
    standing = PulseFilter(min_snr=1.0, min_dur_f=2)
    fd = os.open(path, os.O_RDONLY)
    print(f"{'query':<22}{'records':>10}{'ours ms':>10}{'floor ms':>10}{'ratio':>8}")
    for aperture, n in enumerate(SIZES):
        cases = [
            ("get_all_records", lambda: reader.get_all_records(aperture)),
            ("get_pulses", lambda: reader.get_pulses(aperture)),
            ("get_pulses(filter)", lambda: reader.get_pulses(aperture, pulse_filter=standing)),
        ]
        for name, ours in cases:
            ready = ours()
            floor = floor_query(fd, ready.attrs["aperture_byteloc"], n, ready)
            t_ours, t_floor = paired_times(ours, floor, seconds)
            print(f"{name:<22}{n:>10,}{t_ours * 1e3:>10.3f}{t_floor * 1e3:>10.3f}"
                  f"{t_ours / t_floor:>8.2f}", flush=True)
    os.close(fd)
    reader.close()


class PlainReader:
    """A pulse file read with NumPy and pandas alone: the whole file at once,
    then each aperture's pulses derived and decoded with array operations."""

    def __init__(self, path: Path) -> None:
        self.raw = np.fromfile(path, dtype=np.uint8)
        (_, _, count, meta_len, _, _, _, _, _, data_offset, index_offset) = struct.unpack_from(
            "<4sIQIBBHIIQQ", self.raw)
        codes = self.raw[48:80].reshape(8, 4)
        self.scale = (2.0 ** (codes[:, 1] & 0x0F)).astype(np.float32)
        self.bias = codes[:, 2:4].copy().view("<u2").ravel().astype(np.float32)
        self.fps = np.float32(json.loads(bytes(self.raw[80:80 + meta_len]))["fps"])
        entries = self.raw[index_offset + 8:index_offset + 8 + 12 * count]
        index = entries.view(np.dtype([("aperture", "<u4"), ("offset", "<u8")]))
        self.offsets = dict(zip(index["aperture"].tolist(), index["offset"].tolist()))

    def decode(self, words: np.ndarray, k: int) -> np.ndarray:
        raw = words[:, k].view(np.int16)
        value = raw.astype(np.float32) / self.scale[k] + self.bias[k]
        value[raw == 0x7FFF] = np.inf
        value[raw == -0x8000] = np.nan
        value[raw == -0x7FFF] = -np.inf
        return value

    def get_pulses(self, aperture: int) -> pd.DataFrame:
        offset = self.offsets[aperture]
        header = self.raw[offset:offset + 16].view("<u4")
        n = int(header[3])
        words = self.raw[offset + 16:offset + 16 + 16 * n].view("<u2").reshape(n, 8)
        ipd = words[:, 0].astype(np.uint32)
        dur = words[:, 1].astype(np.uint32)
        start_all = np.cumsum(ipd, dtype=np.uint32) + np.cumsum(dur, dtype=np.uint32) - dur
        keep = np.flatnonzero(dur)
        pulses = words[keep]
        start = start_all[keep]
        dur_f = dur[keep]
        end = start + dur_f
        ipd_f = np.zeros_like(start)
        ipd_f[1:] = start[1:] - end[:-1]
        bin0_intensity, intensity, bin0_bg_mean, bg_mean, bin0_bg_std, bg_std = (
            self.decode(pulses, k) for k in range(2, 8))
        columns = {
            "index": keep.astype(np.uint64),
            "aperture_index": np.full(len(keep), aperture, dtype=np.uint64),
            "start_f": start, "end_f": end, "dur_f": dur_f,
            "dur_s": dur_f.astype(np.float32) / self.fps, "ipd_f": ipd_f,
            "ipd_s": ipd_f.astype(np.float32) / self.fps, "snr": intensity / bg_std,
            "intensity": intensity, "bin0_intensity": bin0_intensity,
            "intensity_display": intensity + bg_mean, "binratio": bin0_intensity / intensity,
            "bg_mean": bg_mean, "bg_std": bg_std, "bin0_bg_mean": bin0_bg_mean,
            "bin0_bg_std": bin0_bg_std,
        }
        frame = pd.DataFrame(columns)
        frame.attrs = {"aperture_index": aperture, "aperture_x": int(header[0]),
                       "aperture_y": int(header[1]), "aperture_byteloc": offset}
        return frame.set_index(frame.pop("index"))


def write_scan_file(path: Path) -> Path:
    rng = np.random.default_rng(11)
    counts = rng.poisson(SCAN_RECORDS, SCAN_APERTURES)
    records = aperture_records(rng, int(counts.sum()))
    bounds = np.concatenate([[0], np.cumsum(counts)])
    blocks = [(a, a % 300, a // 300, records[bounds[a]:bounds[a + 1]]) for a in range(SCAN_APERTURES)]
    path.write_bytes(build_pulse_file(sample_metadata(-(-SCAN_APERTURES // 300), 300, 100.0, 600.0),
                                      blocks))
    return path


def bench_scan(path: Path, sample: int) -> None:
    reader = PulseReader(str(path))
    apertures = reader.apertures
    t0 = time.perf_counter()
    for aperture in apertures:
        reader.get_pulses(aperture)
    ours = (time.perf_counter() - t0) / len(apertures)
    reader.close()
    plain = PlainReader(path)
    sampled = apertures[::sample]
    t0 = time.perf_counter()
    for aperture in sampled:
        plain.get_pulses(aperture)
    theirs = (time.perf_counter() - t0) / len(sampled)
    print(f"scan of {len(apertures):,} apertures: ours {ours * len(apertures):.2f} s "
          f"({ours * 1e6:.1f} us each), plain reader {theirs * 1e6:.1f} us each "
          f"(on {len(sampled):,}), ratio {ours / theirs:.3f}", flush=True)


# The child reads its peak from VmHWM: ru_maxrss would carry the parent's
# peak across fork and exec, while exec gives the child a fresh VmHWM.
PEAK_CHILD = """
import gc, sys
from vek_pulse_reader import PulseReader

def status(key):
    with open("/proc/self/status") as lines:
        return next(int(line.split()[1]) * 1024 for line in lines if line.startswith(key))

reader = PulseReader(sys.argv[1])
reader.get_all_records(0)                 # pandas' and the module's one-time state
gc.collect()
base = status("VmHWM:")
table = reader.get_all_records(1)
print(status("VmHWM:") - base, int(table.memory_usage(index=True, deep=False).sum()))
"""


def bench_peak(tmp: Path) -> None:
    rng = np.random.default_rng(5)
    path = tmp / "peak.bin"
    path.write_bytes(build_pulse_file(sample_metadata(1, 8, 100.0, 600.0),
                                      [(0, 0, 0, aperture_records(rng, 100)),
                                       (1, 1, 0, aperture_records(rng, PEAK_RECORDS))]))
    result = subprocess.run([sys.executable, "-c", PEAK_CHILD, str(path)], check=True,
                            capture_output=True, text=True)
    grown, table = (int(v) for v in result.stdout.split())
    print(f"peak of get_all_records on {PEAK_RECORDS:,} records: {grown / 2**20:.0f} MiB "
          f"for a table of {table / 2**20:.0f} MiB, ratio {grown / table:.3f}", flush=True)
    path.unlink()


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=1.0, help="time per query measurement")
    parser.add_argument("--scan-sample", type=int, default=10,
                        help="the plain reader reads every n-th aperture of the scan")
    parser.add_argument("--only", choices=["queries", "scan", "peak"], action="append")
    args = parser.parse_args()
    only = set(args.only or ["queries", "scan", "peak"])
    print(f"pandas {pd.__version__}, numpy {np.__version__}")
    with tempfile.TemporaryDirectory() as tmp:
        if "queries" in only:
            bench_queries(write_sample_pulse_file(Path(tmp) / "bench.bin", record_counts=list(SIZES)),
                          args.seconds)
        if "scan" in only:
            bench_scan(write_scan_file(Path(tmp) / "scan.bin"), args.scan_sample)
        if "peak" in only:
            bench_peak(Path(tmp))


if __name__ == "__main__":
    main()
