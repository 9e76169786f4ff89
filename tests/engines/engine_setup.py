"""Spark and Dask on this machine, for the engines tests.

Spark runs in local mode (`local[2]`: two task slots, so two Python workers
at once) in one JVM, which PySpark starts with the first session; each
configuration gets a session (a SparkContext) of its own in that JVM, so
its settings (worker reuse, the daemon module) take effect, and stops it
when done. Dask runs a LocalCluster of two process workers with one thread
each.
"""

from __future__ import annotations

import atexit
import contextlib
import logging
import os
import shutil
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tests" / "integration"))  # recipes.py

# Spark's Python workers run this interpreter (the stage's venv), and find
# this folder (the run helpers), the recipes and daemon/ (the primed daemon)
# on their path. Dask's spawned workers are given the parent's sys.path.
os.environ.setdefault("PYSPARK_PYTHON", sys.executable)
os.environ.setdefault("PYSPARK_DRIVER_PYTHON", sys.executable)
# The recipes under test are written as modules into SHIPPED (runs.shipped),
# which the workers import as they would a user's module.
SHIPPED = Path(tempfile.mkdtemp(prefix="kestrand-engines-recipes-"))
atexit.register(shutil.rmtree, SHIPPED, ignore_errors=True)
sys.path.insert(0, str(SHIPPED))
WORKER_PATH = os.pathsep.join([str(HERE), str(ROOT / "tests" / "integration"), str(HERE / "daemon"), str(SHIPPED)])

SPARK_CONF = {
    "spark.ui.enabled": "false",
    "spark.driver.host": "127.0.0.1",
    "spark.driver.bindAddress": "127.0.0.1",
    "spark.ui.showConsoleProgress": "false",
    "spark.sql.shuffle.partitions": "2",
    "spark.default.parallelism": "2",
    "spark.executorEnv.PYTHONPATH": WORKER_PATH,
    "spark.driver.extraJavaOptions": f"-Dlog4j2.configurationFile=file:{HERE / 'log4j2.properties'}",
}


@contextlib.contextmanager
def spark_session(**conf: str):
    """A SparkSession on local[2] with the given settings, stopped on exit."""
    from pyspark.sql import SparkSession

    assert SparkSession.getActiveSession() is None, "another test's Spark session is still running"
    builder = SparkSession.builder.master("local[2]").appName("kestrand-engines")
    for key, value in {**SPARK_CONF, **conf}.items():
        builder = builder.config(key, value)
    spark = builder.getOrCreate()
    spark.sparkContext.setLogLevel("ERROR")
    try:
        yield spark
    finally:
        spark.stop()


@contextlib.contextmanager
def dask_client(method: str = "spawn"):
    """A Client of a LocalCluster with two process workers of one thread
    each, started by the given multiprocessing method."""
    import dask
    from distributed import Client, LocalCluster

    with dask.config.set({"distributed.worker.multiprocessing-method": method}):
        with LocalCluster(
            n_workers=2,
            threads_per_worker=1,
            processes=True,
            dashboard_address=None,
            silence_logs=logging.ERROR,
        ) as cluster, Client(cluster) as client:
            yield client
