#!/usr/bin/env bash
# The C++ unit tests built with g++ under AddressSanitizer (leaks included)
# and UndefinedBehaviorSanitizer in build/asan; any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

echo "== C++ unit tests with ASan and UBSan"
CXX=g++ cmake -S . -B build/asan -DVEK_SANITIZE=ON -DVEK_BUILD_TESTS=ON \
  -DVEK_BUILD_PYTHON=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/asan -j"$(nproc)" >build/asan/build.log 2>&1 ||
  { grep -E -B2 -A12 'error|Error' build/asan/build.log | head -n 200 >&2; exit 1; }
log=build/asan/ctest.log
if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
   ctest --test-dir build/asan --output-on-failure -j"$(nproc)" "$@" >"$log" 2>&1; then
  tail -n 3 "$log"
else
  # The failing tests' output (sanitizer reports included) and the summary.
  grep -vE '^ +Start +[0-9]+:|Passed +[0-9.]+ sec$' "$log" | tail -n 400 >&2
  echo "full log: $log" >&2
  exit 1
fi
