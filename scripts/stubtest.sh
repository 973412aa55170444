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
MYPYPATH="$root/python" exec "$root/.venv/bin/python" -m mypy.stubtest vek_pulse_reader "$@"
