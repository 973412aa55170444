"""Streams a whole pulse file into Parquet or Arrow IPC, a batch of apertures at a time."""

from __future__ import annotations

import os
from collections.abc import Callable, Iterator, Mapping, Sequence
from concurrent.futures import ThreadPoolExecutor
from typing import TYPE_CHECKING, Any, Literal

import numpy as np
import pandas as pd

from vek_pulse._batches import DEFAULT_BATCH_RECORDS, aperture_batches
from vek_pulse._progress import Progress
from vek_pulse._read import aperture_record_counts, read_pulses, read_records

if TYPE_CHECKING:
    import pyarrow as pa

WHAT = ("pulses", "records")
FORMATS = ("parquet", "arrow")


def export(
    path: str | os.PathLike[str],
    destination: str | os.PathLike[str],
    *,
    what: Literal["pulses", "records"] = "pulses",
    format: Literal["parquet", "arrow"] = "parquet",
    filter: Mapping[str, Any] | None = None,
    columns: Sequence[str] | None = None,
    progress: bool | None = None,
) -> int:
    """Writes the pulses (or records) of every aperture of `path` to `destination`.

    The table is the one `read_pulses(path, filter=filter, columns=columns)`
    (or `read_records(path, columns=columns)`) returns, written one batch of
    apertures at a time: each batch becomes a Parquet row group (`format=
    "parquet"`) or record batches of an Arrow IPC file (`format="arrow"`), so
    memory stays bounded by the batch, whatever the file's size. Reading the
    result back with `pyarrow.parquet.read_table(destination).to_pandas()` (or
    `pyarrow.ipc.open_file(destination).read_all().to_pandas()`) gives the same
    values, dtypes, index and `attrs`.

    `progress=None` draws a progress bar on standard error when it is a
    terminal; True or False force it. Returns the number of rows written.
    A failed export removes what it wrote. Needs pyarrow
    (`pip install .[arrow]`).
    """
    if what not in WHAT:
        raise ValueError(f"what must be one of {', '.join(WHAT)}, not {what!r}")
    if format not in FORMATS:
        raise ValueError(f"format must be one of {', '.join(FORMATS)}, not {format!r}")
    if what == "records" and filter is not None:
        raise ValueError("a filter selects pulses; records are exported unfiltered")
    pa, open_writer = _pyarrow(format)
    source, target = os.fspath(path), os.fspath(destination)
    if os.path.exists(target) and os.path.samefile(source, target):
        raise ValueError(f"{target}: the destination is the file being read")

    def read(apertures: np.ndarray | list[int], selected: Sequence[str] | None) -> pd.DataFrame:
        if what == "pulses":
            return read_pulses(source, apertures, filter=filter, columns=selected)
        return read_records(source, apertures, columns=selected)

    apertures, counts = aperture_record_counts(source)
    rows = 0
    writer = None
    try:
        with Progress("export", int(counts.sum()), "records", enabled=progress) as bar:
            batches = aperture_batches(apertures, counts, DEFAULT_BATCH_RECORDS)
            for frame, records in _read_ahead(batches, lambda batch: read(batch, columns)):
                if writer is None:  # every read has the same columns and dtypes, rows or not
                    schema = _schema(pa, frame)
                    writer = open_writer(target, schema)
                if len(frame):
                    writer.write_table(pa.Table.from_pandas(frame, schema=schema,
                                                            preserve_index=True))
                    rows += len(frame)
                bar.advance(records)
        if writer is None:  # a file without apertures: the columns and no rows
            writer = open_writer(target, _schema(pa, read([], columns)))
        writer.close()
    except BaseException:
        if writer is not None:
            try:
                writer.close()
            finally:
                os.unlink(target)
        raise
    return rows


def _read_ahead(batches: Iterator[tuple[np.ndarray, int]],
                read: Callable[[np.ndarray], pd.DataFrame]) -> Iterator[tuple[pd.DataFrame, int]]:
    """Each batch's table with its record count, the next batch read on a thread
    while the caller writes this one: reading and writing both run without the
    interpreter lock, so they overlap, and at most two batches are held."""
    with ThreadPoolExecutor(max_workers=1) as pool:
        current = next(batches, None)
        if current is None:
            return
        pending = pool.submit(read, current[0])
        for batch, records in batches:
            frame = pending.result()
            pending = pool.submit(read, batch)
            yield frame, current[1]
            current = (batch, records)
        yield pending.result(), current[1]


def _pyarrow(format: str) -> tuple[Any, Any]:
    """pyarrow and a function opening a writer of `format` at (path, schema)."""
    try:
        import pyarrow as pa
        import pyarrow.ipc
        import pyarrow.parquet
    except ImportError as error:
        raise ImportError("export needs pyarrow: pip install .[arrow] "
                          "(or pip install 'vek_pulse_reader[arrow]')") from error
    if format == "parquet":
        return pa, pyarrow.parquet.ParquetWriter
    return pa, pyarrow.ipc.new_file


def _schema(pa: Any, frame: pd.DataFrame) -> pa.Schema:
    """The Arrow schema of `frame`, index included, with `record_type` as text.

    Text stays text even where a table has none: an empty object column
    would become Arrow's null type.
    """
    schema = pa.Schema.from_pandas(frame, preserve_index=True)
    for i, field in enumerate(schema):
        if field.name == "record_type" or pa.types.is_null(field.type):
            schema = schema.set(i, field.with_type(pa.string()))
    return schema
