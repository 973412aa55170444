"""read_pulses and read_records: rows equal to the per-aperture reader's, options, errors."""

import pathlib
import random
import struct

import numpy as np
import pandas as pd
import pytest

import reference_reader
import vek_pulse
from pulse_file_builder import PulseFileBuilder, pulse_record
from vek_pulse import PulseFileError

DAMAGED = 41  # its block header claims more records than the file holds
UNSORTED = 40  # its pulses are not sorted: fine unfiltered, an error under a filter


def mixed_records(count, rng):
    """Every kind of record: pulses, padding, backgrounds, steps, long pulses, odd words."""
    records = []
    for _ in range(count):
        words = [rng.randrange(0x10000) for _ in range(8)]
        kind = rng.randrange(8)
        if kind == 0:
            words[1] = 0
            words[6] = (-2 - rng.randrange(5)) & 0xFFFF
        elif kind == 1:
            words[1] = 0
            words[2] = words[3] = 0
        elif kind == 2:
            words[0], words[1] = 0xFFFF, 0
        else:
            words[0] = words[0] % 50 + 1
            words[1] = words[1] % 20 + 1
        records.append(tuple(words))
    return records


def damaged_file(tmp_path, name="run.pulses.bin", apertures=45, seed=3):
    rng = random.Random(seed)
    builder = PulseFileBuilder()
    builder.encodings[3] = (0, 1, 10)
    builder.encodings[6] = (0, 6, 0)
    for aperture in range(apertures):
        count = 0 if aperture % 9 == 4 else rng.randrange(3000 if aperture == 7 else 80)
        if aperture == UNSORTED:
            records = [pulse_record(10, 5), pulse_record(0, 3)]
        else:
            records = mixed_records(count, rng)
        builder.block(aperture, records, aperture_x=aperture % 6, aperture_y=aperture // 6)
    data = bytearray(builder.build())
    offset = 80 + len(builder.metadata)
    for block in builder.blocks[:DAMAGED]:
        offset += 16 + 16 * len(block.records)
    struct.pack_into("<I", data, offset + 12, 0x0FFFFFFF)
    path = tmp_path / name
    path.write_bytes(bytes(data))
    return str(path)


@pytest.fixture(scope="module")
def run_file(tmp_path_factory):
    return damaged_file(tmp_path_factory.mktemp("bulk"))


def assert_same(got, want):
    pd.testing.assert_frame_equal(got, want, check_index_type=True, check_column_type=True)
    assert got.attrs == want.attrs


FILTER = {"min_snr": 0.5, "max_binratio": 4, "mask_s": (0.2, 0.4), "recalc_ipd": np.True_}


@pytest.mark.parametrize("what, options", [
    ("pulses", {}),
    ("pulses", {"filter": FILTER, "threads": 1}),
    ("pulses", {"filter": {}, "threads": 2}),
    ("pulses", {"filter": {"min_dur_f": 3}, "apertures": [30, 2, 7, 2, 44]}),
    ("pulses", {"columns": ["snr", "aperture_index", "start_f"], "aperture_xy": True}),
    ("pulses", {"aperture_xy": True, "columns": ["aperture_y", "ipd_s"], "threads": 2}),
    ("records", {"threads": 1}),
    ("records", {"threads": 2, "aperture_xy": True}),
    ("records", {"apertures": range(0, 45, 4), "columns": ["record_type", "event_f", "ipd_f"]}),
])
def test_rows_equal_the_per_aperture_reader(run_file, what, options):
    read = getattr(vek_pulse, f"read_{what}")
    want = getattr(reference_reader, f"read_{what}")(run_file, on_error="skip", **options)
    got = read(pathlib.Path(run_file), on_error="skip", **options)
    assert_same(got, want)
    assert [aperture for aperture, _ in got.attrs["skipped"]] == (
        [a for a in (UNSORTED, DAMAGED) if a in options.get("apertures", [UNSORTED, DAMAGED])
         and (a == DAMAGED or (what == "pulses" and "filter" in options))])


@pytest.mark.parametrize("seed", [1, 2])
def test_random_files(tmp_path, seed):
    path = damaged_file(tmp_path, apertures=seed * 20 + 5, seed=seed)
    subset = random.Random(seed).sample(range(seed * 20 + 5), 12)
    for options in ({}, {"apertures": subset, "filter": {"min_intensity": 0}}):
        assert_same(vek_pulse.read_pulses(path, on_error="skip", **options),
                    reference_reader.read_pulses(path, on_error="skip", **options))


@pytest.mark.parametrize("what, filter, aperture, message", [
    ("pulses", None, DAMAGED, "Failed to get pulses: failed to fill whole buffer"),
    ("pulses", FILTER, UNSORTED, "Failed to get pulses: The provided pulses aren't sorted!"),
    ("records", None, DAMAGED, "Failed to get records: failed to fill whole buffer"),
])
@pytest.mark.parametrize("threads", [1, 2])
def test_raising_names_file_and_aperture(run_file, what, filter, aperture, message, threads):
    options = {"filter": filter} if filter else {}
    with pytest.raises(PulseFileError) as raised:
        getattr(vek_pulse, f"read_{what}")(run_file, threads=threads, **options)
    assert str(raised.value) == f"{run_file}: aperture {aperture}: {message}"
    assert (raised.value.path, raised.value.aperture) == (run_file, aperture)
    assert isinstance(raised.value, RuntimeError)


def test_empty_selection_keeps_columns_and_dtypes(run_file):
    for read in (vek_pulse.read_pulses, vek_pulse.read_records):
        full = read(run_file, apertures=[0, 1], aperture_xy=True)
        empty = read(run_file, apertures=[], aperture_xy=True)
        assert len(empty) == 0 and len(full) > 0
        assert empty.dtypes.to_dict() == full.dtypes.to_dict()
        assert empty.index.dtype == full.index.dtype


@pytest.mark.parametrize("call, error, match", [
    (lambda p: vek_pulse.read_pulses(p, filter={"min_SNR": 30}), TypeError,
     "unknown filter setting 'min_SNR'; valid settings are: min_dur_f, "),
    (lambda p: vek_pulse.read_pulses(p, filter={"min_snr": "x"}), TypeError, "must be real number"),
    (lambda p: vek_pulse.read_pulses(p, columns=["index"]), ValueError,
     "unknown column 'index'; valid columns are: aperture_index, start_f, "),
    (lambda p: vek_pulse.read_records(p, columns=["aperture_x"]), ValueError, "unknown column"),
    (lambda p: vek_pulse.read_records(p, columns=["ipd_f", "ipd_f"]), ValueError, "more than once"),
    (lambda p: vek_pulse.read_records(p, on_error="ignore"), ValueError, "on_error"),
    (lambda p: vek_pulse.read_records(p, threads=0), ValueError, "threads"),
    (lambda p: vek_pulse.read_records(p, apertures=[-1]), ValueError, "-1"),
])
def test_argument_errors(run_file, call, error, match):
    with pytest.raises(error, match=match):
        call(run_file)



@pytest.mark.parametrize("prepare, error, message", [
    (lambda p: None, FileNotFoundError, "No such file or directory"),
    (lambda p: p.mkdir(), IsADirectoryError, "Is a directory"),
    (lambda p: p.write_bytes(b"PAR1" + bytes(100)), PulseFileError, "{p}: not a pulse file$"),
    (lambda p: p.write_bytes(b"VeK"), PulseFileError, "{p}: not a pulse file$"),
    (lambda p: p.write_bytes(PulseFileBuilder().block(1).block(2).build()[:-5]), PulseFileError,
     "{p}: truncated: the file has 168 bytes, the index needs 173$"),
])
@pytest.mark.parametrize("call", [vek_pulse.read_pulses, vek_pulse.read_records,
                                  vek_pulse.aperture_record_counts, vek_pulse.describe])
def test_file_errors(tmp_path, prepare, error, message, call):
    path = tmp_path / "x.pulses.bin"
    prepare(path)
    with pytest.raises(error, match=message.format(p=path)):
        call(path)


def test_record_counts_and_description(run_file):
    apertures, counts = vek_pulse.aperture_record_counts(run_file, threads=2)
    want_apertures, want_counts = reference_reader.aperture_record_counts(run_file, skip=DAMAGED)
    np.testing.assert_array_equal(apertures, want_apertures)
    np.testing.assert_array_equal(counts, want_counts)
    assert apertures.dtype == counts.dtype == np.uint64

    facts = vek_pulse.describe(run_file)
    assert facts["header"]["aperture_count"] == 45 and facts["header"]["magic"] == "VeKP"
    assert facts["metadata"] == {"fps": 100.0, "duration": 10.0}
    np.testing.assert_array_equal(facts["apertures"]["record_count"], counts)
    want_x = np.arange(45) % 6
    want_x[DAMAGED] = 0  # a header that cannot be read says nothing
    np.testing.assert_array_equal(facts["apertures"]["aperture_x"], want_x)
    assert [a for a, _ in facts["damaged"]] == [DAMAGED]
    assert facts["attrs"] == vek_pulse.read_records(run_file, apertures=[0]).attrs


def test_version_is_the_distribution_version():
    from importlib.metadata import version

    assert vek_pulse.__version__ == version("vek_pulse_reader")


def test_blocks_out_of_file_order(tmp_path):
    # Blocks stored in descending aperture order: no two are read together.
    rng = random.Random(5)
    builder = PulseFileBuilder()
    for aperture in (3, 2, 1, 0):
        builder.block(aperture, mixed_records(rng.randrange(1, 60), rng), aperture_x=aperture)
    data = bytearray(builder.build())
    index = len(data) - 12 * 4
    entries = [struct.unpack_from("<IQ", data, index + 12 * i) for i in range(4)]
    for i, entry in enumerate(sorted(entries)):
        struct.pack_into("<IQ", data, index + 12 * i, *entry)
    path = tmp_path / "reordered.pulses.bin"
    path.write_bytes(bytes(data))
    for what in ("pulses", "records"):
        assert_same(getattr(vek_pulse, f"read_{what}")(path, threads=2),
                    getattr(reference_reader, f"read_{what}")(path))
