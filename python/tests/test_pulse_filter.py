import fractions
import re
from collections import namedtuple

import numpy as np
import pytest

from vek_pulse_reader import PulseFilter, PulseReader

BOTH_FILTERS = "Cannot provide both a PulseFilter object and keyword arguments for the filter!"
Pair = namedtuple("Pair", "start end")


class Unexamined:
    """A value that fails loudly if anything converts it."""

    def __float__(self):
        raise AssertionError("value of an ignored key was examined")

    __index__ = __bool__ = __float__


@pytest.fixture(params=["PulseFilter", "pulse_filter_kwargs"])
def parse(request, pulse_file):
    """Parses keywords through either road that takes them."""
    if request.param == "PulseFilter":
        return lambda kwargs: PulseFilter(**kwargs)
    return lambda kwargs: PulseReader(pulse_file, pulse_filter_kwargs=kwargs)


@pytest.mark.parametrize("kwargs", [
    {},
    {"min_snr": 3},
    {"min_snr": 0.1, "max_dur_s": np.float32(2.5), "min_dur_s": fractions.Fraction(1, 3)},
    {"min_intensity": -1e300, "min_binratio": float("nan"), "max_binratio": float("inf")},
    {"start_m": np.int64(1), "end_m": True},
    {"min_dur_f": True},
    {"min_dur_f": 2**32 - 1},
    {"min_dur_f": np.uint32(5)},
    {"mask_s": (1, 2.5)},
    {"mask_s": (5.0, 1.0)},
    {"mask_s": Pair(0, 1)},
    {"recalc_ipd": True},
    {"recalc_ipd": np.bool_(False)},
    {"min_snr": 1, "minsnr": 5, "foo": "bar", "MIN_SNR": Unexamined(), "mask": Unexamined()},
], ids=repr)
def test_accepted_keywords(parse, kwargs):
    parse(kwargs)


@pytest.mark.parametrize("kwargs, error, message", [
    ({"min_snr": "3"}, TypeError, "str"),
    ({"min_snr": None}, TypeError, "NoneType"),
    ({"max_dur_s": 10**400}, OverflowError, None),
    ({"min_dur_f": 2.0}, TypeError, "float"),
    ({"min_dur_f": -1}, OverflowError, None),
    ({"min_dur_f": 2**32}, OverflowError, None),
    ({"min_dur_f": 2**64}, OverflowError, None),
    ({"mask_s": [1, 2]}, TypeError, "list"),
    ({"mask_s": (1, 2, 3)}, ValueError, "expected tuple of length 2, but got tuple of length 3"),
    ({"mask_s": ()}, ValueError, "expected tuple of length 2, but got tuple of length 0"),
    ({"mask_s": (1, "2")}, TypeError, "str"),
    ({"recalc_ipd": 1}, TypeError, "int"),
    ({"recalc_ipd": None}, TypeError, "NoneType"),
    # The first failing entry ends the walk.
    ({"min_snr": "x", "recalc_ipd": 1}, TypeError, "str"),
    ({"min_snr": 1, "recalc_ipd": 1, "min_dur_f": Unexamined()}, TypeError, "int"),
], ids=repr)
def test_refused_values(parse, kwargs, error, message):
    with pytest.raises(error) as caught:
        parse(kwargs)
    assert type(caught.value) is error
    if message is not None:
        assert message in str(caught.value)
    # Raised as the conversion raised it, naming neither key nor argument.
    assert not str(caught.value).startswith("argument")
    assert not any(key in str(caught.value) for key in kwargs)


def test_non_str_key_names_its_type(pulse_file):
    with pytest.raises(TypeError, match="int"):
        PulseReader(pulse_file, pulse_filter_kwargs={"min_snr": 1, 7: 1})


class Mutating:
    """A float whose conversion changes the dict being parsed."""

    def __init__(self, change):
        self.change = change

    def __float__(self):
        self.change()
        return 1.0


@pytest.mark.parametrize("change, message", [
    (lambda d: d.update(extra=1), "dictionary changed size during iteration"),
    (lambda d: d.pop("b"), "dictionary changed size during iteration"),
    # Same size, but the walk meets more entries than the dict held.
    (lambda d: (d.pop("b"), d.pop("min_snr"), d.__setitem__("c", 1), d.__setitem__("e", 2)),
     "dictionary keys changed during iteration"),
])
def test_dict_changed_during_the_walk(pulse_file, change, message):
    kwargs = {}
    kwargs["min_snr"] = Mutating(lambda: change(kwargs))
    kwargs["b"] = 1
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        PulseReader(pulse_file, pulse_filter_kwargs=kwargs)


class TestChoiceAtConstruction:
    @pytest.mark.parametrize("kwargs", [{}, {"min_snr": 1}, {"min_snr": "bad"}])
    def test_both_filters_are_refused_before_parsing(self, pulse_file, kwargs):
        with pytest.raises(RuntimeError, match=f"^{re.escape(BOTH_FILTERS)}$"):
            PulseReader(pulse_file, PulseFilter(), kwargs)

    @pytest.mark.parametrize("filters", [
        {"pulse_filter": PulseFilter(), "pulse_filter_kwargs": {}},
        {"pulse_filter_kwargs": {"min_snr": "bad"}},
    ])
    def test_an_unopenable_file_is_reported_first(self, tmp_path, filters):
        with pytest.raises(RuntimeError, match=r"\(os error 2\)$"):
            PulseReader(str(tmp_path / "missing.bin"), **filters)

    def test_one_filter_object_serves_many_readers(self, pulse_file):
        shared = PulseFilter(min_snr=2)
        readers = [PulseReader(pulse_file, pulse_filter=shared) for _ in range(3)]
        assert all(reader.apertures == [3, 5] for reader in readers)
