"""The boundary machinery shared by every callable: argument lists, the
conversion of each parameter kind, the argument prefix, the use guard and the
internal-failure exception. Each is tested once, through one callable."""

import pathlib
import re

import numpy as np
import pytest

import vek_pulse_reader as vek
from pulse_file_builder import PulseFileBuilder
from vek_pulse_reader import PulseFilter, PulseReader


@pytest.fixture
def reader(write_pulse_file):
    with PulseReader(write_pulse_file(PulseFileBuilder().block(1).block(3))) as reader:
        yield reader


def require(owner, name):
    if not hasattr(owner, name):
        pytest.skip(f"{name} is not built into this module yet")
    return getattr(owner, name)


class TestArgumentLists:
    @pytest.mark.parametrize("args, kwargs, message", [
        ((), {}, "PulseReader() missing required argument 'file_name' (pos 1)"),
        (("a", None, None, None), {}, "PulseReader() takes at most 3 positional arguments (4 given)"),
        (("a",), {"foo": 1}, "'foo' is an invalid keyword argument for PulseReader()"),
        ((1,), {"foo": 1}, "'foo' is an invalid keyword argument for PulseReader()"),
        (("a",), {"file_name": "a"},
         "argument for PulseReader() given by name ('file_name') and position (1)"),
        (("a", None), {"pulse_filter": None},
         "argument for PulseReader() given by name ('pulse_filter') and position (2)"),
    ])
    def test_constructor(self, args, kwargs, message):
        with pytest.raises(TypeError) as caught:
            PulseReader(*args, **kwargs)
        assert str(caught.value) == message

    @pytest.mark.parametrize("args, kwargs, message", [
        ((), {}, "__exit__() missing required argument '_exc_type' (pos 1)"),
        ((None,), {"_traceback": None}, "__exit__() missing required argument '_exc_value' (pos 2)"),
        ((None, None, None, None), {}, "__exit__() takes exactly 3 positional arguments (4 given)"),
        ((None, None, None), {"_exc_type": None},
         "argument for __exit__() given by name ('_exc_type') and position (1)"),
        ((None, None, None), {"exc": None}, "'exc' is an invalid keyword argument for __exit__()"),
    ])
    def test_method(self, reader, args, kwargs, message):
        with pytest.raises(TypeError) as caught:
            reader.__exit__(*args, **kwargs)
        assert str(caught.value) == message
        assert reader.apertures == [1, 3]  # a refused call changes nothing

    def test_all_parameters_may_be_given_by_keyword(self, pulse_file):
        reader = PulseReader(pulse_filter_kwargs=None, pulse_filter=None, file_name=pulse_file)
        assert reader.__exit__(_traceback=None, _exc_value=None, _exc_type=None) is None

    @pytest.mark.parametrize("call", [
        lambda: PulseFilter(1),
        lambda: PulseFilter({"min_snr": 1}),
        lambda: PulseFilter.__new__(PulseFilter, 1),
    ])
    def test_pulse_filter_takes_no_positional_argument(self, call):
        with pytest.raises(TypeError, match=re.escape("PulseFilter() takes no positional arguments")):
            call()

    @pytest.mark.parametrize("method", ["close", "__enter__"])
    def test_methods_without_parameters(self, reader, method):
        with pytest.raises(TypeError, match="takes no arguments"):
            getattr(reader, method)(1)


class TestConversions:
    # (constructor keyword, value made from the file's path, the exception
    # class or None when accepted); a refusal carries the argument prefix.
    @pytest.mark.parametrize("parameter, make_value, error", [
        # text
        ("file_name", lambda path: pathlib.Path(path), TypeError),
        ("file_name", lambda path: path.encode(), TypeError),
        ("file_name", lambda path: None, TypeError),
        ("file_name", lambda path: type("Text", (str,), {})(path), None),
        # PulseFilter (None counts as not given)
        ("pulse_filter", lambda path: {"min_snr": 1}, TypeError),
        ("pulse_filter", lambda path: PulseFilter, TypeError),
        ("pulse_filter", lambda path: PulseFilter(min_snr=1), None),
        ("pulse_filter", lambda path: None, None),
        # dict (subclasses included; None counts as not given)
        ("pulse_filter_kwargs", lambda path: [("min_snr", 1)], TypeError),
        ("pulse_filter_kwargs", lambda path: PulseFilter(), TypeError),
        ("pulse_filter_kwargs", lambda path: type("Dict", (dict,), {})(min_snr=1), None),
        ("pulse_filter_kwargs", lambda path: None, None),
    ])
    def test_constructor_parameter_kinds(self, pulse_file, parameter, make_value, error):
        kwargs = {"file_name": pulse_file, parameter: make_value(pulse_file)}
        if error is None:
            assert PulseReader(**kwargs).apertures == [3, 5]
            return
        with pytest.raises(error) as caught:
            PulseReader(**kwargs)
        assert str(caught.value).startswith(f"argument '{parameter}': ")
        assert type(make_value(pulse_file)).__name__ in str(caught.value)

    def test_text_without_utf8_encoding_raises_the_encoding_error(self):
        with pytest.raises(UnicodeEncodeError) as caught:
            PulseReader("bad\ud800name")
        assert not str(caught.value).startswith("argument")

    @pytest.mark.parametrize("value, error", [
        (-1, OverflowError),
        (2**64, OverflowError),
        (1.0, TypeError),
        ("1", TypeError),
        (None, TypeError),
    ])
    def test_unsigned_integer_refusals(self, reader, value, error):
        get_all_records = require(reader, "get_all_records")
        with pytest.raises(error) as caught:
            get_all_records(value)
        assert type(caught.value) is error
        prefixed = str(caught.value).startswith("argument 'aperture_index': ")
        assert prefixed == (error is TypeError)

    @pytest.mark.parametrize("value", [True, np.uint8(1), np.int64(1)])
    def test_unsigned_integer_accepts_bool_and_index_objects(self, reader, value):
        get_all_records = require(reader, "get_all_records")
        assert get_all_records(value).attrs["aperture_index"] == 1

    def test_prefixed_type_error_keeps_the_cause(self, reader):
        get_all_records = require(reader, "get_all_records")

        class Index:
            def __index__(self):
                raise TypeError("no index") from KeyError("why")

        with pytest.raises(TypeError) as caught:
            get_all_records(Index())
        assert type(caught.value) is TypeError
        assert str(caught.value) == "argument 'aperture_index': no index"
        assert isinstance(caught.value.__cause__, KeyError)

    def test_type_error_subclass_passes_unchanged(self, reader):
        get_all_records = require(reader, "get_all_records")

        class OwnError(TypeError):
            pass

        class Index:
            def __index__(self):
                raise OwnError("own")

        with pytest.raises(OwnError, match="^own$"):
            get_all_records(Index())

    @pytest.mark.parametrize("value, accepted", [
        (True, True), (False, True), (np.bool_(True), True),
        (1, False), (None, False), (np.int64(1), False), ("True", False),
    ])
    def test_bool(self, reader, value, accepted):
        get_pulses = require(reader, "get_pulses")
        if accepted:
            get_pulses(1, value)
            return
        with pytest.raises(TypeError) as caught:
            get_pulses(1, value)
        assert str(caught.value).startswith("argument 'include_aperture_index': ")

    @pytest.mark.parametrize("value, accepted", [
        ([1], True), ((1, 3), True), ([], True), ([np.uint16(3)], True),
        ("13", False), ({1}, False), ({1: 1}, False), ((a for a in [1]), False), ([1.0], False),
    ])
    def test_sequence(self, reader, tmp_path, value, accepted):
        copy = require(reader, "copy_apertures_to_new_file")
        target = str(tmp_path / "copy.bin")
        if accepted:
            copy(value, target)
            return
        with pytest.raises(TypeError) as caught:
            copy(value, target)
        assert str(caught.value).startswith("argument 'apertures': ")


class TestUseGuard:
    """A conversion that runs Python code (`__index__`) runs while the call holds
    the reader in exclusive use, so re-entering the reader there must fail."""

    @pytest.mark.parametrize("touch, message", [
        (lambda reader: reader.apertures, "Already mutably borrowed"),
        (lambda reader: reader.metadata, "Already mutably borrowed"),
        (lambda reader: reader.trimmed, "Already mutably borrowed"),
        (lambda reader: reader.__enter__(), "Already mutably borrowed"),
        (lambda reader: reader.close(), "Already borrowed"),
        (lambda reader: reader.__exit__(None, None, None), "Already borrowed"),
    ])
    def test_reentry_during_exclusive_use_fails_at_once(self, reader, touch, message):
        get_all_records = require(reader, "get_all_records")
        seen = []

        class Index:
            def __index__(self):
                with pytest.raises(RuntimeError) as caught:
                    touch(reader)
                seen.append(str(caught.value))
                return 1

        get_all_records(Index())
        assert seen == [message]
        # The use was given back, and the refused close left the reader open.
        assert reader.apertures == [1, 3]
        reader.close()
        assert reader.metadata is not None


def test_internal_failure_is_a_base_exception_only(write_pulse_file, tmp_path, capfd):
    merge_pulse_files = require(vek, "merge_pulse_files")
    source = write_pulse_file(PulseFileBuilder().with_metadata({"fps": 100, "duration": 1}))
    with pytest.raises(BaseException) as caught:
        merge_pulse_files([source], str(tmp_path / "merged.bin"))
    assert not isinstance(caught.value, Exception)
    assert type(caught.value).__mro__[1:] == (BaseException, object)
    assert str(caught.value) == "validWells missing or invalid"
    assert "validWells missing or invalid" in capfd.readouterr().err
