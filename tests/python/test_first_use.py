"""The first call of each public function, made by many threads at once in a
fresh process.

A function's first call may import or fill something (uuid1 asks the host's
uuid module for its node, and that module may still be executing in another
thread). Every thread must get a value, never a half-made module's error.
Each round is a new interpreter, since only the first call can race.
"""

from __future__ import annotations

import ast
import subprocess
import sys

import pytest

from public_functions import FUNCTIONS

THREADS = 8
ROUNDS = 5

CHILD = r"""
import sys, threading
import kestrand

name, kind, threads = sys.argv[1], sys.argv[2], int(sys.argv[3])
function = getattr(kestrand, name)
if kind == "name-based":
    namespace = kestrand.UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8")
    call = lambda: function(namespace, b"kestrand")
elif kind == "bulk":
    call = lambda: function(3)
else:
    call = function
# Nothing before the threads may have imported what the first call imports,
# nor what that import imports in turn (json would bring re, which makes the
# import of uuid too quick to race).
preloaded = "uuid" in sys.modules
barrier = threading.Barrier(threads)
errors = []

def first():
    barrier.wait()
    try:
        value = call()
        if value is None or (kind == "bulk" and len(value) != 3):
            errors.append(f"bad value {value!r}")
    except BaseException as e:
        errors.append(f"{type(e).__name__}: {e}")

workers = [threading.Thread(target=first) for _ in range(threads)]
for w in workers:
    w.start()
for w in workers:
    w.join()
print(repr({"preloaded": preloaded, "errors": errors}))
"""


@pytest.mark.parametrize("function", FUNCTIONS, ids=lambda f: f.name)
def test_first_call_from_many_threads_at_once(function):
    # The rounds run side by side: each is a process of its own.
    children = [
        subprocess.Popen([sys.executable, "-c", CHILD, function.name, function.kind, str(THREADS)],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        for _ in range(ROUNDS)
    ]
    for child in children:
        out, err = child.communicate(timeout=300)
        assert child.returncode == 0, err
        result = ast.literal_eval(out)
        assert result == {"preloaded": False, "errors": []}
