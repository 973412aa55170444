"""Many threads on shared and private readers, with closes racing the
queries. A busy or closed reader refuses at once with one of three
RuntimeErrors; nothing else may go wrong, every answer that does come back is
the right one, and afterwards each reader is in a coherent state: open
readers answer as before, closed readers stay closed.

The record queries release the interpreter lock while they read, and the
switch interval is shortened, so that threads really do meet inside calls."""

import random
import sys
import threading
import time
from collections import Counter
from pathlib import Path

import pandas as pd
import pytest

from pulse_file_builder import PulseFileBuilder, pulse_record
from vek_pulse_reader import PulseFilter, PulseReader, merge_pulse_files

CLOSED = "PulseReader cannot be used after the pulse file has been closed!"
DOCUMENTED = {"Already borrowed", "Already mutably borrowed", CLOSED}
APERTURES = [0, 1, 2, 3, 5, 8]
STORM_SECONDS = 1.5
JOIN_TIMEOUT_SECONDS = 30  # a thread still running by then is hung

METADATA = {"fps": 50.0, "duration": 3600.0, "rows": 1, "cols": 9, "validWells": 9,
            "validWellsLeft": 4, "validWellsRight": 5, "roi_offset_col": 0, "roi_cols": 9}
PULSE_FILTER = PulseFilter(min_snr=2.0, recalc_ipd=True)


def records(aperture):
    count = 3000 + 500 * aperture  # long enough that a read spans thread switches
    return [pulse_record(1 + (i + aperture) % 9, 1 + i % 5, w2=i % 97, w3=10 + (i * aperture) % 50,
                         w4=2, w5=3, w6=1, w7=1 + i % 7) for i in range(count)]


@pytest.fixture(scope="module")
def pulse_files(tmp_path_factory):
    directory = tmp_path_factory.mktemp("threads")
    builder = PulseFileBuilder().with_metadata(METADATA)
    for a in APERTURES:
        builder.block(a, records(a), aperture_x=a, aperture_y=0)
    source = directory / "source.bin"
    source.write_bytes(builder.build())
    partner = directory / "partner.bin"
    partner.write_bytes(PulseFileBuilder().with_metadata(METADATA).block(4, [pulse_record(1, 1)])
                        .build())
    return source, partner, directory


def queries(reader, a):
    """The calls whose answers are compared, by name."""
    return {
        "records": lambda: reader.get_all_records(a),
        "pulses": lambda: reader.get_pulses(a),
        "filtered": lambda: reader.get_pulses(a, False, pulse_filter=PULSE_FILTER),
        "kwargs": lambda: reader.get_pulses(a, pulse_filter_kwargs={"min_dur_f": 3}),
    }


@pytest.fixture(scope="module")
def expected(pulse_files):
    with PulseReader(str(pulse_files[0])) as reader:
        return {(name, a): call() for a in APERTURES for name, call in queries(reader, a).items()}


@pytest.fixture(autouse=True)
def short_switch_interval():
    previous = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    yield
    sys.setswitchinterval(previous)


def same_frame(a, b):
    """Same values (NaN matching NaN), dtypes, columns, index and attrs."""
    return (a.equals(b) and list(a.columns) == list(b.columns) and (a.dtypes == b.dtypes).all()
            and a.index.equals(b.index) and a.index.name == b.index.name and a.attrs == b.attrs)


class Storm:
    """Shared bookkeeping of the threads: refusals by message, and faults
    (anything that is not a documented refusal, or a wrong answer)."""

    def __init__(self, expected, seconds=STORM_SECONDS):
        self.expected = expected
        self.seconds = seconds
        self.deadline = None  # set when every thread has started
        self.start = None  # a barrier, once the number of threads is known
        self.refusals = Counter()
        self.faults = []
        self.lock = threading.Lock()

    def _start_clock(self):
        self.deadline = time.monotonic() + self.seconds

    def running(self):
        return time.monotonic() < self.deadline

    def fault(self, text):
        with self.lock:
            self.faults.append(text)

    def attempt(self, label, call, expected=None, may_refuse=True):
        """Runs `call`; returns True when it answered, False when refused."""
        try:
            result = call()
        except RuntimeError as error:
            if may_refuse and str(error) in DOCUMENTED:
                with self.lock:
                    self.refusals[str(error)] += 1
                return False
            self.fault(f"{label}: {type(error).__name__}: {error}")
            return False
        except BaseException as error:  # noqa: BLE001 - every other exception is a fault
            self.fault(f"{label}: {type(error).__name__}: {error!r}")
            return False
        if expected is not None:
            right = (same_frame(result, expected) if isinstance(expected, pd.DataFrame)
                     else result == expected)
            if not right:
                self.fault(f"{label}: wrong answer {result!r}")
        return True

    def run_threads(self, targets):
        self.start = threading.Barrier(len(targets), action=self._start_clock)
        threads = [threading.Thread(target=self._guarded, args=(target,), daemon=True)
                   for target in targets]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(JOIN_TIMEOUT_SECONDS)
        hung = [thread.name for thread in threads if thread.is_alive()]
        assert not hung, f"threads still running: {hung}"

    def _guarded(self, target):
        try:
            self.start.wait()
            target()
        except BaseException as error:  # noqa: BLE001 - reported, not lost in the thread
            self.fault(f"thread failed: {error!r}")


def hammer(storm, shared, private, out_dir, seed):
    """Random calls on random shared readers (which may be busy or closed)
    and on one private reader (which must always answer)."""
    rng = random.Random(seed)
    step = 0
    while storm.running():
        step += 1
        a = rng.choice(APERTURES)
        reader = rng.choice(shared)
        kind = rng.randrange(10)
        if kind < 4:
            name, call = rng.choice(list(queries(reader, a).items()))
            storm.attempt(f"shared {name}[{a}]", call, storm.expected[(name, a)])
        elif kind == 4:
            storm.attempt("shared apertures", lambda: reader.apertures, APERTURES)
        elif kind == 5:
            storm.attempt("shared trimmed", lambda: reader.trimmed)
            storm.attempt("shared metadata", lambda: reader.metadata, METADATA)
        elif kind == 6:
            storm.attempt("shared enter", lambda: reader.__enter__() is reader, True)
        elif kind == 7:
            target = out_dir / f"copy-{seed}-{step}.bin"
            storm.attempt("shared copy",
                          lambda: reader.copy_apertures_to_new_file([a, 1], str(target)))
            target.unlink(missing_ok=True)
        else:
            name, call = rng.choice(list(queries(private, a).items()))
            storm.attempt(f"private {name}[{a}]", call, storm.expected[(name, a)], may_refuse=False)


def closer(storm, readers, seed):
    """Closes each of `readers` at a random moment, retrying while it is busy;
    `close` and `__exit__` alike."""
    rng = random.Random(seed)
    for k, reader in enumerate(readers):
        time.sleep(rng.uniform(0.05, 0.3))
        close = reader.close if k % 2 == 0 else lambda: reader.__exit__(None, None, None)
        while not storm.attempt("close", close):
            if not storm.running():
                storm.fault("a busy reader could not be closed during the whole storm")
                return
        storm.attempt("close again", close)  # closing twice does nothing


def check_aftermath(storm, open_readers, closed_readers, out_dir):
    for reader in open_readers:
        assert reader.apertures == APERTURES
        for (name, a), frame in storm.expected.items():
            assert same_frame(queries(reader, a)[name](), frame), (name, a)
    for reader in closed_readers:
        assert reader.metadata == METADATA
        for call in (lambda: reader.apertures, lambda: reader.trimmed,
                     lambda: reader.get_pulses(0), lambda: reader.get_all_records(0),
                     lambda: reader.copy_apertures_to_new_file([0], str(out_dir / "unused.bin"))):
            with pytest.raises(RuntimeError, match=f"^{CLOSED}$"):
                call()
        assert reader.close() is None


def test_shared_and_private_readers_with_racing_closes(pulse_files, expected):
    source, _, out_dir = pulse_files
    shared = [PulseReader(str(source)) for _ in range(4)]
    doomed, survivors = shared[:2], shared[2:]
    privates = [PulseReader(str(source)) for _ in range(4)]
    storm = Storm(expected)
    targets = [lambda k=k: hammer(storm, shared, privates[k], out_dir, seed=k) for k in range(4)]
    targets.append(lambda: closer(storm, doomed, seed=99))
    storm.run_threads(targets)

    assert not storm.faults, "\n".join(storm.faults[:20])
    # The storm is only a test if the threads met inside calls.
    assert storm.refusals["Already borrowed"] > 0, storm.refusals
    check_aftermath(storm, survivors + privates, doomed, out_dir)
    for reader in survivors + privates:
        reader.close()


def test_many_threads_closing_one_busy_reader(pulse_files, expected):
    """Every thread both queries and closes the same reader: the reader ends
    closed, and every answer given before that was right."""
    source, _, out_dir = pulse_files
    reader = PulseReader(str(source))
    storm = Storm(expected, seconds=0.6)

    def query_then_close(seed):
        rng = random.Random(seed)
        while storm.running():
            a = rng.choice(APERTURES)
            name, call = rng.choice(list(queries(reader, a).items()))
            storm.attempt(f"{name}[{a}]", call, expected[(name, a)])
            if rng.random() < 0.02:
                storm.attempt("close", reader.close)

    storm.run_threads([lambda k=k: query_then_close(k) for k in range(6)])
    assert not storm.faults, "\n".join(storm.faults[:20])
    reader.close()  # in case no thread's close got through
    check_aftermath(storm, [], [reader], out_dir)


def test_merges_and_opens_in_parallel_with_queries(pulse_files, expected):
    """Opening and merging (which keep the interpreter lock) run beside
    queries that release it: all succeed, with the right data."""
    source, partner, out_dir = pulse_files
    storm = Storm(expected, seconds=1.0)

    def open_query_merge(seed):
        rng = random.Random(seed)
        step = 0
        while storm.running():
            step += 1
            merged = out_dir / f"merged-{seed}-{step}.bin"
            storm.attempt("merge", lambda: merge_pulse_files([str(source), str(partner)],
                                                             str(merged)), may_refuse=False)
            with PulseReader(str(merged)) as reader:
                a = rng.choice(APERTURES)
                name, call = rng.choice(list(queries(reader, a).items()))
                # The first input keeps its aperture numbers; only the
                # attrs (file name, block offsets) differ.
                if not call().equals(expected[(name, a)]):
                    storm.fault(f"merged {name}[{a}]: wrong answer")
            merged.unlink()
            with PulseReader(str(source)) as reader:
                a = rng.choice(APERTURES)
                name, call = rng.choice(list(queries(reader, a).items()))
                storm.attempt(f"fresh {name}[{a}]", call, expected[(name, a)], may_refuse=False)

    storm.run_threads([lambda k=k: open_query_merge(k) for k in range(4)])
    assert not storm.faults, "\n".join(storm.faults[:20])
    assert not list(Path(out_dir).glob("merged-*"))
