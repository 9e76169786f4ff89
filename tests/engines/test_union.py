"""The union of every run: Spark with worker reuse on and off and with the
primed daemon, Dask with spawned and forked workers, and a plain process.
Seven million keys made in dozens of processes, a few of them forked from
processes that had made keys: none twice."""

import numpy as np

import engine_keys as keys
import engine_runs as runs


def test_no_key_is_made_twice_across_engines_and_a_plain_process(engine_runs):
    every = [engine_runs.get(name) for name in runs.ALL_RUNS]
    union = np.concatenate([run.words for run in every])
    assert len(union) == runs.ROWS * len(every)
    assert keys.duplicates(union) == 0
