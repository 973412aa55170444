"""Map the pulse rate of every aperture over the sensor's rows and columns.

Run it as a script, or cell by cell (the ``# %%`` markers):

    python examples/plot_pulse_rate_map.py                      # generated sample file
    python examples/plot_pulse_rate_map.py path/to/pulses.bin --min-snr 30
    python examples/plot_pulse_rate_map.py --output rates.png

Without a path it writes a sample pulse file into a temporary directory: a
sensor of 24 rows and 32 columns whose wells load unevenly, brightest in the
middle, with a few empty wells. The rate is an aperture's pulses divided by
the run's duration (the metadata's "duration"); wells with no pulses show as 0.
"""

# %% Imports and arguments
from __future__ import annotations

import argparse
import sys
import tempfile
from pathlib import Path

import matplotlib

matplotlib.use("Agg")  # files only, no display needed
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import vek_pulse  # noqa: E402
from vek_pulse_reader import PulseReader  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent))
from sample_pulse_file import write_sample_pulse_file  # noqa: E402

ROWS, COLS = 24, 32


def parse_args(argv: list[str] | None = None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("pulse_file", nargs="?", type=Path,
                        help="pulse file to read (default: a generated sample file)")
    parser.add_argument("--output", type=Path, default=Path("pulse_rate_map.png"),
                        help="PNG to write (default: %(default)s)")
    parser.add_argument("--min-snr", type=float,
                        help="count only pulses with snr >= this (default: every pulse)")
    return parser.parse_args(argv)


# %% A sample sensor whose wells load unevenly
def write_uneven_sample(path: Path) -> Path:
    """More records towards the middle of the sensor, and one well in 40 empty."""
    rng = np.random.default_rng(3)
    y, x = np.divmod(np.arange(ROWS * COLS), COLS)
    distance = np.hypot((y - ROWS / 2) / ROWS, (x - COLS / 2) / COLS)
    counts = rng.poisson(60 + 500 * np.exp(-8 * distance**2))
    counts[rng.random(counts.size) < 1 / 40] = 0
    return write_sample_pulse_file(path, record_counts=counts.tolist(), cols=COLS, seed=3)


# %% Read every aperture's pulses, with its position on the sensor
def pulse_rates(path: Path, min_snr: float | None) -> tuple[np.ndarray, pd.DataFrame]:
    """Pulses per second of each well as a rows x columns grid, and the pulses."""
    # aperture_xy adds each block's position on the sensor to every row.
    pulses = vek_pulse.read_pulses(path, filter=None if min_snr is None else {"min_snr": min_snr},
                                   columns=["aperture_index", "aperture_x", "aperture_y"],
                                   aperture_xy=True)
    per_well = pulses.groupby(["aperture_y", "aperture_x"]).size()
    y, x = (per_well.index.get_level_values(level).to_numpy() for level in (0, 1))
    # The sensor's size from the metadata, grown if a block lies outside it.
    with PulseReader(str(path)) as reader:
        metadata = reader.metadata
    rows = max(int(metadata.get("rows", 0)), int(y.max(initial=0)) + 1)
    cols = max(int(metadata.get("cols", 0)), int(x.max(initial=0)) + 1)
    grid = np.zeros((rows, cols))
    grid[y, x] = per_well.to_numpy()
    return grid / float(metadata["duration"]), pulses


# %% Plot
def plot(rates: np.ndarray, pulses: pd.DataFrame, title: str, output: Path) -> None:
    rows, cols = rates.shape
    fig, ax = plt.subplots(figsize=(2.2 + cols * 0.22, 1.2 + rows * 0.22), constrained_layout=True)
    image = ax.imshow(rates, cmap="viridis", origin="upper", interpolation="nearest",
                      extent=(-0.5, cols - 0.5, rows - 0.5, -0.5))
    ax.set_xlabel("column (aperture_x)")
    ax.set_ylabel("row (aperture_y)")
    ax.set_title(title)
    fig.colorbar(image, ax=ax, label="pulses per second", shrink=0.9)
    fig.savefig(output, dpi=110)
    plt.close(fig)


# %% Main
def main(argv: list[str] | None = None) -> None:
    args = parse_args(argv)
    with tempfile.TemporaryDirectory() as tmp:
        path = args.pulse_file or write_uneven_sample(Path(tmp) / "pulses.bin")
        rates, pulses = pulse_rates(path, args.min_snr)
    selection = "every pulse" if args.min_snr is None else f"pulses with snr >= {args.min_snr:g}"
    title = f"Pulse rate per aperture ({selection})"
    print(f"{len(pulses):,} pulses over {rates.size:,} wells; "
          f"median {np.median(rates):.3f}, highest {rates.max():.3f} pulses per second")
    plot(rates, pulses, title, args.output)
    print(f"wrote {args.output}")


if __name__ == "__main__":
    main()
