"""Copy some apertures of a pulse file into a new pulse file, block by block.

APERTURES is a comma-separated list of indices and inclusive ranges, such as
0-99,200. The header, encoding and metadata are copied unchanged.
"""

from __future__ import annotations

import argparse
import sys

from vek_pulse.cli._errors import about
from vek_pulse_reader import PulseReader

HELP = "copy some apertures into a new pulse file"

# Far more than any sensor has; a bound so that a mistyped range cannot fill memory.
_MOST_APERTURES = 1 << 24


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("source", metavar="SRC", help="the pulse file to copy from")
    parser.add_argument("destination", metavar="DST", help="the new file (replaced if it exists)")
    parser.add_argument("--apertures", type=aperture_list, required=True, metavar="APERTURES",
                        help="e.g. 0-99,200")
    parser.add_argument("--ignore-missing", action="store_true",
                        help="skip apertures the file lacks instead of failing")


def run(args: argparse.Namespace) -> int:
    with about(args.source), PulseReader(args.source) as reader:
        present = set(reader.apertures)
        reader.copy_apertures_to_new_file(args.apertures, args.destination,
                                          ignore_missing_apertures=args.ignore_missing)
    copied = sum(1 for aperture in args.apertures if aperture in present)
    print(f"copied {copied:,} apertures to {args.destination}", file=sys.stderr)
    return 0


def aperture_list(text: str) -> list[int]:
    """'0-99,200' as ascending, distinct aperture indices."""
    apertures: set[int] = set()
    for part in text.split(","):
        first, dash, last = part.strip().partition("-")
        try:
            low, high = int(first), int(last if dash else first)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{part.strip()!r} is not an aperture or a range "
                                             "like 0-99") from None
        if low < 0 or high < low or high >= 1 << 32:
            raise argparse.ArgumentTypeError(f"{part.strip()!r} is not a range of apertures "
                                             "from 0 to 4294967295")
        if high - low >= _MOST_APERTURES - len(apertures):
            raise argparse.ArgumentTypeError(f"more than {_MOST_APERTURES:,} apertures asked for")
        apertures.update(range(low, high + 1))
    return sorted(apertures)
