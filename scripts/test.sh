#!/usr/bin/env bash
# Every test: the C++ unit tests with ctest, then the Python tests with pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

echo "== C++ unit tests"
cmake -S . -B build/core -DVEK_BUILD_TESTS=ON -DVEK_BUILD_PYTHON=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/core -j"$(nproc)"
ctest --test-dir build/core --output-on-failure -j"$(nproc)" | tail -n 5

echo "== Python extension"
scripts/build.sh

echo "== Python tests"
.venv/bin/python -m pytest -q python/tests "$@"
