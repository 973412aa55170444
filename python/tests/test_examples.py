"""The example scripts run end to end against the installed module."""

import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def run_example(script, *args, cwd):
    """Runs an example with this interpreter (the venv's) and returns its stdout."""
    result = subprocess.run([sys.executable, str(EXAMPLES / script), *args], cwd=cwd,
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, f"{script} failed:\n{result.stdout}\n{result.stderr}"
    return result.stdout


def test_demo_reads_the_sample_file(tmp_path):
    out = run_example("demo.py", cwd=tmp_path)
    assert "All records of aperture 7" in out
    assert "Pulses of aperture 7" in out


def test_plot_pulse_durations_writes_a_png(tmp_path):
    pytest.importorskip("matplotlib")
    png = tmp_path / "durations.png"
    out = run_example("plot_pulse_durations.py", "--output", str(png), "--apertures", "16",
                      cwd=tmp_path)
    assert png.stat().st_size > 0
    assert png.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
    assert "pulses kept" in out
    assert not (tmp_path / "pulse_durations.png").exists()


def test_plot_pulse_rate_map_writes_a_png(tmp_path):
    pytest.importorskip("matplotlib")
    png = tmp_path / "rates.png"
    out = run_example("plot_pulse_rate_map.py", "--output", str(png), "--min-snr", "20",
                      cwd=tmp_path)
    assert png.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
    assert "over 768 wells" in out
