#!/usr/bin/env bash
# Short, bounded run of every fuzz target against the ASan+UBSan build.
#
#   fuzz/run_smoke.sh [PYTHON] [TARGET...]      TARGET: document payload util predict fairness
#
# PYTHON (or $PYTHON) is the interpreter with the project's runtime deps; atheris is
# installed into it from fuzz/requirements.txt when missing. The sanitizer build is
# made by scripts/sanitize.sh --build unless build/asan-stage already holds it.
# FUZZ_SECONDS (default 45) bounds each target; FUZZ_SEED (default 1) fixes the run.
# Prints the executions of each target; exits 1 when any target found something.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"

PY=${PYTHON:-python3}
if [[ $# -gt 0 && ! -f "fuzz/fuzz_$1.py" ]]; then PY=$1; shift; fi
PYEXE=$(command -v "$PY") || { echo "run_smoke: no python at '$PY'" >&2; exit 2; }
TARGETS=("$@")
[[ ${#TARGETS[@]} -gt 0 ]] || TARGETS=(document payload util predict fairness)
SECONDS_PER=${FUZZ_SECONDS:-45}
SEED=${FUZZ_SEED:-1}
OUT_DIR=$ROOT/build/fuzz

"$PYEXE" -c 'import atheris' 2>/dev/null || "$PYEXE" -m pip install -q -r fuzz/requirements.txt || exit 2
if [[ ! -d build/asan-stage/service || -n "${FUZZ_REBUILD:-}" ]]; then
  scripts/sanitize.sh --build "$PYEXE" || exit 2
fi

mkdir -p "$OUT_DIR"
declare -A STATUS RUNS
failed=0
for t in "${TARGETS[@]}"; do
  src=fuzz/fuzz_$t.py
  [[ -f $src ]] || { echo "run_smoke: no target $src" >&2; exit 2; }
  art=$OUT_DIR/$t
  rm -rf "$art"; mkdir -p "$art"
  log=$OUT_DIR/$t.log
  echo "---- fuzz $t (${SECONDS_PER}s)"
  rc=0
  # The outer limit also covers start-up (training the model of the predict target).
  timeout --kill-after=30 $((SECONDS_PER + 240)) \
    scripts/sanitize.sh --exec "$PYEXE" -- "$PYEXE" "$src" \
      -max_total_time="$SECONDS_PER" -timeout=60 -rss_limit_mb=8192 -max_len=2048 \
      -seed="$SEED" -print_final_stats=1 -artifact_prefix="$art/" >"$log" 2>&1 || rc=$?
  if grep -q '^FUZZ-SKIP' "$log"; then
    STATUS[$t]="skipped ($(grep -m1 '^FUZZ-SKIP' "$log" | cut -d' ' -f2-))"
    RUNS[$t]=0
    continue
  fi
  runs=$(grep -oE '^Done [0-9]+ runs' "$log" | tail -1 | grep -oE '[0-9]+')
  RUNS[$t]=${runs:-?}
  if [[ $rc -eq 0 && -n "$runs" ]]; then
    STATUS[$t]="ok"
  else
    STATUS[$t]="FAILED (exit $rc)"
    failed=1
    echo "==== $t: last lines of $log" >&2
    tail -60 "$log" >&2
    ls "$art" >&2 2>/dev/null || true
  fi
done

echo
printf '%-10s %12s  %s\n' target executions status
for t in "${TARGETS[@]}"; do
  printf '%-10s %12s  %s\n' "$t" "${RUNS[$t]}" "${STATUS[$t]}"
done
exit $failed
