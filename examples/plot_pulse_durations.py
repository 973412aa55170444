"""Plot pulse durations and intensities of many apertures, before and after a filter.

Run it as a script, or cell by cell (the ``# %%`` markers) in an editor that
treats them as notebook cells:

    python examples/plot_pulse_durations.py                     # generated sample file
    python examples/plot_pulse_durations.py path/to/pulses.bin --apertures 200
    python examples/plot_pulse_durations.py --min-snr 30 --min-dur-f 3 --output out.png

Without a path it writes a sample pulse file into a temporary directory. The
figure (a duration histogram and an intensity-versus-duration scatter) goes to
``--output`` (default pulse_durations.png).
"""

# %% Imports and arguments
from __future__ import annotations

import argparse
import sys
import tempfile
from pathlib import Path

import matplotlib

matplotlib.use("Agg")  # files only, no display needed
import matplotlib.ticker  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

from vek_pulse_reader import PulseFilter, PulseReader  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent))
from sample_pulse_file import write_sample_pulse_file  # noqa: E402


def parse_args(argv: list[str] | None = None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("pulse_file", nargs="?", type=Path,
                        help="pulse file to read (default: a generated sample file)")
    parser.add_argument("--output", type=Path, default=Path("pulse_durations.png"),
                        help="PNG to write (default: %(default)s)")
    parser.add_argument("--apertures", type=int, default=64,
                        help="read at most this many apertures (default: %(default)s)")
    parser.add_argument("--min-snr", type=float, default=25.0,
                        help="keep pulses with snr >= this (default: %(default)s)")
    parser.add_argument("--min-dur-f", type=int, default=2,
                        help="keep pulses of at least this many frames (default: %(default)s)")
    return parser.parse_args(argv)


# %% Read every aperture twice: all its pulses, and the pulses the filter keeps
def read_pulses(path: Path, max_apertures: int, pulse_filter: PulseFilter):
    """All pulses and kept pulses of up to `max_apertures` apertures, one row per pulse."""
    everything, kept = [], []
    with PulseReader(str(path)) as reader:
        apertures = reader.apertures[:max_apertures]
        for aperture in apertures:
            try:
                kept.append(reader.get_pulses(aperture, pulse_filter=pulse_filter))
            except RuntimeError as error:
                # Any filter also checks the pulse order, and a first pulse at
                # frame 0 counts as out of order: leave such an aperture out.
                print(f"aperture {aperture} left out: {error}")
                continue
            everything.append(reader.get_pulses(aperture))
    if not everything:
        raise SystemExit(f"no aperture of {path} could be read")
    # Every table's attrs carries the frame duration of the file.
    frame_dur_s = everything[0].attrs["frame_dur_s"]
    # pd.concat keeps each aperture's index (the record position); the
    # aperture_index column tells the apertures apart.
    return pd.concat(everything), pd.concat(kept), len(everything), frame_dur_s


# %% Which pulses the filter dropped
def dropped_pulses(everything: pd.DataFrame, kept: pd.DataFrame) -> pd.DataFrame:
    """Rows of `everything` not in `kept`: a pulse is (aperture_index, record position)."""
    keys = pd.MultiIndex.from_arrays([everything["aperture_index"], everything.index])
    kept_keys = pd.MultiIndex.from_arrays([kept["aperture_index"], kept.index])
    return everything[~keys.isin(kept_keys)]


# %% Plot
def plot(everything: pd.DataFrame, kept: pd.DataFrame, n_apertures: int, frame_dur_s: float,
         title_filter: str, output: Path) -> None:
    dropped = dropped_pulses(everything, kept)
    fig, (hist_ax, scatter_ax) = plt.subplots(1, 2, figsize=(12, 4.8), constrained_layout=True)
    fig.suptitle(f"Pulses of {n_apertures} apertures: {len(kept):,} of {len(everything):,} "
                 f"kept by the filter {title_filter}")

    # Durations are whole frames: one bin per frame, centred on it, up to the
    # 99.5th percentile so that a few very long pulses do not squash the rest.
    longest_f = max(1, int(np.percentile(everything["dur_f"], 99.5)))
    edges_s = (np.arange(longest_f + 2) + 0.5) * frame_dur_s
    not_shown = int((everything["dur_f"] > longest_f + 1).sum())
    hist_ax.hist([kept["dur_s"], dropped["dur_s"]], bins=edges_s, stacked=True,
                 color=["tab:blue", "0.75"], label=["kept", "dropped"])
    hist_ax.set_xlabel("pulse duration dur_s (s)")
    hist_ax.set_ylabel("number of pulses")
    hist_ax.set_title("Pulse durations (one bin per frame)")
    hist_ax.set_xlim(0, edges_s[-1])
    hist_ax.legend()
    hist_ax.text(0.98, 0.6, f"cut at the 99.5th percentile ({longest_f + 1} frames):\n"
                 f"{not_shown:,} longer pulses not shown", transform=hist_ax.transAxes,
                 ha="right", va="top", fontsize="small", color="0.3")

    # Scatter at most 20,000 points per group; whole-frame durations lie on
    # vertical lines, so the points are small and translucent.
    limit = 20_000
    shown = 0
    for frame, colour, label in ((dropped, "0.6", "dropped"), (kept, "tab:blue", "kept")):
        sample = frame.sample(min(len(frame), limit), random_state=0)
        shown += len(sample)
        scatter_ax.scatter(sample["dur_s"], sample["intensity"], s=4, alpha=0.35,
                           color=colour, linewidths=0, label=label)
    scatter_ax.set_xscale("log")
    scatter_ax.xaxis.set_major_formatter(matplotlib.ticker.FormatStrFormatter("%g"))
    scatter_ax.set_xlabel("pulse duration dur_s (s, log scale)")
    scatter_ax.set_ylabel("intensity (bin 1)")
    scatter_ax.set_title("Intensity versus duration")
    scatter_ax.legend(markerscale=4)
    if shown < len(everything):
        scatter_ax.text(0.02, 0.02, f"random sample: {shown:,} of {len(everything):,} pulses "
                        f"(at most {limit:,} per group)", transform=scatter_ax.transAxes,
                        ha="left", va="bottom", fontsize="small", color="0.3")

    fig.savefig(output, dpi=110)
    plt.close(fig)


# %% Main
def main(argv: list[str] | None = None) -> None:
    args = parse_args(argv)
    pulse_filter = PulseFilter(min_snr=args.min_snr, min_dur_f=args.min_dur_f)
    title_filter = f"min_snr={args.min_snr:g}, min_dur_f={args.min_dur_f}"
    with tempfile.TemporaryDirectory() as tmp:
        path = args.pulse_file or write_sample_pulse_file(Path(tmp) / "pulses.bin", apertures=64)
        everything, kept, n_apertures, frame_dur_s = read_pulses(path, args.apertures,
                                                                  pulse_filter)
    print(f"{len(kept):,} of {len(everything):,} pulses kept "
          f"(median duration {everything['dur_s'].median():.3f} s, "
          f"kept {kept['dur_s'].median():.3f} s)")
    plot(everything, kept, n_apertures, frame_dur_s, title_filter, args.output)
    print(f"wrote {args.output}")


if __name__ == "__main__":
    main()
