"""The Pythons kestrand supports are listed once, in tests/pythons.txt: the
package's classifiers, the README's table of wheels and every sentence of
the documents that lists the Pythons built or tested somewhere must name the
same ones, so that a Python added to the list and forgotten elsewhere (or
the reverse) fails here."""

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


def free_threaded(version: str) -> bool:
    return version.endswith("t")


def test_every_line_is_well_formed():
    rows = listed()
    assert rows
    for version, where, marks in rows:
        assert re.fullmatch(r"3\.\d+t?", version), version
        # Free-threaded builds are made from CPython's sources, and only they.
        assert (where == "source") == free_threaded(version), (version, where)
        assert where in ("host", "source") or re.fullmatch(r"[a-z]+-(amd64|arm64)", where), where
        assert marks and marks <= {"suite", "debug", "cpp"}, marks
    assert sum("cpp" in marks for _, _, marks in rows) == 1


def test_classifiers_name_the_listed_pythons():
    project = tomllib.loads((ROOT / "pyproject.toml").read_text(encoding="utf-8"))["project"]
    classified = {c.rsplit(" :: ", 1)[1] for c in project["classifiers"] if c.startswith("Programming Language :: Python :: 3.")}
    assert classified == every(listed())
    assert project["requires-python"] == f">={min(every(listed()), key=version_key)}"
    # Tested on a free-threaded interpreter in every run: the classifier for that.
    free = [c for c in project["classifiers"] if c.startswith("Programming Language :: Python :: Free Threading")]
    tested = any(free_threaded(version) and "suite" in marks for version, _, marks in listed())
    assert free == (["Programming Language :: Python :: Free Threading :: 3 - Stable"] if tested else [])


def test_readme_wheel_table_names_the_listed_pythons_and_machines():
    table = re.findall(r"^\| CPython (3\.\d+t?) \| (\w+) \|", (ROOT / "README.md").read_text(encoding="utf-8"), re.M)
    assert sorted(table) == sorted((version, machine_of(where)) for version, where, _ in listed())


# The sentences that list the Pythons of some place: a fragment of each, with
# VERSIONS where the list stands ("3.12, 3.13 and 3.14", "3.14 (or 3.15)",
# "3.12 to 3.15"), and what tests/pythons.txt gives for it. A sentence about
# one Python's history ("3.14 added ...") is not a list and is not here.
def version_key(version: str) -> tuple[int, ...]:
    return tuple(map(int, version.removesuffix("t").split(".")))


def every(rows) -> set[str]:
    """The Pythons with a GIL: the free-threaded builds are named apart."""
    return {version for version, _, _ in rows if not free_threaded(version)}


def lowest(rows) -> set[str]:
    return {min(every(rows), key=version_key)}


def newest(rows) -> set[str]:
    return {max(every(rows), key=version_key)}


def at(place: str):
    return lambda rows: {version for version, where, _ in rows if where == place}


def marked(mark: str):
    return lambda rows: {version for version, _, marks in rows if mark in marks}


def free_threaded_ones(rows) -> set[str]:
    return {version for version, _, _ in rows if free_threaded(version)}


def not_on_arm64(rows) -> set[str]:
    return every(rows) - {version for version, where, _ in rows if where.endswith("-arm64")}


NAMED_VERSIONS = [
    ("README.md", "makes UUIDs for CPython VERSIONS and later", lowest),
    ("README.md", "on a Linux machine with Python VERSIONS or later", lowest),
    ("README.md", "with network access, Python VERSIONS (pyenv's serve)", at("host")),
    ("README.md", "from Debian's packages for Python VERSIONS (their debug builds too)", at("sid-amd64")),
    ("README.md", "from Debian's packages for Python VERSIONS (their debug builds too)", marked("debug")),
    ("README.md", "The VERSIONS wheels are built and tested in a Debian unstable tree", at("sid-amd64")),
    ("README.md", "no newer C++ runtime than the VERSIONS ones", at("host")),
    ("README.md", "has a VERSIONS wheel, so none is skipped there", newest),
    ("README.md", "free-threaded interpreters (VERSIONS) built on the machine", free_threaded_ones),
    ("docs/testing.md", "builds free-threaded interpreters (VERSIONS) from CPython's release tarballs",
     free_threaded_ones),
    ("README.md", "There is no CPython VERSIONS aarch64 wheel: no Python VERSIONS for arm64", not_on_arm64),
    ("README.md", "with each wheel installed (VERSIONS in Debian 13,", at("trixie-arm64")),
    ("README.md", "in Debian 13, VERSIONS in Debian unstable)", at("sid-arm64")),
    ("docs/guide.md", "on Python VERSIONS and later unless the text before it names a later one", lowest),
    ("docs/integrations.md", "a real server, on Python VERSIONS, with the versions pinned", every),
    ("docs/integrations.md", "on every Python they run on (VERSIONS)", every),
    ("docs/testing.md", "all of them have wheels for VERSIONS today", every),
    ("docs/performance.md", "# the same on Python VERSIONS in the sid-amd64 tree", at("sid-amd64")),
    ("CMakeLists.txt", "find_package(Python VERSIONS REQUIRED", lowest),
]
VERSION_LIST = r"(3\.\d+t?(?:(?:,? and |, | or | \(or | to )3\.\d+t?\)?)*)"


def named_versions(phrase: str) -> set[str]:
    """The Pythons a list names, those between "3.12 to 3.15" included."""
    named = set(re.findall(r"3\.\d+t?", phrase))
    for low, high in re.findall(r"3\.(\d+) to 3\.(\d+)", phrase):
        named |= {f"3.{minor}" for minor in range(int(low), int(high) + 1)}
    return named


def version_list_problems(text: str, fragment: str, expected: set[str]) -> list[str]:
    """Each list the fragment finds in the text (its line breaks read as
    spaces) that does not name the expected Pythons, or that it finds none."""
    pattern = VERSION_LIST.join(map(re.escape, fragment.split("VERSIONS")))
    found = list(re.finditer(pattern, " ".join(text.split())))
    if not found:
        return [f"no sentence holds {fragment!r}: if it was reworded, reword it here too"]
    want = sorted(expected, key=version_key)
    return [f"{match.group(0)!r} names {sorted(named_versions(phrase), key=version_key)}, tests/pythons.txt gives {want}"
            for match in found for phrase in match.groups() if named_versions(phrase) != expected]


@pytest.mark.parametrize(("document", "fragment", "which"), NAMED_VERSIONS, ids=[f"{d}: {f}" for d, f, _ in NAMED_VERSIONS])
def test_sentences_that_list_pythons_name_the_listed_ones(document, fragment, which):
    text = (ROOT / document).read_text(encoding="utf-8")
    assert version_list_problems(text, fragment, which(listed())) == []
