#!/usr/bin/env bash
# Prepares a fresh machine: GoogleTest from the system's packages, and a
# Python 3.13 virtual environment in .venv with what the build and tests need.
set -euo pipefail
cd "$(dirname "$0")/.."

find_python() {
  local candidate
  for candidate in "${PYTHON:-}" python3.13 /usr/bin/python3.13 /usr/local/bin/python3.13; do
    if [ -n "$candidate" ] && "$candidate" -c 'import sys; assert sys.version_info[:2] == (3, 13)' 2>/dev/null; then
      echo "$candidate"; return 0
    fi
  done
  # pyenv keeps versions it has not activated out of PATH.
  for candidate in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.13*/bin/python3.13; do
    if [ -x "$candidate" ]; then echo "$candidate"; return 0; fi
  done
  return 1
}

have_gtest() {
  [ -f /usr/include/gtest/gtest.h ] || return 1
  local library
  for library in /usr/lib/*/libgtest.a /usr/lib/libgtest.a; do
    [ -f "$library" ] && return 0
  done
  return 1
}

apt_install() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "Please install the Debian packages: $*" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -q "$@" >/dev/null 2>&1 || { apt-get update -q >/dev/null && apt-get install -y -q "$@" >/dev/null; }
}

if ! have_gtest; then
  echo "== installing GoogleTest (libgtest-dev)"
  apt_install libgtest-dev
fi

# The formatting check uses clang-format 19, so that every machine agrees on it.
if ! command -v clang-format-19 >/dev/null; then
  echo "== installing clang-format 19"
  apt_install clang-format-19
fi

# Clang 19: an older clang lacks std::expected with this system's libstdc++.
if [ "${VEK_NEED_CLANG:-0}" = 1 ] && ! command -v clang++-19 >/dev/null; then
  echo "== installing clang 19 and the fuzzer runtime"
  apt_install clang-19 libclang-rt-19-dev libfuzzer-19-dev
fi

if [ ! -x .venv/bin/python ] || ! .venv/bin/python -c 'import sys; assert sys.version_info[:2] == (3, 13)' 2>/dev/null; then
  python=$(find_python) || { echo "python3.13 not found; please install it" >&2; exit 1; }
  echo "== creating .venv with $python"
  rm -rf .venv
  "$python" -m venv .venv
fi

if ! .venv/bin/python -c 'import numpy, pandas, pytest, scikit_build_core, mypy, pyarrow, dask.dataframe, distributed' 2>/dev/null; then
  echo "== installing Python packages"
  .venv/bin/python -m pip install -q --upgrade pip
  .venv/bin/python -m pip install -q -r requirements-dev.txt
fi
