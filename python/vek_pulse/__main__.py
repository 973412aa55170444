"""`python -m vek_pulse`: the same as the `vek-pulse` command."""

from vek_pulse.cli import main

raise SystemExit(main())
