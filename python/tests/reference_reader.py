"""Whole-file reading over the per-aperture reader, one aperture at a time.

The behaviour vek_pulse's native reader must reproduce row for row: the
tests' reference.
"""

from __future__ import annotations

import os
from collections.abc import Iterable, Mapping, Sequence
from typing import Any, Literal

import numpy as np
import pandas as pd

from vek_pulse._filter import checked_filter
from vek_pulse_reader import PulseReader

_FILE_ATTRS = ("source", "analysis_id", "frame_dur_s", "run_dur_f", "run_dur_s")


def read_pulses(
    path: str | os.PathLike[str],
    apertures: Iterable[int] | None = None,
    *,
    filter: Mapping[str, Any] | None = None,
    columns: Sequence[str] | None = None,
    aperture_xy: bool = False,
    threads: int | None = None,
    on_error: Literal["raise", "skip"] = "raise",
) -> pd.DataFrame:
    """Every pulse of the file's apertures (or of `apertures`) as one DataFrame."""
    settings = checked_filter(filter)
    return _read(path, apertures, "pulses", settings, columns, aperture_xy, on_error)


def read_records(
    path: str | os.PathLike[str],
    apertures: Iterable[int] | None = None,
    *,
    columns: Sequence[str] | None = None,
    aperture_xy: bool = False,
    threads: int | None = None,
    on_error: Literal["raise", "skip"] = "raise",
) -> pd.DataFrame:
    """Every record of the file's apertures (or of `apertures`) as one DataFrame."""
    return _read(path, apertures, "records", None, columns, aperture_xy, on_error)


def _read(path, apertures, what, settings, columns, aperture_xy, on_error) -> pd.DataFrame:
    name = os.fspath(path)
    frames = []
    skipped: list[tuple[int, str]] = []
    with PulseReader(name) as reader:
        wanted = reader.apertures if apertures is None else sorted({int(a) for a in apertures})
        attrs: dict[str, Any] = {}
        for aperture in wanted:
            try:
                if what == "pulses":
                    frame = reader.get_pulses(aperture, pulse_filter_kwargs=settings)
                else:
                    frame = reader.get_all_records(aperture)
                    frame.insert(0, "aperture_index", np.uint64(aperture))
            except RuntimeError as error:
                if on_error == "skip":
                    skipped.append((aperture, str(error)))
                    continue
                raise RuntimeError(f"{name}: aperture {aperture}: {error}") from error
            if aperture_xy:
                at = 1
                frame.insert(at, "aperture_x", np.uint32(frame.attrs["aperture_x"]))
                frame.insert(at + 1, "aperture_y", np.uint32(frame.attrs["aperture_y"]))
            attrs = {key: frame.attrs[key] for key in _FILE_ATTRS}
            frames.append(frame)
    # An empty per-aperture table's record_type is object (pandas infers it from
    # an empty list), which would turn the whole column into object; the
    # whole-file table keeps pandas' string dtype, so empty tables are left out.
    frames = [frame for frame in frames if len(frame)] or frames
    table = pd.concat(frames) if frames else pd.DataFrame()
    if columns is not None:
        table = table[list(columns)]
    table.attrs = attrs
    if on_error == "skip":
        table.attrs["skipped"] = skipped
    return table


def aperture_record_counts(path: str | os.PathLike[str], skip=()) -> tuple[np.ndarray, np.ndarray]:
    """The file's apertures (ascending) and each one's record count (0 for `skip`)."""
    with PulseReader(os.fspath(path)) as reader:
        apertures = np.asarray(reader.apertures, dtype=np.uint64)
        counts = np.asarray([0 if a == skip else len(reader.get_all_records(a))
                             for a in reader.apertures], dtype=np.uint64)
    return apertures, counts
