import inspect
import subprocess
import sys
import textwrap
import weakref

import pytest

import vek_pulse_reader as vek
from vek_pulse_reader import PulseFilter, PulseReader

PUBLIC_NAMES = ["merge_pulse_files", "PulseReader", "PulseFilter"]


def require(owner, name):
    if not hasattr(owner, name):
        pytest.skip(f"{name} is not built into this module yet")
    return getattr(owner, name)


def test_module_docstring_is_empty():
    assert vek.__doc__ == ""


def test_all_lists_the_public_names_in_order():
    require(vek, "merge_pulse_files")
    assert vek.__all__ == PUBLIC_NAMES


def test_every_name_in_all_is_defined_and_classes_come_last():
    assert vek.__all__[-2:] == ["PulseReader", "PulseFilter"]
    assert all(hasattr(vek, name) for name in vek.__all__)


@pytest.mark.parametrize("cls", [PulseReader, PulseFilter])
def test_classes_are_builtins_that_cannot_be_subclassed(cls):
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == cls.__name__
    assert cls.__bases__ == (object,)
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})


def test_pulse_filter_instances_take_no_attributes():
    pulse_filter = PulseFilter()
    assert not hasattr(pulse_filter, "__dict__")
    with pytest.raises(AttributeError):
        pulse_filter.min_snr = 1.0
    with pytest.raises(TypeError):
        weakref.ref(pulse_filter)


# (owner, member name or None for the owner itself, text signature, __doc__)
DOCS = [
    ("PulseReader", None, "(file_name, pulse_filter=None, pulse_filter_kwargs=None)",
     "Pulses.bin reader"),
    ("PulseFilter", None, "(**kwargs)", ""),
    ("PulseReader", "close", "($self)", "Close the pulses.bin file"),
    ("PulseReader", "__enter__", "($self)", None),
    ("PulseReader", "__exit__", "($self, _exc_type, _exc_value, _traceback)", None),
    ("module", "merge_pulse_files", "(file_names, new_file_name)", None),
    ("PulseReader", "get_all_records", "($self, aperture_index)",
     "Get all formatted pulse records for a specific aperture index"),
    ("PulseReader", "get_pulses",
     "($self, aperture_index, include_aperture_index=True, pulse_filter=None,"
     " pulse_filter_kwargs=None)",
     "Get the pulse records for a specific aperture index"),
    ("PulseReader", "copy_apertures_to_new_file",
     "($self, apertures, file_name, ignore_missing_apertures=False)",
     "Copy the specified apertures to a new file"),
]


@pytest.mark.parametrize("owner, name, signature, doc", DOCS,
                         ids=[name or owner for owner, name, _, _ in DOCS])
def test_text_signatures_and_docstrings(owner, name, signature, doc):
    target = vek if owner == "module" else getattr(vek, owner)
    if name is not None:
        target = require(target, name)
    assert target.__text_signature__ == signature
    inspect.signature(target)  # parses
    if doc is None or doc == "":
        assert target.__doc__ == doc
    else:
        assert target.__doc__.splitlines()[0] == doc


def test_long_docstrings_keep_their_odd_lines():
    get_pulses = require(PulseReader, "get_pulses")
    lines = get_pulses.__doc__.splitlines()
    assert "# * `pulse_filter_kwargs` - Optional keyword arguments for the pulse filter" in lines
    assert " See the PulseFilter class for more details." in lines
    assert ("The index of each pulse corresponds to the position of that pulses's record in the"
            in lines)


def run_python(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=120)


def test_a_second_initialisation_in_one_interpreter_returns_the_same_module():
    result = run_python("""
        import sys
        import vek_pulse_reader as first
        del sys.modules["vek_pulse_reader"]
        import vek_pulse_reader as second
        assert second is first
        assert second.__all__.count("PulseReader") == 1
    """)
    assert result.returncode == 0, result.stderr


def test_import_from_a_second_interpreter_raises_import_error():
    result = run_python("""
        import _interpreters
        import vek_pulse_reader
        interp = _interpreters.create("legacy")
        failure = _interpreters.run_string(
            interp, "try:\\n import vek_pulse_reader\\nexcept ImportError:\\n pass\\n"
                    "else:\\n raise SystemExit('imported')")
        assert failure is None, failure
    """)
    assert result.returncode == 0, result.stderr
