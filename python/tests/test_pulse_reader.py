import gc
import json
import os
import re
import weakref

import pytest

from pulse_file_builder import PulseFileBuilder
from vek_pulse_reader import PulseFilter, PulseReader

CLOSED = "PulseReader cannot be used after the pulse file has been closed!"
BAD_DURATION = "Missing or invalid 'duration' field in metadata"


def open_descriptors(path):
    """How many of this process's file descriptors refer to `path`."""
    target = os.path.realpath(path)
    count = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            count += os.readlink(f"/proc/self/fd/{fd}") == target
        except OSError:
            pass
    return count


def attributes(reader):
    """The reader's attribute dict, as every table carries it in its attrs."""
    if not hasattr(reader, "get_all_records"):
        pytest.skip("the attribute dict is seen through get_all_records, not built yet")
    attrs = reader.get_all_records(reader.apertures[0]).attrs
    return {key: attrs[key] for key in ("source", "analysis_id", "frame_dur_s", "run_dur_f",
                                        "run_dur_s")}


class TestOpening:
    def test_an_open_reader_shows_the_file(self, write_pulse_file):
        metadata = {"fps": 30, "duration": 2.5, "rows": 2, "nested": {"a": [1, 2.0, None]}}
        path = write_pulse_file(PulseFileBuilder().with_metadata(metadata).block(4).block(9))
        reader = PulseReader(path)
        assert reader.apertures == [4, 9]
        assert reader.metadata == metadata
        assert reader.trimmed is False

    @pytest.mark.parametrize("pulse_caller, trimmed", [
        ({"options": ["x", "trim_boundary_frames"]}, True),
        ({"options": "trim_boundary_frames"}, False),
        ({"options": []}, False),
    ])
    def test_trimmed(self, write_pulse_file, pulse_caller, trimmed):
        metadata = {"fps": 1, "duration": 1, "pulseCaller": pulse_caller}
        reader = PulseReader(write_pulse_file(PulseFileBuilder().with_metadata(metadata)))
        assert reader.trimmed is trimmed

    def test_calling_new_directly_constructs_the_same_way(self, pulse_file):
        assert PulseReader.__new__(PulseReader, pulse_file, pulse_filter=None).apertures == [3, 5]
        with pytest.raises(TypeError, match=re.escape("PulseReader() missing required argument")):
            PulseReader.__new__(PulseReader)

    def test_an_empty_index_gives_no_apertures(self, write_pulse_file):
        assert PulseReader(write_pulse_file(PulseFileBuilder())).apertures == []

    @pytest.mark.parametrize("content, message", [
        (b"VeKP", "failed to fill whole buffer"),
        (b"x" * 200, "Pulse file header is invalid!"),
        (PulseFileBuilder().with_metadata('{"duration": 1}').build(),
         "Missing or invalid 'fps' field in metadata"),
    ])
    def test_a_file_that_does_not_open_raises_its_message(self, tmp_path, content, message):
        path = tmp_path / "bad.bin"
        path.write_bytes(content)
        with pytest.raises(RuntimeError, match=f"^{re.escape(message)}$"):
            PulseReader(str(path))

    # A decimal point needs a digit however long the integer before it; such
    # text must fail here, not later in Python's json with its own error.
    @pytest.mark.parametrize("text, fault", [
        ('{"fps": 100, "duration": 10, "x": 18446744073709551616.}',
         "invalid number at line 1 column 56"),
        ('{"fps": 100, "duration": 10, "x": [-99999999999999999999.e5]}',
         "invalid number at line 1 column 58"),
        ("18446744073709551616.", "EOF while parsing a value at line 1 column 21"),
    ])
    def test_a_long_integer_with_a_bare_point_is_invalid_json(self, write_pulse_file, text,
                                                              fault):
        path = write_pulse_file(PulseFileBuilder().with_metadata(text))
        with pytest.raises(RuntimeError) as caught:
            PulseReader(path)
        assert str(caught.value) == f"Failed to parse metadata JSON: {fault}"
        assert open_descriptors(path) == 0

    def test_a_missing_file_raises_the_system_description(self, tmp_path):
        with pytest.raises(RuntimeError, match=r"^No such file or directory \(os error 2\)$"):
            PulseReader(str(tmp_path / "missing.bin"))

    @pytest.mark.parametrize("metadata", [
        {"fps": 100},
        {"fps": 100, "duration": "10"},
        {"fps": 100, "duration": None},
        {"fps": 100, "duration": [10]},
    ], ids=repr)
    def test_duration_must_be_a_number(self, write_pulse_file, metadata):
        path = write_pulse_file(PulseFileBuilder().with_metadata(metadata))
        with pytest.raises(RuntimeError, match=f"^{re.escape(BAD_DURATION)}$"):
            PulseReader(path)

    @pytest.mark.parametrize("make_failure", [
        lambda path: PulseReader(path, PulseFilter(), {}),
        lambda path: PulseReader(path, pulse_filter_kwargs={"min_snr": "x"}),
    ])
    def test_a_failed_construction_closes_the_file(self, pulse_file, make_failure):
        with pytest.raises((RuntimeError, TypeError)):
            make_failure(pulse_file)
        assert open_descriptors(pulse_file) == 0

    def test_a_failed_duration_closes_the_file(self, write_pulse_file):
        path = write_pulse_file(PulseFileBuilder().with_metadata({"fps": 1}))
        with pytest.raises(RuntimeError):
            PulseReader(path)
        assert open_descriptors(path) == 0


class TestLifecycle:
    @pytest.mark.parametrize("member", ["apertures", "trimmed"])
    def test_file_properties_need_an_open_reader(self, pulse_file, member):
        reader = PulseReader(pulse_file)
        getattr(reader, member)
        reader.close()
        with pytest.raises(RuntimeError, match=f"^{re.escape(CLOSED)}$"):
            getattr(reader, member)

    def test_metadata_is_the_readers_own_dict_also_after_close(self, pulse_file):
        reader = PulseReader(pulse_file)
        metadata = reader.metadata
        metadata["note"] = "kept"
        reader.close()
        assert reader.metadata is metadata
        assert reader.metadata["note"] == "kept"

    def test_apertures_is_a_new_list_each_time(self, pulse_file):
        reader = PulseReader(pulse_file)
        first = reader.apertures
        first.append(99)
        assert reader.apertures == [3, 5]
        assert reader.apertures is not reader.apertures

    @pytest.mark.parametrize("member", ["apertures", "metadata", "trimmed"])
    def test_properties_are_read_only(self, pulse_file, member):
        reader = PulseReader(pulse_file)
        with pytest.raises(AttributeError):
            setattr(reader, member, None)

    def test_unknown_attributes_cannot_be_set(self, pulse_file):
        reader = PulseReader(pulse_file)
        with pytest.raises(AttributeError):
            reader.extra = 1
        assert not hasattr(reader, "__dict__")
        with pytest.raises(TypeError):
            weakref.ref(reader)

    @pytest.mark.parametrize("close", [
        lambda reader: reader.close(),
        lambda reader: reader.__exit__(None, None, None),
        lambda reader: reader.__exit__(ValueError, ValueError("x"), object()),
    ])
    def test_closing_closes_the_file_once_and_for_all(self, pulse_file, close):
        reader = PulseReader(pulse_file)
        assert open_descriptors(pulse_file) == 1
        assert close(reader) is None
        assert open_descriptors(pulse_file) == 0
        assert close(reader) is None  # a closed reader stays closed, quietly
        assert reader.__enter__() is reader

    def test_with_binds_the_reader_and_closes_it(self, pulse_file):
        with PulseReader(pulse_file) as reader:
            assert reader.apertures == [3, 5]
        with pytest.raises(RuntimeError, match=re.escape(CLOSED)):
            reader.apertures

    def test_with_closes_and_passes_on_the_blocks_exception(self, pulse_file):
        with pytest.raises(KeyError, match="inside"):
            with PulseReader(pulse_file) as reader:
                raise KeyError("inside")
        assert open_descriptors(pulse_file) == 0
        with pytest.raises(RuntimeError, match=re.escape(CLOSED)):
            reader.trimmed

    def test_dropping_the_last_reference_closes_the_file(self, pulse_file):
        reader = PulseReader(pulse_file)
        assert open_descriptors(pulse_file) == 1
        del reader
        assert open_descriptors(pulse_file) == 0

    def test_a_cycle_through_the_metadata_is_collected(self, pulse_file):
        reader = PulseReader(pulse_file)
        reader.metadata["reader"] = reader
        del reader
        gc.collect()
        assert open_descriptors(pulse_file) == 0

    def test_readers_of_one_file_are_independent(self, pulse_file):
        first, second = PulseReader(pulse_file), PulseReader(pulse_file)
        first.close()
        assert second.apertures == [3, 5]
        assert first.metadata is not second.metadata


class TestAttributeDict:
    @pytest.mark.parametrize("name, analysis_id", [
        ("runs/A12.pulses.bin", "runs/A12"),
        ("pulses.bin", "pulses"),
        ("./pulses.bin", ""),
        ("no_dot_at_all", "no_dot_at_all"),
    ])
    def test_analysis_id_is_the_name_up_to_its_first_dot(self, tmp_path, monkeypatch, name,
                                                        analysis_id):
        monkeypatch.chdir(tmp_path)
        (tmp_path / "runs").mkdir()
        (tmp_path / name).write_bytes(PulseFileBuilder().block(0).build())
        attrs = attributes(PulseReader(name))
        assert attrs["source"] == "pulses.bin"
        assert attrs["analysis_id"] == analysis_id

    @pytest.mark.parametrize("fps, duration, frame_dur_s, run_dur_f, run_dur_s", [
        (100, 10, 0.009999999776482582, 1000, 10.0),
        (30, 0.51, 1 / 30.0, 16, 0.5099999904632568),
        (100, -2.5, 0.009999999776482582, 0, -2.5),
        (0, 10, float("inf"), 0, 10.0),
        (1e30, 1e30, 1e-30, 2**64 - 1, 1.0000000150474662e30),
    ])
    def test_durations_in_32_bit_arithmetic(self, write_pulse_file, fps, duration, frame_dur_s,
                                            run_dur_f, run_dur_s):
        metadata = {"fps": fps, "duration": duration}
        reader = PulseReader(write_pulse_file(PulseFileBuilder().with_metadata(metadata).block(0)))
        attrs = attributes(reader)
        assert attrs["frame_dur_s"] == pytest.approx(frame_dur_s, rel=1e-7)
        assert attrs["run_dur_f"] == run_dur_f
        assert attrs["run_dur_s"] == run_dur_s

    def test_frame_duration_is_the_widened_32_bit_quotient(self, write_pulse_file):
        path = write_pulse_file(PulseFileBuilder().with_metadata('{"fps":100,"duration":10}')
                                .block(0))
        assert attributes(PulseReader(path))["frame_dur_s"] == 0.009999999776482582
