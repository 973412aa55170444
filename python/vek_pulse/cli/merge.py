"""Merge pulse files that are row bands of one sensor into a new pulse file.

Each input is placed below the inputs before it. The merged file keeps the
first input's "fps", "duration", "cols" and record encoding for every input,
so the inputs must agree on them: the merge refuses, naming the first input
that differs, unless --force is given.
"""

from __future__ import annotations

import argparse
import sys
from collections.abc import Sequence
from typing import Any

from vek_pulse._read import describe
from vek_pulse.cli._errors import CommandError, about
from vek_pulse_reader import PulseReader, merge_pulse_files

HELP = "merge row bands of one run into a new pulse file"

# Entries the merged file takes from the first input alone.
SHARED_KEYS = ("fps", "duration", "cols")
# Entries the merge adds up or reads; without them it cannot run at all.
COUNT_KEYS = ("rows", "cols", "validWells", "validWellsLeft", "validWellsRight",
              "roi_offset_col", "roi_cols")


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("output", metavar="OUT", help="the merged file (must not exist)")
    parser.add_argument("inputs", metavar="IN", nargs="+", help="the bands, top to bottom")
    parser.add_argument("--force", action="store_true",
                        help="merge even if the inputs differ in fps, duration, cols or "
                             "encoding")


def run(args: argparse.Namespace) -> int:
    facts = [input_facts(path) for path in args.inputs]
    for path, (metadata, _) in zip(args.inputs, facts):
        missing = [key for key in COUNT_KEYS if not _is_count(metadata.get(key))]
        if missing:
            raise CommandError(f"{path}: the metadata needs {', '.join(missing)} as "
                               "non-negative integers to be merged")
    if not args.force and (difference := first_difference(args.inputs, facts)):
        raise CommandError(f"{difference}; use --force to merge anyway")
    merge_pulse_files(list(args.inputs), args.output)
    print(f"merged {len(args.inputs)} files into {args.output}", file=sys.stderr)
    return 0


def input_facts(path: str) -> tuple[dict[str, Any], tuple[tuple[float, float], ...]]:
    """An input's metadata and how its records decode (the tag byte does not count)."""
    with about(path):
        with PulseReader(path) as reader:
            metadata = reader.metadata
        encodings = tuple((e["scale"], e["bias"]) for e in describe(path)["encoding_records"])
    return metadata, encodings


def first_difference(paths: Sequence[str],
                     facts: Sequence[tuple[dict[str, Any], tuple[tuple[float, float], ...]]]
                     ) -> str | None:
    """Why the first input that cannot be a band of the first input's run cannot be."""
    (first_metadata, first_encodings), first = facts[0], paths[0]
    for path, (metadata, encodings) in zip(paths[1:], facts[1:]):
        for key in SHARED_KEYS:
            if metadata.get(key) != first_metadata.get(key):
                return (f"{path} differs from {first} in {key!r}: {metadata.get(key)!r}, not "
                        f"{first_metadata.get(key)!r}")
        if encodings != first_encodings:
            word = next(i for i, (a, b) in enumerate(zip(encodings, first_encodings)) if a != b)
            return f"{path} differs from {first} in the encoding of record word {word}"
    return None


def _is_count(value: Any) -> bool:
    return isinstance(value, int) and not isinstance(value, bool) and value >= 0
