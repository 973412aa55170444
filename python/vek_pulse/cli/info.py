"""Show what a pulse file holds: header, metadata, apertures, records per type, run length."""

from __future__ import annotations

import argparse
import json
from typing import Any

import numpy as np

from vek_pulse._batches import aperture_batches
from vek_pulse._progress import Progress
from vek_pulse._read import describe, read_records
from vek_pulse.cli._errors import about

HELP = "header facts, metadata summary, apertures and records per type"

# The order the documentation lists the record types in.
RECORD_TYPES = ("pulse", "padding", "long_pulse_update", "long_pulse_dropped", "step_up",
                "step_down", "background", "unknown")
# Metadata entries worth a line of their own; `--json` gives all of it.
SUMMARY_KEYS = ("fps", "duration", "rows", "cols", "validWells", "roi_rows", "roi_cols",
                "roi_offset_col")


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("file", metavar="FILE", help="the pulse file")
    parser.add_argument("--json", action="store_true",
                        help="print one JSON object (with the whole metadata) instead of text")


def run(args: argparse.Namespace) -> int:
    with about(args.file):
        facts = file_facts(args.file)
    print(json.dumps(facts, indent=2) if args.json else as_text(facts))
    return 0


def file_facts(path: str) -> dict[str, Any]:
    described = describe(path)
    metadata, header = described["metadata"], described["header"]
    apertures = described["apertures"]["aperture_index"]
    counts = described["apertures"]["record_count"]
    by_type, attrs = records_per_type(path, apertures, counts)
    caller = metadata.get("pulseCaller")
    # Only the low four bits of the scale byte count.
    encodings = [{"word": word, "tag": e["tag"], "scale_exponent": e["scale_code"] & 0x0F,
                  "bias": e["bias"]} for word, e in enumerate(described["encoding_records"])]
    return {
        "file": path,
        "size_bytes": described["file_bytes"],
        "header": {
            "apertures": header["aperture_count"],
            "metadata_bytes": header["metadata_length"],
            "record_bytes": header["record_size"],
            "data_offset": header["data_offset"],
            "index_offset": header["index_offset"],
            "encodings": encodings,
        },
        "metadata_summary": {key: metadata[key] for key in SUMMARY_KEYS if key in metadata},
        "pulse_caller": caller if isinstance(caller, dict) else None,
        "trimmed": described["trimmed"],
        "metadata": metadata,
        "apertures": {
            "count": len(apertures),
            "first": int(apertures[0]) if len(apertures) else None,
            "last": int(apertures[-1]) if len(apertures) else None,
            "records_min": int(counts.min()) if len(counts) else None,
            "records_median": float(np.median(counts)) if len(counts) else None,
            "records_max": int(counts.max()) if len(counts) else None,
        },
        "records": {"total": int(counts.sum()), "by_type": by_type},
        "run": {"fps": metadata.get("fps"), "duration_s": metadata.get("duration"),
                "duration_f": attrs.get("run_dur_f")},
    }


def records_per_type(path: str, apertures: np.ndarray,
                     counts: np.ndarray) -> tuple[dict[str, int], dict[str, Any]]:
    """Records of each type over the file (types that occur), and the tables' attrs."""
    totals = dict.fromkeys(RECORD_TYPES, 0)
    attrs: dict[str, Any] = {}
    with Progress("info", int(counts.sum()), "records") as bar:
        for batch, records in aperture_batches(apertures, counts):
            table = read_records(path, batch, columns=["record_type"])
            for kind, n in table["record_type"].value_counts().items():
                totals[str(kind)] = totals.get(str(kind), 0) + int(n)
            attrs = attrs or dict(table.attrs)
            bar.advance(records)
    return {kind: n for kind, n in totals.items() if n}, attrs


def as_text(facts: dict[str, Any]) -> str:
    header, apertures, records, run = (facts[key] for key in ("header", "apertures", "records",
                                                              "run"))
    lines = [
        f"file        {facts['file']} ({facts['size_bytes']:,} bytes)",
        f"header      {header['apertures']:,} apertures, metadata {header['metadata_bytes']:,} "
        f"bytes, records of {header['record_bytes']} bytes, blocks from byte "
        f"{header['data_offset']:,}, index at byte {header['index_offset']:,}",
        "encoding    " + ", ".join(
            f"w{e['word']} /2^{e['scale_exponent']}" + (f"+{e['bias']}" if e["bias"] else "")
            for e in header["encodings"]),
        "metadata    " + ", ".join(f"{key} {value}"
                                   for key, value in facts["metadata_summary"].items()),
    ]
    caller = facts["pulse_caller"]
    if caller is not None:
        options = caller.get("options")
        shown = ", ".join(map(str, options)) if isinstance(options, list) else "no options"
        lines.append(f"caller      version {caller.get('version', '?')} ({shown}); "
                     f"trimmed {'yes' if facts['trimmed'] else 'no'}")
    others = sorted(set(facts["metadata"]) - set(facts["metadata_summary"]) - {"pulseCaller"})
    if others:
        lines.append("            also: " + ", ".join(others))
    if apertures["count"]:
        lines.append(f"apertures   {apertures['count']:,} ({apertures['first']} to "
                     f"{apertures['last']}); records per aperture: min {apertures['records_min']:,}"
                     f", median {apertures['records_median']:,g}, max {apertures['records_max']:,}")
    else:
        lines.append("apertures   none")
    lines.append(f"records     {records['total']:,}" + "".join(
        f"; {kind} {n:,}" for kind, n in records["by_type"].items()))
    duration = f"{run['duration_s']} s" if run["duration_s"] is not None else "unknown"
    frames = f" = {run['duration_f']:,} frames" if run["duration_f"] is not None else ""
    lines.append(f"run         {duration}{frames} at {run['fps']} fps")
    return "\n".join(lines)
