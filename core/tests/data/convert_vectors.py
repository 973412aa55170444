#!/usr/bin/env python3
"""Turns the JSON-lines reader/writer/UTF-8 cases into tab-separated tables.

The C++ tests read the tables without a JSON parser (the parser is what they
test), so every field that may hold arbitrary text or bytes is hex-encoded.
Run once by hand when the cases change; the tests never run it:

    python3 convert_vectors.py SOURCE_DIR [OUTPUT_DIR]

Output (one case per line, fields separated by a tab):
  json_parse.tsv  name, input (hex), "ok" or "error", expected text (hex), kind
                  (kind is "-" for an error)
  json_float.tsv  bits (16 hex digits, big-endian), expected text
  utf8.tsv        bytes (hex, "-" when empty), expected error ("-" when valid)
"""

import json
import pathlib
import sys


def hex_text(text: str) -> str:
    return text.encode("utf-8").hex() or "-"


def plain(field: str) -> str:
    if not field or any(c in field for c in "\t\r\n") or not field.isascii():
        raise ValueError(f"field cannot be stored unencoded: {field!r}")
    return field


def read_lines(path: pathlib.Path):
    with path.open(encoding="utf-8") as source:
        for line in source:
            if line.strip():
                yield json.loads(line)


def convert_parse(source: pathlib.Path) -> list[str]:
    rows = []
    for case in read_lines(source):
        if "error" in case:
            status, expected, kind = "error", case["error"], "-"
        else:
            status, expected, kind = "ok", case["ok"], case["kind"]
        rows.append("\t".join([plain(case["name"]), hex_text(case["input"]), status,
                               hex_text(expected), plain(kind)]))
    return rows


def convert_float(source: pathlib.Path) -> list[str]:
    rows = []
    for case in read_lines(source):
        bits = case["bits"]
        if len(bits) != 16:
            raise ValueError(f"bits must be 16 hex digits: {bits!r}")
        int(bits, 16)
        rows.append("\t".join([bits.lower(), plain(case["out"])]))
    return rows


def convert_utf8(source: pathlib.Path) -> list[str]:
    rows = []
    for case in read_lines(source):
        data = bytes.fromhex(case["hex"])
        error = case["error"]
        rows.append("\t".join([data.hex() or "-", "-" if error is None else plain(error)]))
    return rows


def main(argv: list[str]) -> int:
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    source_dir = pathlib.Path(argv[1])
    output_dir = pathlib.Path(argv[2]) if len(argv) == 3 else pathlib.Path(__file__).parent
    tables = {
        "json_parse.tsv": convert_parse(source_dir / "json_parse.jsonl"),
        "json_float.tsv": convert_float(source_dir / "json_float.jsonl"),
        "utf8.tsv": convert_utf8(source_dir / "utf8.jsonl"),
    }
    for name, rows in tables.items():
        (output_dir / name).write_text("".join(row + "\n" for row in rows), encoding="ascii")
        print(f"{name}: {len(rows)} cases")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
