"""The engines tests' fixtures: a Spark session and a Dask cluster per
module (engine_setup.py says how each is set up), and the runs of a million
keys, made once per session (`engine_runs`) and shared by the checks on each
run and by the union of all runs in test_union.py."""

from __future__ import annotations

import pytest

from engine_setup import dask_client, spark_session


@pytest.fixture(scope="module")
def spark():
    with spark_session() as session:
        yield session


@pytest.fixture(scope="module")
def dask_spawn():
    with dask_client("spawn") as client:
        yield client


@pytest.fixture(scope="session")
def engine_runs(tmp_path_factory):
    import engine_runs as runs

    return runs.Runs(tmp_path_factory.mktemp("runs"))
