#!/usr/bin/env bash
# Stub stage of CI: mypy's stubtest compares each .pyi stub with the extension module
# it describes, as the interpreter imports it.
#
#   scripts/stubtest.sh PYTHON
#   PYTHONPATH=$PWD/build/stage scripts/stubtest.sh PYTHON    (a staged development build)
#   scripts/stubtest.sh .venv/bin/python                       (an editable install)
#
# PYTHON (or $PYTHON) is the CI venv's interpreter; mypy and pandas' stubs (without
# them every frame and series type would read as Any) are added to that venv when
# missing. The modules checked are those the interpreter imports (the installed
# package, or the tree on PYTHONPATH); when it imports none, a development build is
# staged in build/stage first. Entries that stubtest cannot reconcile, each with its
# reason, are in scripts/stubtest-allowlist.txt.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
PY=${1:-${PYTHON:-python3}}
PYEXE=$(command -v "$PY") || { echo "stubtest: no python at '$PY'" >&2; exit 2; }

MYPY_VERSION=2.4.1
if ! "$PYEXE" - "$MYPY_VERSION" <<'EOF' 2>/dev/null
import sys
from importlib.metadata import version

sys.exit(version("mypy") != sys.argv[1] or not version("pandas-stubs").startswith("3."))
EOF
then
  "$PYEXE" -m pip install -q "mypy==$MYPY_VERSION" 'pandas-stubs>=3,<4'
fi

if ! "$PYEXE" -c 'import service.core.constraints.stat_rule' 2>/dev/null; then
  PYTHON="$PYEXE" scripts/dev-build.sh
  export PYTHONPATH="$ROOT/build/stage"
fi
# mypy finds installed stubs by itself; a tree on PYTHONPATH it finds through MYPYPATH,
# and those of an editable install (which mypy cannot follow) in python/.
if "$PYEXE" -c 'import service, sys; sys.exit(not service.__file__.startswith(sys.argv[1]))' \
    "$ROOT/python/" 2>/dev/null; then
  export MYPYPATH="$ROOT/python"
else
  export MYPYPATH="${PYTHONPATH:-}"
fi

"$PYEXE" -m mypy.stubtest \
  --mypy-config-file scripts/stubtest-mypy.ini \
  --allowlist scripts/stubtest-allowlist.txt \
  service morvel_utils
