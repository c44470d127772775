#!/usr/bin/env bash
# Line coverage of the kernels from their own C++ test programs alone:
# builds them with --coverage into build/kernel-coverage, runs them and prints
# gcovr's table (template instances merged per line).
#
#   scripts/kernel-coverage.sh [PYTHON] [FILTER]     FILTER: a regex of source paths (default: every kernel)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
PY=${1:-${PYTHON:-python3}}
FILTER=${2:-'src/.*/kernels/'}
PYEXE=$(command -v "$PY") || { echo "kernel-coverage: no python at '$PY'" >&2; exit 2; }
export PATH="$(dirname "$PYEXE"):$PATH"
scripts/build-deps.sh "$PYEXE"
"$PYEXE" -m gcovr --version >/dev/null 2>&1 || "$PYEXE" -m pip install -q gcovr
BUILD_DIR=build/kernel-coverage
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDRIFT_KERNEL_TESTS=ON \
  -DCMAKE_CXX_FLAGS="--coverage -O0" \
  -DPython_EXECUTABLE="$PYEXE" -Dpybind11_DIR="$("$PYEXE" -m pybind11 --cmakedir)" >/dev/null
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target drift_kernel_tests
find "$BUILD_DIR" -name '*.gcda' -delete
ctest --test-dir "$BUILD_DIR" --output-on-failure
"$PYEXE" -m gcovr --merge-lines -r . --filter "$FILTER" "$BUILD_DIR"
