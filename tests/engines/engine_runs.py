"""The runs of the uniqueness tests: a million version 7 keys made by each
engine configuration, with what the checks need to know of every row (its
partition, its place there, the time its batch began, the worker's process
and that process's parent).

Each run is made once per test session and kept (`Runs.get`), so the checks
of one run and the union of all runs share it. KESTRAND_ENGINES_ROWS makes
the runs smaller for a quick try; the stage uses the default.
"""

from __future__ import annotations

import os
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np
import pyarrow as pa

import engine_keys as keys
import engine_setup  # noqa: F401  (puts recipes.py on the path)
import recipes

ROWS = int(os.environ.get("KESTRAND_ENGINES_ROWS", 1_000_000))
PARTITIONS = 64

# name -> (Spark settings, keys as 16 bytes rather than text, workers forked
# from the primed daemon). Worker reuse on and off, each with PySpark's own
# daemon and with one that made kestrand values before forking.
SPARK_RUNS = {
    "spark-reuse": ({"spark.python.worker.reuse": "true"}, False, False),
    "spark-no-reuse": ({"spark.python.worker.reuse": "false"}, True, False),
    "spark-primed-daemon-reuse": ({"spark.python.worker.reuse": "true"}, True, True),
    "spark-primed-daemon-no-reuse": ({"spark.python.worker.reuse": "false"}, False, True),
}
DASK_RUNS = {"dask-spawn": "spawn", "dask-fork": "fork"}
PLAIN_RUN = "plain-process"
ALL_RUNS = [*SPARK_RUNS, *DASK_RUNS, PLAIN_RUN]


def shipped(*names: str):
    """The named recipes as a module the workers import (recipes.write_module
    into engine_setup.SHIPPED, which is on their path)."""
    from engine_setup import SHIPPED

    return recipes.write_module(SHIPPED, *names)


@dataclass
class Run:
    name: str
    words: np.ndarray  # (n, 2) uint64: each key's 16 bytes as two big-endian words
    partition: np.ndarray
    seq: np.ndarray
    start_ms: np.ndarray
    pid: np.ndarray
    ppid: np.ndarray
    info: dict = field(default_factory=dict)

    def check(self) -> None:
        assert len(self.words) == ROWS, f"{self.name}: {len(self.words)} keys, not {ROWS}"
        keys.check_v7_run(self.words, self.partition, self.seq, self.start_ms)


def _now_ms() -> int:
    return time.time_ns() // 1_000_000


def _diagnosed(n: int, partition: int, first: int, start_ms: int) -> list[pa.Array]:
    return [
        pa.array(np.full(n, partition, np.int32)),
        pa.array(np.arange(first, first + n, dtype=np.int64)),
        pa.array(np.full(n, start_ms, np.int64)),
        pa.array(np.full(n, os.getpid(), np.int32)),
        pa.array(np.full(n, os.getppid(), np.int32)),
    ]


DIAGNOSTICS = ["partition", "seq", "start_ms", "pid", "ppid"]


def spark_batches(make):
    """A mapInArrow function making one key per row with `make` (a recipe's
    uuid7_strings or uuid7_binaries), once per batch, beside what the checks
    need. Nested, so that Spark pickles it by value with `make`."""

    def add(batches):
        from pyspark import TaskContext

        partition = TaskContext.get().partitionId()
        first = 0
        for batch in batches:
            n = batch.num_rows
            start_ms = _now_ms()
            made = make(n)
            yield pa.RecordBatch.from_arrays([made, *_diagnosed(n, partition, first, start_ms)], ["key", *DIAGNOSTICS])
            first += n

    return add


def _range_frame(i: int, size: int):
    import pandas as pd

    return pd.DataFrame({"x": np.arange(i * size, (i + 1) * size, dtype=np.int64)})


def dask_partition(add_key):
    """A map_partitions function calling the dask recipe's add_uuid7_key
    with the diagnostics beside it."""

    def add(part, partition_info=None):
        n = len(part)
        start_ms = _now_ms()
        out = add_key(part, "id")
        number = partition_info["number"] if partition_info else -1
        for name, column in zip(DIAGNOSTICS, _diagnosed(n, number, 0, start_ms)):
            out[name] = column.to_numpy()
        return out

    return add


def dask_run(method: str) -> dict[str, np.ndarray]:
    """A million keys from the dask recipe in a LocalCluster whose workers
    this process starts by `method`, with the diagnostics, as arrays."""
    import dask.dataframe as dd
    from engine_setup import dask_client

    recipe = shipped("arrow-keys", "dask")
    size = ROWS // PARTITIONS
    assert size * PARTITIONS == ROWS
    # The parent makes values before its workers start: under fork they
    # start as copies of it, kestrand imported and its state in use.
    recipe.uuid7_strings(1000)
    parent_last = keys.words_of_text(recipe.uuid7_strings(1))[0]
    with dask_client(method) as client:
        imported = client.run(lambda: "kestrand" in sys.modules)
        source = dd.from_map(_range_frame, range(PARTITIONS), args=(size,), divisions=[None] * (PARTITIONS + 1))
        frame = source.map_partitions(dask_partition(recipe.add_uuid7_key)).compute()
    made = {"words": keys.words_of_text(frame["id"].array.__arrow_array__())}
    made.update({column: frame[column].to_numpy() for column in DIAGNOSTICS})
    made.update(parent=np.array(os.getpid()), parent_last=parent_last,
                kestrand_at_start=np.array(list(imported.values())))
    return made


class Runs:
    def __init__(self, folder: Path) -> None:
        self.folder = folder
        self._made: dict[str, Run] = {}

    def get(self, name: str) -> Run:
        if name not in self._made:
            if name in SPARK_RUNS:
                self._made[name] = self._spark(name, *SPARK_RUNS[name])
            elif name in DASK_RUNS:
                self._made[name] = self._dask(name, DASK_RUNS[name])
            elif name == PLAIN_RUN:
                self._made[name] = self._plain()
            else:
                raise KeyError(name)
        return self._made[name]

    def _spark(self, name: str, conf: dict, binary: bool, primed: bool) -> Run:
        from engine_setup import spark_session

        arrow_keys = shipped("arrow-keys")
        make = arrow_keys.uuid7_binaries if binary else arrow_keys.uuid7_strings
        record = self.folder / f"{name}.daemon"
        conf = dict(conf)
        if primed:
            conf["spark.python.daemon.module"] = "kestrand_primed_daemon"
            conf["spark.executorEnv.KESTRAND_DAEMON_RECORD"] = str(record)
        schema = f"key {'binary' if binary else 'string'}, partition int, seq long, start_ms long, pid int, ppid int"
        with spark_session(**conf) as spark:
            df = spark.range(0, ROWS, numPartitions=PARTITIONS).mapInArrow(spark_batches(make), schema)
            table = df.toArrow()
        words = keys.words_of_bytes(table["key"]) if binary else keys.words_of_text(table["key"])
        info = {"conf": conf}
        if primed:
            info["daemons"] = [line.split() for line in record.read_text().splitlines()]
        return self._run(name, words, table, info)

    def _dask(self, name: str, method: str) -> Run:
        if method == "fork":
            # Forked workers start as copies of their parent. By this point
            # the test process runs the threads of the Spark gateway and of
            # earlier clusters, and workers forked from it hung now and then;
            # a process of its own forks them as a user's program would,
            # with kestrand imported and keys made, and one Dask client.
            out = self.folder / f"{name}.npz"
            subprocess.run([sys.executable, str(Path(__file__).with_name("dask_fork_run.py")), str(out)],
                           check=True, timeout=300)
            made = dict(np.load(out))
        else:
            made = dask_run(method)
        info = {
            "parent": int(made.pop("parent")),
            "parent_last": made.pop("parent_last"),
            "kestrand_at_start": made.pop("kestrand_at_start").tolist(),
        }
        return Run(name, info=info, **made)

    def _plain(self) -> Run:
        code = "import sys, kestrand; sys.stdout.write(' '.join(kestrand.uuid7_as_strings_bulk(int(sys.argv[1]))))"
        start_ms = _now_ms()
        out = subprocess.run([sys.executable, "-c", code, str(ROWS)], capture_output=True, text=True, check=True, timeout=120)
        words = keys.words_of_hex(out.stdout.split())
        n = len(words)
        return Run(PLAIN_RUN, words, np.zeros(n, np.int32), np.arange(n), np.full(n, start_ms), np.zeros(n), np.zeros(n))

    @staticmethod
    def _run(name: str, words: np.ndarray, table: pa.Table, info: dict) -> Run:
        columns = {c: table[c].to_numpy() for c in DIAGNOSTICS}
        return Run(name, words, **columns, info=info)
