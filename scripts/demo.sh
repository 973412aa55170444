#!/usr/bin/env bash
# Writes a sample pulse file and reads it back the way an analyst would.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
.venv/bin/python examples/demo.py
