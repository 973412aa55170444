#!/usr/bin/env bash
# Every test: the C++ formatting, the C++ unit tests with ctest (also under
# ASan and UBSan), the Python tests with pytest (again with pandas 2), the type
# stubs against the modules, and each fuzz target for a bounded time
# (FUZZ_SECONDS, default 60; 0 skips fuzzing).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

echo "== C++ formatting"
scripts/check_format.sh

echo "== C++ unit tests"
cmake -S . -B build/core -DVEK_BUILD_TESTS=ON -DVEK_BUILD_PYTHON=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/core -j"$(nproc)"
ctest --test-dir build/core --output-on-failure -j"$(nproc)" | tail -n 3

echo "== Python extension"
scripts/build.sh

echo "== Python tests"
.venv/bin/python -m pytest -q python/tests "$@"
scripts/test_pandas2.sh "$@"

echo "== type stubs"
scripts/stubtest.sh

scripts/sanitize.sh

if [ "${FUZZ_SECONDS:-60}" != 0 ]; then
  scripts/fuzz.sh
fi
