"""The README's many-runs example runs as written, on its own local cluster."""

from __future__ import annotations

import re
import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("dask.dataframe")
pytest.importorskip("distributed")
pq = pytest.importorskip("pyarrow.parquet")

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "examples"))
from sample_pulse_file import write_sample_pulse_file  # noqa: E402


def many_runs_examples() -> list[str]:
    """The section's Python blocks, less those that need a scheduler somewhere else."""
    readme = (ROOT / "README.md").read_text()
    section = readme.split("\n## Many runs\n", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"```python\n(.*?)```", section, flags=re.DOTALL)
    return [block for block in blocks if "tcp://" not in block]


def test_many_runs_example_computes_a_summary_and_writes_parquet(tmp_path):
    (tmp_path / "runs").mkdir()
    for k, name in enumerate(["A12", "A13", "B07"]):
        write_sample_pulse_file(tmp_path / "runs" / f"{name}.pulses.bin", apertures=6,
                                records_per_aperture=40, duration=60.0, seed=k)
    [example] = many_runs_examples()
    script = tmp_path / "many_runs.py"
    script.write_text(example)

    result = subprocess.run([sys.executable, str(script)], cwd=tmp_path, capture_output=True,
                            text=True, timeout=300)

    assert result.returncode == 0, result.stderr
    assert "pulses_per_s" in result.stdout
    for name in ("A12", "A13", "B07"):
        assert name in result.stdout
    table = pq.read_table(tmp_path / "bright_pulses").to_pandas()
    assert list(table.columns) == ["run", "aperture_index", "snr", "dur_s"]
    assert (table["snr"] >= 30).all() and len(table) > 0
