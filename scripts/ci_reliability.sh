#!/usr/bin/env bash
# Reliability stage of CI, run after the main test command:
#   1. the test suite against the ASan+UBSan build     (scripts/sanitize.sh)
#   2. the kernels' test programs under ASan+UBSan      (scripts/kernel-tests.sh)
#   3. a short run of every fuzz target on that build   (fuzz/run_smoke.sh)
#   4. the leak check on the regular build              (scripts/leak_check.py)
#
#   scripts/ci_reliability.sh PYTHON
#
# PYTHON (or $PYTHON) is the CI venv's interpreter with the project and its test
# deps installed; build deps and atheris are added to that venv when missing. Every
# step has its own time limit, so the stage stays well under 30 minutes on two
# cores; the stage fails when any step fails or runs out of time.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
PY=${1:-${PYTHON:-python3}}
PYEXE=$(command -v "$PY") || { echo "ci_reliability: no python at '$PY'" >&2; exit 2; }
export JOBS=${JOBS:-$(nproc)}

SAN_LIMIT=${SAN_LIMIT:-900}      # build with sanitizers + test suite
KERNEL_SAN_LIMIT=${KERNEL_SAN_LIMIT:-300}
FUZZ_LIMIT=${FUZZ_LIMIT:-600}    # five targets of FUZZ_SECONDS each, plus start-up
LEAK_LIMIT=${LEAK_LIMIT:-600}
# CI runs a shorter leak check than the default 10 000 calls per phase, to stay in
# its time budget; run scripts/leak_check.py without arguments for the full one.
LEAK_ARGS=${LEAK_ARGS:---calls 5000 --learn-calls 3000}
export FUZZ_SECONDS=${FUZZ_SECONDS:-40}

declare -a NAMES RESULTS
step() {
  local name=$1 limit=$2; shift 2
  local t0=$SECONDS rc=0
  echo "==== reliability: $name (limit ${limit}s)"
  timeout --kill-after=30 "$limit" "$@" || rc=$?
  local took=$((SECONDS - t0))
  if [[ $rc -eq 124 || $rc -eq 137 ]]; then
    RESULTS+=("TIMEOUT after ${took}s")
  elif [[ $rc -ne 0 ]]; then
    RESULTS+=("FAILED (exit $rc, ${took}s)")
  else
    RESULTS+=("ok (${took}s)")
  fi
  NAMES+=("$name")
}

step "sanitizer test suite" "$SAN_LIMIT" scripts/sanitize.sh "$PYEXE"
step "sanitizer kernel tests" "$KERNEL_SAN_LIMIT" env DRIFT_SANITIZE=ON scripts/kernel-tests.sh "$PYEXE"
step "fuzz smoke" "$FUZZ_LIMIT" fuzz/run_smoke.sh "$PYEXE"

# The leak check measures the regular build: the installed package when the venv
# has it, else a development build staged next to the sources.
leak() {
  if (cd / && "$PYEXE" -c 'import service.core.constraints.stat_rule') 2>/dev/null; then
    "$PYEXE" scripts/leak_check.py $LEAK_ARGS
  else
    PYTHON="$PYEXE" scripts/dev-build.sh && PYTHONPATH="$ROOT/build/stage" "$PYEXE" scripts/leak_check.py $LEAK_ARGS
  fi
}
export -f leak
export PYEXE ROOT LEAK_ARGS
step "leak check" "$LEAK_LIMIT" bash -c leak

echo
echo "reliability summary:"
passed=0 failed=0
for i in "${!NAMES[@]}"; do
  printf '  %-22s %s\n' "${NAMES[$i]}" "${RESULTS[$i]}"
  if [[ ${RESULTS[$i]} == ok* ]]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
echo "reliability stage: $passed of $((passed + failed)) steps ok"
[[ $failed -eq 0 ]]
