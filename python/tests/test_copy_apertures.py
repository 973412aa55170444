"""PulseReader.copy_apertures_to_new_file: the written bytes, the selection of
the requested apertures, the destination rules and the argument order.

The expected file is laid out by the builder: a copy is exactly the source
file built with the kept blocks only, since it keeps the header fields,
encoding records, metadata and gap bytes and lays the blocks back to back."""

import os
import pathlib
import struct

import numpy as np
import pytest

from pulse_file_builder import PulseFileBuilder, pulse_record
from vek_pulse_reader import PulseReader

FILE_APERTURES = (1, 3, 5, 9)
ENCODINGS = [(i, 0x30 | i, 1000 * i) for i in range(8)]  # tag and high scale bits are kept
CLOSED = "PulseReader cannot be used after the pulse file has been closed!"
NOT_FOUND = "The following apertures were not found in the file: "


def builder_with(apertures):
    builder = PulseFileBuilder(gap=13, reserved1=0xDEADBEEF, reserved2=0x01020304,
                               encodings=list(ENCODINGS))
    builder.with_metadata({"fps": 50.0, "duration": 4.0, "rows": 1, "note": "copied as is"})
    for a in apertures:
        # Aperture 5 has no records: an empty block is still copied.
        records = [pulse_record(a + i, 1 + i, w2=a * 100 + i) for i in range(a if a != 5 else 0)]
        builder.block(a, records, aperture_x=10 + a, aperture_y=20 + a)
    return builder


def file_bytes(apertures):
    """The built file with non-zero gap bytes, which a copy carries over."""
    builder = builder_with(apertures)
    data = bytearray(builder.build())
    gap_start = 80 + len(builder.metadata.encode())
    data[gap_start:gap_start + builder.gap] = bytes(range(0xA1, 0xA1 + builder.gap))
    return bytes(data)


@pytest.fixture
def source(tmp_path):
    path = tmp_path / "source.bin"
    path.write_bytes(file_bytes(FILE_APERTURES))
    return path


@pytest.fixture
def reader(source):
    with PulseReader(str(source)) as opened:
        yield opened


@pytest.fixture
def target(tmp_path):
    return tmp_path / "copy.bin"


@pytest.mark.parametrize("requested, ignore, kept", [
    ([3, 9], False, [3, 9]),
    ([9, 5, 3, 1], False, [1, 3, 5, 9]),
    ([5, 3, 5], False, [3, 5]),
    ([], False, []),
    ((np.uint16(3), np.int64(1)), False, [1, 3]),
    ([7, 12], True, []),
    ([3, 100, 2**40], True, [3]),  # above the largest, and beyond 32 bits
])
def test_copy_holds_the_kept_blocks_in_ascending_order(reader, target, requested, ignore, kept):
    assert reader.copy_apertures_to_new_file(requested, str(target), ignore) is None
    assert target.read_bytes() == file_bytes(kept)
    with PulseReader(str(target)) as copy:
        assert copy.apertures == kept
    assert reader.apertures == list(FILE_APERTURES)  # the source stays open and usable


def test_empty_copy_layout(reader, target):
    """The builder-made expectation checked once against the layout itself."""
    reader.copy_apertures_to_new_file([], str(target))
    data = target.read_bytes()
    source = file_bytes(FILE_APERTURES)
    data_offset, index_offset = struct.unpack_from("<QQ", data, 32)
    assert data_offset == struct.unpack_from("<Q", source, 32)[0] and index_offset == data_offset
    assert struct.unpack_from("<Q", data, 8)[0] == 0
    assert data[:8] == source[:8] and data[16:32] == source[16:32]  # reserved fields kept
    assert data[48:data_offset] == source[48:data_offset]
    assert data[data_offset:] == b"$INDX$\r\n"


@pytest.mark.parametrize("requested, missing", [
    ([3, 12, 7, 12, 5], "[7, 12]"),
    ([2**64 - 1, 0], "[0, 18446744073709551615]"),
])
def test_missing_apertures_are_reported_and_nothing_is_written(reader, target, requested,
                                                               missing):
    with pytest.raises(RuntimeError) as caught:
        reader.copy_apertures_to_new_file(requested, str(target))
    assert str(caught.value) == NOT_FOUND + missing
    assert not target.exists()


def test_existing_destination_is_replaced(reader, target):
    target.write_bytes(b"x" * 100_000)
    reader.copy_apertures_to_new_file([9], str(target), ignore_missing_apertures=False)
    assert target.read_bytes() == file_bytes([9])


def test_copy_of_a_copy_is_identical(reader, tmp_path, target):
    reader.copy_apertures_to_new_file([1, 5, 9], str(target))
    again = tmp_path / "again.bin"
    with PulseReader(str(target)) as copy:
        copy.copy_apertures_to_new_file(copy.apertures, str(again))
    assert again.read_bytes() == target.read_bytes()


def spelling(kind, path):
    """Another name for the file at `path`."""
    if kind == "dot":
        return os.path.join(path.parent, ".", path.name)
    if kind in ("symlink", "hardlink"):
        other = path.parent / kind
        (os.symlink if kind == "symlink" else os.link)(path, other)
        return str(other)
    return str(path)


@pytest.mark.parametrize("kind", ["same", "dot", "symlink", "hardlink"])
def test_the_open_file_is_refused_as_destination(reader, source, kind):
    destination = spelling(kind, source)
    with pytest.raises(RuntimeError) as caught:
        reader.copy_apertures_to_new_file([3], destination)
    assert str(caught.value) == "The destination is the file being read: " + destination
    assert source.read_bytes() == file_bytes(FILE_APERTURES)
    assert len(reader.get_all_records(3)) == 3


def patch_zero_offset(data):
    """Index entry of aperture 3 pointing at offset 0, which means absent."""
    index_offset = struct.unpack_from("<Q", data, 40)[0]
    return data[:index_offset + 8 + 12 + 4] + bytes(8) + data[index_offset + 8 + 24:]


def patch_huge_block(data):
    """Block of aperture 9 (the last) claiming more records than the file holds."""
    index_offset = struct.unpack_from("<Q", data, 40)[0]
    block = struct.unpack_from("<Q", data, index_offset + 8 + 36 + 4)[0]
    return data[:block + 12] + struct.pack("<I", 0xFFFFFFFF) + data[block + 16:]


@pytest.mark.parametrize("patch, message, leaves_file", [
    (patch_zero_offset, "This file does not contain the provided aperture index: 3", False),
    (patch_huge_block, "failed to fill whole buffer", True),
])
def test_core_failures_are_runtime_errors(tmp_path, target, patch, message, leaves_file):
    source = tmp_path / "patched.bin"
    source.write_bytes(patch(file_bytes(FILE_APERTURES)))
    with PulseReader(str(source)) as reader:
        with pytest.raises(RuntimeError) as caught:
            reader.copy_apertures_to_new_file([1, 3, 9], str(target))
    assert str(caught.value) == message
    assert target.exists() == leaves_file
    if leaves_file:  # the header, the leading bytes and the blocks before the failing one
        partial = target.read_bytes()
        assert struct.unpack_from("<Q", partial, 8)[0] == 3
        written = file_bytes([1, 3])
        assert partial[48:] == written[48:struct.unpack_from("<Q", written, 40)[0]]


def test_closed_reader_refuses_valid_arguments_and_writes_nothing(reader, target):
    reader.close()
    with pytest.raises(RuntimeError, match=f"^{CLOSED}$"):
        reader.copy_apertures_to_new_file([3], str(target))
    assert not target.exists()


# Arguments of the wrong kind are refused before the closed state is looked at,
# in signature order. The sequence kind itself is covered in test_boundary.py.
@pytest.mark.parametrize("args, kwargs, error, prefix", [
    (([3], "T"), {"ignore_missing_apertures": 1}, TypeError, "ignore_missing_apertures"),
    (([3], "T", None), {}, TypeError, "ignore_missing_apertures"),
    (([3], pathlib.Path("copy.bin")), {}, TypeError, "file_name"),
    (("3", pathlib.Path("copy.bin")), {}, TypeError, "apertures"),
    (([3, -1], "T"), {"ignore_missing_apertures": 1}, OverflowError, None),
])
@pytest.mark.parametrize("closed", [False, True], ids=["open", "closed"])
def test_argument_errors(reader, target, closed, args, kwargs, error, prefix):
    if closed:
        reader.close()
    args = tuple(str(target) if value == "T" else value for value in args)
    with pytest.raises(error) as caught:
        reader.copy_apertures_to_new_file(*args, **kwargs)
    assert type(caught.value) is error
    assert str(caught.value).startswith(f"argument '{prefix}': ") == (prefix is not None)
    assert not target.exists()


def test_keywords_and_numpy_bool(reader, target):
    reader.copy_apertures_to_new_file(ignore_missing_apertures=np.bool_(True),
                                      file_name=str(target), apertures=[3, 4])
    assert target.read_bytes() == file_bytes([3])
