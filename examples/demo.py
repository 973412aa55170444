"""Open a generated sample pulse file and read it the way an analyst would."""

from __future__ import annotations

import sys
import tempfile
from pathlib import Path

import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parent))
from sample_pulse_file import write_sample_pulse_file  # noqa: E402

from vek_pulse_reader import PulseFilter, PulseReader  # noqa: E402


def main() -> None:
    pd.set_option("display.width", 140)
    pd.set_option("display.max_columns", 10)
    with tempfile.TemporaryDirectory() as tmp:
        path = write_sample_pulse_file(Path(tmp) / "pulses.bin", apertures=16,
                                       records_per_aperture=500)
        print(f"Sample file: {path.name}, {path.stat().st_size:,} bytes\n")
        with PulseReader(str(path)) as reader:
            print("apertures:", reader.apertures)
            print("trimmed:  ", reader.trimmed)
            print("metadata: ", {k: reader.metadata[k] for k in ("fps", "duration", "rows", "cols")})

            records = reader.get_all_records(7)
            print("\nAll records of aperture 7:")
            print(records.head(8))
            print("record types:", dict(records["record_type"].value_counts()))
            print("attrs:", records.attrs)

            pulses = reader.get_pulses(7)
            print(f"\nPulses of aperture 7 ({len(pulses)} rows, index = record position):")
            print(pulses.head(8))

            filtered = reader.get_pulses(7, pulse_filter_kwargs={"min_snr": 30, "min_dur_f": 4,
                                                                 "recalc_ipd": True})
            print(f"\nWith min_snr=30, min_dur_f=4, recalc_ipd ({len(filtered)} rows):")
            print(filtered[["start_f", "dur_f", "ipd_f", "snr", "intensity"]].head(8))

            standing = PulseFilter(max_dur_s=0.05)
            short = reader.get_pulses(7, include_aperture_index=False, pulse_filter=standing)
            print(f"\nPulses of at most 50 ms: {len(short)} of {len(pulses)}")


if __name__ == "__main__":
    main()
