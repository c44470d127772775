"""The source tree's layout: one base name per file under src/, and role folders
of src/constraints/ that form layers (no include cycle between them)."""

import re
from collections import defaultdict
from pathlib import Path

import pytest

SRC = Path(__file__).resolve().parent.parent / "src"

pytestmark = pytest.mark.skipif(not SRC.is_dir(), reason="no source tree beside the tests")

INCLUDE = re.compile(r'^\s*#\s*include\s+"constraints/([^/"]+)/', re.MULTILINE)


def repeated_names(src):
    """Base names held in more than one folder (a .hpp/.cpp pair is one file)."""
    folders = defaultdict(set)
    for path in src.rglob("*.[ch]pp"):
        folders[path.stem].add(path.parent.relative_to(src).as_posix())
    return {name: sorted(dirs) for name, dirs in folders.items() if len(dirs) > 1}


def folder_cycles(constraints):
    """Each folder of `constraints` that reaches itself through the folders its
    files include, with the folders it includes."""
    edges = defaultdict(set)
    for path in constraints.glob("*/*.[ch]pp"):
        here = path.parent.name
        edges[here] |= set(INCLUDE.findall(path.read_text())) - {here}

    def reach(start):
        seen, todo = set(), list(edges[start])
        while todo:
            folder = todo.pop()
            if folder not in seen:
                seen.add(folder)
                todo.extend(edges[folder])
        return seen

    return {folder: sorted(edges[folder]) for folder in list(edges) if folder in reach(folder)}


def write(root, files):
    for name, text in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(text)


@pytest.mark.parametrize(
    ("files", "repeated", "cycles"),
    [
        ({"a/x.hpp": "", "a/x.cpp": '#include "constraints/b/y.hpp"', "b/y.hpp": ""}, {}, {}),
        ({"a/x.hpp": "", "b/x.cpp": ""}, {"x": ["a", "b"]}, {}),
        (
            {"a/x.hpp": '#include "constraints/b/y.hpp"', "b/y.cpp": '#include "constraints/a/x.hpp"'},
            {},
            {"a": ["b"], "b": ["a"]},
        ),
    ],
    ids=["layered", "repeated-name", "cycle"],
)
def test_checks_see_the_fault(tmp_path, files, repeated, cycles):
    write(tmp_path, files)
    assert repeated_names(tmp_path) == repeated
    assert folder_cycles(tmp_path) == cycles


def test_no_base_name_twice_under_src():
    assert repeated_names(SRC) == {}


def test_constraint_role_folders_form_layers():
    assert folder_cycles(SRC / "constraints") == {}
