"""The module's public functions: one table, from which every test that goes
over all the functions of a kind takes its cases (binding, generators,
failures of the OS and of the interpreter's allocator, bulk calls ending part
way, fork, module surface, the soak and the fuzzer).

A new function is one row here, in registration order (module/registration.cpp,
which is the order of ``__all__``); test_module.py holds ``kestrand.__all__``,
the stub file and docs/api.md to these names. A test that needs something
only one function does (uuid1's node, a name-based call's namespace) still
names that function itself.
"""

from __future__ import annotations

from dataclasses import dataclass

# Kinds.
SINGLE = "single"  # one UUID per call
BULK = "bulk"  # a list of n values per call, made with the interpreter lock released
NAME_BASED = "name-based"  # the UUID of a namespace and a name

# The largest count a bulk call accepts; one more is "capacity overflow".
OBJECT_LIMIT = (1 << 59) - 1
STRING_LIMIT = 384307168202282325


@dataclass(frozen=True)
class PublicFunction:
    name: str
    kind: str
    signature: str  # __text_signature__, as the stubs and docs/api.md spell the parameters
    version: int  # the version of the values it makes
    # Each value draws fresh bytes from the kernel (sources/entropy/): what
    # the getrandom failures of the shim reach.
    draws_entropy: bool = False
    items: str | None = None  # bulk: "UUID" or "str"
    limit: int | None = None  # bulk: the largest count

    @property
    def strings(self) -> bool:
        return self.items == "str"


FUNCTIONS = [
    PublicFunction("uuid3", NAME_BASED, "(namespace, name)", 3),
    PublicFunction("uuid5", NAME_BASED, "(namespace, name)", 5),
    PublicFunction("uuid4_bulk", BULK, "(n)", 4, True, "UUID", OBJECT_LIMIT),
    PublicFunction("uuid4_as_strings_bulk", BULK, "(n)", 4, True, "str", STRING_LIMIT),
    PublicFunction("uuid4", SINGLE, "()", 4, True),
    PublicFunction("uuid1", SINGLE, "(node=None, clock_seq=None)", 1),
    PublicFunction("uuid_v1mc", SINGLE, "()", 1),
    PublicFunction("uuid7_bulk", BULK, "(n)", 7, True, "UUID", OBJECT_LIMIT),
    PublicFunction("uuid7_as_strings_bulk", BULK, "(n)", 7, True, "str", STRING_LIMIT),
    PublicFunction("uuid7", SINGLE, "()", 7, True),
]

BY_NAME = {f.name: f for f in FUNCTIONS}

# Every public name of the module, in registration order.
PUBLIC_NAMES = ["UUID", *(f.name for f in FUNCTIONS)]
SIGNATURES = {f.name: f.signature for f in FUNCTIONS}


def names(kind: str | None = None, *, version: int | None = None, items: str | None = None,
          draws_entropy: bool | None = None) -> list[str]:
    """The names of the functions that match every condition given, in
    registration order."""
    return [
        f.name
        for f in FUNCTIONS
        if (kind is None or f.kind == kind)
        and (version is None or f.version == version)
        and (items is None or f.items == items)
        and (draws_entropy is None or f.draws_entropy == draws_entropy)
    ]


BULK_NAMES = names(BULK)
BULK_OBJECT_NAMES = names(BULK, items="UUID")
BULK_STRING_NAMES = names(BULK, items="str")
# The functions that make values (all but the name-based ones, which compute them).
GENERATOR_NAMES = [f.name for f in FUNCTIONS if f.kind != NAME_BASED]
# The functions taking no argument.
NO_ARGUMENT_NAMES = [f.name for f in FUNCTIONS if f.signature == "()"]
