"""Measure opening a pulse file against reading the bytes it must read.

The floor is os.pread of the header, the metadata and the index, in the same
run, alternating with PulseReader(path) on a file of --apertures apertures
(two records each). The ratio is ours / floor of the medians, for wall and
for this process's CPU time (which other load on the machine disturbs less).
Run: .venv/bin/python bench/bench_open.py [--apertures 1000000] [--repeats 15]
"""

from __future__ import annotations

import argparse
import json
import os
import struct
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))
from sample_pulse_file import INDEX_MAGIC, SCALE_CODES, sample_metadata  # noqa: E402

from vek_pulse_reader import PulseReader  # noqa: E402

COLS = 1000
RECORDS = 2


def write_file(path: Path, apertures: int) -> None:
    """Blocks of RECORDS zero records each and a consecutive index, built with NumPy."""
    meta = json.dumps(sample_metadata(-(-apertures // COLS), COLS, 100.0, 600.0)).encode()
    data_offset = 80 + len(meta)
    block = 16 + 16 * RECORDS
    header = b"VeKP" + struct.pack("<IQIBBHIIQQ", 0, apertures, len(meta), 1, 4, 8, 0, 16,
                                   data_offset, data_offset + block * apertures)
    encodings = b"".join(bytes([i, code, 0, 0]) for i, code in enumerate(SCALE_CODES))
    index = np.arange(apertures, dtype=np.uint32)
    blocks = np.zeros((apertures, block // 4), dtype="<u4")
    blocks[:, 0], blocks[:, 1], blocks[:, 2], blocks[:, 3] = index % COLS, index // COLS, index, RECORDS
    entries = np.zeros(apertures, dtype=[("aperture", "<u4"), ("offset", "<u8")])
    entries["aperture"] = index
    entries["offset"] = data_offset + block * index.astype(np.uint64)
    with open(path, "wb") as out:
        for part in (header, encodings, meta, blocks.tobytes(), INDEX_MAGIC, entries.tobytes()):
            out.write(part)


def read_bytes(path: Path) -> None:
    fd = os.open(path, os.O_RDONLY)
    try:
        head = os.pread(fd, 48, 0)
        count, metadata_length = struct.unpack_from("<QI", head, 8)
        (index_offset,) = struct.unpack_from("<Q", head, 40)
        os.pread(fd, 32 + metadata_length, 48)
        os.pread(fd, 8 + 12 * count, index_offset)
    finally:
        os.close(fd)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--apertures", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=15)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / "open.bin"
        write_file(path, args.apertures)
        runs = {"ours": lambda: PulseReader(str(path)).close(), "floor": lambda: read_bytes(path)}
        times = {key: [] for key in runs}
        for run in runs.values():
            run()  # warm-up: the page cache and the imports
        for _ in range(args.repeats):
            for key, run in runs.items():
                wall, cpu = time.perf_counter(), time.process_time()
                run()
                times[key].append((time.perf_counter() - wall, time.process_time() - cpu))
        wall, cpu = ({key: sorted(t[i] for t in spent)[len(spent) // 2] for key, spent in times.items()}
                     for i in (0, 1))
        print(f"open {args.apertures} apertures: ours {wall['ours'] * 1e3:.1f} ms, "
              f"floor {wall['floor'] * 1e3:.1f} ms, ratio {wall['ours'] / wall['floor']:.2f} "
              f"(cpu ratio {cpu['ours'] / cpu['floor']:.2f})")


if __name__ == "__main__":
    main()
