"""Malformed pulse files: whatever a file holds, opening, reading, copying
and merging it return data or raise one of the allowed exceptions with a
message, without leaking descriptors or allocating what the file claims.

The corpus and the checker live in malformed_corpus.py. Each group runs in
this process; the whole corpus also runs once in a child process with a
capped address space, so that a crash, an abort or a hang is reported with
its signal and the case it happened in instead of taking the test run down."""

import os
import signal
import struct
import subprocess
import sys

import pytest

import malformed_corpus as corpus
import vek_pulse_reader as vek
from pulse_file_builder import PulseFileBuilder, pulse_record

CHILD_TIMEOUT_SECONDS = 300
ADDRESS_SPACE_LIMIT = 2 << 30
EOF_MESSAGE = "RuntimeError: failed to fill whole buffer"
SHORT_RECORDS_MESSAGE = "RuntimeError: Failed to get records: failed to fill whole buffer"


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


@pytest.fixture(scope="module")
def check_group(tmp_path_factory):
    """Runs the checker over every case of a group, once per group; returns
    the checkers by case name."""
    done = {}

    def check(group):
        if group not in done:
            directory = tmp_path_factory.mktemp(group)
            partner = corpus.write_partner(directory)
            work = directory / "work"
            work.mkdir()
            results = {}
            for case, path in corpus.write_cases(directory / "cases", corpus.GROUPS[group]()):
                results[case.name] = corpus.check_case(vek, path, work, partner,
                                                       strict_memory=True)
            assert not list(work.iterdir()), "the checker leaves no output behind"
            done[group] = results
        return done[group]

    return check


@pytest.mark.parametrize("group", list(corpus.GROUPS))
def test_every_case_answers_or_raises(group, check_group):
    descriptors = open_descriptors()
    results = check_group(group)
    problems = [f"{name}: {problem}" for name, checker in results.items()
                for problem in checker.problems]
    assert not problems, "\n".join(problems)
    assert open_descriptors() == descriptors


def test_truncated_files_never_open(check_group):
    """A file cut anywhere has lost its index (or more), and says so the
    same way whichever region the cut went through."""
    results = check_group("truncation")
    wrong = {name: checker.outcomes["open"] for name, checker in results.items()
             if checker.outcomes["open"] != EOF_MESSAGE}
    assert not wrong
    for checker in results.values():
        assert checker.outcomes["merge_case_first"] == EOF_MESSAGE
        assert checker.outcomes["merge_partner_first"] == EOF_MESSAGE


def test_size_claims_fail_without_memory_errors(check_group):
    """Counts and lengths that no file of this size can back fail as short
    reads; sparse aperture ranges open and read normally."""
    results = check_group("memory")
    for name, checker in results.items():
        if "aperture_count" in name or "metadata_length" in name:
            assert checker.outcomes["open"] == EOF_MESSAGE, name
        if "aperture_range" in name or "spread" in name:
            assert checker.outcomes["open"] == "ok", name
            assert all(outcome == "ok" for step, outcome in checker.outcomes.items()
                       if step.startswith("case.records[")), name
        if "record_count" in name:
            assert checker.outcomes["copy"] == EOF_MESSAGE, name


def test_file_cut_short_while_open(tmp_path):
    """A file truncated under an open reader (a copy still in progress, a
    full disk): blocks that are still whole read as before, the others fail
    as short reads, and a copy fails without taking the reader down."""
    data = corpus.rich_builder().build()
    layout = corpus.Layout.of(data)
    partner = corpus.write_partner(tmp_path)
    apertures = [aperture for _, aperture, _ in layout.entries]
    for name, start, end in layout.regions:
        cut = (start + end) // 2
        path = tmp_path / f"cut-{name}.bin"
        path.write_bytes(data)
        copy = tmp_path / f"cut-{name}.copy.bin"
        checker = corpus.CaseChecker(vek, tmp_path, partner, strict_memory=True)
        with vek.PulseReader(str(path)) as reader:
            os.truncate(path, cut)
            assert checker.read_everything("cut", reader) == apertures
            checker.attempt("copy", lambda: reader.copy_apertures_to_new_file(apertures, str(copy)))
            assert reader.apertures == apertures, "the reader survives a failed copy"
        checker.open_and_read("copied", copy)
        assert not checker.problems, (name, checker.problems)
        for aperture, (offset, count) in zip(apertures, layout.blocks):
            whole = offset + 16 + 16 * count <= cut
            assert checker.outcomes[f"cut.records[{aperture}]"] == (
                "ok" if whole else SHORT_RECORDS_MESSAGE), (name, aperture)
        assert checker.outcomes["copy"] == ("ok" if cut >= layout.fields["index_offset"]
                                            else EOF_MESSAGE), name


def run_checker(directory, *options):
    """Runs the checker over the corpus in a child process; returns a
    description of what went wrong, or None."""
    command = [sys.executable, corpus.__file__, "--check", str(directory), *options]
    try:
        child = subprocess.run(command, capture_output=True, text=True,
                               timeout=CHILD_TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired as timeout:
        output = timeout.stdout or ""
        if isinstance(output, bytes):
            output = output.decode(errors="replace")
        return f"hung for {CHILD_TIMEOUT_SECONDS} s in case {last_case(output)}"
    if child.returncode < 0:
        name = signal.Signals(-child.returncode).name
        return (f"killed by {name} in case {last_case(child.stdout)}\n"
                f"stderr:\n{child.stderr[-2000:]}")
    failures = [line for line in child.stdout.splitlines() if line.startswith("FAIL ")]
    if child.returncode != 0 or failures or "\nDONE " not in child.stdout:
        return (f"exit status {child.returncode}\n" + "\n".join(failures[:50])
                + f"\nstderr:\n{child.stderr[-2000:]}")
    return None


def last_case(output):
    cases = [line[len("CASE "):] for line in output.splitlines() if line.startswith("CASE ")]
    return cases[-1] if cases else "(before the first case)"


SPARSE_CHILD = """
import resource, sys
resource.setrlimit(resource.RLIMIT_AS, ({limit}, {limit}))
import vek_pulse_reader as vek
reader = vek.PulseReader(sys.argv[1])
for name, call in [
        ("records", lambda: reader.get_all_records(1)),
        ("pulses", lambda: reader.get_pulses(1)),
        ("filtered", lambda: reader.get_pulses(1, pulse_filter_kwargs={{}})),
        ("copy", lambda: reader.copy_apertures_to_new_file([0, 1], sys.argv[2]))]:
    try:
        call()
        print(name, "answered")
    except (RuntimeError, MemoryError) as error:
        print(name, type(error).__name__, error)
print("small", len(reader.get_all_records(0)))
"""


def test_aperture_too_large_for_memory_fails_cleanly(tmp_path):
    """A sparse file that really holds 2^32 - 1 records in one block (64 GB,
    almost none of it on disk): reading or copying that block needs more
    memory than the process may have, which must end the call, not the
    process, and leave the reader usable."""
    builder = PulseFileBuilder().with_metadata(corpus.METADATA)
    builder.block(0, [pulse_record(1, 1)] * 3).block(1, [pulse_record(1, 1)])
    data = bytearray(builder.build())
    layout = corpus.Layout.of(bytes(data))
    huge_block, _ = layout.blocks[1]
    count = corpus.U32_MAX
    index_offset = huge_block + 16 + 16 * count
    struct.pack_into("<I", data, huge_block + 12, count)
    struct.pack_into("<Q", data, 40, index_offset)
    path = tmp_path / "sparse.bin"
    with open(path, "wb") as out:
        out.write(data[:huge_block + 16])
        out.seek(index_offset)
        out.write(data[layout.fields["index_offset"]:])

    script = SPARSE_CHILD.format(limit=ADDRESS_SPACE_LIMIT)
    child = subprocess.run([sys.executable, "-c", script, str(path), str(tmp_path / "copy.bin")],
                           capture_output=True, text=True, timeout=CHILD_TIMEOUT_SECONDS)
    assert child.returncode == 0, (child.returncode, child.stdout, child.stderr[-2000:])
    lines = child.stdout.splitlines()
    assert len(lines) == 5 and lines[-1] == "small 3", lines
    for line in lines[:-1]:
        assert "answered" not in line and "memory" in line.lower(), line


def test_whole_corpus_in_a_child_process(tmp_path):
    fault = run_checker(tmp_path, "--address-space-limit", str(ADDRESS_SPACE_LIMIT),
                        "--strict-memory")
    assert fault is None, fault


def test_a_crash_in_the_child_names_its_signal_and_case(tmp_path):
    fault = run_checker(tmp_path, "--group", "index", "--abort-at", "rich.index.descending")
    assert fault is not None
    assert fault.startswith("killed by SIGABRT in case rich.index.descending")
