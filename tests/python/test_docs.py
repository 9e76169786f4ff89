"""The documents against the checkout they describe: the stages that
docs/testing.md names are the stages the test runner runs, every relative
link in the README and docs/ leads to a file (and heading) that exists, the
examples of the guide and the recipes of the integrations page run as
written, and every public name of the type stubs has a docstring.

These read the repository checkout; run from an installed copy of the suite
without one, they skip."""

from __future__ import annotations

import ast
import importlib.util
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
RUNNER = ROOT / "tests" / "run_all.sh"
TESTING_DOC = ROOT / "docs" / "testing.md"

pytestmark = pytest.mark.skipif(
    not (RUNNER.is_file() and TESTING_DOC.is_file()),
    reason=f"no repository checkout around {Path(__file__).parent} (tests/run_all.sh, docs/testing.md)",
)

STAGE_ROW = re.compile(r"^\|\s*`([^`]+)`\s*\|")
LINK = re.compile(r"\]\(([^)\s]+)\)")


def documented_stages() -> list[str]:
    """The stages in the order of the table under '## The stages'."""
    text = TESTING_DOC.read_text(encoding="utf-8")
    section = text.split("\n## The stages\n", 1)[1].split("\n## ", 1)[0]
    return [match.group(1) for line in section.splitlines() if (match := STAGE_ROW.match(line))]


def listed_stages() -> list[str]:
    if shutil.which("bash") is None:
        pytest.skip("bash is not installed")
    run = subprocess.run(["bash", str(RUNNER), "--list"], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    return run.stdout.split()


def one_row_per_kind(stages: list[str]) -> list[str]:
    """A stage per Python (python-3.12, python-3.13, ...) is one row of the
    table (python-VER), so that adding a Python leaves the table alone."""
    kinds: list[str] = []
    for name in stages:
        kind = re.sub(r"-3\.\d+$", "-VER", name)
        if kind not in kinds:
            kinds.append(kind)
    return kinds


def test_testing_doc_names_exactly_the_stages_the_runner_lists_in_its_order():
    documented = documented_stages()
    listed = listed_stages()
    assert listed, "tests/run_all.sh --list printed no stage"
    assert documented == one_row_per_kind(listed)


def heading_anchors(markdown: str) -> set[str]:
    """The anchors a Markdown renderer gives the headings: lower case, spaces
    to hyphens, punctuation other than hyphens and underscores dropped."""
    anchors = set()
    for line in markdown.splitlines():
        if match := re.match(r"^#{1,6}\s+(.*?)\s*$", line):
            slug = re.sub(r"[^\w\- ]", "", match.group(1).lower())
            anchors.add(slug.replace(" ", "-"))
    return anchors


DOCUMENTS = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]


@pytest.mark.parametrize("document", DOCUMENTS, ids=lambda p: str(p.relative_to(ROOT)))
def test_relative_links_lead_to_existing_files_and_headings(document):
    text = document.read_text(encoding="utf-8")
    broken = []
    for target in LINK.findall(text):
        if re.match(r"^[a-z]+:", target):
            continue  # a URL
        path_part, _, anchor = target.partition("#")
        linked = (document.parent / path_part).resolve() if path_part else document
        if not linked.exists():
            broken.append(target)
        elif anchor and linked.suffix == ".md" and anchor not in heading_anchors(linked.read_text(encoding="utf-8")):
            broken.append(target)
    assert broken == []


# The guide's examples: every ```python block of docs/guide.md runs as it
# stands, each in a namespace of its own, as a reader pastes it. A block marked
# `<!-- python: 3.14 -->` uses what that Python added to the standard library
# and runs on it and later ones.
GUIDE = ROOT / "docs" / "guide.md"
GUIDE_BLOCK = re.compile(r"(?:<!-- python: (\d+)\.(\d+) -->\n)?```python\n(.*?)^```", re.S | re.M)


def guide_blocks() -> list:
    if not GUIDE.is_file():
        return []
    text = GUIDE.read_text(encoding="utf-8")
    blocks = []
    for match in GUIDE_BLOCK.finditer(text):
        where = f"guide.md:{text.count(chr(10), 0, match.start(3)) + 1}"
        needs = (int(match.group(1)), int(match.group(2))) if match.group(1) else None
        blocks.append(pytest.param(where, needs, match.group(3), id=where))
    return blocks


@pytest.mark.parametrize(("where", "needs", "code"), guide_blocks())
def test_guide_examples_run_as_written(where, needs, code):
    pytest.importorskip("kestrand")
    if needs is not None and sys.version_info < needs:
        pytest.skip(f"{where} needs Python {needs[0]}.{needs[1]}")
    exec(compile(code, where, "exec"), {"__name__": "guide_example"})


# The recipes of docs/integrations.md: each block runs in a fresh namespace
# after only the blocks it names in its opening comments ("... from the NAME
# recipe"), so a reader can paste it alone or after those. Blocks whose tools
# are not installed skip here; the integration stage installs every tool and
# runs them against the real libraries.
def _integration_recipes():
    path = ROOT / "tests" / "integration" / "recipes.py"
    if not path.is_file():
        return None
    spec = importlib.util.spec_from_file_location("integration_recipes", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


recipes = _integration_recipes()


def imported_modules(code: str) -> set[str]:
    found = set()
    for node in ast.walk(ast.parse(code)):
        if isinstance(node, ast.Import):
            found |= {alias.name.split(".")[0] for alias in node.names}
        elif isinstance(node, ast.ImportFrom) and node.level == 0:
            found.add(node.module.split(".")[0])
    return found


@pytest.mark.parametrize("name", sorted(recipes.marked_blocks()) if recipes else [])
def test_each_integration_recipe_runs_alone_after_the_recipes_it_names(name):
    pytest.importorskip("kestrand")
    if name in recipes.PROJECT_FILES:
        pytest.skip("a file of a Django project: tests/integration/test_django.py runs it in one")
    blocks = recipes.marked_blocks()
    names = [*recipes.needs(name), name]
    missing = sorted({m for n in names for m in imported_modules(blocks[n]) if importlib.util.find_spec(m) is None})
    if missing:
        pytest.skip(f"not installed: {', '.join(missing)}")
    recipes.run(*names)


def test_every_public_name_of_the_stubs_has_a_docstring():
    stub = ROOT / "python" / "kestrand-stubs" / "__init__.pyi"
    tree = ast.parse(stub.read_text(encoding="utf-8"))

    def public(name: str) -> bool:
        return not name.startswith("_") or (name.startswith("__") and name.endswith("__"))

    undocumented = []

    def visit(body, prefix):
        for node in body:
            if isinstance(node, (ast.FunctionDef, ast.ClassDef)) and public(node.name):
                if ast.get_docstring(node) is None:
                    undocumented.append(prefix + node.name)
                if isinstance(node, ast.ClassDef):
                    visit(node.body, f"{prefix}{node.name}.")

    visit(tree.body, "")
    assert undocumented == []
