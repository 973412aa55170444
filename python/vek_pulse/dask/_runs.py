"""One row per run: what a per-run summary divides by."""

from __future__ import annotations

from collections.abc import Iterable
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd

from vek_pulse.dask._plan import PathArg, resolve_paths, run_names
from vek_pulse_reader import PulseReader


def runs(paths: PathArg | Iterable[PathArg]) -> pd.DataFrame:
    """The runs `read_pulses(paths)` would read, as a small pandas DataFrame.

    Indexed by `run` (the same labels as the frames' `run` column), with each file's
    `path`, its `fps` and `duration_s` from the metadata (NaN where absent) and its
    number of `apertures`. Each file is opened once, on this machine, and only its
    header, metadata and index are read.
    """
    names = resolve_paths(paths)
    with ThreadPoolExecutor(max_workers=min(8, len(names))) as pool:
        facts = list(pool.map(_facts, names))
    table = pd.DataFrame(facts, columns=["path", "fps", "duration_s", "apertures"],
                         index=pd.Index(run_names(names), name="run"))
    return table.astype({"fps": np.float64, "duration_s": np.float64, "apertures": np.int64})


def _facts(path: str) -> tuple[str, float, float, int]:
    try:
        with PulseReader(path) as reader:
            metadata = reader.metadata
            return (path, _number(metadata.get("fps")), _number(metadata.get("duration")),
                    len(reader.apertures))
    except RuntimeError as error:
        raise RuntimeError(f"{path}: {error}") from error


def _number(value: object) -> float:
    """A metadata number as a float; NaN for anything else (absent, text, true/false)."""
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return float(value)
    return np.nan
