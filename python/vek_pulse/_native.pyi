import numpy as np
from typing import Any

RECORD_TYPE_NAMES: tuple[str, ...]
PULSE_FIELDS: tuple[str, ...]
RECORD_FIELDS: tuple[str, ...]

def read_table(
    path: str,
    table: str,
    apertures: list[int] | None,
    filter: dict[str, Any] | None,
    columns: list[str],
    threads: int,
    skip_damaged: bool,
) -> tuple[
    list[tuple[np.ndarray, list[int]]],
    np.ndarray,
    tuple[np.ndarray, int] | None,
    list[tuple[int, str]],
    dict[str, Any],
]: ...
def aperture_record_counts(path: str, threads: int) -> tuple[np.ndarray, np.ndarray]: ...
def describe(path: str, threads: int) -> dict[str, Any]: ...
