"""The dask-fork run in a process of its own (engine_runs.Runs._dask says
why): writes the arrays of engine_runs.dask_run("fork") to the .npz file
named by its argument."""

import sys

import numpy as np

import engine_runs

if __name__ == "__main__":
    np.savez(sys.argv[1], **engine_runs.dask_run("fork"))
