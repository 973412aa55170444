import pytest

from pulse_file_builder import PulseFileBuilder


@pytest.fixture
def write_pulse_file(tmp_path):
    """Writes a built pulse file into tmp_path and returns its path as a str."""
    counter = 0

    def write(builder=None, name=None):
        nonlocal counter
        counter += 1
        data = (builder or PulseFileBuilder().block(3).block(5)).build()
        path = tmp_path / (name or f"file{counter}.pulses.bin")
        path.write_bytes(data)
        return str(path)

    return write


@pytest.fixture
def pulse_file(write_pulse_file):
    """A small valid pulse file holding apertures 3 and 5."""
    return write_pulse_file()
