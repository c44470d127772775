#!/usr/bin/env bash
# AddressSanitizer + UndefinedBehaviorSanitizer build of every extension module,
# and the test suite run against it inside the given interpreter.
#
#   scripts/sanitize.sh [PYTHON] [-- PYTEST_ARGS...]   build, then run pytest (default: tests/,
#                                                      JOBS test workers when JOBS is set)
#   scripts/sanitize.sh --build [PYTHON]               build and stage only
#   scripts/sanitize.sh --exec [PYTHON] -- CMD...      run CMD under the sanitizer runtime
#                                                      against the staged build (no build)
#
# PYTHON may also come from the PYTHON environment variable (default python3). The
# build goes to build/asan and is staged to build/asan-stage; build/dev is untouched.
# Any sanitizer report fails the run: ASan and UBSan abort on the first error, and
# every report is also written under build/asan-logs, which is checked afterwards.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"

MODE=all
case "${1:-}" in
  --build) MODE=build; shift ;;
  --exec) MODE=exec; shift ;;
esac
PY=${PYTHON:-python3}
if [[ $# -gt 0 && "$1" != "--" ]]; then PY=$1; shift; fi
[[ "${1:-}" == "--" ]] && shift
PYEXE=$(command -v "$PY") || { echo "sanitize: no python at '$PY'" >&2; exit 2; }
PYBIN=$(dirname "$PYEXE")
export PATH="$PYBIN:$PATH"

BUILD_DIR=${ASAN_BUILD_DIR:-$ROOT/build/asan}
STAGE_DIR=${ASAN_STAGE_DIR:-$ROOT/build/asan-stage}
LOG_DIR=${ASAN_LOG_DIR:-$ROOT/build/asan-logs}

build() {
  scripts/build-deps.sh "$PYEXE"
  local pybind_dir
  pybind_dir=$("$PYEXE" -m pybind11 --cmakedir)
  # -O1 -g1: quick to build, line numbers in reports. Beyond the project's
  # -fsanitize=address,undefined: out-of-range float->int casts (UB that UBSan
  # leaves out by default) and bounds-checked standard containers.
  # Each source compiled on its own here (no unity batches): a file must
  # include what it uses, and the suite runs once without unity's merged
  # anonymous namespaces, where a same-named helper could pick another overload.
  cmake -S . -B "$BUILD_DIR" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRIFT_UNITY=OFF \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DCMAKE_CXX_FLAGS="-fsanitize=float-cast-overflow -fno-sanitize-recover=all -D_GLIBCXX_ASSERTIONS" \
    -DDRIFT_SANITIZE=ON -DDRIFT_WERROR=ON -DDRIFT_STAGE_PYTHON=ON \
    -DPython_EXECUTABLE="$PYEXE" -Dpybind11_DIR="$pybind_dir" \
    -DCMAKE_INSTALL_PREFIX="$STAGE_DIR" >/dev/null
  cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}"
  cmake --install "$BUILD_DIR" >/dev/null
}

# The sanitizer runtime must be the first library the interpreter loads, since
# python itself is not instrumented.
sanitizer_env() {
  local cxx asan ubsan
  cxx=${CXX:-g++}
  asan=$("$cxx" -print-file-name=libasan.so)
  ubsan=$("$cxx" -print-file-name=libubsan.so)
  [[ -f "$asan" && -f "$ubsan" ]] || { echo "sanitize: no libasan/libubsan from $cxx" >&2; exit 2; }
  mkdir -p "$LOG_DIR"
  export LD_PRELOAD="$asan $ubsan${LD_PRELOAD:+ $LD_PRELOAD}"
  # detect_leaks=0: the interpreter keeps its objects alive at exit on purpose;
  # leaks of our own are measured by the leak check instead.
  # PYTHONMALLOC=malloc routes Python objects through ASan's allocator, so an
  # overrun of an object buffer is seen too.
  export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=1:allocator_may_return_null=1:strict_init_order=1:detect_stack_use_after_return=0:log_path=$LOG_DIR/asan:log_exe_name=1${ASAN_EXTRA_OPTIONS:+:$ASAN_EXTRA_OPTIONS}"
  export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:log_path=$LOG_DIR/ubsan"
  export PYTHONMALLOC=malloc
  export PYTHONPATH="$STAGE_DIR${PYTHONPATH:+:$PYTHONPATH}"
  export PYTHONFAULTHANDLER=1
}

# Fail when any sanitizer wrote a report, whatever the exit code said.
check_logs() {
  local reports
  reports=$(find "$LOG_DIR" -type f 2>/dev/null | sort || true)
  if [[ -n "$reports" ]]; then
    echo "sanitize: sanitizer reports found:" >&2
    for f in $reports; do echo "==== $f" >&2; cat "$f" >&2; done
    return 1
  fi
}

check_stage() {
  # The staged modules must be the ones imported, and they must be instrumented.
  "$PYEXE" - "$STAGE_DIR" <<'EOF'
import sys, importlib
stage = sys.argv[1]
m = importlib.import_module("service.core.constraints.stat_rule")
if not m.__file__.startswith(stage):
    sys.exit(f"sanitize: imported {m.__file__}, not the build under {stage}")
EOF
  if ! env -u LD_PRELOAD ldd "$STAGE_DIR/service/core/constraints/stat_rule"*.so | grep -q libasan; then
    echo "sanitize: staged modules are not built with AddressSanitizer" >&2
    exit 2
  fi
}

case $MODE in
  build)
    build
    ;;
  exec)
    [[ $# -gt 0 ]] || { echo "usage: $0 --exec [PYTHON] -- CMD..." >&2; exit 2; }
    rm -rf "$LOG_DIR"
    sanitizer_env
    rc=0
    "$@" || rc=$?
    check_logs || rc=1
    exit $rc
    ;;
  all)
    build
    rm -rf "$LOG_DIR"
    sanitizer_env
    check_stage
    [[ $# -gt 0 ]] || set -- tests
    rc=0
    # One test worker per core (pyproject.toml), or JOBS of them.
    "$PYEXE" -m pytest -q -p no:cacheprovider ${JOBS:+-n "$JOBS"} "$@" || rc=$?
    check_logs || rc=1
    if [[ $rc -eq 0 ]]; then echo "sanitize: test suite clean under ASan+UBSan"; fi
    exit $rc
    ;;
esac
