"""Reading one partition on a worker: one file's aperture range through the bulk reader."""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from typing import Any, Literal

import numpy as np
import pandas as pd

import vek_pulse
from vek_pulse.dask._plan import Partition
from vek_pulse.dask._schema import RUN, empty_frame, index_dtype_of, reader_dtypes


def code_dtype(categories: int) -> np.dtype[np.signedinteger[Any]]:
    """The narrowest signed integers that number `categories` categories."""
    for dtype in (np.int8, np.int16, np.int32):
        if categories < np.iinfo(dtype).max:
            return np.dtype(dtype)
    return np.dtype(np.int64)


class PartitionReader:
    """Reads a `Partition` into a pandas frame with the frame's `run` column and dtypes.

    Dask pickles this object into every task, so it holds only the read options and
    the run labels; the partition itself (a path and aperture ranges) is the task's
    argument. Dask hands a later column selection on the frame to `columns`, which
    goes on to the reader, so unselected columns are never decoded.
    """

    def __init__(self, what: Literal["pulses", "records"], filter: Mapping[str, Any] | None,
                 aperture_xy: bool, on_error: Literal["raise", "skip"],
                 runs: pd.CategoricalDtype, columns: Sequence[str]):
        self.what = what
        self.filter = filter
        self.aperture_xy = aperture_xy
        self.on_error = on_error
        self.runs = runs
        self.default_columns = list(columns)
        # Decided here, with the meta, so that every partition is cast to the meta's dtypes.
        self.dtypes = reader_dtypes(what, aperture_xy)

    def __dask_tokenize__(self) -> tuple[Any, ...]:
        """What makes two readers read the same: cheaper for Dask to hash than the object."""
        settings = sorted((self.filter or {}).items())
        return (type(self).__name__, self.what, settings, self.aperture_xy, self.on_error,
                tuple(self.runs.categories), tuple(self.default_columns))

    def meta(self, columns: Sequence[str] | None = None) -> pd.DataFrame:
        """The empty frame a partition with `columns` (the default ones when None) matches."""
        wanted = self.default_columns if columns is None else list(columns)
        return empty_frame(self.what, self.aperture_xy, self.runs, wanted)

    def __call__(self, partition: Partition, columns: Sequence[str] | None = None) -> pd.DataFrame:
        wanted = self.default_columns if columns is None else list(columns)
        reading = [name for name in wanted if name != RUN]
        # Every column is the reader's default: asking for none by name spares it a selection.
        everything = reading == list(self.dtypes)
        # One thread per task, as Dask expects of its tasks: a worker already runs
        # as many tasks at once as it has threads.
        options: dict[str, Any] = dict(columns=None if everything else reading,
                                       aperture_xy=self.aperture_xy, on_error=self.on_error,
                                       threads=1)
        if self.what == "pulses":
            options["filter"] = self.filter
        read = vek_pulse.read_pulses if self.what == "pulses" else vek_pulse.read_records
        try:
            frame = read(partition.path, partition.apertures(), **options)
        except (OSError, RuntimeError, ValueError) as error:
            if partition.path in str(error):
                raise
            # The file changed or vanished since planning: name what this partition is.
            raise RuntimeError(f"{partition.path}: {partition.describe()}: {error}") from error
        return self._shaped(frame, wanted, partition.run)

    def _shaped(self, frame: pd.DataFrame, wanted: list[str], run: int) -> pd.DataFrame:
        """`frame` with the `run` column added and every dtype that of `meta(wanted)`.

        Built from the dtypes alone: making the meta frame itself would cost more than
        the rest of this step."""
        if len(frame.columns) == 0 and len(frame) == 0 and wanted:
            return self.meta(wanted)  # every aperture skipped: the reader had nothing to type
        # Each file's attrs differ, and pandas drops differing attrs when it joins
        # partitions: leave none rather than some that depend on the partitioning.
        # Cleared first, as pandas copies attrs into each frame it derives.
        frame.attrs = {}
        for name, dtype in frame.dtypes.items():
            if dtype != self.dtypes[name]:
                frame[name] = frame[name].astype(self.dtypes[name])
        index_dtype = index_dtype_of(self.what)
        if frame.index.dtype != index_dtype:
            frame.index = frame.index.astype(index_dtype)
        if RUN in wanted:
            # Codes already of the width pandas keeps them in, so they are not copied.
            codes = np.full(len(frame), run, dtype=code_dtype(len(self.runs.categories)))
            frame.insert(wanted.index(RUN), RUN, pd.Categorical.from_codes(codes, dtype=self.runs))
        return frame
