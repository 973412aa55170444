"""Write a realistic sample pulse file.

Usable as a script (``python examples/sample_pulse_file.py out.bin --apertures 64``)
or imported (``write_sample_pulse_file(path, ...)``) by the demo and the benchmarks.
Each aperture gets mostly pulses, with background estimates now and then, a
padding record where a gap exceeds 65535 frames, and occasional level steps.
Every aperture's records end within the run: by default the run lasts the whole
minutes its longest aperture needs; with a duration given, records that would
end after it are left out.
"""

from __future__ import annotations

import argparse
import json
import math
import struct
from pathlib import Path

import numpy as np

INDEX_MAGIC = b"$INDX$\r\n"
# Scale exponents of words 0..7: intensities and means in 1/16, stds in 1/64.
SCALE_CODES = (0, 0, 4, 4, 4, 4, 6, 6)
PADDING = np.array([0xFFFF, 0, 0, 0, 0, 0, 0, 0], dtype=np.uint16)


def sample_metadata(rows: int, cols: int, fps: float, duration: float, col_offset: int = 0) -> dict:
    wells = rows * cols
    return {
        "fps": fps,
        "duration": duration,
        "rows": rows,
        "cols": cols,
        "roi_rows": rows,
        "roi_cols": cols,
        "roi_offset_col": col_offset,
        "validWells": wells,
        "validWellsLeft": wells // 2,
        "validWellsRight": wells - wells // 2,
        "pulseCaller": {"version": "2.4.1", "options": ["trim_boundary_frames", "bg_model=v2"]},
        "instrument": {"serial": "S-0042", "chip": "demo"},
    }


def aperture_records(rng: np.random.Generator, count: int) -> np.ndarray:
    """`count` stored records (rows of eight 16-bit words)."""
    words = np.zeros((count, 8), dtype=np.uint16)
    if count == 0:
        return words
    gaps = np.minimum(rng.geometric(1 / 40, count), 65534).astype(np.uint16)
    durations = np.minimum(rng.geometric(1 / 6, count), 65535).astype(np.uint16)
    words[:, 0] = gaps
    words[:, 1] = durations
    words[:, 2] = (rng.gamma(4.0, 60.0, count) * 16).clip(0, 32000).astype(np.int16).view(np.uint16)
    words[:, 3] = (rng.gamma(6.0, 80.0, count) * 16).clip(0, 32000).astype(np.int16).view(np.uint16)
    words[:, 4] = (rng.normal(200, 10, count) * 16).clip(-32000, 32000).astype(np.int16).view(np.uint16)
    words[:, 5] = (rng.normal(300, 12, count) * 16).clip(-32000, 32000).astype(np.int16).view(np.uint16)
    words[:, 6] = (rng.normal(8, 1, count) * 64).clip(1, 32000).astype(np.int16).view(np.uint16)
    words[:, 7] = (rng.normal(10, 1, count) * 64).clip(1, 32000).astype(np.int16).view(np.uint16)
    # Background estimates: w1 = 0 and w2 = w3 = 0, means and stds kept.
    background = rng.random(count) < 0.01
    words[background, 1:4] = 0
    # Level steps: w1 = 0, w6 = -5 (up) or -6 (down), w4/w5 the event frame.
    steps = (rng.random(count) < 0.001) & ~background
    words[steps, 1] = 0
    words[steps, 6] = np.where(rng.random(steps.sum()) < 0.5, -5, -6).astype(np.int16).view(np.uint16)
    # A padding record stands for 65535 frames without a record.
    padding = rng.random(count) < 0.0005
    words[padding] = PADDING
    return words


def build_pulse_file(metadata: dict, blocks: list[tuple[int, int, int, np.ndarray]]) -> bytes:
    """A complete pulse file: header, encoding records, metadata, blocks, index."""
    meta = json.dumps(metadata).encode()
    data_offset = 80 + len(meta)
    offsets, position = [], data_offset
    for *_, records in blocks:
        offsets.append(position)
        position += 16 + 16 * len(records)
    header = b"VeKP" + struct.pack("<IQIBBHIIQQ", 0, len(blocks), len(meta), 1, 4, 8, 0, 16,
                                   data_offset, position)
    encodings = b"".join(bytes([i, code, 0, 0]) for i, code in enumerate(SCALE_CODES))
    parts = [header, encodings, meta]
    for (aperture, x, y, records) in blocks:
        parts.append(struct.pack("<IIII", x, y, aperture, len(records)))
        parts.append(np.ascontiguousarray(records, dtype="<u2").tobytes())
    parts.append(INDEX_MAGIC)
    parts.extend(struct.pack("<IQ", aperture, offset) for (aperture, *_), offset in zip(blocks, offsets))
    return b"".join(parts)


def record_ends(records: np.ndarray) -> np.ndarray:
    """The frame each record ends at: every gap plus every pulse's duration so far
    (only pulses have a nonzero word 1)."""
    return np.cumsum(records[:, 0].astype(np.int64) + records[:, 1].astype(np.int64))


def write_sample_pulse_file(path: str | Path, apertures: int = 64, records_per_aperture: int = 2000,
                            rows: int | None = None, cols: int = 8, fps: float = 100.0,
                            duration: float | None = None, seed: int = 7,
                            record_counts: list[int] | None = None) -> Path:
    """Write a sample file; `record_counts` overrides the per-aperture counts.

    Without `duration`, the run lasts the whole minutes the longest aperture
    needs; with it, each aperture keeps the records that end within the run."""
    rng = np.random.default_rng(seed)
    counts = record_counts if record_counts is not None else [
        int(n) for n in rng.poisson(records_per_aperture, apertures)]
    rows = rows if rows is not None else max(1, -(-len(counts) // cols))
    records = [aperture_records(rng, n) for n in counts]
    if duration is None:
        last_end = max((int(record_ends(r)[-1]) for r in records if len(r)), default=0)
        duration = max(1, math.ceil(last_end / fps / 60)) * 60.0
    else:
        run_frames = math.ceil(fps * duration)
        records = [r[record_ends(r) <= run_frames] for r in records]
    blocks = [(a, a % cols, a // cols, r) for a, r in enumerate(records)]
    path = Path(path)
    path.write_bytes(build_pulse_file(sample_metadata(rows, cols, fps, duration), blocks))
    return path


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", type=Path)
    parser.add_argument("--apertures", type=int, default=64)
    parser.add_argument("--records-per-aperture", type=int, default=2000)
    parser.add_argument("--cols", type=int, default=8)
    parser.add_argument("--fps", type=float, default=100.0)
    parser.add_argument("--duration", type=float, default=None,
                        help="run length in seconds (default: the whole minutes the records need)")
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()
    path = write_sample_pulse_file(args.output, args.apertures, args.records_per_aperture,
                                   cols=args.cols, fps=args.fps, duration=args.duration,
                                   seed=args.seed)
    print(f"wrote {path} ({path.stat().st_size:,} bytes, {args.apertures} apertures)")


if __name__ == "__main__":
    main()
