"""merge_pulse_files: layout and metadata of the merged file, renumbering of
the row bands, failures with their exception classes, and argument errors.

`expected_merge` lays the merged file out with the builder from the inputs'
builders: the first input's header fields, encoding records and metadata with
the recomputed keys written compactly with sorted keys, zero bytes up to the
next multiple of 16, then every input's blocks shifted by the rows and
apertures of the inputs before it."""

import json
import pathlib
import struct

import pytest

from pulse_file_builder import PulseFileBuilder, pulse_record
from vek_pulse_reader import PulseReader, merge_pulse_files

# The internal-failure class is only reachable through a raised instance.
INTERNAL = "InternalError"


def metadata(rows, cols, roi=(0, None), wells=None, **extra):
    offset, roi_cols = roi
    valid = wells if wells is not None else rows * cols
    return {"fps": 100.0, "duration": 10.0, "rows": rows, "cols": cols, "roi_offset_col": offset,
            "roi_cols": cols if roi_cols is None else roi_cols,
            "validWells": valid, "validWellsLeft": valid // 2,
            "validWellsRight": valid - valid // 2, **extra}


def band(meta, apertures, gap=0, **fields):
    """An input whose blocks sit at x = a % cols, y = a // cols."""
    builder = PulseFileBuilder(gap=gap, **fields).with_metadata(meta)
    for a in apertures:
        records = [pulse_record(3 + i, 1 + a, w2=a, w3=i, w7=-a) for i in range(a % 3 + 1)]
        builder.block(a, records, aperture_x=a % meta["cols"], aperture_y=a // meta["cols"])
    return builder


def expected_merge(builders):
    metas = [json.loads(b.metadata) for b in builders]
    merged = dict(metas[0])
    for key in ("rows", "validWells", "validWellsLeft", "validWellsRight"):
        merged[key] = sum(m[key] for m in metas)
    first_col = min(m["roi_offset_col"] for m in metas)
    merged["roi_cols"] = max(m["roi_offset_col"] + m["roi_cols"] for m in metas) - first_col
    merged["roi_offset_col"] = first_col
    merged["roi_rows"] = merged["rows"]
    text = json.dumps(merged, sort_keys=True, separators=(",", ":"), ensure_ascii=False)

    first = builders[0]
    first_data_offset = 80 + len(first.metadata.encode()) + first.gap
    unaligned = first_data_offset + len(text.encode()) - len(first.metadata.encode())
    data_offset = -(-unaligned // 16) * 16
    out = PulseFileBuilder(metadata=text, gap=data_offset - 80 - len(text.encode()),
                           reserved1=first.reserved1, reserved2=first.reserved2,
                           encodings=first.encodings)
    rows = apertures = 0
    for builder, meta in zip(builders, metas):
        for block in builder.blocks:
            out.block(block.aperture_index + apertures, block.records, block.aperture_x,
                      block.aperture_y + rows)
        rows += meta["rows"]
        apertures += meta["rows"] * meta.get("cols", 0)
    return out.build()


@pytest.fixture
def write_inputs(tmp_path):
    def write(builders):
        paths = []
        for k, builder in enumerate(builders):
            path = tmp_path / f"band{k}.bin"
            data = bytearray(builder.build())
            # Gap bytes are not carried over: the merge writes zeros.
            gap_start = 80 + len(builder.metadata.encode())
            data[gap_start:gap_start + builder.gap] = b"\xee" * builder.gap
            path.write_bytes(bytes(data))
            paths.append(str(path))
        return paths

    return write


FIRST_EXTRA = {"fps": 100.0, "duration": 12.5, "roi_rows": 99, "zeta": [3, {"b": 1, "a": -2}],
               "pulseCaller": {"version": "2.4", "options": ["x\ty", "Zürich"]}}

# (inputs, merged apertures, merged metadata values)
LAYOUTS = {
    "single": (
        [band(metadata(2, 3, roi=(1, 2), **FIRST_EXTRA), [0, 2, 5], gap=7,
              reserved1=0xCAFE, reserved2=9)],
        [0, 2, 5],
        {"rows": 2, "roi_rows": 2, "roi_offset_col": 1, "roi_cols": 2, "validWells": 6}),
    "two bands of 2 x 3": (
        [band(metadata(2, 3, roi=(4, 10), **FIRST_EXTRA), [0, 4], reserved1=0xCAFE),
         band(metadata(2, 3, roi=(2, 6), fps=7.0), [1, 4], gap=5, reserved1=0xBEEF)],
        [0, 4, 7, 10],
        {"rows": 4, "roi_rows": 4, "roi_offset_col": 2, "roi_cols": 12, "cols": 3, "fps": 100.0,
         "validWells": 12, "validWellsLeft": 6, "validWellsRight": 6}),
    "empty band, unequal cols": (
        [band(metadata(2, 3, wells=5), [1, 3]),
         band(metadata(1, 5, wells=4), []),
         band(metadata(3, 4, wells=7), [0, 11])],
        [1, 3, 11, 22],
        {"rows": 6, "cols": 3, "validWells": 16, "validWellsLeft": 7, "validWellsRight": 9}),
}


@pytest.mark.parametrize("inputs, apertures, values", LAYOUTS.values(), ids=LAYOUTS.keys())
def test_merged_file_layout(write_inputs, tmp_path, inputs, apertures, values):
    target = tmp_path / "merged.bin"
    assert merge_pulse_files(write_inputs(inputs), str(target)) is None
    data = target.read_bytes()
    assert data == expected_merge(inputs)
    assert struct.unpack_from("<Q", data, 32)[0] % 16 == 0
    with PulseReader(str(target)) as merged:
        assert merged.apertures == apertures
        assert {key: merged.metadata[key] for key in values} == values


def test_merged_blocks_read_back_as_their_inputs(write_inputs, tmp_path):
    inputs, _, _ = LAYOUTS["two bands of 2 x 3"]
    paths = write_inputs(inputs)
    target = str(tmp_path / "merged.bin")
    merge_pulse_files(file_names=paths, new_file_name=target)
    with PulseReader(target) as merged:
        for path, shift in zip(paths, (0, 6)):
            with PulseReader(path) as band_reader:
                for aperture in band_reader.apertures:
                    ours = merged.get_all_records(aperture + shift)
                    theirs = band_reader.get_all_records(aperture)
                    assert ours.equals(theirs)
                    assert ours.attrs["aperture_y"] == theirs.attrs["aperture_y"] + shift // 3
                    assert ours.attrs["aperture_x"] == theirs.attrs["aperture_x"]


def not_a_pulse_file(tmp_path):
    path = tmp_path / "notes.txt"
    path.write_bytes(b"just some text, not a pulse file at all; long enough for a header")
    return str(path)


def bare_point_metadata(tmp_path):
    text = json.dumps(metadata(1, 2))[:-1] + ', "x": 18446744073709551616.}'
    path = tmp_path / "bare_point.bin"
    path.write_bytes(band(metadata(1, 2), [0]).with_metadata(text).build())
    return str(path)


# (make the file names and the destination, exception class, message)
FAILURES = {
    "no inputs": (lambda paths, tmp: ([], tmp / "merged.bin"),
                  RuntimeError, "No pulse files provided"),
    "destination exists": (lambda paths, tmp: (paths, tmp / "band0.bin.bak"),
                           RuntimeError, "File {dest} already exists"),
    "destination is an input": (lambda paths, tmp: (paths, pathlib.Path(paths[1])),
                                RuntimeError, "File {dest} already exists"),
    "input is not a pulse file": (lambda paths, tmp: (paths + [not_a_pulse_file(tmp)],
                                                      tmp / "merged.bin"),
                                  RuntimeError, "Pulse file header is invalid!"),
    "input is missing": (lambda paths, tmp: (paths[:1] + [str(tmp / "gone.bin")] + paths[1:],
                                             tmp / "merged.bin"),
                         RuntimeError, "No such file or directory (os error 2)"),
    # The first input's metadata is what a merge writes: never as a valid number.
    "input metadata has a bare decimal point": (
        lambda paths, tmp: ([bare_point_metadata(tmp)] + paths, tmp / "merged.bin"),
        RuntimeError, "Failed to parse metadata JSON: invalid number at line 1 column 178"),
}


@pytest.mark.parametrize("make, error, message", FAILURES.values(), ids=FAILURES.keys())
def test_failures_before_writing(write_inputs, tmp_path, make, error, message):
    paths = write_inputs([band(metadata(1, 2), [0]), band(metadata(1, 2), [1])])
    (tmp_path / "band0.bin.bak").write_bytes(b"keep")
    file_names, destination = make(paths, tmp_path)
    before = {p: p.read_bytes() for p in tmp_path.iterdir()}
    with pytest.raises(error) as caught:
        merge_pulse_files(file_names, str(destination))
    assert str(caught.value) == message.format(dest=destination)
    assert {p: p.read_bytes() for p in tmp_path.iterdir()} == before


@pytest.mark.parametrize("validWells", [10.0, -1, "10", None])
def test_invalid_survey_key_is_an_internal_failure_before_writing(write_inputs, tmp_path,
                                                                  validWells):
    second = metadata(1, 2)
    if validWells is None:
        del second["validWells"]
    else:
        second["validWells"] = validWells
    paths = write_inputs([band(metadata(1, 2), [0]), band(second, [1])])
    target = tmp_path / "merged.bin"
    with pytest.raises(BaseException) as caught:
        try:
            merge_pulse_files(paths, str(target))
        except Exception:  # must not catch it
            pytest.fail("an internal failure was caught as an Exception")
    assert type(caught.value).__name__ == INTERNAL
    assert str(caught.value) == "validWells missing or invalid"
    assert not target.exists()


def test_missing_cols_fails_after_the_band_was_written(write_inputs, tmp_path):
    first = metadata(2, 3)
    del first["cols"]
    inputs = [band(dict(first, cols=3), [0, 4]), band(metadata(2, 3), [1])]
    inputs[0].with_metadata(first)  # the blocks were laid out with 3 columns
    target = tmp_path / "merged.bin"
    with pytest.raises(BaseException) as caught:
        merge_pulse_files(write_inputs(inputs), str(target))
    assert type(caught.value).__name__ == INTERNAL
    assert str(caught.value) == "cols missing or invalid"
    # The partial file holds everything up to the end of the first band's blocks.
    expected = expected_merge(inputs)
    data_offset = struct.unpack_from("<Q", expected, 32)[0]
    first_data = sum(16 + 16 * len(block.records) for block in inputs[0].blocks)
    assert target.read_bytes() == expected[:data_offset + first_data]


@pytest.mark.parametrize("args, prefix", [
    (("band0.bin", "T"), "file_names"),
    (({"band0.bin"}, "T"), "file_names"),
    (((name for name in ["band0.bin"]), "T"), "file_names"),
    ((["band0.bin", pathlib.Path("band1.bin")], "T"), "file_names"),
    ((["gone.bin", b"band1.bin"], 7), "file_names"),  # all of file_names first
    ((["gone.bin"], pathlib.Path("merged.bin")), "new_file_name"),  # before any open
])
def test_argument_errors(tmp_path, args, prefix):
    file_names, destination = args
    with pytest.raises(TypeError) as caught:
        merge_pulse_files(file_names, str(tmp_path / "m.bin") if destination == "T"
                          else destination)
    assert type(caught.value) is TypeError
    assert str(caught.value).startswith(f"argument '{prefix}': ")
    assert not (tmp_path / "m.bin").exists()
