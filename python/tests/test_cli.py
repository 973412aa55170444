"""The vek-pulse command through a subprocess: exit codes, output, error lines."""

import json
import struct
import subprocess
import sys
from pathlib import Path

import pandas as pd
import pytest

import vek_pulse
from vek_pulse.cli import main
from vek_pulse.cli.merge import first_difference, input_facts
from vek_pulse_reader import PulseReader

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "examples"))
from sample_pulse_file import write_sample_pulse_file  # noqa: E402


def vek_pulse_cli(*args, cwd=None):
    return subprocess.run([sys.executable, "-m", "vek_pulse", *map(str, args)], cwd=cwd,
                          capture_output=True, text=True, timeout=120)


def in_process(capsys, *args):
    """The same command run by `main` in this process: quicker where only the
    arguments matter. Returns the exit code, stdout and stderr."""
    try:
        code = main([str(arg) for arg in args])
    except SystemExit as exit:
        code = exit.code
    captured = capsys.readouterr()
    return subprocess.CompletedProcess(args, code, captured.out, captured.err)


def assert_fails(result, code, *fragments):
    """Exit `code`, no traceback, and for failures (1) exactly one line on stderr."""
    assert result.returncode == code, result.stderr
    assert "Traceback" not in result.stderr
    if code == 1:
        assert len(result.stderr.splitlines()) == 1, result.stderr
    for fragment in fragments:
        assert fragment in result.stderr


@pytest.fixture(scope="module")
def sample(tmp_path_factory):
    return write_sample_pulse_file(tmp_path_factory.mktemp("cli") / "run.pulses.bin",
                                   apertures=24, records_per_aperture=200, cols=8, seed=5,
                                   duration=600.0)


def damage_block(path, aperture):
    """Makes `aperture`'s block claim far more records than the file holds."""
    data = bytearray(path.read_bytes())
    (count,), (index_offset,) = struct.unpack_from("<Q", data, 8), struct.unpack_from("<Q", data, 40)
    for entry in range(count):
        index, offset = struct.unpack_from("<IQ", data, index_offset + 8 + 12 * entry)
        if index == aperture:
            struct.pack_into("<I", data, offset + 12, 1 << 30)
    path.write_bytes(bytes(data))


def test_info_text_and_json(sample):
    text = vek_pulse_cli("info", sample)
    assert text.returncode == 0 and text.stderr == ""
    assert "24 apertures" in text.stdout and "fps 100.0" in text.stdout
    assert "60,000 frames" in text.stdout

    facts = json.loads(vek_pulse_cli("info", sample, "--json").stdout)
    records = vek_pulse.read_records(sample)
    sizes = records.groupby("aperture_index").size()
    assert facts["apertures"] == {"count": 24, "first": 0, "last": 23,
                                  "records_min": sizes.min(), "records_median": sizes.median(),
                                  "records_max": sizes.max()}
    assert facts["records"]["total"] == len(records)
    assert facts["records"]["by_type"] == records["record_type"].value_counts().to_dict()
    assert facts["run"] == {"fps": 100.0, "duration_s": 600.0, "duration_f": 60000}
    assert facts["header"]["apertures"] == 24 and len(facts["header"]["encodings"]) == 8
    with PulseReader(str(sample)) as reader:
        assert facts["metadata"] == reader.metadata


def test_check_reports_each_damaged_aperture(sample, tmp_path):
    good = vek_pulse_cli("check", sample)
    assert good.returncode == 0
    assert good.stdout.strip().endswith("all 24 apertures read")

    damaged = tmp_path / "damaged.bin"
    damaged.write_bytes(sample.read_bytes())
    damage_block(damaged, 5)
    damage_block(damaged, 17)
    result = vek_pulse_cli("check", damaged)
    assert result.returncode == 1 and "Traceback" not in result.stderr
    lines = result.stdout.splitlines()
    assert [line.split(":")[0] for line in lines[:2]] == ["aperture 5", "aperture 17"]
    assert lines[2].endswith("2 of 24 apertures damaged")


def test_export_with_filter_flags_and_columns(sample, tmp_path):
    pq = pytest.importorskip("pyarrow.parquet")
    out = tmp_path / "bright.parquet"
    result = vek_pulse_cli("export", sample, out, "--min-snr", "30", "--mask-s", "1", "30",
                           "--recalc-ipd", "--columns", "aperture_index,start_f,ipd_f,snr")
    assert result.returncode == 0 and result.stdout == ""
    expected = vek_pulse.read_pulses(
        sample, filter={"min_snr": 30, "mask_s": (1.0, 30.0), "recalc_ipd": True},
        columns=["aperture_index", "start_f", "ipd_f", "snr"])
    assert f"wrote {len(expected):,} pulses" in result.stderr
    pd.testing.assert_frame_equal(pq.read_table(out).to_pandas(), expected)

    arrow = tmp_path / "records.arrow"  # the format follows the suffix
    assert vek_pulse_cli("export", sample, arrow, "--what", "records").returncode == 0
    pa = pytest.importorskip("pyarrow")
    with pa.ipc.open_file(arrow) as reader:
        assert reader.read_all().num_rows == len(vek_pulse.read_records(sample))


def test_copy_apertures(sample, tmp_path):
    subset = tmp_path / "subset.bin"
    result = vek_pulse_cli("copy", sample, subset, "--apertures", "0-3,7,2")
    assert result.returncode == 0, result.stderr
    with PulseReader(str(subset)) as reader:
        assert reader.apertures == [0, 1, 2, 3, 7]

    assert_fails(vek_pulse_cli("copy", sample, tmp_path / "x.bin", "--apertures", "20-30"), 1,
                 "The following apertures were not found in the file: [24, 25")
    kept = vek_pulse_cli("copy", sample, subset, "--apertures", "20-30", "--ignore-missing")
    assert kept.returncode == 0 and "copied 4 apertures" in kept.stderr


@pytest.fixture(scope="module")
def band(tmp_path_factory):
    """Writes a band of 16 apertures (2 rows of 8) with the given sample options."""
    folder = tmp_path_factory.mktemp("bands")

    def write(name, **options):
        return write_sample_pulse_file(folder / name, apertures=16, records_per_aperture=50,
                                       **{"cols": 8, "seed": 3, "duration": 600.0, **options})

    return write


def with_other_encoding(path):
    data = bytearray(path.read_bytes())
    data[48 + 4 * 5 + 1] = 7  # the scale of word 5
    path.write_bytes(bytes(data))
    return path


@pytest.mark.parametrize("options, differs_in", [
    ({"fps": 50.0}, "'fps': 50.0, not 100.0"),
    ({"duration": 300.0}, "'duration': 300.0, not 600.0"),
    ({"cols": 4}, "'cols': 4, not 8"),
    (None, "the encoding of record word 5"),
])
def test_merge_check_names_the_first_input_of_another_run(band, options, differs_in):
    first, same = band("first.bin"), band("same.bin", seed=4)
    other = band("other.bin", **(options or {}))
    if options is None:
        with_other_encoding(other)
    paths = [str(first), str(same), str(other), str(band("later.bin", fps=20.0))]
    assert first_difference(paths, [input_facts(path) for path in paths]) == (
        f"{other} differs from {first} in {differs_in}")
    assert first_difference(paths[:2], [input_facts(path) for path in paths[:2]]) is None


def test_merge_refuses_inputs_of_different_runs_unless_forced(band, tmp_path):
    first, other = band("first.bin"), band("fps50.bin", fps=50.0)
    refused = vek_pulse_cli("merge", tmp_path / "merged.bin", first, other)
    assert_fails(refused, 1, f"{other} differs from {first} in 'fps'", "use --force")
    assert not (tmp_path / "merged.bin").exists()

    forced = vek_pulse_cli("merge", tmp_path / "merged.bin", first, other, "--force")
    assert forced.returncode == 0, forced.stderr
    with PulseReader(str(tmp_path / "merged.bin")) as merged:
        assert len(merged.apertures) == 32
        assert merged.metadata["fps"] == 100.0


def test_merge_of_matching_bands(band, tmp_path):
    result = vek_pulse_cli("merge", tmp_path / "m.bin", band("a.bin"), band("b.bin", seed=9))
    assert result.returncode == 0 and "merged 2 files" in result.stderr
    assert_fails(vek_pulse_cli("merge", tmp_path / "m.bin", band("a.bin")), 1, "already exists")


@pytest.mark.parametrize("args, message", [
    (["info", "missing.bin"], "missing.bin: no such file"),
    (["check", "."], ".: is a directory"),
    (["info", "not_pulses.txt"], "not_pulses.txt: "),
    (["export", "not_pulses.txt", "out.parquet"], "not_pulses.txt: "),
    (["merge", "m.bin", "not_pulses.txt"], "not_pulses.txt: "),
    (["export", "run.pulses.bin", "out.parquet", "--columns", "snr,bogus"], "bogus"),
])
def test_failures_are_one_line_on_stderr_and_exit_1(sample, args, message):
    (sample.parent / "not_pulses.txt").write_text("hello\n")
    assert_fails(vek_pulse_cli(*args, cwd=sample.parent), 1, message)


def test_wrong_usage_exits_with_2():
    assert_fails(vek_pulse_cli(), 2, "usage: vek-pulse")


@pytest.mark.parametrize("args, message", [
    (["export", "run.bin", "out.parquet", "--what", "records", "--min-snr", "3"],
     "filter flags apply to --what pulses only"),
    (["export", "run.bin", "out.parquet", "--min-dur-f", "-1"], "--min-dur-f"),
    (["copy", "run.bin", "c.bin", "--apertures", "5-x"], "'5-x' is not an aperture"),
    (["copy", "run.bin", "c.bin", "--apertures", "0-99999999"], "more than 16,777,216"),
    (["copy", "run.bin", "c.bin"], "--apertures"),
    (["frobnicate"], "invalid choice"),
])
def test_wrong_usage_is_refused_before_any_file_is_read(capsys, args, message):
    assert_fails(in_process(capsys, *args), 2, message)


@pytest.mark.parametrize("command", ["info", "check", "export", "copy", "merge"])
def test_every_command_has_help(capsys, command):
    result = in_process(capsys, command, "--help")
    assert result.returncode == 0 and result.stdout.startswith(f"usage: vek-pulse {command}")


def test_console_script_reports_the_version():
    script = Path(sys.executable).parent / "vek-pulse"
    result = subprocess.run([script, "--version"], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0 and result.stdout.strip() == f"vek-pulse {vek_pulse.__version__}"
