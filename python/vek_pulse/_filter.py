"""Filter settings given as a dict, checked before they reach the reader."""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any

# The settings a filter understands, in the order the documentation lists them.
FILTER_KEYS = (
    "min_dur_f",
    "min_dur_s",
    "max_dur_s",
    "min_snr",
    "min_intensity",
    "min_binratio",
    "max_binratio",
    "start_m",
    "end_m",
    "mask_s",
    "recalc_ipd",
)


def checked_filter(filter: Mapping[str, Any] | None) -> dict[str, Any] | None:
    """A copy of `filter` as a dict; TypeError naming the valid keys for any other key.

    The per-aperture module ignores unknown keys silently, so a misspelt
    setting would filter nothing; here it is an error instead.
    """
    if filter is None:
        return None
    if not isinstance(filter, Mapping):
        raise TypeError(f"filter must be a dict of filter settings, not {type(filter).__name__}")
    unknown = [key for key in filter if key not in FILTER_KEYS]
    if unknown:
        raise TypeError(
            f"unknown filter setting {unknown[0]!r}; valid settings are: {', '.join(FILTER_KEYS)}"
        )
    return dict(filter)
