"""Python code that kestrand runs may do anything.

Wherever a call runs Python code (an argument's __index__ or __len__, the
text of an error, uuid.getnode, a replaced or subclass constructor, a memo
or a comparison's other side), that code may raise any exception, call
kestrand again, let the interpreter lock go and start threads, fork, replace
uuid.getnode or remove uuid from sys.modules, or drop what it was given. The
call must then give exactly what the rules give: the value, or the callback's
own exception (a TypeError from a conversion gains the parameter's name),
and nothing may crash or leak.

The property draws a call site and a short list of such acts. It runs with a
fixed seed here; the fuzz stage runs it longer with a seed of its own
(KESTRAND_HOSTILE_SEED). On a debug interpreter a second test checks that the
interpreter's reference total stays flat over 100 000 callbacks.
"""

from __future__ import annotations

import contextlib
import gc
import os
import sys
import threading
import time
import uuid as std_uuid
import warnings

import pytest
from hypothesis import given, seed
from hypothesis import strategies as st

import kestrand

UUID = kestrand.UUID
SEED = int(os.environ.get("KESTRAND_HOSTILE_SEED", "35"))


def panic_type():
    try:
        kestrand.uuid4_bulk(1 << 62)
    except BaseException as error:  # noqa: B036 - PanicException is not an Exception
        return type(error)
    raise AssertionError("capacity overflow did not raise")


Panic = panic_type()


# --- what a callback may do --------------------------------------------------


def fork_and_make():
    # A thread of an earlier act may not have left the process yet; the
    # module's fork handlers are there for exactly that, so the interpreter's
    # warning about forking beside threads is not this test's business.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        pid = os.fork()
    if pid == 0:
        os._exit(0 if kestrand.uuid4().version == 4 and kestrand.uuid7().version == 7 else 1)
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0


def thread_making_values():
    made = []
    worker = threading.Thread(target=lambda: made.extend(kestrand.uuid7_bulk(100)))
    worker.start()
    worker.join()
    assert len(set(made)) == 100


def replace_getnode():
    std_uuid.getnode = lambda: 0x0000DEADBEEF


def remove_uuid_module():
    sys.modules.pop("uuid", None)


# act name -> what it does. The raising ones end the callback.
RAISES = {
    "ValueError": lambda: ValueError("from a callback"),
    "TypeError": lambda: TypeError("from a callback"),
    "KeyboardInterrupt": lambda: KeyboardInterrupt(),
    "SystemExit": lambda: SystemExit(3),
    "PanicException": lambda: Panic("from a callback"),
}
ACTS = {
    "call kestrand again": lambda: kestrand.uuid7(),
    "a bulk call": lambda: kestrand.uuid4_as_strings_bulk(300),
    "let the lock go": lambda: time.sleep(0),
    "a thread making values": thread_making_values,
    "collect garbage": gc.collect,
    "replace uuid.getnode": replace_getnode,
    "remove uuid from sys.modules": remove_uuid_module,
}
FORK = {"fork": fork_and_make}


class Callback:
    """Runs its acts in order; a raising act ends it."""

    def __init__(self, acts):
        self.acts = acts
        self.ran = 0

    def __call__(self):
        self.ran += 1
        for act in self.acts:
            if act in RAISES:
                raise RAISES[act]()
            (ACTS | FORK)[act]()


# --- where kestrand runs Python code ------------------------------------------
#
# Each site: (call(callback) -> result, check(result), how an exception the
# callback raises comes out: "renamed" for a conversion's TypeError, else as
# it is). The checks are what the standard library gives for the same value.


class Index:
    """Drops its own last reference but the caller's, then runs the callback."""

    def __init__(self, callback, value):
        self.callback, self.value, self.holder = callback, value, [self]

    def __index__(self):
        self.holder.clear()
        self.callback()
        return self.value


class Text:
    def __init__(self, callback):
        self.callback = callback

    def __str__(self):
        self.callback()
        return "a text from a callback"


class RaisingIndex:
    def __init__(self, callback):
        self.callback = callback

    def __index__(self):
        raise TypeError(Text(self.callback))


class LongBytes(bytes):
    callback = None

    def __len__(self):
        type(self).callback()
        return 16


class Memo(dict):
    def __getitem__(self, key):
        raise AssertionError("the memo is not for kestrand to read")


class Greater:
    def __init__(self, callback):
        self.callback = callback

    def __gt__(self, other):
        self.callback()
        return True

    __lt__ = __gt__


SAMPLE = UUID(int=0x00112233445566778899AABBCCDDEEFF)
# The standard library's UUID leaves an order against another type to the
# other side, as kestrand's does.
STD_ORDER = std_uuid.UUID(int=SAMPLE.int) < Greater(lambda: None)
GETNODE = std_uuid.getnode


def with_replaced_init(callback):
    UUID.__init__ = lambda self, *args, **kwargs: callback()
    try:
        return UUID(int=77)
    finally:
        del UUID.__init__


class Sub(UUID):
    callback = None

    def __new__(cls, *args, **kwargs):
        cls.callback()
        return super().__new__(cls, *args, **kwargs)


def in_subclass(callback):
    Sub.callback = callback
    return Sub(int=78)


def with_getnode(callback):
    def getnode():
        callback()
        return 0x0000_0A0B_0C0D
    std_uuid.getnode = getnode
    return kestrand.uuid1()


def with_long_bytes(callback):
    LongBytes.callback = callback
    return UUID(bytes_le=LongBytes(SAMPLE.bytes_le))


SITES = {
    "UUID(int=)": (lambda cb: UUID(int=Index(cb, 5)), lambda u: u.int == 5, "int"),
    "UUID(version=)": (lambda cb: UUID(bytes=bytes(16), version=Index(cb, 4)),
                       lambda u: u.int == 4 << 76, "version"),  # only the version nibble
    "uuid1(node=)": (lambda cb: kestrand.uuid1(node=Index(cb, 0x1234)), lambda u: u.node == 0x1234, "node"),
    "uuid1(clock_seq=)": (lambda cb: kestrand.uuid1(clock_seq=Index(cb, 77)),
                          lambda u: (u.clock_seq_hi_variant & 0x3F) << 8 | u.clock_seq_low == 77, "clock_seq"),
    "uuid7_bulk(n)": (lambda cb: kestrand.uuid7_bulk(Index(cb, 3)), lambda r: len(set(r)) == 3, "n"),
    "uuid4_as_strings_bulk(n)": (lambda cb: kestrand.uuid4_as_strings_bulk(Index(cb, 2)),
                                 lambda r: len(r) == 2, "n"),
    "uuid.getnode": (with_getnode, lambda u: u.node == 0x0A0B0C0D, None),
    "a replaced __init__": (with_replaced_init, lambda u: u.int == 77, None),
    "a subclass __new__": (in_subclass, lambda u: type(u) is Sub and u.int == 78, None),
    "bytes_le's __len__": (with_long_bytes, lambda u: u == SAMPLE, None),
    "an error's text": (lambda cb: UUID(int=RaisingIndex(cb)), None, "int"),
    "a deepcopy memo": (lambda cb: SAMPLE.__deepcopy__(Memo()), lambda u: u == SAMPLE, None),
    "a comparison's other side": (lambda cb: SAMPLE < Greater(cb), lambda r: r is STD_ORDER, None),
}


@contextlib.contextmanager
def unraisable_ignored():
    hook = sys.unraisablehook
    sys.unraisablehook = lambda unraisable: None
    try:
        yield
    finally:
        sys.unraisablehook = hook


def run_site(site, acts):
    call, check, parameter = SITES[site]
    callback = Callback(acts)
    raised = next((act for act in acts if act in RAISES), None)
    try:
        result = call(callback)
    except BaseException as error:  # noqa: B036 - SystemExit and the rest are expected here
        outcome = error
    else:
        outcome = None
    finally:
        # Whatever the callbacks did to the uuid module is undone.
        std_uuid.getnode = GETNODE
        sys.modules["uuid"] = std_uuid
    if site == "an error's text":
        # The conversion's TypeError is renamed; its text runs the callback,
        # and a text that fails is shown as unprintable.
        assert type(outcome) is TypeError
        text = "<unprintable TypeError object>" if raised else "a text from a callback"
        assert str(outcome) == f"argument 'int': {text}"
        return
    if callback.ran == 0 or raised is None:
        assert outcome is None, f"{site} with {acts} raised {outcome!r}"
        assert check(result), f"{site} with {acts} gave {result!r}"
        return
    assert outcome is not None, f"{site} with {acts} did not raise"
    if raised == "TypeError" and parameter is not None:
        assert type(outcome) is TypeError
        assert str(outcome) == f"argument '{parameter}': from a callback"
    elif raised == "PanicException":
        # Resumed as kestrand's own failure, with the same message.
        assert type(outcome) is Panic and str(outcome) == "from a callback"
    else:
        assert type(outcome).__name__ == raised


acts = st.lists(
    st.sampled_from(sorted(ACTS) + sorted(FORK)), max_size=3
).flatmap(lambda some: st.sampled_from([None] + sorted(RAISES)).map(
    lambda last: some + ([last] if last else [])))


@seed(SEED)
@given(site=st.sampled_from(sorted(SITES)), acts=acts)
def test_any_callback_gives_the_rules_outcome(site, acts):
    with unraisable_ignored():
        run_site(site, acts)


@pytest.mark.skipif(not hasattr(sys, "gettotalrefcount"), reason="needs a debug interpreter")
def test_reference_totals_stay_flat_over_100000_callbacks():
    # Every site with every act but those that leave a process or thread
    # behind or collect garbage (the property runs them; here, a collection
    # per callback would cost a hundred times the rest), in rounds of 10 000
    # callbacks. A reference lost per callback would add 10 000 a round; the
    # interpreter's own caches settle in the first round.
    slow = {"a thread making values", "collect garbage"}
    cases = [(site, [act]) for site in sorted(SITES)
             for act in sorted(ACTS) + sorted(RAISES) if act not in slow]
    per_round = 10_000
    totals = []
    with unraisable_ignored():
        for _ in range(10):
            done = 0
            while done < per_round:
                for site, some in cases:
                    run_site(site, some)
                done += len(cases)
            gc.collect()
            totals.append(sys.gettotalrefcount())
    growth = totals[-1] - totals[1]
    assert growth < 100, f"reference totals per round: {totals}"
