"""The code blocks of docs/integrations.md, run as they are written.

Each recipe in the document is a ```python block preceded by a marker
comment `<!-- recipe: NAME -->`. Tests run recipes by name, so the document
and the tests cannot drift apart. A recipe that builds on others says so in
its opening comments, naming each ("... from the NAME recipe"), so a reader
knows what to paste first and the tests run exactly those first.
"""

from __future__ import annotations

import re
import sys
import types
from pathlib import Path

DOCUMENT = Path(__file__).resolve().parents[2] / "docs" / "integrations.md"

_FENCE = re.compile(r"^```python\n(.*?)^```", re.S | re.M)
_MARKED = re.compile(r"<!-- recipe: ([\w-]+) -->\n```python\n(.*?)^```", re.S | re.M)
_NEEDS = re.compile(r"from the ([\w-]+) recipe")

# Blocks that are files of a Django project: they need its settings and app
# registry, so test_django.py lays them out in one and runs them there.
PROJECT_FILES = {"django-models", "django-views", "django-field"}

# Blocks that need an engine (PySpark or Dask), which the integration stage
# does not install: the engines stage runs them (tests/engines/test_recipes.py).
ENGINE_RECIPES = {"spark", "spark-pandas-udf", "spark-without-kestrand", "dask"}


def python_blocks() -> list[str]:
    """Every python block of the document, marked or not."""
    return _FENCE.findall(DOCUMENT.read_text(encoding="utf-8"))


def marked_blocks() -> dict[str, str]:
    blocks: dict[str, str] = {}
    for name, code in _MARKED.findall(DOCUMENT.read_text(encoding="utf-8")):
        if name in blocks:
            raise AssertionError(f"two recipes named {name!r} in {DOCUMENT.name}")
        blocks[name] = code
    return blocks


def needs(name: str) -> list[str]:
    """The recipes the named one says come first, from its opening comments."""
    code = marked_blocks()[name]
    opening = []
    for line in code.splitlines():
        if not line.startswith("#"):
            break
        opening.append(line)
    return _NEEDS.findall("\n".join(opening))


def run(*names: str) -> types.ModuleType:
    """A fresh module in which the named recipes ran one after another (a
    later recipe may use what an earlier one defined, as the document does)."""
    blocks = marked_blocks()
    module = types.ModuleType("recipe_" + "_".join(n.replace("-", "_") for n in names))
    # Libraries that resolve annotations (SQLAlchemy, pydantic) look the
    # defining module up by name, as they would for a user's own module.
    sys.modules[module.__name__] = module
    for name in names:
        code = compile(blocks[name], f"{DOCUMENT}::{name}", "exec")
        exec(code, module.__dict__)
    return module


def write_module(folder: Path, *names: str) -> types.ModuleType:
    """The named recipes, one after another, as a file FOLDER/shipped_NAMES.py,
    imported from there. Engines send a function to their workers by
    reference to its module when they can (Dask always does for a module
    other than __main__), so the workers must import the module themselves:
    FOLDER must be on their path (PYTHONPATH, or sys.path before a worker
    is spawned), as a user's own module is."""
    import importlib

    blocks = marked_blocks()
    module_name = "shipped_" + "_".join(n.replace("-", "_") for n in names)
    path = Path(folder) / f"{module_name}.py"
    code = "\n\n".join(f"# {DOCUMENT.name}: the {name} recipe\n{blocks[name]}" for name in names)
    if not path.exists() or path.read_text(encoding="utf-8") != code:
        path.write_text(code, encoding="utf-8")
    if str(folder) not in sys.path:
        sys.path.insert(0, str(folder))
    return importlib.import_module(module_name)
