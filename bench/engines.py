#!/usr/bin/env python3
"""A version 7 key column for 10 000 000 rows in Spark and in Dask, in rows
per second: kestrand through the recipes of docs/integrations.md beside
what users would write otherwise, one run per engine, every contender in
the same run (docs/performance.md#spark-and-dask has the table).

Spark runs in local mode (`local[2]`, two Python workers), each contender a
DataFrame of N rows written to Spark's `noop` sink, which runs the whole plan
and stores nothing. Dask runs a LocalCluster of two process workers with one
thread each; each contender maps the partitions of an N-row DataFrame and
keeps the result in the workers (only the partitions' lengths come back),
so neither engine's time includes sending the column to the driver. The
rows are made in 5 rounds of 2 000 000, every contender once per round in
turn, so that a change in the machine's load hits all of them alike; each
contender runs once on a small share first, so that workers are started and
imports made before the timed rounds.

Needs the engines (tests/engines/requirements.txt) and a JVM for PySpark:

    python3 -m pip install -r tests/engines/requirements.txt uuid-utils
    python3 bench/engines.py                 # both engines, 10 000 000 rows
    python3 bench/engines.py --rows 1000000 --engine dask
    python3 bench/engines.py --json run.json # also every time, unrounded
    python3 bench/engines.py --engine spark --only floor constant   # a few contenders, beside kestrand's
"""

from __future__ import annotations

import argparse
import atexit
import json
import logging
import os
import platform
import shutil
import sys
import tempfile
import time
import uuid
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "integration"))

import recipes  # noqa: E402

os.environ.setdefault("PYSPARK_PYTHON", sys.executable)
os.environ.setdefault("PYSPARK_DRIVER_PYTHON", sys.executable)
os.environ.setdefault("SPARK_LOCAL_IP", "127.0.0.1")

STD_UUID7 = getattr(uuid, "uuid7", None)  # 3.14 and later
STD_NAME = "uuid.uuid7()" if STD_UUID7 else "uuid.uuid4()"
STD_MAKE = STD_UUID7 or uuid.uuid4
CONSTANT = "01931f7e-8a4b-7c2d-9e3f-405162738495"

try:
    import uuid_utils
except ImportError:  # the peer is optional
    uuid_utils = None


SHIPPED = Path(tempfile.mkdtemp(prefix="kestrand-bench-recipes-"))
atexit.register(shutil.rmtree, SHIPPED, ignore_errors=True)
sys.path.insert(0, str(SHIPPED))  # before any Dask worker is spawned: they copy sys.path


def shipped(*names):
    """The recipes as a module in SHIPPED, which the workers import (Dask
    sends a function of a module other than __main__ by reference)."""
    return recipes.write_module(SHIPPED, *names)


def measure(cases, rows, rounds):
    """Seconds each case takes for `rows` rows in all: `rounds` rounds of
    rows / rounds each, the cases interleaved within every round (A B C, A B
    C, ...), so that a change in the machine's load hits them alike. Each
    case runs once on a small share first (workers started, imports made)."""
    for run in cases.values():
        run(max(rows // (5 * rounds), 1))
    share = rows // rounds
    seconds = dict.fromkeys(cases, 0.0)
    for _ in range(rounds):
        for label, run in cases.items():
            start = time.perf_counter()
            run(share)
            seconds[label] += time.perf_counter() - start
    for label, total in seconds.items():
        print(f"  {label}: {share * rounds / total:,.0f} rows/s", file=sys.stderr)
    return {label: total * rows / (share * rounds) for label, total in seconds.items()}


# ---- Spark -------------------------------------------------------------------


def spark_contenders(spark, partitions):
    import pyarrow as pa
    from pyspark.sql import functions as F

    keys = shipped("arrow-keys", "spark", "spark-pandas-udf")
    without = shipped("spark-without-kestrand")

    def source(rows):
        return spark.range(0, rows, numPartitions=partitions)

    def write(df):
        df.write.format("noop").mode("overwrite").save()

    def nothing(batches):
        yield from batches

    def constant_text(batches):
        import numpy as np

        for batch in batches:
            n = batch.num_rows
            data = np.tile(np.frombuffer(CONSTANT.encode(), np.uint8), n)
            offsets = np.arange(0, 36 * n + 1, 36, dtype=np.int32)
            made = pa.StringArray.from_buffers(n, pa.py_buffer(offsets), pa.py_buffer(data))
            yield pa.RecordBatch.from_arrays([*batch.columns, made], names=[*batch.schema.names, "key"])

    def std_batches(batches):
        for batch in batches:
            made = pa.array([str(STD_MAKE()) for _ in range(batch.num_rows)], pa.string())
            yield pa.RecordBatch.from_arrays([*batch.columns, made], names=[*batch.schema.names, "key"])

    def peer_batches(batches):
        for batch in batches:
            made = pa.array([str(uuid_utils.uuid7()) for _ in range(batch.num_rows)], pa.string())
            yield pa.RecordBatch.from_arrays([*batch.columns, made], names=[*batch.schema.names, "key"])

    std_row = F.udf(lambda: str(STD_MAKE()), "string").asNondeterministic()
    # The setting spark.sql.execution.pythonUDF.arrow.enabled is read when a
    # UDF is made, not when it runs: the pickled one says so itself.
    std_row_pickled = F.udf(lambda: str(STD_MAKE()), "string", useArrow=False).asNondeterministic()

    cases = {
        "Spark's `uuid()` (version 4, in the JVM: the ceiling)": lambda n: write(without.spark_with_builtin_uuid(source(n), "key")),
        "Arrow UDF adding nothing (`mapInArrow`: the transfer floor)": lambda n: write(source(n).mapInArrow(nothing, "id long")),
        "Arrow UDF adding a constant 36-character text column, built as the recipe builds it": lambda n: write(
            source(n).mapInArrow(constant_text, "id long, key string")),
        "kestrand, `spark_with_uuid7_key` (text)": lambda n: write(keys.spark_with_uuid7_key(source(n), "key")),
        "kestrand, `spark_with_uuid7_key(binary=True)` (16 bytes)": lambda n: write(keys.spark_with_uuid7_key(source(n), "key", binary=True)),
        "kestrand, pandas UDF `uuid7_key`": lambda n: write(source(n).withColumn("key", keys.uuid7_key("id"))),
        f"standard library in the Arrow batch UDF, `str({STD_NAME})` per row": lambda n: write(source(n).mapInArrow(std_batches, "id long, key string")),
        f"standard library, row-at-a-time UDF `str({STD_NAME})` (Arrow-optimized, 4.3's default)": lambda n: write(source(n).withColumn("key", std_row())),
        f"standard library, row-at-a-time UDF `str({STD_NAME})`, pickled (`useArrow=False`)": lambda n: write(
            source(n).withColumn("key", std_row_pickled())),
    }
    if uuid_utils is not None:
        cases["uuid-utils in the Arrow batch UDF, `str(uuid_utils.uuid7())` per row"] = lambda n: write(
            source(n).mapInArrow(peer_batches, "id long, key string"))
    return cases


def selected(cases, only):
    """The cases whose label holds one of the `only` words (all without)."""
    return {k: v for k, v in cases.items() if not only or any(word in k for word in only)}


def run_spark(rows, partitions, rounds, only=()):
    from pyspark.sql import SparkSession

    spark = (
        SparkSession.builder.master("local[2]").appName("kestrand-bench")
        .config("spark.ui.enabled", "false").config("spark.ui.showConsoleProgress", "false")
        .config("spark.driver.host", "127.0.0.1").config("spark.driver.bindAddress", "127.0.0.1")
        .config("spark.sql.shuffle.partitions", "2")
        .config("spark.executorEnv.PYTHONPATH", os.pathsep.join([str(SHIPPED), str(Path(__file__).resolve().parent)]))
        .config("spark.driver.extraJavaOptions", f"-Dlog4j2.configurationFile=file:{ROOT / 'tests/engines/log4j2.properties'}")
        .getOrCreate()
    )
    spark.sparkContext.setLogLevel("ERROR")
    try:
        results = measure(selected(spark_contenders(spark, partitions), only), rows, rounds)
        return results, {"spark": spark.version, "java": spark.sparkContext._jvm.System.getProperty("java.version")}
    finally:
        spark.stop()


# ---- Dask --------------------------------------------------------------------


def _range_frame(i, size):
    import numpy as np
    import pandas as pd

    return pd.DataFrame({"x": np.arange(i * size, (i + 1) * size, dtype=np.int64)})


def dask_contenders(client, partitions):
    import dask.dataframe as dd
    import numpy as np
    import pandas as pd
    import pyarrow as pa

    keys = shipped("arrow-keys", "dask")
    import kestrand

    def source(rows):
        size = rows // partitions
        return dd.from_map(_range_frame, range(partitions), args=(size,), divisions=[None] * (partitions + 1))

    def keep(ddf):
        # The column is made in the workers; only each partition's length comes back.
        return ddf.map_partitions(len, meta=(None, "int64"), enforce_metadata=False).compute()

    def constant_object(part):
        return part.assign(id=CONSTANT)

    def constant_arrow(part):
        n = len(part)
        data = np.tile(np.frombuffer(CONSTANT.encode(), np.uint8), n)
        offsets = np.arange(0, 36 * n + 1, 36, dtype=np.int32)
        text = pa.StringArray.from_buffers(n, pa.py_buffer(offsets), pa.py_buffer(data))
        return part.assign(id=pd.Series(pd.arrays.ArrowExtensionArray(text), index=part.index))

    def std_rows(part):
        return part.assign(id=[str(STD_MAKE()) for _ in range(len(part))])

    def kestrand_strs(part):
        return part.assign(id=[str(u) for u in kestrand.uuid7_bulk(len(part))])

    def peer_rows(part):
        return part.assign(id=[str(uuid_utils.uuid7()) for _ in range(len(part))])

    def mapped(fn):
        return lambda n: keep(source(n).map_partitions(fn))

    cases = {
        "the source alone (no column)": lambda n: keep(source(n)),
        "constant text, `part.assign(id=CONSTANT)` (an object column of one str)": mapped(constant_object),
        "constant text in a `pd.ArrowDtype(pa.string())` column, built as the recipe builds it": mapped(constant_arrow),
        "kestrand, `dask_with_uuid7_key` (the recipe)": lambda n: keep(keys.dask_with_uuid7_key(source(n))),
        "kestrand, `[str(u) for u in uuid7_bulk(n)]` (an object column)": mapped(kestrand_strs),
        f"standard library, `[str({STD_NAME}) for ...]` per row": mapped(std_rows),
    }
    if uuid_utils is not None:
        cases["uuid-utils, `[str(uuid_utils.uuid7()) for ...]` per row"] = mapped(peer_rows)
    return cases


def run_dask(rows, partitions, rounds, only=()):
    import dask
    import distributed
    from distributed import Client, LocalCluster

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                      silence_logs=logging.ERROR) as cluster, Client(cluster) as client:
        results = measure(selected(dask_contenders(client, partitions), only), rows, rounds)
    return results, {"dask": dask.__version__, "distributed": distributed.__version__}


# ---- Report ------------------------------------------------------------------


def table(title, results, rows, reference):
    print(f"\n{title}\n")
    print(f"| {rows:,} rows | rows per second | seconds | time over kestrand's |")
    print("|---|---|---|---|")
    for label, seconds in results.items():
        ratio = results[reference] and seconds / results[reference]
        print(f"| {label} | {rows / seconds:,.0f} | {seconds:.2f} | {ratio:.2f}x |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--partitions", type=int, default=20, help="partitions of the source (default 20)")
    parser.add_argument("--engine", choices=["spark", "dask", "both"], default="both")
    parser.add_argument("--rounds", type=int, default=5, help="interleaved rounds the rows are split into (default 5)")
    parser.add_argument("--json", metavar="FILE.json")
    parser.add_argument("--only", nargs="+", default=(), metavar="WORD",
                        help="only the contenders whose label holds one of these words (kestrand's always runs)")
    args = parser.parse_args()
    import kestrand  # noqa: F401

    print(f"Python {platform.python_version()}, {os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.2f} at the start")
    report = {"rows": args.rows, "partitions": args.partitions, "rounds": args.rounds, "python": platform.python_version(), "seconds": {}}
    if args.engine in ("spark", "both"):
        spark, versions = run_spark(args.rows, args.partitions, args.rounds, (*args.only, "kestrand") if args.only else ())
        report["seconds"]["spark"] = spark
        report.update(versions)
        table(f"Spark {versions['spark']} (Java {versions['java']}), local[2]", spark, args.rows,
              "kestrand, `spark_with_uuid7_key` (text)")
    if args.engine in ("dask", "both"):
        dask_results, versions = run_dask(args.rows, args.partitions, args.rounds, (*args.only, "kestrand") if args.only else ())
        report["seconds"]["dask"] = dask_results
        report.update(versions)
        table(f"Dask {versions['dask']}, LocalCluster of 2 process workers, 1 thread each", dask_results, args.rows,
              "kestrand, `dask_with_uuid7_key` (the recipe)")
    print(f"\nload average {os.getloadavg()[0]:.2f} at the end")
    if args.json:
        Path(args.json).write_text(json.dumps(report, indent=2))


if __name__ == "__main__":
    main()
