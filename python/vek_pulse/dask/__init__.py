"""Many pulse files as one Dask DataFrame, read in partitions on a Dask cluster.

    import vek_pulse.dask
    pulses = vek_pulse.dask.read_pulses("runs/*.pulses.bin", filter={"min_snr": 30})

Each partition is one file's contiguous range of apertures holding about
`partition_records` records, read on a worker by `vek_pulse.read_pulses` or
`vek_pulse.read_records`. Rows come file by file in the order given (a glob's
matches sorted), apertures ascending, each aperture's rows as the bulk reader
gives them; the index is the bulk reader's too, so it is neither unique nor
sorted across the frame and its divisions are unknown. A categorical `run`
column tells the files apart.

Needs the optional dependencies: `pip install .[dask]`.
"""

from __future__ import annotations

from collections.abc import Iterable, Mapping, Sequence
from typing import Any, Literal

try:
    import dask
    import dask.dataframe as dd
except ImportError as error:  # dask is an optional extra
    raise ImportError(
        "vek_pulse.dask needs dask[dataframe] and distributed; install them with "
        "`pip install .[dask]` in a checkout (or `pip install vek_pulse_reader[dask]`)"
    ) from error

import pandas as pd

from vek_pulse._filter import checked_filter
from vek_pulse.dask._partition import PartitionReader
from vek_pulse.dask._plan import PathArg, plan, resolve_paths, run_names
from vek_pulse.dask._runs import runs
from vek_pulse.dask._schema import checked_columns

__all__ = ["read_pulses", "read_records", "runs"]


def read_pulses(
    paths: PathArg | Iterable[PathArg],
    *,
    filter: Mapping[str, Any] | None = None,
    columns: Sequence[str] | None = None,
    aperture_xy: bool = False,
    partition_records: int = 2_000_000,
    on_error: Literal["raise", "skip"] = "raise",
) -> dd.DataFrame:
    """Every pulse of every file as one Dask DataFrame, indexed like `vek_pulse.read_pulses`.

    `paths` is a path, a glob pattern or a list of them. `filter`, `aperture_xy` and
    `on_error` go to `vek_pulse.read_pulses` for each partition. `columns` keeps the
    named columns (`run` among them if wanted); by default `run` comes first, then
    the reader's columns. A later selection such as `frame[["snr", "dur_s"]]` is
    pushed into the read. The files are opened once on the calling machine to plan
    the partitions; no records are read until the frame is computed.
    """
    settings = checked_filter(filter)
    return _frame("pulses", paths, settings, columns, aperture_xy, partition_records, on_error)


def read_records(
    paths: PathArg | Iterable[PathArg],
    *,
    columns: Sequence[str] | None = None,
    aperture_xy: bool = False,
    partition_records: int = 2_000_000,
    on_error: Literal["raise", "skip"] = "raise",
) -> dd.DataFrame:
    """Every record of every file as one Dask DataFrame; see `read_pulses` for the options.

    The index is each record's position within its aperture, as `vek_pulse.read_records`
    gives it.
    """
    return _frame("records", paths, None, columns, aperture_xy, partition_records, on_error)


def _frame(what: Literal["pulses", "records"], paths: PathArg | Iterable[PathArg],
           settings: dict[str, Any] | None, columns: Sequence[str] | None, aperture_xy: bool,
           partition_records: int, on_error: Literal["raise", "skip"]) -> dd.DataFrame:
    if on_error not in ("raise", "skip"):
        raise ValueError(f"on_error must be 'raise' or 'skip', not {on_error!r}")
    aperture_xy = bool(aperture_xy)
    wanted = checked_columns(what, aperture_xy, columns)
    names = resolve_paths(paths)
    runs = pd.CategoricalDtype(run_names(names), ordered=False)
    partitions = plan(names, partition_records)
    reader = PartitionReader(what, settings, aperture_xy, on_error, runs, wanted)
    # The reader's string column keeps the dtype vek_pulse gives it, instead of the
    # one Dask would otherwise convert it to, so computed frames equal the reader's.
    with dask.config.set({"dataframe.convert-string": False}):
        frame: dd.DataFrame = dd.from_map(  # type: ignore[no-untyped-call]
            reader, partitions, meta=reader.meta(), label=f"read-{what}", enforce_metadata=False)
    return frame
