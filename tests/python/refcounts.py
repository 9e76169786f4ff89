"""Reference counts of classes, as exact on a free-threaded interpreter as
with a GIL.

A free-threaded interpreter keeps each thread's references to a class (every
instance holds one) in a count of that thread's own, which a collection
merges into the class's count; and a collection merges before it frees, so
what it frees is merged only by the next one.
"""

from __future__ import annotations

import gc
import sys
import sysconfig

FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))


def merge_thread_counts() -> None:
    if FREE_THREADED:
        gc.collect()
        gc.collect()


def references(obj: object) -> int:
    """sys.getrefcount(obj), every thread's count merged first."""
    merge_thread_counts()
    return sys.getrefcount(obj)


def references_of(watched: dict[str, object]) -> dict[str, int]:
    """references() of each value of `watched`, by name. Each is read by its
    key: a loop over the items would, on a free-threaded interpreter, count
    the first item's value once more on its first, unspecialised pass."""
    merge_thread_counts()
    return {name: sys.getrefcount(watched[name]) for name in watched}
