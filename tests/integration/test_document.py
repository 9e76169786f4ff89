"""The document's code blocks are the recipes the other tests run."""

import recipes

PROJECT_FILES = recipes.PROJECT_FILES


def test_every_python_block_is_a_named_recipe():
    marked = recipes.marked_blocks()
    assert len(recipes.python_blocks()) == len(marked)
    assert {"psycopg", "psycopg-copy", "asyncpg", "sqlalchemy", "sqlite3", "pydantic", "fastapi",
            "json", "orjson", "msgspec", "convert", "arrow", "duckdb",
            "polars-pandas", "arrow-keys", "dask-workers", *PROJECT_FILES,
            *recipes.ENGINE_RECIPES} <= set(marked)


def test_every_recipe_runs_as_written_after_only_the_recipes_it_names():
    # The engines' recipes need PySpark or Dask: tests/engines runs them.
    for name in recipes.marked_blocks().keys() - PROJECT_FILES - recipes.ENGINE_RECIPES:
        recipes.run(*recipes.needs(name), name)
