#!/usr/bin/env bash
# Development loop: build every extension into build/dev and stage an importable
# package tree in build/stage. Then: PYTHONPATH=build/stage python -m pytest tests
set -euo pipefail
cd "$(dirname "$0")/.."
PY=${PYTHON:-python3}
PYEXE=$(command -v "$PY")
cmake -S . -B build/dev -G Ninja \
  -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" \
  -DDRIFT_WERROR=ON -DDRIFT_STAGE_PYTHON=ON -DDRIFT_SANITIZE="${DRIFT_SANITIZE:-OFF}" \
  -DPython_EXECUTABLE="$PYEXE" -Dpybind11_DIR="$("$PYEXE" -m pybind11 --cmakedir)" \
  -DCMAKE_INSTALL_PREFIX="$PWD/build/stage" >/dev/null
cmake --build build/dev -j "${JOBS:-$(nproc)}"
cmake --install build/dev >/dev/null
