"""No key twice: a million version 7 keys from each engine configuration
(tests/engines/engine_runs.py), each checked on its own here: all distinct,
version 7 with the RFC 4122 variant, increasing within their partition, not
earlier than the millisecond their batch began; and made where each
configuration says they were (two workers or more, reused or not, forked
from the primed daemon or from this process)."""

from __future__ import annotations

import os
from collections import Counter

import numpy as np
import pytest

import engine_runs as runs


def _above(words: np.ndarray, key: np.ndarray) -> bool:
    hi, lo = words[:, 0], words[:, 1]
    return bool(((hi > key[0]) | ((hi == key[0]) & (lo > key[1]))).all())


def _partitions_per_worker(run: runs.Run) -> Counter:
    pairs = set(zip(run.pid.tolist(), run.partition.tolist()))
    return Counter(pid for pid, _ in pairs)


@pytest.mark.parametrize("name", list(runs.SPARK_RUNS))
def test_spark_keys_are_unique_ordered_and_made_in_forked_workers(engine_runs, name):
    run = engine_runs.get(name)
    run.check()
    conf, _, primed = runs.SPARK_RUNS[name]
    per_worker = _partitions_per_worker(run)
    assert len(per_worker) >= 2, f"the keys came from {len(per_worker)} Python worker(s)"
    assert len(set(run.partition.tolist())) == runs.PARTITIONS
    if conf["spark.python.worker.reuse"] == "true":
        assert max(per_worker.values()) >= 2, "no worker ran more than one task: reuse is off"
    else:
        assert max(per_worker.values()) == 1, "a worker ran more than one task: reuse is on"
    # Every worker is a child of one daemon, which forked it.
    daemons = set(run.ppid.tolist())
    assert len(daemons) == 1 and os.getpid() not in daemons
    if primed:
        recorded = run.info["daemons"]
        assert [int(pid) for pid, _ in recorded] == sorted(daemons), (recorded, daemons)
        # The daemon made keys before forking; every worker's keys come after.
        last = np.frombuffer(bytes.fromhex(recorded[0][1]), ">u8").astype(np.uint64)
        assert _above(run.words, last)


@pytest.mark.parametrize("name", list(runs.DASK_RUNS))
def test_dask_keys_are_unique_ordered_and_made_in_the_workers(engine_runs, name):
    run = engine_runs.get(name)
    run.check()
    workers = set(run.pid.tolist())
    assert len(workers) == 2 and os.getpid() not in workers
    assert set(run.ppid.tolist()) == {run.info["parent"]}  # the process that started the cluster
    assert set(run.partition.tolist()) == set(range(runs.PARTITIONS))
    imported = set(run.info["kestrand_at_start"])
    if runs.DASK_RUNS[name] == "fork":
        # Forked from this process, which had made keys: they start with
        # kestrand imported, and their keys follow the parent's last.
        assert imported == {True}
        assert _above(run.words, run.info["parent_last"])
    else:
        assert imported == {False}


def test_a_plain_process_makes_unique_increasing_keys(engine_runs):
    engine_runs.get(runs.PLAIN_RUN).check()
