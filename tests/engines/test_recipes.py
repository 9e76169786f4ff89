"""The Spark and Dask recipes of docs/integrations.md, as written, on the
real engines: each runs alone after the recipes it names (here the engines
are installed, so none may skip), and each gives what the page says."""

from __future__ import annotations

import re

import kestrand
import pandas as pd
import pyarrow as pa
import pytest

import recipes
import engine_runs as runs

ENGINE_RECIPES = sorted(recipes.ENGINE_RECIPES)
V4_TEXT = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def test_the_page_names_the_engine_recipes_the_tests_run():
    assert set(recipes.ENGINE_RECIPES) <= set(recipes.marked_blocks())


@pytest.mark.parametrize("name", ["arrow-keys", *ENGINE_RECIPES])
def test_each_recipe_runs_alone_after_the_recipes_it_names(name):
    recipes.run(*recipes.needs(name), name)


def test_arrow_keys_make_text_and_bytes_that_read_back():
    recipe = recipes.run("arrow-keys")
    text, raw = recipe.uuid7_strings(1000), recipe.uuid7_binaries(1000)
    assert text.type == pa.string() and raw.type == pa.binary()
    from_text, from_raw = recipe.keys_of_text(text), recipe.keys_of_bytes(raw)
    assert [str(u) for u in from_text] == text.to_pylist()
    assert [u.bytes for u in from_raw] == raw.to_pylist()
    assert from_text == sorted(from_text) and from_text[-1] < from_raw[0]
    assert recipe.keys_of_text([u.hex for u in from_text]) == from_text
    assert len(recipe.uuid7_strings(0)) == len(recipe.uuid7_binaries(0)) == 0


@pytest.mark.parametrize("binary", [False, True], ids=["text", "binary"])
def test_spark_key_column_reads_back_into_kestrand_uuids(spark, binary):
    from pyspark.sql import functions as F
    from pyspark.sql.types import BinaryType, StringType

    recipe = runs.shipped("arrow-keys", "spark")
    df = recipe.spark_with_uuid7_key(spark.range(0, 50_000, numPartitions=4).withColumnRenamed("id", "n"), binary=binary)
    df = df.withColumn("part", F.spark_partition_id()).localCheckpoint()
    assert df.schema["id"].dataType == (BinaryType() if binary else StringType())
    assert df.columns == ["n", "id", "part"]
    rows = df.orderBy("n").collect()
    keys = [kestrand.UUID(bytes=row.id) if binary else kestrand.UUID(row.id) for row in rows]
    assert len(set(keys)) == len(rows) == 50_000
    assert {u.version for u in keys} == {7}
    for part in range(4):
        ours = [u for u, row in zip(keys, rows) if row.part == part]
        assert ours == sorted(ours) and ours
    column = df.orderBy("n").toArrow()["id"]
    assert (recipe.keys_of_bytes(column) if binary else recipe.keys_of_text(column)) == keys
    # The other form, in Spark SQL.
    if binary:
        other = [row[0] for row in df.orderBy("n").select(F.lower(F.hex("id"))).collect()]
        assert other == [u.hex for u in keys]
    else:
        other = [row[0] for row in df.orderBy("n").select(F.unhex(F.regexp_replace("id", "-", ""))).collect()]
        assert other == [u.bytes for u in keys]
        assert [str(u) for u in keys] == [row.id for row in rows]
    joined = df.join(df.select("id", F.col("n").alias("m")), "id")
    assert joined.filter("n = m").count() == 50_000


def test_spark_pandas_udf_recipe_adds_a_key_per_row(spark):
    recipe = runs.shipped("arrow-keys", "spark-pandas-udf")
    rows = spark.range(0, 30_000, numPartitions=3).withColumn("key", recipe.uuid7_key("id")).collect()
    keys = [kestrand.UUID(row.key) for row in rows]
    assert len(set(keys)) == 30_000 and {u.version for u in keys} == {7}
    assert all(str(u) == row.key for u, row in zip(keys, rows))


def test_spark_without_kestrand_makes_version_4_text(spark):
    recipe = runs.shipped("spark-without-kestrand")
    df = spark.range(1000)
    builtin = [row.id for row in recipe.spark_with_builtin_uuid(df.withColumnRenamed("id", "n")).collect()]
    per_row = [row.key for row in df.withColumn("key", recipe.uuid4_text()).collect()]
    for values in (builtin, per_row):
        assert len(set(values)) == 1000 and all(V4_TEXT.match(v) for v in values)


def test_dask_recipe_adds_a_text_key_column_in_the_workers(dask_spawn):
    import dask.dataframe as dd

    recipe = runs.shipped("arrow-keys", "dask")
    source = dd.from_pandas(pd.DataFrame({"x": range(20_000)}), npartitions=5)
    made = recipe.dask_with_uuid7_key(source)
    assert made.dtypes["id"] == pd.ArrowDtype(pa.string())
    frame = made.compute()
    keys = recipe.keys_of_text(frame["id"])
    assert len(set(keys)) == 20_000 and {u.version for u in keys} == {7}
    assert [str(u) for u in keys] == frame["id"].tolist()


def test_dask_workers_recipe_makes_distinct_keys_in_tasks_and_bags(dask_spawn):
    import dask.bag as db

    recipe = runs.shipped("dask-workers")
    lists = recipe.keys_on_workers(dask_spawn, [500, 500, 500, 500])
    made = [key for keys in lists for key in keys]
    assert len(made) == len(set(made)) == 2000
    assert all(kestrand.UUID(key).version == 7 for key in made)
    bag = recipe.bag_with_ids(db.from_sequence([{"n": i} for i in range(3000)], npartitions=6))
    records = bag.compute()
    assert [r["n"] for r in records] == list(range(3000))
    assert len({r["id"] for r in records}) == 3000
