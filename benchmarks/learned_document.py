"""The constraint-set document learned from the benchmark frame, ids replaced
by their positions, so that two builds can be compared byte for byte.

    PYTHONPATH=build/stage python benchmarks/learned_document.py --rows 100000 --save before.json
    PYTHONPATH=build/stage python benchmarks/learned_document.py --rows 100000 --compare before.json

The frame is bench_constraints.py's training frame (datagen, seed 0). Exit
status 1 and the first differing lines when the documents differ. The
documents depend on the installed numpy, pandas and SciPy: compare documents
made with the same ones.
"""
from __future__ import annotations

import argparse
import difflib
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from datagen import make_frame  # noqa: E402

from service.core.constraints.manager import StatRuleMgr  # noqa: E402


def learned_document(rows: int, seed: int = 0) -> str:
    frame = make_frame(rows=rows, categorical=5, discrete=5, continuous=10, missing=0.01, seed=seed)
    categorical = [c for c in frame.columns if c.startswith("cat_")]
    document = StatRuleMgr.learn_constraints(frame, list(frame.columns), categorical).to_json()
    for position, constraint in enumerate(document["constraints"]):
        constraint["id"] = position
    return json.dumps(document, indent=1) + "\n"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=100_000)
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--save", metavar="PATH")
    group.add_argument("--compare", metavar="PATH")
    args = parser.parse_args()
    text = learned_document(args.rows)
    if args.save:
        with open(args.save, "w") as f:
            f.write(text)
        print(f"saved {len(text):,} bytes to {args.save}")
        return 0
    with open(args.compare) as f:
        saved = f.read()
    if text == saved:
        print(f"identical ({len(text):,} bytes)")
        return 0
    diff = difflib.unified_diff(saved.splitlines(), text.splitlines(), "saved", "learned", lineterm="", n=2)
    for line in list(diff)[:60]:
        print(line)
    return 1


if __name__ == "__main__":
    sys.exit(main())
