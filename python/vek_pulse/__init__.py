"""Whole pulse files at once: every aperture's pulses or records in one DataFrame.

`read_pulses` and `read_records` read a whole pulse file (or a subset of its
apertures) into one pandas DataFrame; `export` streams a file to Parquet or
Arrow; `vek_pulse.dask` reads many runs as one Dask DataFrame. The
per-aperture interface stays in `vek_pulse_reader`.
"""

from importlib.metadata import PackageNotFoundError, version

from vek_pulse._errors import PulseFileError
from vek_pulse._export import export
from vek_pulse._read import aperture_record_counts, describe, read_pulses, read_records

try:
    __version__ = version("vek_pulse_reader")
except PackageNotFoundError:  # running from a source tree that is not installed
    __version__ = "0+unknown"

__all__ = [
    "PulseFileError",
    "__version__",
    "aperture_record_counts",
    "describe",
    "export",
    "read_pulses",
    "read_records",
]
