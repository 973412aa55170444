"""Names and dtypes of the columns the bulk reader returns, as empty frames.

A Dask frame is described before anything is read, so its `meta` is built
here from the tables' fixed layout rather than from a read. A partition whose
dtypes drift from these (say an empty result) is cast back to them, so every
partition and `meta` agree exactly.
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import Literal

import numpy as np
import pandas as pd

from vek_pulse._read import column_names

RUN = "run"
_WHERE = {"aperture_index": "uint64", "aperture_x": "uint32", "aperture_y": "uint32"}
# Each column's dtype by name; the columns and their order are the reader's own.
_DTYPES: dict[str, dict[str, str | None]] = {
    "pulses": {
        **_WHERE, "start_f": "uint32", "end_f": "uint32", "dur_f": "uint32", "dur_s": "float32",
        "ipd_f": "uint32", "ipd_s": "float32", "snr": "float32", "intensity": "float32",
        "bin0_intensity": "float32", "intensity_display": "float32", "binratio": "float32",
        "bg_mean": "float32", "bg_std": "float32", "bin0_bg_mean": "float32",
        "bin0_bg_std": "float32",
    },
    # record_type is a column of Python str: it takes whatever dtype pandas gives such a column.
    "records": {
        **_WHERE, "ipd_f": "uint16", "dur_f": "uint16", "bin0_intensity": "float32",
        "bin1_intensity": "float32", "bin0_bg_mean": "float32", "bin1_bg_mean": "float32",
        "bin0_bg_std": "float32", "bin1_bg_std": "float32", "start_f": "uint32",
        "record_type": None, "long_pulse_duration_f": "float64", "event_f": "float64",
    },
}


def reader_dtypes(what: Literal["pulses", "records"], aperture_xy: bool) -> dict[str, object]:
    """The reader's columns for `what`, in its order, with dtypes."""
    text = pd.Series(["pulse"]).dtype
    dtypes = _DTYPES[what]
    return {name: np.dtype(dtypes[name]) if dtypes[name] else text
            for name in column_names(what, None, aperture_xy)}


def index_dtype_of(what: Literal["pulses", "records"]) -> np.dtype[np.generic]:
    """The dtype of the reader's index: each pulse's record position, or each record's row."""
    return np.dtype(np.uint64 if what == "pulses" else np.int64)


def empty_index(what: Literal["pulses", "records"]) -> pd.Index:
    """The index the reader gives, with no rows."""
    return pd.Index(np.empty(0, dtype=index_dtype_of(what)),
                    name="index" if what == "pulses" else None)


def empty_frame(what: Literal["pulses", "records"], aperture_xy: bool, runs: pd.CategoricalDtype,
                columns: Sequence[str]) -> pd.DataFrame:
    """A frame with no rows and exactly the dtypes a partition with `columns` has."""
    dtypes = reader_dtypes(what, aperture_xy)
    dtypes[RUN] = runs
    index = empty_index(what)
    data = {name: pd.Series(index=index, dtype=dtypes[name]) for name in columns}
    return pd.DataFrame(data, index=index, columns=list(columns))


def valid_columns(what: Literal["pulses", "records"], aperture_xy: bool) -> list[str]:
    """Every column a frame can have, `run` first."""
    return [RUN, *reader_dtypes(what, aperture_xy)]


def checked_columns(what: Literal["pulses", "records"], aperture_xy: bool,
                    columns: Sequence[str] | None) -> list[str]:
    """`columns` (all of them when None) in the order asked; ValueError naming a bad one."""
    valid = valid_columns(what, aperture_xy)
    if columns is None:
        return valid
    if isinstance(columns, str):
        raise TypeError("columns must be a list of column names, not a str")
    wanted = list(columns)
    for name in wanted:
        if name in ("aperture_x", "aperture_y") and not aperture_xy:
            raise ValueError(f"column {name!r} needs aperture_xy=True")
        if name not in valid:
            raise ValueError(f"unknown column {name!r}; the {what} columns are: {', '.join(valid)}")
    if len(set(wanted)) != len(wanted):
        raise ValueError("columns names a column more than once")
    return wanted
