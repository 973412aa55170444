"""Groups a file's apertures into batches of bounded record counts.

Streaming work (export, checking every block) reads one batch at a time, so
its memory follows the batch size, not the file size.
"""

from __future__ import annotations

from collections.abc import Iterator

import numpy as np

# About 20 MB of pulses table per batch. Exporting a batch holds the table,
# its Arrow copy and the Parquet encoder's buffers at once, while the next
# batch is read: about 210 MB at the peak with pandas and pyarrow loaded.
DEFAULT_BATCH_RECORDS = 1 << 18


def aperture_batches(apertures: np.ndarray, record_counts: np.ndarray,
                     max_records: int = DEFAULT_BATCH_RECORDS) -> Iterator[tuple[np.ndarray, int]]:
    """Consecutive slices of `apertures` holding at most `max_records` records
    each, with their record counts.

    An aperture with more records than that forms a batch of its own, so a
    batch is never empty and every aperture is in exactly one batch.
    """
    ends = np.cumsum(record_counts, dtype=np.uint64)
    start, base = 0, 0
    while start < len(apertures):
        stop = int(np.searchsorted(ends, base + max_records, side="right"))
        stop = max(stop, start + 1)
        end = int(ends[stop - 1])
        yield apertures[start:stop], end - base
        base = end
        start = stop
