#!/usr/bin/env bash
# Checks python/vek_pulse_reader.pyi against the extension installed in .venv
# (run scripts/build.sh first). mypy would find the installed stub package
# (vek_pulse_reader-stubs) by itself; MYPYPATH puts python/ first, so that the
# tree's file is the one checked, also when it changed since the last build.
# It runs from build/stubtest so that mypy's cache stays under build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if ! "$root/.venv/bin/python" -c 'import mypy' 2>/dev/null; then
  "$root/.venv/bin/python" -m pip install -q 'mypy>=1.10'
fi
mkdir -p "$root/build/stubtest"
cd "$root/build/stubtest"
MYPYPATH="$root/python" "$root/.venv/bin/python" -m mypy.stubtest vek_pulse_reader "$@"
# The vek_pulse package is typed inline; its native module has a stub beside it.
# pandas and pyarrow ship no type information of their own.
"$root/.venv/bin/python" -m mypy.stubtest vek_pulse._native
# The installed package, as users import it (scripts/build.sh installs this
# tree's): checked from here, the tree's own stub file is not mistaken for user code.
exec "$root/.venv/bin/python" -m mypy --strict --ignore-missing-imports -p vek_pulse
