#!/usr/bin/env bash
# Builds and installs the extension into .venv (incrementally, in build/python).
set -euo pipefail
cd "$(dirname "$0")/.."
.venv/bin/python -m pip install -q --no-build-isolation --no-deps \
  -Cbuild-dir=build/python -Ccmake.build-type=Release .
