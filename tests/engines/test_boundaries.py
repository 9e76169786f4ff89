"""What crosses the engines' type boundaries, as the table of
docs/integrations.md says: each failure with the error text the page quotes,
on the real engines, and what works instead."""

from __future__ import annotations

import re
import time

import kestrand
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import engine_runs as runs

V7_TEXT = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def _chain(error: BaseException) -> str:
    """The texts of an error and of every error it was raised from."""
    texts = []
    while error is not None:
        texts.append(f"{type(error).__module__}.{type(error).__name__}: {error}")
        error = error.__cause__ or error.__context__
    return "\n".join(texts)


def _fixed16(n: int) -> pa.Array:
    data = bytes.fromhex("".join(kestrand.uuid7_as_strings_bulk(n)))
    return pa.FixedSizeBinaryArray.from_buffers(pa.binary(16), n, [None, pa.py_buffer(data)])


# ---- Spark -----------------------------------------------------------------


def test_pyarrow_cannot_infer_a_type_for_kestrand_uuids():
    with pytest.raises(pa.ArrowInvalid, match=r"Could not convert UUID\('[0-9a-f-]{36}'\) with type kestrand.UUID: "
                       r"did not recognize Python value type when inferring an Arrow data type"):
        pa.array(kestrand.uuid7_bulk(3))


@pytest.mark.parametrize("uuid_type", [False, True], ids=["fixed_size_binary", "pa.uuid"])
def test_spark_refuses_fixed_size_binary_from_an_arrow_udf(spark, uuid_type):
    def add(batches):
        for batch in batches:
            keys = _fixed16(batch.num_rows)
            if uuid_type:
                keys = pa.ExtensionArray.from_storage(pa.uuid(), keys)
            yield pa.RecordBatch.from_arrays([batch.column(0), keys], ["id", "key"])

    with pytest.raises(Exception, match=re.escape("[UNSUPPORTED_ARROWTYPE] Unsupported arrow type FixedSizeBinary(16).")):
        spark.range(10).mapInArrow(add, "id long, key binary").collect()


def test_a_pandas_udf_cannot_return_kestrand_uuids(spark):
    from pyspark.sql.functions import pandas_udf

    @pandas_udf("string")
    def objects(s: pd.Series) -> pd.Series:
        return pd.Series(kestrand.uuid7_bulk(len(s)))

    with pytest.raises(Exception, match=re.escape("pyarrow.lib.ArrowTypeError: Expected bytes, got a 'kestrand.UUID' object")):
        spark.range(10).select(objects("id")).collect()


def test_an_arrow_optimized_udf_writes_the_text_of_a_uuid_but_fails_for_binary(spark):
    from pyspark.sql import functions as F

    assert spark.conf.get("spark.sql.execution.pythonUDF.arrow.enabled") == "true"
    as_text = F.udf(lambda _: kestrand.uuid7(), "string")
    values = [row[0] for row in spark.range(5).select(as_text("id")).collect()]
    assert all(V7_TEXT.match(v) for v in values)
    as_bytes = F.udf(lambda _: kestrand.uuid7(), "binary")
    with pytest.raises(Exception) as caught:
        spark.range(5).select(as_bytes("id")).collect()
    assert "AssertionError" in str(caught.value) and "assert isinstance(value, (bytes, bytearray))" in str(caught.value)


@pytest.mark.parametrize("return_type", ["string", "binary"])
def test_a_pickled_udf_returning_kestrand_uuids_fails_in_the_jvm_unpickler(spark, return_type):
    from pyspark.sql import functions as F

    udf = F.udf(lambda _: kestrand.uuid7(), return_type, useArrow=False)
    with pytest.raises(Exception, match=re.escape(
        "net.razorvine.pickle.PickleException: expected zero arguments for construction of ClassDict (for kestrand.UUID)"
    )):
        spark.range(5).select(udf("id")).collect()


# A pandas DataFrame of UUIDs fails the Arrow conversion first, with a warning,
# and then Spark's own inference.
@pytest.mark.filterwarnings("ignore:createDataFrame attempted Arrow optimization:UserWarning")
def test_create_dataframe_and_lit_do_not_take_kestrand_uuids(spark):
    from pyspark.sql import functions as F

    u = kestrand.uuid7()
    with pytest.raises(Exception, match=re.escape("[CANNOT_INFER_TYPE_FOR_FIELD] Unable to infer the type of the field `id`.")):
        spark.createDataFrame([(u,)], ["id"])
    with pytest.raises(Exception, match=re.escape("[CANNOT_INFER_TYPE_FOR_FIELD] Unable to infer the type of the field `id`.")):
        spark.createDataFrame(pd.DataFrame({"id": [u]}))
    with pytest.raises(Exception, match=re.escape(
        f"[FIELD_DATA_TYPE_UNACCEPTABLE_WITH_NAME] field id: BinaryType() can not accept object {u!r} in type <class 'kestrand.UUID'>."
    )):
        spark.createDataFrame([(u,)], "id binary")
    with pytest.raises(AttributeError, match=re.escape("'kestrand.UUID' object has no attribute '_get_object_id'")):
        F.lit(u)
    # What works: the text or the bytes.
    row = spark.createDataFrame([(str(u), u.bytes)], "id string, raw binary").select("*", F.lit(str(u)).alias("lit")).first()
    assert kestrand.UUID(row.id) == kestrand.UUID(bytes=row.raw) == kestrand.UUID(row.lit) == u
    assert type(row.raw) is bytes


def test_every_action_makes_new_keys_unless_persisted_before_the_first(spark, tmp_path):
    spark_recipe = runs.shipped("arrow-keys", "spark")

    def keys_of(df):
        return [row.id for row in df.orderBy("n").collect()]

    def fresh():
        return spark_recipe.spark_with_uuid7_key(spark.range(20).withColumnRenamed("id", "n"))

    plain = fresh()
    assert keys_of(plain) != keys_of(plain)

    persisted = fresh().persist()
    assert keys_of(persisted) == keys_of(persisted)
    persisted.unpersist()

    # cache() after the DataFrame ran an action: its own actions keep the
    # plan they were given, without the cache, and make new keys each time.
    late = fresh()
    late.collect()
    late.cache()
    late.count()
    assert sorted(late.collect()) != sorted(late.collect()), "cache() after an action kept the keys of that DataFrame"
    late.unpersist()

    fixed = fresh().localCheckpoint()
    assert keys_of(fixed) == keys_of(fixed)

    spark.sparkContext.setCheckpointDir(str(tmp_path / "checkpoints"))
    fixed = fresh().checkpoint()
    assert keys_of(fixed) == keys_of(fixed)


def test_a_deterministic_udf_is_run_once_for_two_columns_and_a_nondeterministic_one_twice(spark):
    from pyspark.sql.functions import pandas_udf

    recipe = runs.shipped("arrow-keys", "spark-pandas-udf")

    @pandas_udf("string")
    def deterministic(batch: pd.Series) -> pd.Series:
        return pd.Series(recipe.uuid7_strings(len(batch)).to_pylist(), index=batch.index)

    df = spark.range(100)
    same = df.select(deterministic("id").alias("a"), deterministic("id").alias("b")).collect()
    assert all(row.a == row.b for row in same)
    apart = df.select(recipe.uuid7_key("id").alias("a"), recipe.uuid7_key("id").alias("b")).collect()
    assert not any(row.a == row.b for row in apart)


# ---- Dask ------------------------------------------------------------------


def _with(ddf, make, dtype=None):
    def add(part):
        keys = make(len(part))
        series = pd.Series(keys, index=part.index, dtype=dtype) if dtype == object else pd.Series(
            pd.arrays.ArrowExtensionArray(keys), index=part.index)
        return part.assign(id=series)

    return ddf.map_partitions(add, meta=add(ddf._meta))


@pytest.fixture(scope="module")
def source():
    import dask.dataframe as dd

    return dd.from_pandas(pd.DataFrame({"x": np.arange(4000)}), npartitions=8)


P2P_FAILED = r"P2P \w+ failed during transfer phase"


@pytest.mark.parametrize("operation", ["nunique", "drop_duplicates", "value_counts", "merge", "set_index", "shuffle"])
def test_dask_p2p_shuffles_fail_on_an_object_column_of_kestrand_uuids(dask_spawn, source, operation):
    objects = _with(source, kestrand.uuid7_bulk, object)
    run = {
        "nunique": lambda: objects.id.nunique().compute(),
        "drop_duplicates": lambda: objects.drop_duplicates(subset="id").compute(),
        "value_counts": lambda: objects.id.value_counts().compute(),
        "merge": lambda: objects.merge(objects, on="id").compute(),
        "set_index": lambda: objects.set_index("id").compute(),
        "shuffle": lambda: objects.shuffle("id").compute(),
    }[operation]
    with pytest.raises(RuntimeError, match=P2P_FAILED) as caught:
        run()
    assert ("pyarrow.lib.ArrowInvalid: (\"Could not convert UUID('" in _chain(caught.value)
            and "with type kestrand.UUID: did not recognize Python value type when inferring an Arrow data type\", "
            "'Conversion failed for column id with type object')" in _chain(caught.value))


def test_dask_object_kestrand_uuids_sort_group_and_shuffle_by_tasks_but_do_not_write(dask_spawn, source, tmp_path):
    objects = _with(source, kestrand.uuid7_bulk, object)
    # This plan of sort_values sorts without P2P; others, as set_index's, do not.
    assert objects.sort_values("id").compute().id.is_monotonic_increasing
    assert len(objects.groupby("id").x.count().compute()) == 4000
    assert objects.drop_duplicates(subset="id", shuffle_method="tasks").id.count().compute() == 4000
    with pytest.raises(pa.ArrowInvalid, match=r"did not recognize Python value type when inferring an Arrow data type"):
        objects.to_parquet(tmp_path / "objects")


@pytest.mark.parametrize("kind", ["text", "binary"])
def test_dask_text_and_binary_keys_shuffle_sort_join_and_write(dask_spawn, source, tmp_path, kind):
    import dask.dataframe as dd

    recipe = runs.shipped("arrow-keys")
    made = _with(source, recipe.uuid7_strings if kind == "text" else recipe.uuid7_binaries).persist()
    assert made.id.nunique().compute() == 4000
    assert len(made.drop_duplicates(subset="id").compute()) == 4000
    assert len(made.merge(made, on="id").compute()) == 4000
    assert made.sort_values("id").id.compute().is_monotonic_increasing
    assert made.set_index("id").index.compute().is_monotonic_increasing
    made.to_parquet(tmp_path / kind, write_index=False)
    back = dd.read_parquet(tmp_path / kind).compute()
    assert sorted(back.id) == sorted(made.id.compute())


def test_dask_fixed_size_binary_and_uuid_columns_do_not_shuffle(dask_spawn, source, tmp_path):
    import dask.dataframe as dd

    fixed = _with(source, _fixed16)
    with pytest.raises(RuntimeError, match=P2P_FAILED) as caught:
        fixed.id.nunique().compute()
    assert "Passing pyarrow type specific parameters ([16]) in the string is not supported." in _chain(caught.value)
    assert fixed.sort_values("id").compute().id.is_monotonic_increasing
    fixed.to_parquet(tmp_path / "fixed", write_index=False)
    with pytest.raises(NotImplementedError) as caught:
        dd.read_parquet(tmp_path / "fixed")
    assert "Passing pyarrow type specific parameters ([16]) in the string is not supported." in _chain(caught.value)

    uuids = _with(source, lambda n: pa.ExtensionArray.from_storage(pa.uuid(), _fixed16(n)))
    no_kernel = "Function '{}' has no kernel matching input types (extension<arrow.uuid>)"
    with pytest.raises(pa.ArrowNotImplementedError, match=re.escape(no_kernel.format("dictionary_encode"))):
        uuids.id.nunique().compute()
    with pytest.raises(pa.ArrowNotImplementedError, match=re.escape(no_kernel.format("dictionary_encode"))):
        uuids.drop_duplicates(subset="id").compute()
    with pytest.raises(pa.ArrowNotImplementedError, match=re.escape(no_kernel.format("array_sort_indices"))):
        uuids.sort_values("id").compute()


def test_dask_runs_equal_pure_calls_once(dask_spawn):
    import dask

    client = dask_spawn
    first, second = client.submit(kestrand.uuid7), client.submit(kestrand.uuid7)
    assert first.key == second.key and first.result() == second.result()
    lists = client.gather(client.map(kestrand.uuid7_as_strings_bulk, [100, 100, 100]))
    assert lists[0] == lists[1] == lists[2]
    first, second = client.submit(kestrand.uuid7, pure=False), client.submit(kestrand.uuid7, pure=False)
    assert first.result() != second.result()
    lists = client.gather(client.map(kestrand.uuid7_as_strings_bulk, [100, 100, 100], pure=False))
    assert len({key for keys in lists for key in keys}) == 300
    a, b = dask.compute(dask.delayed(kestrand.uuid7)(), dask.delayed(kestrand.uuid7)())
    assert a != b


def _forgotten(client, key) -> None:
    """Waits until the scheduler has let go of a result no client holds; it
    does so asynchronously, after the future is dropped."""
    deadline = time.monotonic() + 120
    while client.run_on_scheduler(lambda dask_scheduler, key=key: key in dask_scheduler.tasks):
        assert time.monotonic() < deadline, f"the scheduler still holds {key} after two minutes"
        time.sleep(0.05)


def test_dask_second_compute_reuses_held_keys_and_otherwise_makes_new_ones(dask_spawn, source):
    # The graph's names are the same on every compute, so a second compute
    # returns the first one's keys while the cluster still holds them (a held
    # future, or one dropped but not yet released: back-to-back computes do
    # either) and new keys once they are gone. Only persist fixes them.
    client = dask_spawn
    recipe = runs.shipped("arrow-keys", "dask")
    made = recipe.dask_with_uuid7_key(source)
    held = client.compute(made.id)
    first = held.result().tolist()
    assert made.id.compute().tolist() == first
    key = held.key
    del held
    _forgotten(client, key)
    assert made.id.compute().tolist() != first
    kept = made.persist()
    assert kept.id.compute().tolist() == kept.id.compute().tolist()
