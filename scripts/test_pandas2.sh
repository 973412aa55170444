#!/usr/bin/env bash
# The Python tests once more against the lowest pandas 2 release with Python
# 3.13 wheels, in .venv-pandas2 (made from the Python of .venv): there the
# module builds its tables the dict way, not from pandas blocks.
set -euo pipefail
cd "$(dirname "$0")/.."
PANDAS2=2.2.3
venv=.venv-pandas2

echo "== Python tests with pandas $PANDAS2"
if ! "$venv/bin/python" -c "import pandas, pyarrow, pytest, scikit_build_core; assert pandas.__version__ == '$PANDAS2'" 2>/dev/null; then
  echo "== creating $venv with pandas $PANDAS2"
  rm -rf "$venv"
  "$(.venv/bin/python -c 'import sys; print(sys._base_executable)')" -m venv "$venv"
  "$venv/bin/python" -m pip install -q "pandas==$PANDAS2" "numpy>=2" "pytest>=8" \
    "scikit-build-core>=0.10" "pyarrow>=15"
fi
"$venv/bin/python" -m pip install -q --no-build-isolation --no-deps \
  -Cbuild-dir=build/python-pandas2 -Ccmake.build-type=Release .
"$venv/bin/python" -m pytest -q -p no:cacheprovider python/tests "$@"
