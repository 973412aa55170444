"""Read and write pulse files: per-aperture records and pulses as pandas DataFrames.

A pulse file holds, for every aperture of a sensor, the time-ordered 16-byte
records a pulse caller produced, an index from aperture to block offset and a
JSON metadata block. Open one with `PulseReader`, read an aperture with
`PulseReader.get_all_records` or `PulseReader.get_pulses`, narrow pulses with a
`PulseFilter`, write subsets with `PulseReader.copy_apertures_to_new_file` and
combine row bands with `merge_pulse_files`.

Failures of the file work raise RuntimeError with a fixed message. A merge
whose input metadata breaks its assumptions raises the module's internal
failure exception, which derives from BaseException, not from Exception.
"""

from collections.abc import Sequence
from types import TracebackType
from typing import Any, Self, SupportsFloat, SupportsIndex, TypeAlias, TypedDict, final

import numpy as np
import numpy.typing as npt
import pandas as pd  # type: ignore[import-untyped]  # typed only with pandas-stubs

__all__ = ["merge_pulse_files", "PulseReader", "PulseFilter"]

# Every float setting goes through float(); a str is refused.
_Float: TypeAlias = SupportsFloat | SupportsIndex
# True or False, or a NumPy boolean scalar; an int (even 0 or 1) is refused.
_Bool: TypeAlias = bool | np.bool_
# Any sequence except a str (a list, a tuple, a NumPy array); each item an int
# or an object with __index__ such as a NumPy integer scalar.
_ApertureList: TypeAlias = Sequence[SupportsIndex] | npt.NDArray[np.integer[Any]]

# The keywords of PulseFilter as a dict, for `pulse_filter_kwargs`: a misspelt
# key in a literal is an error here, where at run time it is ignored. Only the
# type checker knows this name.
class _PulseFilterKwargs(TypedDict, total=False):
    min_dur_f: SupportsIndex
    min_dur_s: _Float
    max_dur_s: _Float
    min_snr: _Float
    min_intensity: _Float
    min_binratio: _Float
    max_binratio: _Float
    start_m: _Float
    end_m: _Float
    mask_s: tuple[_Float, _Float]
    recalc_ipd: _Bool

def merge_pulse_files(file_names: Sequence[str], new_file_name: str) -> None:
    """Merge pulse files that are row bands of one sensor into a new pulse file.

    `file_names` (a list or tuple of str, not a single str) are merged in the
    given order, each band placed below the ones before it: the apertures of
    input k are renumbered by the sum of "rows" x "cols" of inputs 0..k-1, and
    their blocks' `aperture_y` moves by the sum of those inputs' "rows". The
    header, the encoding records and the metadata come from the first input,
    with "rows", "roi_rows", "validWells", "validWellsLeft" and
    "validWellsRight" summed over the inputs, and "roi_offset_col" and
    "roi_cols" spanning every input's region of interest; "cols", "fps",
    "duration" and the rest keep the first input's values. The metadata is
    written as compact JSON with sorted keys.

    Raises RuntimeError "No pulse files provided" for an empty list,
    "File <new_file_name> already exists" when anything is at the destination
    (an existing file is never overwritten), or the open message of an input
    that is not a readable pulse file. An input whose metadata lacks a valid
    unsigned integer "rows", "cols", "validWells", "validWellsLeft",
    "validWellsRight", "roi_offset_col" or "roi_cols" ends the merge with the
    internal failure exception "<key> missing or invalid" (a BaseException).
    """

@final
class PulseFilter:
    """Pulse selection settings for `PulseReader.get_pulses`, fixed at construction.

    Every setting is optional; a pulse must pass every setting that is given.
    Bounds are inclusive, and any comparison with NaN fails (drops the pulse).

    - min_dur_f: keep pulses with dur_f >= this many frames (int only, 0..2**32-1)
    - min_dur_s / max_dur_s: keep pulses with dur_s >= / <= this (seconds)
    - min_snr: keep pulses with snr >= this
    - min_intensity: keep pulses with intensity >= this
    - min_binratio / max_binratio: keep pulses with binratio >= / <= this
    - start_m: keep pulses with start_f / (60 * fps) >= this (minutes)
    - end_m: keep pulses with end_f / (60 * fps) <= this (minutes)
    - mask_s: a tuple (a, b) in seconds; drop every pulse that touches or
      overlaps the closed interval [a, b], i.e. keep only pulses with
      start_f / fps > b or end_f / fps < a
    - recalc_ipd: True to recompute ipd_f / ipd_s as the gap to the previous
      *kept* pulse (0 for the first kept pulse)

    Any filter, even `PulseFilter()` with nothing set, also checks that the
    pulses are in order (each starts after the previous one ends, the first
    after frame 0) and otherwise fails the query with "Failed to get pulses:
    The provided pulses aren't sorted!". Keywords other than the eleven above
    are ignored silently, so check their spelling. The settings cannot be read
    back or changed after construction.
    """

    def __new__(
        cls,
        *,
        min_dur_f: SupportsIndex = ...,
        min_dur_s: _Float = ...,
        max_dur_s: _Float = ...,
        min_snr: _Float = ...,
        min_intensity: _Float = ...,
        min_binratio: _Float = ...,
        max_binratio: _Float = ...,
        start_m: _Float = ...,
        end_m: _Float = ...,
        mask_s: tuple[_Float, _Float] = ...,
        recalc_ipd: _Bool = ...,
    ) -> Self: ...

@final
class PulseReader:
    """Pulses.bin reader

    `PulseReader(file_name)` opens the pulse file `file_name` (a str; path
    objects are refused) and reads its header, metadata and aperture index.
    `pulse_filter` or `pulse_filter_kwargs` (a dict of `PulseFilter` keywords;
    not both) sets a standing filter that `get_pulses` applies when a call
    gives no filter of its own.

    Use it as a context manager or call `close()`. One reader serves one call
    at a time: a second thread touching a reader that is busy gets
    RuntimeError "Already borrowed" (methods) or "Already mutably borrowed"
    (properties) at once. Separate readers, even of the same file, read in
    parallel; the record queries release the interpreter lock while reading.
    """

    def __new__(
        cls,
        file_name: str,
        pulse_filter: PulseFilter | None = None,
        pulse_filter_kwargs: _PulseFilterKwargs | None = None,
    ) -> Self: ...
    @property
    def apertures(self) -> list[int]:
        """The file's aperture indices in index order (ascending); a new list each time."""

    @property
    def metadata(self) -> dict[str, Any]:
        """The metadata block parsed by json.loads; the same dict on every access, also after close."""

    @property
    def trimmed(self) -> bool:
        """True when metadata "pulseCaller" -> "options" lists "trim_boundary_frames".

        Informational only: records and pulses are returned as stored.
        """

    def get_all_records(self, aperture_index: SupportsIndex) -> pd.DataFrame:
        """Every record of one aperture, whatever its type, in file order.

        Columns (default index 0..n-1):

        - ipd_f (uint16): frames since the previous record (65535 for padding)
        - dur_f (uint16): pulse duration in frames; 0 for non-pulse records
        - bin0_intensity, bin1_intensity (float32): bin intensities
        - bin0_bg_mean, bin1_bg_mean, bin0_bg_std, bin1_bg_std (float32):
          background means and standard deviations
        - start_f (uint32): running sum of ipd_f (durations are not added, so
          this differs from the pulses table's start_f)
        - record_type (str): "pulse", "padding", "long_pulse_update",
          "long_pulse_dropped", "step_up", "step_down", "background" or "unknown"
        - long_pulse_duration_f (float64): frames, long-pulse records only, else NaN
        - event_f (float64): event frame, step records only, else NaN

        For non-pulse records the six float columns hold raw words or marker
        values rather than intensities. `attrs` holds aperture_index,
        aperture_x, aperture_y, aperture_byteloc, source, analysis_id,
        frame_dur_s, run_dur_f and run_dur_s.

        Raises RuntimeError "Failed to get records: This file does not contain
        the provided aperture index: N" for an aperture the file lacks.
        """

    def get_pulses(
        self,
        aperture_index: SupportsIndex,
        include_aperture_index: _Bool = True,
        pulse_filter: PulseFilter | None = None,
        pulse_filter_kwargs: _PulseFilterKwargs | None = None,
    ) -> pd.DataFrame:
        """The pulses of one aperture, optionally selected by a filter.

        The index, named "index" (uint64), is the position of each pulse's
        record among all the aperture's records. Columns:

        - aperture_index (uint64): the requested aperture; only with
          include_aperture_index=True
        - start_f, end_f (uint32): first frame and start_f + dur_f, counted
          from the start of the aperture's records
        - dur_f (uint32), dur_s (float32): duration in frames and seconds
        - ipd_f (uint32), ipd_s (float32): gap since the previous pulse's end
          (0 for the first pulse), in frames and seconds
        - snr (float32): intensity / bg_std
        - intensity (float32): bin-1 intensity
        - bin0_intensity (float32): bin-0 intensity
        - intensity_display (float32): intensity + bg_mean
        - binratio (float32): bin0_intensity / intensity
        - bg_mean, bg_std (float32): bin-1 background mean and std
        - bin0_bg_mean, bin0_bg_std (float32): bin-0 background mean and std

        The filter is chosen per call: `pulse_filter_kwargs` (a dict of
        `PulseFilter` keywords; {} means a filter with nothing set), else
        `pulse_filter`, else the reader's standing filter, else no selection.
        Giving both raises RuntimeError "Cannot provide both a PulseFilter
        object and keyword arguments for the filter!". Errors of the file work
        carry the prefix "Failed to get pulses: ".
        """

    def copy_apertures_to_new_file(
        self,
        apertures: _ApertureList,
        file_name: str,
        ignore_missing_apertures: _Bool = False,
    ) -> None:
        """Copy the specified apertures to a new file

        Writes `file_name` (replacing an existing file) with the source's
        header, encoding records and metadata unchanged and the requested
        apertures' blocks byte for byte, each once, in ascending order.
        Apertures the file lacks raise RuntimeError "The following apertures
        were not found in the file: [7, 12]" and nothing is written, unless
        `ignore_missing_apertures` is True, which skips them. The metadata is
        copied as is, so its row and well counts still describe the source.
        """

    def close(self) -> None:
        """Close the pulses.bin file"""

    def __enter__(self) -> Self: ...
    def __exit__(
        self,
        _exc_type: type[BaseException] | None,
        _exc_value: BaseException | None,
        _traceback: TracebackType | None,
    ) -> None: ...
