"""Whole-file reading: every aperture's pulses or records in one DataFrame."""

from __future__ import annotations

import errno
import functools
import operator
import os
import stat
from collections.abc import Iterable, Mapping, Sequence
from typing import Any, Literal

import numpy as np
import pandas as pd

from vek_pulse import _native
from vek_pulse._errors import PulseFileError
from vek_pulse._filter import checked_filter

_APERTURE_XY = ("aperture_x", "aperture_y")
# The pulses' "index" field is the table's index, not a column.
_PULSE_COLUMNS = ("aperture_index",) + _native.PULSE_FIELDS[1:]
_RECORD_COLUMNS = ("aperture_index",) + _native.RECORD_FIELDS

Path = str | os.PathLike[str]


def read_pulses(
    path: Path,
    apertures: Iterable[int] | None = None,
    *,
    filter: Mapping[str, Any] | None = None,
    columns: Sequence[str] | None = None,
    aperture_xy: bool = False,
    threads: int | None = None,
    on_error: Literal["raise", "skip"] = "raise",
) -> pd.DataFrame:
    """Read the pulses of every aperture of a pulse file into one DataFrame.

    The rows are those of ``PulseReader.get_pulses(a, pulse_filter_kwargs=filter)``
    for each aperture ``a`` in ascending order, one after another, indexed by
    each pulse's record position ("index"). Blocks are decoded on a pool of
    threads without the interpreter lock.

    Parameters
    ----------
    path : str or os.PathLike
        The pulse file.
    apertures : iterable of int, optional
        The apertures to read (in any order, repeats ignored); all by default.
    filter : dict, optional
        Filter settings, named and converted as ``pulse_filter_kwargs``:
        ``min_dur_f`` (frames), ``min_dur_s``, ``max_dur_s`` (seconds),
        ``min_snr``, ``min_intensity``, ``min_binratio``, ``max_binratio``,
        ``start_m``, ``end_m`` (minutes), ``mask_s`` (a (start, end) tuple in
        seconds) and ``recalc_ipd`` (bool).
    columns : sequence of str, optional
        The columns to keep, in this order; the others are not stored.
    aperture_xy : bool, default False
        Add uint32 ``aperture_x`` and ``aperture_y`` columns after
        ``aperture_index``: where each aperture sits on the sensor.
    threads : int, optional
        Threads to decode on; the processors available by default.
    on_error : {"raise", "skip"}, default "raise"
        On a damaged aperture, raise, or leave it out and list it with its
        message in ``attrs["skipped"]``.

    Returns
    -------
    pandas.DataFrame
        With ``attrs`` "source", "analysis_id", "frame_dur_s", "run_dur_f",
        "run_dur_s" (and "skipped" when skipping).

    Raises
    ------
    FileNotFoundError, IsADirectoryError
        When `path` names no file, or a directory.
    PulseFileError
        A RuntimeError naming the file (and the aperture) when the file is not
        a pulse file, is truncated, or an aperture cannot be read.
    TypeError
        For an unknown filter setting.
    ValueError
        For an unknown column or option.

    Examples
    --------
    >>> bright = vek_pulse.read_pulses("run.pulses.bin", filter={"min_snr": 30})
    >>> bright.groupby("aperture_index").size()
    """
    settings = checked_filter(filter)
    return _read(path, "pulses", apertures, settings, columns, aperture_xy, threads, on_error)


def read_records(
    path: Path,
    apertures: Iterable[int] | None = None,
    *,
    columns: Sequence[str] | None = None,
    aperture_xy: bool = False,
    threads: int | None = None,
    on_error: Literal["raise", "skip"] = "raise",
) -> pd.DataFrame:
    """Read every record of every aperture of a pulse file into one DataFrame.

    The rows are those of ``PulseReader.get_all_records(a)`` for each aperture
    ``a`` in ascending order, with a uint64 ``aperture_index`` column in
    front; the index is each record's position in its aperture's block.

    Parameters
    ----------
    path : str or os.PathLike
        The pulse file.
    apertures : iterable of int, optional
        The apertures to read (in any order, repeats ignored); all by default.
    columns : sequence of str, optional
        The columns to keep, in this order; the others are not stored.
    aperture_xy : bool, default False
        Add uint32 ``aperture_x`` and ``aperture_y`` columns after
        ``aperture_index``.
    threads : int, optional
        Threads to decode on; the processors available by default.
    on_error : {"raise", "skip"}, default "raise"
        On a damaged aperture, raise, or leave it out and list it with its
        message in ``attrs["skipped"]``.

    Returns
    -------
    pandas.DataFrame
        With the same ``attrs`` as `read_pulses`.

    Raises
    ------
    FileNotFoundError, IsADirectoryError, PulseFileError, ValueError
        As for `read_pulses`.

    Examples
    --------
    >>> records = vek_pulse.read_records("run.pulses.bin", columns=["record_type"])
    >>> records["record_type"].value_counts()
    """
    return _read(path, "records", apertures, None, columns, aperture_xy, threads, on_error)


def aperture_record_counts(path: Path, *, threads: int | None = None) -> tuple[np.ndarray, np.ndarray]:
    """The file's apertures (ascending) and each one's record count.

    Reads the index and the block headers only. A block whose header cannot be
    read counts 0 records.

    Parameters
    ----------
    path : str or os.PathLike
        The pulse file.
    threads : int, optional
        Threads to read headers on; the processors available by default.

    Returns
    -------
    (numpy.ndarray, numpy.ndarray)
        Two uint64 arrays: apertures and record counts.
    """
    name = _checked_path(path)
    try:
        return _native.aperture_record_counts(name, _thread_count(threads))
    except RuntimeError as error:
        raise PulseFileError(name, None, str(error)) from None


def describe(path: Path, *, threads: int | None = None) -> dict[str, Any]:
    """What a pulse file's header, metadata, index and block headers say.

    Parameters
    ----------
    path : str or os.PathLike
        The pulse file.
    threads : int, optional
        Threads to read block headers on; the processors available by default.

    Returns
    -------
    dict
        "path", "file_bytes"; "header" (the header's fields: "magic",
        "aperture_count", "metadata_length", "encoding_record_type",
        "encoding_record_size", "encoding_record_count", "record_size",
        "data_offset", "index_offset"); "encoding_records" (eight dicts of
        "tag", "scale_code", "scale", "bias"); "fps", "trimmed";
        "metadata_text" and "metadata" (parsed); "index_bytes"; "attrs" (the
        tables' attrs); "apertures" (a dict of equal-length arrays
        "aperture_index", "aperture_x", "aperture_y", "record_count",
        "byte_offset", in ascending aperture order, zeros where a block header
        cannot be read); "damaged" (list of (aperture, message) for those).
    """
    import json

    name = _checked_path(path)
    try:
        facts = _native.describe(name, _thread_count(threads))
    except RuntimeError as error:
        raise PulseFileError(name, None, str(error)) from None
    facts["metadata"] = json.loads(facts["metadata_text"])
    return facts


def _read(
    path: Path,
    table: Literal["pulses", "records"],
    apertures: Iterable[int] | None,
    settings: dict[str, Any] | None,
    columns: Sequence[str] | None,
    aperture_xy: bool,
    threads: int | None,
    on_error: str,
) -> pd.DataFrame:
    if on_error not in ("raise", "skip"):
        raise ValueError(f"on_error must be 'raise' or 'skip', not {on_error!r}")
    names = column_names(table, columns, aperture_xy)
    wanted = None if apertures is None else _aperture_list(apertures)
    name = _checked_path(path)
    try:
        blocks, index, record_type, failures, attrs = _native.read_table(
            name, table, wanted, settings, names, _thread_count(threads), on_error == "skip"
        )
    except RuntimeError as error:
        raise PulseFileError(name, None, str(error)) from None
    if failures and on_error == "raise":
        aperture, message = failures[0]
        raise PulseFileError(name, aperture, message)
    frame = _frame(blocks, index, record_type, names, "index" if table == "pulses" else None)
    frame.attrs = attrs
    if on_error == "skip":
        frame.attrs["skipped"] = failures
    return frame


def _checked_path(path: Path) -> str:
    name = os.fspath(path)
    if not isinstance(name, str):
        raise TypeError(f"path must be a str or os.PathLike[str], not {type(name).__name__}")
    # os.stat raises FileNotFoundError (or PermissionError) itself.
    if stat.S_ISDIR(os.stat(name).st_mode):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), name)
    return name


def _thread_count(threads: int | None) -> int:
    if threads is None:
        return 0
    count = operator.index(threads)
    if count < 1:
        raise ValueError(f"threads must be at least 1, not {count}")
    return count


def _aperture_list(apertures: Iterable[int]) -> list[int]:
    wanted = sorted({operator.index(a) for a in apertures})
    if wanted and wanted[0] < 0:
        raise ValueError(f"apertures are not negative: {wanted[0]}")
    return wanted


def column_names(
    table: Literal["pulses", "records"], columns: Sequence[str] | None, aperture_xy: bool
) -> list[str]:
    """The table's columns in the reader's order (all of them when `columns` is None),
    or `columns` checked against them."""
    every = list(_PULSE_COLUMNS if table == "pulses" else _RECORD_COLUMNS)
    if aperture_xy:
        every[1:1] = _APERTURE_XY
    if columns is None:
        return every
    if isinstance(columns, str):
        raise TypeError("columns must be a sequence of column names, not a str")
    chosen = list(columns)
    for column in chosen:
        if column not in every:
            raise ValueError(f"unknown column {column!r}; valid columns are: {', '.join(every)}")
    if len(set(chosen)) != len(chosen):
        raise ValueError("columns names a column more than once")
    return chosen


@functools.cache
def _record_type_dtype() -> Any:
    # Whatever pandas makes of a list of str: its default string dtype.
    return pd.DataFrame({"record_type": ["pulse"]})["record_type"].dtype


def _record_types(codes: np.ndarray) -> Any:
    dtype = _record_type_dtype()
    if isinstance(dtype, pd.StringDtype) and dtype.storage == "pyarrow":
        import pyarrow as pa

        names = pa.array(_native.RECORD_TYPE_NAMES, pa.large_string())
        return pd.array(names.take(pa.array(codes)), dtype=dtype)
    names = np.asarray(_native.RECORD_TYPE_NAMES, dtype=object)
    return pd.array(names[codes], dtype=dtype)


def _frame(
    blocks: list[tuple[np.ndarray, list[int]]],
    index: np.ndarray,
    record_type: tuple[np.ndarray, int] | None,
    names: list[str],
    index_name: str | None,
) -> pd.DataFrame:
    row_index = pd.Index(index, name=index_name, copy=False)
    types = None if record_type is None else _record_types(record_type[0])
    create = _create_from_blocks()
    if create is not None:
        parts: list[tuple[Any, np.ndarray]] = [
            (values, np.asarray(positions, dtype=np.intp)) for values, positions in blocks
        ]
        if record_type is not None:
            parts.append((types, np.asarray([record_type[1]], dtype=np.intp)))
        return create(parts, row_index, pd.Index(names))
    data: dict[str, Any] = {}
    for values, positions in blocks:
        for row, position in enumerate(positions):
            data[names[position]] = values[row]
    if record_type is not None:
        data[names[record_type[1]]] = types
    return pd.DataFrame({column: data[column] for column in names}, index=row_index)


@functools.cache
def _create_from_blocks() -> Any:
    """pandas' block constructor where it has one (pandas 3), else None."""
    if int(pd.__version__.split(".")[0]) < 3:
        return None
    from pandas.api.internals import create_dataframe_from_blocks

    return create_dataframe_from_blocks
