#!/usr/bin/env bash
# What a CMake build of the project needs beside a C++ compiler: pybind11 3.1.0,
# scikit-build-core, ninja and cmake >= 3.24, installed into PYTHON's environment
# when it lacks them (a CI venv made by `pip install .` has none: pip built the
# project in an isolated environment). The scripts that configure CMake themselves
# call this first, with that environment's bin directory first on PATH.
#
#   scripts/build-deps.sh PYTHON
set -euo pipefail
PY=${1:-${PYTHON:-python3}}
PYEXE=$(command -v "$PY") || { echo "build-deps: no python at '$PY'" >&2; exit 2; }
export PATH="$(dirname "$PYEXE"):$PATH"

missing=()
"$PYEXE" -c 'import pybind11, sys; sys.exit(pybind11.__version__ != "3.1.0")' 2>/dev/null \
  || missing+=("pybind11==3.1.0")
"$PYEXE" -c 'import scikit_build_core' 2>/dev/null || missing+=("scikit-build-core")
command -v ninja >/dev/null || missing+=("ninja")
if ! command -v cmake >/dev/null \
   || ! cmake -P /dev/stdin <<<'if(CMAKE_VERSION VERSION_LESS 3.24)
  message(FATAL_ERROR old)
endif()' >/dev/null 2>&1; then
  missing+=("cmake>=3.24")
fi
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "build-deps: installing into $(dirname "$(dirname "$PYEXE")"): ${missing[*]}"
  "$PYEXE" -m pip install -q "${missing[@]}"
fi
