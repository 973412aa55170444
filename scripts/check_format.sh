#!/usr/bin/env bash
# Fails when a C++ file of the core, the binding or the fuzz targets differs
# from what .clang-format makes of it; `scripts/check_format.sh --fix` rewrites
# them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-19 || command -v clang-format || true)
[ -n "$format" ] || { echo "clang-format not found; run scripts/setup.sh as root" >&2; exit 1; }
mapfile -t files < <(find core python/src -name '*.cpp' -o -name '*.h' | sort)
if [ "${1:-}" = --fix ]; then
  exec "$format" -i "${files[@]}"
fi
"$format" --dry-run --Werror "${files[@]}"
echo "formatting: ${#files[@]} files as .clang-format wants them"
