"""Which files a frame reads and how they split into partitions.

Planning runs on the client: each file is opened once for its apertures and
their record counts (from the index and block headers; no records are read),
and its apertures are cut into contiguous ranges of about the asked number of
records. A partition is described by its file's path and aperture ranges only,
so what travels to a worker stays a few hundred bytes.
"""

from __future__ import annotations

import glob
import os
from collections.abc import Iterable
from dataclasses import dataclass

import numpy as np

from vek_pulse._read import aperture_record_counts

PathArg = str | os.PathLike[str]


@dataclass(frozen=True, slots=True)
class Partition:
    """One file's contiguous run of apertures, read as one pandas frame on a worker."""

    path: str
    run: int  # the file's position among the frame's runs (its category code)
    spans: tuple[tuple[int, int], ...]  # (first, last) apertures, inclusive, ascending

    def apertures(self) -> np.ndarray:
        """The apertures the spans cover, ascending."""
        if not self.spans:
            return np.empty(0, dtype=np.uint64)
        return np.concatenate([np.arange(first, last + 1, dtype=np.uint64)
                               for first, last in self.spans])

    def __dask_tokenize__(self) -> str:
        """Dask names the frame by hashing its partitions: one string per partition is
        several times cheaper to hash than nested tuples (and a tuple subclass would be
        hashed as a tuple, whatever this method says)."""
        return repr((self.path, self.run, self.spans))

    def describe(self) -> str:
        """The apertures in words, for error messages."""
        words = [f"{first}" if first == last else f"{first}-{last}" for first, last in self.spans]
        return "apertures " + ",".join(words) if words else "no apertures"


def resolve_paths(paths: PathArg | Iterable[PathArg]) -> list[str]:
    """One path, a glob pattern or a list of either, as file names in the order given.

    A pattern's matches come in sorted order; a pattern matching nothing is an error
    rather than a silently empty frame.
    """
    items = [paths] if isinstance(paths, (str, os.PathLike)) else list(paths)
    names: list[str] = []
    for item in items:
        name = os.fspath(item)
        if glob.has_magic(name):
            matches = sorted(glob.glob(name))
            if not matches:
                raise FileNotFoundError(f"no pulse files match {name!r}")
            names.extend(matches)
        else:
            names.append(name)
    if not names:
        raise ValueError("no pulse files given")
    if len(set(names)) != len(names):
        raise ValueError("a pulse file is given more than once")
    return names


def run_names(paths: list[str]) -> list[str]:
    """A short, distinct label per file: its name up to the first "." (its analysis id
    without the directory). Files that share that name (runs/a/pulses.bin, runs/b/pulses.bin)
    are told apart by their path below the directory the files have in common."""
    names = [os.path.basename(path).split(".", 1)[0] for path in paths]
    if all(names) and len(set(names)) == len(names):
        return names
    absolute = [os.path.abspath(path) for path in paths]
    common = os.path.commonpath([os.path.dirname(path) for path in absolute])
    return [os.path.join(os.path.relpath(os.path.dirname(path), common),
                         name or os.path.basename(path)).removeprefix("./")
            for path, name in zip(absolute, names)]


def spans_of(apertures: np.ndarray) -> tuple[tuple[int, int], ...]:
    """Ascending apertures as (first, last) runs of consecutive numbers."""
    if len(apertures) == 0:
        return ()
    first, last = int(apertures[0]), int(apertures[-1])
    if last - first + 1 == len(apertures):  # the usual case: no gaps (apertures are distinct)
        return ((first, last),)
    breaks = np.flatnonzero(np.diff(apertures.astype(np.int64)) != 1) + 1
    starts = np.concatenate(([0], breaks))
    ends = np.concatenate((breaks, [len(apertures)])) - 1
    return tuple((int(apertures[s]), int(apertures[e])) for s, e in zip(starts, ends))


def split_file(path: str, run: int, apertures: np.ndarray, counts: np.ndarray,
               partition_records: int) -> list[Partition]:
    """The file's apertures in contiguous groups of about `partition_records` records each.

    Groups are balanced (a 5 M record file at 2 M per partition gives three of about
    1.7 M, not 2 + 2 + 1) and end on aperture boundaries, so one aperture larger than
    the target makes a partition of its own. A file with no records is one partition.
    """
    total = int(counts.sum())
    groups = max(1, -(-total // partition_records))
    if groups == 1:
        return [Partition(path, run, spans_of(apertures))]
    ends = np.cumsum(counts, dtype=np.uint64)
    targets = [total * k / groups for k in range(1, groups)]
    cuts = np.unique(np.searchsorted(ends, targets, side="left") + 1)
    cuts = cuts[(cuts > 0) & (cuts < len(apertures))]
    pieces = np.split(apertures, cuts) if len(apertures) else [apertures]
    return [Partition(path, run, spans_of(piece)) for piece in pieces]


def plan(paths: list[str], partition_records: int) -> list[Partition]:
    """Every file's partitions, files in the order given, apertures ascending.

    The files are opened one after another: a file's index and block headers are
    read in a fraction of a millisecond once cached, and threads only added their
    own start-up and hand-over costs (about twice the time for 200 files).
    """
    if isinstance(partition_records, bool) or not isinstance(partition_records, int):
        raise TypeError("partition_records must be an int")
    if partition_records < 1:
        raise ValueError("partition_records must be at least 1")
    counted = [_counts(path) for path in paths]
    partitions: list[Partition] = []
    for run, (path, (apertures, counts)) in enumerate(zip(paths, counted)):
        partitions.extend(split_file(path, run, apertures, counts, partition_records))
    return partitions


def _counts(path: str) -> tuple[np.ndarray, np.ndarray]:
    """The file's apertures and record counts; an error that does not name the file gets it."""
    try:
        # The headers of one file are too few to share out among threads.
        return aperture_record_counts(path, threads=1)
    except (OSError, RuntimeError, ValueError) as error:
        if path in str(error):
            raise
        raise type(error)(f"{path}: {error}") from error
