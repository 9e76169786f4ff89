"""The documents against the checkout they describe: the stages that
docs/testing.md names are the stages the test runner runs, every relative
link in the README and docs/ leads to a file (and heading) that exists, the
examples of the guide run as written and pasted at the interactive prompt,
the recipes of the integrations page run as written, the files and names
docs/design.md refers to exist, docs/testing.md maps every folder of tests/
and names only files of the tree that exist, and the functions of the lines
no test reaches rather than their numbers, and every public name of the type
stubs has a docstring.

These read the repository checkout; run from an installed copy of the suite
without one, they skip."""

from __future__ import annotations

import ast
import importlib.util
import re
import shutil
import subprocess
import sys
import sysconfig
import traceback
from code import InteractiveConsole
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
        kind = re.sub(r"-3\.\d+t?$", "-VER", name)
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
# stands, each in a namespace of its own, as a file and as a reader pastes it
# at the interactive prompt. A block marked `<!-- python: 3.14 -->` uses what
# that Python added to the standard library and runs on it and later ones;
# the paragraph before the mark says so, for the reader.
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


def test_guide_says_in_its_text_which_python_a_marked_block_needs():
    """The marker is an HTML comment, which a rendered page hides: the
    paragraph before it names the Python too."""
    text = GUIDE.read_text(encoding="utf-8")
    unsaid = []
    for match in re.finditer(r"<!-- python: (\d+)\.(\d+) -->", text):
        before = text[: match.start()].rstrip().rsplit("\n\n", 1)[-1]
        if f"Python {match.group(1)}.{match.group(2)}" not in before:
            unsaid.append(f"guide.md:{text.count(chr(10), 0, match.start()) + 1}")
    assert unsaid == []


class PastedConsole(InteractiveConsole):
    """The interactive prompt's reading of pasted lines (the same compiler
    as `python -i` and the basic REPL): a compound statement ends only at a
    blank line, so a line at the left margin straight after an indented
    block is a SyntaxError there, though a file runs it. Every error and
    traceback the prompt would print is kept."""

    def __init__(self) -> None:
        super().__init__({"__name__": "guide_example"}, filename="<stdin>")
        self.errors: list[str] = []

    def showsyntaxerror(self, *args, **kwargs) -> None:
        self.errors.append(traceback.format_exc())

    def showtraceback(self) -> None:
        self.errors.append(traceback.format_exc())


@pytest.mark.parametrize(("where", "needs", "code"), guide_blocks())
def test_guide_examples_run_pasted_at_the_prompt(where, needs, code):
    pytest.importorskip("kestrand")
    if needs is not None and sys.version_info < needs:
        pytest.skip(f"{where} needs Python {needs[0]}.{needs[1]}")
    console = PastedConsole()
    more = False
    for line in code.splitlines():
        more = console.push(line)
    if more:
        console.push("")  # the Enter that ends the last block
    assert console.errors == []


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


# docs/design.md against the tree it maps: every backticked path names a file
# or folder that exists (a path of src/ may leave out the "src/" and a file
# its folder, as the page does where the folder is plain from the row or
# sentence); every backticked C++ name (one with an underscore, a "::" or a
# capital inside, as `ModuleState::free_list`, or written as a call, as
# `enter()`) occurs in the sources; and a name said to be in a file
# ("`make_v4()` in `generators/v4.hpp`", "`panic_exception_type()`
# (`lib/error.cpp`)") occurs in that file. Placeholders (`vN`, `FOLDER`,
# `Make…`) are left alone.
DESIGN = ROOT / "docs" / "design.md"
CODE = r"`([^`\n]+)`"
PATH_TOKEN = re.compile(r"[\w*-][\w.*-]*(?:/[\w.*-]*)*")
NAME_TOKEN = re.compile(r"([A-Za-z_]\w*(?:::\w+)*)(?:<[^>]*>|\*|\(.*\))?")
FILE_SUFFIXES = (".cpp", ".hpp", ".h", ".c", ".py", ".pyi", ".sh", ".toml", ".txt", ".map", ".md", ".*")
SEARCHED = ("src", "tests", "bench", "python")


def is_placeholder(token: str) -> bool:
    return "vN" in token or "FOLDER" in token or "…" in token


def referenced_files(token: str) -> list[Path] | None:
    """The files or folders a path-like token names, or None if it is not one."""
    if is_placeholder(token) or not PATH_TOKEN.fullmatch(token):
        return None
    if "/" not in token and not token.endswith(FILE_SUFFIXES):
        return None
    pattern = token.rstrip("/")
    if "/" in token:
        if token.split("/", 1)[0] in (*SEARCHED, "docs"):
            return list(ROOT.glob(pattern))
        # A path within src/, or (`entropy/` beside `sources/`) deeper in it.
        return list((ROOT / "src").glob(pattern)) or list((ROOT / "src").rglob(pattern))
    found = [p for p in ROOT.glob(pattern) if p.is_file()]  # CMakeLists.txt, pyproject.toml
    return found or [p for top in SEARCHED for p in (ROOT / top).rglob(pattern)]


def cpp_name(token: str) -> str | None:
    """The name a token written as a C++ name holds (`f()` -> `f`), or None."""
    match = NAME_TOKEN.fullmatch(token)
    if not match or is_placeholder(token):
        return None
    name = match.group(1)
    cpp_like = "_" in name or "::" in name or re.search(r"[a-z][A-Z]|^[A-Z][a-z]", name) or token.endswith(")")
    return name if cpp_like else None


def python_headers() -> str:
    """The text of the running interpreter's C headers, or "" without them."""
    include = Path(sysconfig.get_paths()["include"])
    return "\n".join(p.read_text(encoding="utf-8", errors="replace") for p in include.rglob("*.h"))


def design_reference_problems() -> list[str]:
    text = DESIGN.read_text(encoding="utf-8")
    corpus = "\n".join(
        p.read_text(encoding="utf-8", errors="replace")
        for top in SEARCHED
        for p in (ROOT / top).rglob("*")
        if p.is_file() and p.suffix in (".cpp", ".hpp", ".h", ".c", ".py", ".inc")
    )
    problems = []
    for token in sorted(set(re.findall(CODE, text))):
        files = referenced_files(token)
        if files is not None:
            if not files:
                problems.append(f"no such file or folder: `{token}`")
            continue
        name = cpp_name(token)
        if name is not None and name.startswith(("Py", "_Py")):
            # The interpreter's C API: in our sources, or else in its headers.
            if name not in corpus and (headers := python_headers()) and name not in headers:
                problems.append(f"neither in the sources nor the interpreter's headers: `{token}`")
        elif name is not None:
            problems += [f"not in the sources: `{token}`" for part in name.split("::")
                         if part != "std" and part not in corpus][:1]
    for match in re.finditer(CODE + r"(?: in |\s*\()" + CODE, text):
        name, files = cpp_name(match.group(1)), referenced_files(match.group(2))
        if name and files:
            texts = "\n".join(p.read_text(encoding="utf-8", errors="replace") for p in files if p.is_file())
            if texts and name.split("::")[-1] not in texts:
                problems.append(f"`{match.group(1)}` is not in `{match.group(2)}`")
    return problems


def test_design_names_only_files_and_names_that_exist():
    assert design_reference_problems() == []


# docs/testing.md's table of lines no test reaches names the function each
# group is in, not line numbers that move with every change: each name must
# be in its file (a `src/...` path inside the column starts another file).
def unreached_lines_table() -> list[tuple[str, str]]:
    text = TESTING_DOC.read_text(encoding="utf-8")
    section = text.split("\n### Lines no test reaches\n", 1)[1].split("\n## ", 1)[0]
    rows = [line.split("|")[1:3] for line in section.splitlines() if line.startswith("| `src/")]
    return [(file.strip(), where.strip()) for file, where in rows]


def test_testing_doc_names_the_functions_of_unreached_lines_not_their_numbers():
    rows, problems = unreached_lines_table(), []
    assert rows, "no row of the table under '### Lines no test reaches' was found"
    for file_cell, where in rows:
        if re.search(r"\b\d+\b", where):
            problems.append(f"a number in {file_cell}: {where}")
        current = ROOT / file_cell.strip("`")
        for token in re.findall(CODE, where):
            if token.startswith("src/"):
                current = ROOT / token
            elif not current.is_file() or token not in current.read_text(encoding="utf-8"):
                problems.append(f"`{token}` is not in {current.relative_to(ROOT)}")
    assert problems == []


# docs/testing.md against the tree: the map under '## Where the tests are'
# has a row for each folder of tests/ and for no other, and every path of
# tests/, bench/, src/ or docs/ the page writes in backticks (in its prose,
# its tables and its commands) exists. `NAME` and `<target>` stand for any
# name, as the page uses them (`tests/stages/NAME.sh`); paths under build/
# are what a run makes, not files of the tree, and are left alone.
MAP_ROW = re.compile(r"^\|\s*`tests/([^`/]+)/`\s*\|", re.M)
FENCE = re.compile(r"^```[^\n]*\n(.*?)^```", re.S | re.M)
TREE_PATH = re.compile(r"(?<![\w./$-])(?:tests|bench|src|docs)/[^\s`'\"|(),;:]*")
PATH_PLACEHOLDER = re.compile(r"\bNAME\b|<[a-z]+>")


def folder_map_problems(markdown: str) -> list[str]:
    section = markdown.split("\n## Where the tests are\n", 1)[1].split("\n## ", 1)[0]
    mapped = MAP_ROW.findall(section)
    present = {p.name for p in (ROOT / "tests").iterdir() if p.is_dir() and not p.name.startswith((".", "__"))}
    problems = [f"a folder the map leaves out: `tests/{name}/`" for name in sorted(present - set(mapped))]
    problems += [f"a folder the map names that tests/ does not have: `tests/{name}/`" for name in sorted(set(mapped) - present)]
    problems += [f"a folder the map names twice: `tests/{name}/`" for name in sorted({n for n in mapped if mapped.count(n) > 1})]
    return problems


def code_of(markdown: str) -> list[str]:
    """The text in backticks: the fenced blocks, then the inline spans of the
    rest (a span may wrap onto the next line)."""
    return FENCE.findall(markdown) + re.findall(r"`([^`]+)`", FENCE.sub("", markdown))


def missing_tree_paths(markdown: str) -> list[str]:
    named = {path.rstrip(".") for code in code_of(markdown) for path in TREE_PATH.findall(code)}
    return [f"no such file or folder: `{path}`" for path in sorted(named)
            if not referenced_files(PATH_PLACEHOLDER.sub("*", path))]


def test_testing_doc_maps_exactly_the_folders_of_tests():
    assert folder_map_problems(TESTING_DOC.read_text(encoding="utf-8")) == []


def test_testing_doc_names_only_paths_that_exist():
    assert missing_tree_paths(TESTING_DOC.read_text(encoding="utf-8")) == []
