"""Write a pulse file's pulses (or records) to Parquet or an Arrow IPC file.

Filter flags select pulses as the filter settings of the same names do
(e.g. --min-snr 30 is min_snr=30); give none for every pulse. Any filter,
even --recalc-ipd alone, first checks that each aperture's pulses are in
time order.
"""

from __future__ import annotations

import argparse
import os
import sys
from typing import Any, Literal

from vek_pulse._export import export
from vek_pulse._filter import FILTER_KEYS
from vek_pulse.cli._errors import UsageError, about

HELP = "write pulses or records to Parquet or Arrow"

# Each setting's flag: argparse options, and what a pulse needs to be kept.
_FLAGS: dict[str, dict[str, Any]] = {
    "min_dur_f": {"type": lambda text: _frames(text), "metavar": "FRAMES",
                  "help": "dur_f >= FRAMES"},
    "min_dur_s": {"type": float, "metavar": "S", "help": "dur_s >= S"},
    "max_dur_s": {"type": float, "metavar": "S", "help": "dur_s <= S"},
    "min_snr": {"type": float, "metavar": "R", "help": "snr >= R"},
    "min_intensity": {"type": float, "metavar": "I", "help": "intensity >= I"},
    "min_binratio": {"type": float, "metavar": "R", "help": "binratio >= R"},
    "max_binratio": {"type": float, "metavar": "R", "help": "binratio <= R"},
    "start_m": {"type": float, "metavar": "MIN", "help": "starts at or after MIN minutes"},
    "end_m": {"type": float, "metavar": "MIN", "help": "ends at or before MIN minutes"},
    "mask_s": {"type": float, "nargs": 2, "metavar": ("A", "B"),
               "help": "drops pulses touching the interval [A, B] seconds"},
    "recalc_ipd": {"action": "store_true",
                   "help": "recomputes ipd_f and ipd_s over the kept pulses"},
}
assert tuple(_FLAGS) == FILTER_KEYS

_ARROW_SUFFIXES = (".arrow", ".feather", ".ipc")


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("file", metavar="FILE", help="the pulse file")
    parser.add_argument("out", metavar="OUT", help="the file to write (replaced if it exists)")
    parser.add_argument("--what", choices=("pulses", "records"), default="pulses",
                        help="the pulses table or every record (default: pulses)")
    parser.add_argument("--format", choices=("parquet", "arrow"),
                        help="default: arrow for OUT ending in .arrow, .feather or .ipc, "
                             "else parquet")
    parser.add_argument("--columns", type=_column_list, metavar="A,B,...",
                        help="write only these columns (the index is always kept)")
    settings = parser.add_argument_group(
        "pulse filter (pulses only)", "a pulse is kept only when it passes every flag given")
    for key, options in _FLAGS.items():
        settings.add_argument("--" + key.replace("_", "-"), dest=key, **options)


def run(args: argparse.Namespace) -> int:
    settings = {key: getattr(args, key) for key in FILTER_KEYS
                if getattr(args, key) not in (None, False)}
    if "mask_s" in settings:
        settings["mask_s"] = tuple(settings["mask_s"])
    if settings and args.what == "records":
        raise UsageError("filter flags apply to --what pulses only")
    format = args.format or _format_of(args.out)
    with about(args.file):
        rows = export(args.file, args.out, what=args.what, format=format,
                      filter=settings or None, columns=args.columns)
    print(f"wrote {rows:,} {'pulses' if args.what == 'pulses' else 'records'} to "
          f"{os.fspath(args.out)} ({format})", file=sys.stderr)
    return 0


def _format_of(out: str) -> Literal["parquet", "arrow"]:
    return "arrow" if out.lower().endswith(_ARROW_SUFFIXES) else "parquet"


def _frames(text: str) -> int:
    value = int(text)
    if not 0 <= value < 1 << 32:
        raise argparse.ArgumentTypeError(f"{text} is not a frame count from 0 to 4294967295")
    return value


def _column_list(text: str) -> list[str]:
    names = [name.strip() for name in text.split(",") if name.strip()]
    if not names:
        raise argparse.ArgumentTypeError("no column names given")
    return names
