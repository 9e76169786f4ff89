"""The Pythons kestrand supports are listed once, in tests/pythons.txt: the
package's classifiers and the README's table of wheels must name the same
ones, so that a Python added to the list and forgotten elsewhere (or the
reverse) fails here."""

from __future__ import annotations

import re
import tomllib
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PYTHONS = ROOT / "tests" / "pythons.txt"

if not PYTHONS.exists():
    pytest.skip("a file of the checkout: the suite runs from an installed copy", allow_module_level=True)


def listed() -> list[tuple[str, str, set[str]]]:
    rows = []
    for line in PYTHONS.read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            version, where, *marks = line.split()
            rows.append((version, where, set(marks)))
    return rows


def machine_of(where: str) -> str:
    return "aarch64" if where.endswith("-arm64") else "x86_64"


def test_every_line_is_well_formed():
    rows = listed()
    assert rows
    for version, where, marks in rows:
        assert re.fullmatch(r"3\.\d+", version), version
        assert where == "host" or re.fullmatch(r"[a-z]+-(amd64|arm64)", where), where
        assert marks and marks <= {"suite", "debug", "cpp"}, marks
    assert sum("cpp" in marks for _, _, marks in rows) == 1


def test_classifiers_name_the_listed_pythons():
    project = tomllib.loads((ROOT / "pyproject.toml").read_text(encoding="utf-8"))["project"]
    classified = {c.rsplit(" :: ", 1)[1] for c in project["classifiers"] if c.startswith("Programming Language :: Python :: 3.")}
    assert classified == {version for version, _, _ in listed()}
    lowest = min((version for version, _, _ in listed()), key=lambda v: tuple(map(int, v.split("."))))
    assert project["requires-python"] == f">={lowest}"


def test_readme_wheel_table_names_the_listed_pythons_and_machines():
    table = re.findall(r"^\| CPython (3\.\d+) \| (\w+) \|", (ROOT / "README.md").read_text(encoding="utf-8"), re.M)
    assert sorted(table) == sorted((version, machine_of(where)) for version, where, _ in listed())
