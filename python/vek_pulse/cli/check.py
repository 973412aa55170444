"""Read every aperture block of a pulse file and report each one that cannot be read.

Prints one line per damaged aperture ("aperture N: message") and a summary,
and exits with 1 if any aperture is damaged.
"""

from __future__ import annotations

import argparse
from collections.abc import Iterator, Mapping

import numpy as np

from vek_pulse._batches import aperture_batches
from vek_pulse._progress import Progress
from vek_pulse._read import aperture_record_counts, read_records
from vek_pulse.cli._errors import about
from vek_pulse_reader import PulseReader

HELP = "read every block and report damaged apertures"


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("file", metavar="FILE", help="the pulse file")


def run(args: argparse.Namespace) -> int:
    with about(args.file):
        apertures, damaged = damaged_apertures(args.file)
    for aperture, message in damaged:
        print(f"aperture {aperture}: {message}")
    if damaged:
        print(f"{args.file}: {len(damaged):,} of {apertures:,} apertures damaged")
        return 1
    print(f"{args.file}: all {apertures:,} apertures read")
    return 0


def damaged_apertures(path: str) -> tuple[int, list[tuple[int, str]]]:
    """The number of apertures, and each damaged one with its message."""
    damaged: list[tuple[int, str]] = []
    batches = list(_batches(path))
    total = sum(len(batch) for batch in batches)
    with Progress("check", total, "apertures") as bar:
        for batch in batches:
            table = read_records(path, batch, on_error="skip")
            skipped = table.attrs["skipped"]
            pairs = skipped.items() if isinstance(skipped, Mapping) else skipped
            damaged.extend((int(a), str(message)) for a, message in pairs)
            bar.advance(len(batch))
    return total, damaged


def _batches(path: str) -> Iterator[np.ndarray]:
    """Batches of bounded size when every block header can be read, else one
    aperture at a time, so that a damaged block costs only itself."""
    try:
        apertures, counts = aperture_record_counts(path)
    except (RuntimeError, OSError, ValueError):
        with PulseReader(path) as reader:
            every = reader.apertures
        yield from (np.array([a], dtype=np.uint64) for a in every)
        return
    yield from (batch for batch, _ in aperture_batches(apertures, counts))
