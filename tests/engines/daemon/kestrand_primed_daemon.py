"""A PySpark daemon that imports kestrand and makes values before it forks
any worker: the case the module's fork handling is for. The engines tests
start it through `spark.python.daemon.module`. It writes its process id and
the last version 7 key it made to KESTRAND_DAEMON_RECORD, imports what the
workers' Arrow path needs (as daemon modules are mostly there for: a worker
forked per task then imports nothing), and serves as PySpark's own daemon
does, forking a worker per connection."""

import os

import kestrand
import pandas  # noqa: F401
import pyarrow  # noqa: F401

kestrand.uuid4_bulk(1000)
kestrand.uuid7_bulk(1000)
kestrand.uuid4()
_last = kestrand.uuid7()

_record = os.environ.get("KESTRAND_DAEMON_RECORD")
if _record:
    with open(_record, "a", encoding="ascii") as f:
        f.write(f"{os.getpid()} {_last.hex}\n")

from pyspark.daemon import manager  # noqa: E402

if __name__ == "__main__":
    manager()
