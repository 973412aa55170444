#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) in build/fuzz, generates
# their seeds, runs each for FUZZ_SECONDS (default 60) and fails if any target
# finds a crash, a leak, a timeout or an out-of-memory input.
#
#   FUZZ_SECONDS=300 scripts/fuzz.sh              # every target
#   scripts/fuzz.sh fuzz_json                     # only the named targets
#
# The working corpus grows in build/fuzz-corpus/<target> across runs; crash
# inputs land in build/fuzz-artifacts/<target>/ and can be replayed with
# build/fuzz/core/fuzz/<target> <file>.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_open_and_read fuzz_json fuzz_writers)

# libstdc++ 12's std::expected needs a clang that announces C++20 concepts in
# full (clang 19 does; clang 14 does not), so a plain clang++ may not serve.
find_clang() {
  local candidate
  for candidate in "${VEK_FUZZ_CXX:-}" clang++-19 clang++; do
    if [ -n "$candidate" ] && command -v "$candidate" >/dev/null &&
       printf '%s\n' '#include <cstddef>' '#include <cstdint>' '#include <expected>' \
         'extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t size) {' \
         '  return std::expected<std::size_t, int>(size) ? 0 : 1; }' |
         "$candidate" -std=c++2b -fsanitize=fuzzer -x c++ - -o /dev/null 2>/dev/null; then
      echo "$candidate"; return 0
    fi
  done
  return 1
}

cxx=$(find_clang) || { VEK_NEED_CLANG=1 scripts/setup.sh; cxx=$(find_clang); } || {
  echo "no clang with libFuzzer and C++23 std::expected found" >&2; exit 1; }
scripts/setup.sh >/dev/null  # the venv that generates the seeds

echo "== building the fuzz targets with $cxx"
CXX=$cxx cmake -S . -B build/fuzz -DVEK_BUILD_FUZZERS=ON -DVEK_BUILD_PYTHON=OFF \
  -DVEK_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz -j"$(nproc)" --target "${targets[@]}" >/dev/null

echo "== seeds"
.venv/bin/python scripts/make_fuzz_seeds.py build/fuzz-seeds

# Each run gets a private scratch directory for the files the targets write.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vek-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Long enough for a block of more than 2,048 records (one group of the column
# readers) in the reading target; the others gain nothing from longer inputs.
declare -A max_len=([fuzz_open_and_read]=40000 [fuzz_json]=16384 [fuzz_writers]=16384)
declare -A executions status
failed=0
for target in "${targets[@]}"; do
  corpus=build/fuzz-corpus/$target
  artifacts=build/fuzz-artifacts/$target
  mkdir -p "$corpus" "$artifacts"
  log=build/fuzz-artifacts/$target.log
  dict=()
  [ -f "build/fuzz-seeds/$target.dict" ] && dict=(-dict="build/fuzz-seeds/$target.dict")
  echo "== $target for ${seconds}s"
  set +e
  TMPDIR=$scratch ASAN_OPTIONS=detect_leaks=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "build/fuzz/core/fuzz/$target" "$corpus" "build/fuzz-seeds/$target" \
    -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 \
    -max_len="${max_len[$target]:-16384}" -print_final_stats=1 -artifact_prefix="$artifacts/" "${dict[@]}" >"$log" 2>&1
  rc=$?
  set -e
  executions[$target]=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ $rc -eq 0 ]; then
    status[$target]=ok
  else
    status[$target]="FAILED (exit $rc)"
    failed=1
    grep -E 'ERROR|SUMMARY|invariant broken|runtime error|Test unit written' "$log" | head -n 20 >&2 || true
    echo "   full log: $log" >&2
  fi
done

echo "== executions per target"
for target in "${targets[@]}"; do
  printf '  %-20s %12s  %s\n' "$target" "${executions[$target]:-?}" "${status[$target]}"
done
exit $failed
