#!/usr/bin/env bash
# The kernels' own C++ test programs (tests/kernels/, one per kernels library):
# configure with DRIFT_KERNEL_TESTS=ON, build those programs only (no Python
# module) and run them through CTest.
#
#   scripts/kernel-tests.sh [PYTHON]
#   DRIFT_SANITIZE=ON scripts/kernel-tests.sh [PYTHON]      under ASan+UBSan
#
# PYTHON (or $PYTHON) serves the configure step, which finds Python and pybind11
# for the whole project; cmake, ninja and pybind11 are added to its environment
# when missing (scripts/build-deps.sh). The build goes to build/kernel-tests
# (build/kernel-tests-asan with DRIFT_SANITIZE=ON).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
PY=${1:-${PYTHON:-python3}}
PYEXE=$(command -v "$PY") || { echo "kernel-tests: no python at '$PY'" >&2; exit 2; }
export PATH="$(dirname "$PYEXE"):$PATH"
scripts/build-deps.sh "$PYEXE"

SANITIZE=${DRIFT_SANITIZE:-OFF}
BUILD_DIR=build/kernel-tests
[[ $SANITIZE == ON ]] && BUILD_DIR=build/kernel-tests-asan
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DDRIFT_WERROR=ON -DDRIFT_KERNEL_TESTS=ON -DDRIFT_SANITIZE="$SANITIZE" \
  -DPython_EXECUTABLE="$PYEXE" -Dpybind11_DIR="$("$PYEXE" -m pybind11 --cmakedir)" >/dev/null
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target drift_kernel_tests
ctest --test-dir "$BUILD_DIR" --output-on-failure
