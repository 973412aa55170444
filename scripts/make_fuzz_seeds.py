#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into build/fuzz-seeds/<target>/.

    .venv/bin/python scripts/make_fuzz_seeds.py [OUTPUT_DIR]

Seeds are generated, never committed: small valid pulse files (every record
kind, sparse and repeated index entries, an empty index, a gap before the
data), damaged copies of them (cut short, wrong header fields, bad metadata,
inflated counts and offsets), and the JSON reader's behaviour vectors; and a
dictionary of tokens per target (build/fuzz-seeds/<target>.dict).

Input layouts (see core/fuzz):
  fuzz_open_and_read  pulse file + 8 bytes choosing the filter settings
  fuzz_writers        subset byte + first file's length (u16 LE) + first + second
  fuzz_json           metadata text; its first 8 bytes also read as a double
"""

from __future__ import annotations

import json
import shutil
import struct
import sys
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "examples"))

from sample_pulse_file import aperture_records, build_pulse_file, sample_metadata  # noqa: E402

HEADER = struct.Struct("<4sIQIBBHIIQQ")
INDEX_MAGIC = b"$INDX$\r\n"

# Settings trailers: flags (u16 LE: bit 0 settings given, bits 1-10 the
# optional fields, bit 11 recalc_ipd) and twelve nibbles choosing values.
NO_SETTINGS = bytes(8)
DEFAULT_SETTINGS = struct.pack("<H", 1) + bytes(6)
TRAILERS = {
    "plain": NO_SETTINGS,
    "default": DEFAULT_SETTINGS,
    # Every setting at an ordinary value (2 frames, 0.05 s to 100 s, ...).
    "all": struct.pack("<H", 0x0FFF) + bytes([0x42, 0x36, 0x02, 0x06, 0x36, 0x02]),
    # NaN, infinities and the float range's edges.
    "extreme": struct.pack("<H", 0x0FFF) + bytes([0xCF, 0xDE, 0xBA, 0x9C, 0x1E, 0xD0]),
    "mask_recalc": struct.pack("<H", 0x0C01) + bytes([0, 0, 0, 0, 0x30, 0x02]),
}


def header_fields(data: bytes) -> list:
    return list(HEADER.unpack_from(data, 0))


def with_header(data: bytes, **changes) -> bytes:
    names = ["magic", "reserved1", "aperture_count", "metadata_length", "encoding_record_type",
             "encoding_record_size", "encoding_record_count", "reserved2", "record_size",
             "data_offset", "index_offset"]
    fields = header_fields(data)
    for name, value in changes.items():
        fields[names.index(name)] = value
    return HEADER.pack(*fields) + data[HEADER.size:]


def with_gap(data: bytes, gap: int) -> bytes:
    """Inserts `gap` zero bytes between the metadata and the data."""
    fields = header_fields(data)
    count, meta_len, data_offset, index_offset = fields[2], fields[3], fields[9], fields[10]
    meta_end = 80 + meta_len
    out = bytearray(data[:meta_end] + bytes(gap) + data[meta_end:])
    struct.pack_into("<QQ", out, 32, data_offset + gap, index_offset + gap)
    for k in range(count):
        at = index_offset + gap + 8 + 12 * k + 4
        (offset,) = struct.unpack_from("<Q", out, at)
        struct.pack_into("<Q", out, at, offset + gap)
    return bytes(out)


def records(rows: list[tuple[int, ...]]) -> np.ndarray:
    return np.array([[w & 0xFFFF for w in row] for row in rows], dtype=np.uint16).reshape(-1, 8)


def every_kind() -> np.ndarray:
    """One record of each kind, and words with the decoder's special values."""
    return records([
        (10, 5, 160, 320, 3200, 4800, 512, 640),  # pulse
        (3, 0, 0, 0, 3200, 4800, 512, 640),  # background
        (0xFFFF, 0, 1, 2, 3, 4, 5, 6),  # padding
        (2, 0, 7, 8, 2, 1, -3, 0),  # long_pulse_update
        (2, 0, 7, 8, 2, 1, -2, 0),  # long_pulse_dropped
        (1, 0, 7, 8, 0xFFFF, 0, -5, 0),  # step_up
        (1, 0, 7, 8, 2, 1, -6, 0),  # step_down
        (1, 0, 1, 0, 0, 0, -4, 0),  # unknown
        (4, 3, 0x7FFF, 0x8000, 0x8001, 0, 0, 0),  # pulse with special values
        (0, 2, 16, 0, 0, 0, 0, 0),  # pulse starting on the previous end
    ])


def valid_files() -> dict[str, bytes]:
    rng = np.random.default_rng(20240601)
    meta = sample_metadata(rows=2, cols=3, fps=100.0, duration=60.0)
    files = {
        "sample": build_pulse_file(meta, [(a, a % 3, a // 3, aperture_records(rng, n))
                                          for a, n in enumerate([6, 0, 9, 4, 12, 3])]),
        "every_kind": build_pulse_file(meta, [(0, 0, 0, every_kind()),
                                              (1, 1, 0, every_kind()[::-1].copy())]),
        "empty_index": build_pulse_file(meta, []),
        "one_empty_block": build_pulse_file(meta, [(4, 1, 1, records([]))]),
        "sparse": build_pulse_file(meta, [(5, 0, 0, aperture_records(rng, 3)),
                                          (7, 1, 0, aperture_records(rng, 2)),
                                          (3_000_000, 2, 0, aperture_records(rng, 2))]),
        "repeated_entry": build_pulse_file(meta, [(2, 0, 0, aperture_records(rng, 2)),
                                                  (2, 0, 0, aperture_records(rng, 3)),
                                                  (3, 1, 0, aperture_records(rng, 1))]),
        "fps_zero_int": build_pulse_file(dict(meta, fps=0), [(0, 0, 0, every_kind())]),
        "fps_tiny": build_pulse_file(dict(meta, fps=1e-40), [(0, 0, 0, aperture_records(rng, 5))]),
        # More records than the column readers' groups of 2,048.
        "long_block": build_pulse_file(meta, [(0, 0, 0, aperture_records(rng, 2100)),
                                              (1, 1, 0, aperture_records(rng, 2))]),
        "other_band": build_pulse_file(
            sample_metadata(rows=1, cols=3, fps=100.0, duration=60.0, col_offset=2),
            [(a, a, 0, aperture_records(rng, 3)) for a in range(3)]),
    }
    files["gap"] = with_gap(files["sample"], 13)
    files["reserved"] = with_header(files["sample"], reserved1=0xDEADBEEF, reserved2=7)
    return files


def damaged_files(base: bytes) -> dict[str, bytes]:
    fields = header_fields(base)
    meta_len, data_offset, index_offset = fields[3], fields[9], fields[10]
    first_block = struct.unpack_from("<Q", base, index_offset + 12)[0]
    out = {
        "cut_header": base[:30],
        "cut_metadata": base[:80 + meta_len // 2],
        "cut_block": base[:data_offset + 40],
        "cut_index": base[:index_offset + 14],
        "bad_magic": b"XeKP" + base[4:],
        "record_size_32": with_header(base, record_size=32),
        "encoding_count_264": with_header(base, encoding_record_count=264),
        "encoding_type_2": with_header(base, encoding_record_type=2),
        "huge_aperture_count": with_header(base, aperture_count=2**61),
        "huge_metadata_length": with_header(base, metadata_length=0xFFFFFFF0),
        "empty_metadata": with_header(base, metadata_length=0),
        "index_past_end": with_header(base, index_offset=len(base) + 100),
        "data_before_header": with_header(base, data_offset=20),
        "data_after_index": with_header(base, data_offset=index_offset + 8),
        "bad_index_magic": base[:index_offset] + b"$INDX$\n\r" + base[index_offset + 8:],
    }
    inflated = bytearray(base)
    struct.pack_into("<I", inflated, first_block + 12, 0xFFFFFFFF)
    out["inflated_record_count"] = bytes(inflated)
    descending = bytearray(base)
    struct.pack_into("<I", descending, index_offset + 8, 0xFFFFFFF0)
    out["descending_index"] = bytes(descending)
    zero_offset = bytearray(base)
    struct.pack_into("<Q", zero_offset, index_offset + 12, 0)
    out["zero_block_offset"] = bytes(zero_offset)
    # Every entry names the largest block: many times the data region's bytes.
    shared = bytearray(base)
    offsets = [struct.unpack_from("<Q", base, index_offset + 12 + 12 * k)[0] for k in range(fields[2])]
    largest = max(offsets, key=lambda at: struct.unpack_from("<I", base, at + 12)[0])
    for k in range(fields[2]):
        struct.pack_into("<Q", shared, index_offset + 12 + 12 * k, largest)
    out["entries_share_block"] = bytes(shared)
    bad_utf8 = bytearray(base)
    bad_utf8[81] = 0xFF
    out["bad_utf8"] = bytes(bad_utf8)
    bad_json = bytearray(base)
    bad_json[80 + meta_len - 1] = ord("x")
    out["bad_json"] = bytes(bad_json)
    for name, text in {"no_fps": "{}", "array": "[1,2]", "fps_string": '{"fps":"30"}'}.items():
        meta = text.encode()
        out[name] = with_header(base[:80], metadata_length=len(meta)) + meta + base[80 + meta_len:]
    return out


def write(directory: Path, name: str, data: bytes) -> None:
    (directory / name).write_bytes(data)


def open_and_read_seeds(directory: Path, files: dict[str, bytes]) -> None:
    for name, data in files.items():
        for trailer_name, trailer in TRAILERS.items():
            write(directory, f"{name}.{trailer_name}", data + trailer)


def writers_seeds(directory: Path, valid: dict[str, bytes], damaged: dict[str, bytes]) -> None:
    def pair(selector: int, first: bytes, second: bytes) -> bytes:
        return bytes([selector]) + struct.pack("<H", len(first)) + first + second

    merge_bad = build_pulse_file({"fps": 100.0, "rows": 1}, [])
    missing_cols = build_pulse_file({k: v for k, v in json.loads(valid_meta_text(valid["sample"])).items()
                                     if k != "cols"}, [])
    seeds = {
        "sample_band": pair(0x55, valid["sample"], valid["other_band"]),
        "band_sample": pair(0x2A, valid["other_band"], valid["sample"]),
        "sample_alone": pair(0x7F, valid["sample"], b""),
        "every_kind_gap": pair(0x81, valid["every_kind"], valid["gap"]),
        "empty_both": pair(0x00, valid["empty_index"], valid["empty_index"]),
        "sparse_repeated": pair(0x33, valid["sparse"], valid["repeated_entry"]),
        "reserved_empty_block": pair(0x0F, valid["reserved"], valid["one_empty_block"]),
        "survey_fails": pair(0x01, valid["sample"], merge_bad),
        "cols_missing": pair(0x01, missing_cols, valid["sample"]),
        "data_before_header": pair(0x7F, damaged["data_before_header"], valid["sample"]),
        "inflated_block": pair(0x7F, damaged["inflated_record_count"], valid["sample"]),
        "zero_offset": pair(0x7F, damaged["zero_block_offset"], valid["sample"]),
        "shared_block": pair(0x7F, valid["other_band"], damaged["entries_share_block"]),
        "data_after_index": pair(0x7F, damaged["data_after_index"], valid["other_band"]),
    }
    for name, data in seeds.items():
        write(directory, name, data)


def valid_meta_text(data: bytes) -> str:
    meta_len = header_fields(data)[3]
    return data[80:80 + meta_len].decode()


def json_seeds(directory: Path, valid: dict[str, bytes]) -> None:
    vectors = ROOT / "core" / "tests" / "data"
    for line in (vectors / "json_parse.tsv").read_text().splitlines():
        name, input_hex, *_ = line.split("\t")
        write(directory, f"parse_{name}", b"" if input_hex == "-" else bytes.fromhex(input_hex))
    for k, line in enumerate((vectors / "json_float.tsv").read_text().splitlines()):
        bits, _ = line.split("\t")
        # The double's bits, little-endian, for the float form check.
        write(directory, f"float_{k:04d}", struct.pack("<Q", int(bits, 16)))
    write(directory, "metadata_sample", valid_meta_text(valid["sample"]).encode())


# Tokens libFuzzer splices into inputs (-dict): the format's magic numbers,
# the metadata keys that are read, and JSON's keywords, escapes and numbers at
# the edges of their kinds.
JSON_TOKENS = [b"true", b"false", b"null", b"\\u", b"\\uD83D\\uDE00", b"\\uDC00", b"e+", b"E-",
               b"1e400", b"1e-400", b"-0", b"0.0", b"18446744073709551615",
               b"18446744073709551616", b"-9223372036854775808", b"-9223372036854775809",
               b"2.2250738585072014e-308", b"4.9e-324", b"1.7976931348623157e308"]
FILE_TOKENS = [b"VeKP", INDEX_MAGIC, b'"fps":', b'"pulseCaller":', b'"options":',
               b'"trim_boundary_frames"', b'"rows":', b'"cols":', b'"validWells":',
               b'"validWellsLeft":', b'"validWellsRight":', b'"roi_cols":', b'"roi_offset_col":',
               b"\xff\xff\x00\x00", b"\x00\x00\x00\x00\x00\x00\x00\x00",
               b"\xff\xff\xff\xff", b"\x10\x00\x00\x00", b"\x01\x04\x08\x00"]


def write_dict(path: Path, tokens: list[bytes]) -> None:
    def quoted(token: bytes) -> str:
        return "".join(chr(b) if 0x20 <= b < 0x7F and b not in b'"\\' else f"\\x{b:02x}"
                       for b in token)
    path.write_text("".join(f'"{quoted(token)}"\n' for token in tokens))


def main(argv: list[str]) -> int:
    out = Path(argv[1]) if len(argv) > 1 else ROOT / "build" / "fuzz-seeds"
    valid = valid_files()
    damaged = damaged_files(valid["sample"])
    targets = {
        "fuzz_open_and_read": lambda d: open_and_read_seeds(d, {**valid, **damaged}),
        "fuzz_writers": lambda d: writers_seeds(d, valid, damaged),
        "fuzz_json": lambda d: json_seeds(d, valid),
    }
    for target, make in targets.items():
        directory = out / target
        shutil.rmtree(directory, ignore_errors=True)
        directory.mkdir(parents=True)
        make(directory)
        print(f"{target}: {sum(1 for _ in directory.iterdir())} seeds in {directory}")
    write_dict(out / "fuzz_json.dict", JSON_TOKENS)
    for target in ("fuzz_open_and_read", "fuzz_writers"):
        write_dict(out / f"{target}.dict", FILE_TOKENS + JSON_TOKENS)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
