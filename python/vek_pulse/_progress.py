"""A one-line progress bar on standard error, drawn only when it is a terminal.

Piped or redirected output (logs, scripts, notebooks) stays free of
carriage returns; a terminal user sees how far a long run has come.
"""

from __future__ import annotations

import sys
import time
from types import TracebackType
from typing import TextIO

_WIDTH = 30
_REDRAW_SECONDS = 0.1


class Progress:
    """Counts `done` out of `total` units and redraws at most ten times a second.

    `enabled=None` draws only when `stream` (standard error by default) is a
    terminal; True and False force it on or off. Use it as a context manager,
    so that the bar is cleared however the work ends.
    """

    def __init__(self, label: str, total: int, unit: str, *, enabled: bool | None = None,
                 stream: TextIO | None = None) -> None:
        self._stream = stream if stream is not None else sys.stderr
        if enabled is None:
            isatty = getattr(self._stream, "isatty", None)
            enabled = bool(isatty and isatty())
        self._enabled = enabled
        self._label = label
        self._total = max(0, total)
        self._unit = unit
        self._done = 0
        self._drawn_at = 0.0

    def __enter__(self) -> Progress:
        self._draw()
        return self

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 traceback: TracebackType | None) -> None:
        if self._enabled:
            # Leave the line empty so that a following message starts clean.
            self._stream.write("\r\x1b[K")
            self._stream.flush()

    def advance(self, units: int) -> None:
        self._done = min(self._total, self._done + units)
        now = time.monotonic()
        if now - self._drawn_at >= _REDRAW_SECONDS or self._done == self._total:
            self._draw(now)

    def _draw(self, now: float | None = None) -> None:
        if not self._enabled:
            return
        self._drawn_at = time.monotonic() if now is None else now
        share = self._done / self._total if self._total else 1.0
        filled = round(share * _WIDTH)
        bar = "#" * filled + "-" * (_WIDTH - filled)
        self._stream.write(f"\r{self._label} [{bar}] {share:4.0%}  "
                           f"{self._done:,}/{self._total:,} {self._unit}\x1b[K")
        self._stream.flush()
