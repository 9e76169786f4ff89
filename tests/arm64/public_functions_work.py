"""Every public function of the installed module, called once with a valid
argument: the result's type and length, and its version and variant bits as
the standard library reads them; a name-based result equals the standard
library's. The functions come from the suite's table
(tests/python/public_functions.py), so a new one is checked here too.

    python -P public_functions_work.py    (from outside the checkout)
"""

from __future__ import annotations

import sys
import uuid
from pathlib import Path

import kestrand

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "python"))
from public_functions import BULK, FUNCTIONS, NAME_BASED, SINGLE  # noqa: E402

COUNT = 3  # a bulk call's n: more than one value, so each item is checked apart
NAME = b"kestrand.example"
HEX_LENGTH = 32  # the `hex` form: 32 lowercase digits, no hyphens


def values_of(function) -> list:
    call = getattr(kestrand, function.name)
    if function.kind == SINGLE:
        return [call()]
    if function.kind == NAME_BASED:
        namespace = kestrand.UUID(str(uuid.NAMESPACE_DNS))
        made = call(namespace, NAME)
        expected = getattr(uuid, function.name)(uuid.NAMESPACE_DNS, NAME)
        assert made.bytes == expected.bytes, (function.name, made, expected)
        return [made]
    assert function.kind == BULK, function
    made = call(COUNT)
    assert type(made) is list and len(made) == COUNT, (function.name, made)
    return made


def check_value(function, value) -> None:
    if function.strings:
        assert type(value) is str and len(value) == HEX_LENGTH, (function.name, value)
        assert uuid.UUID(value).hex == value, (function.name, value)
        value = kestrand.UUID(value)
    assert type(value) is kestrand.UUID, (function.name, type(value))
    assert len(value.bytes) == 16, (function.name, value)
    ref = uuid.UUID(bytes=value.bytes)
    assert ref.int == value.int and str(ref) == str(value), (function.name, value)
    assert ref.variant == uuid.RFC_4122 and value.variant == uuid.RFC_4122, (function.name, value)
    assert ref.version == function.version and value.version == function.version, (function.name, value)


def main() -> int:
    for function in FUNCTIONS:
        values = values_of(function)
        for value in values:
            check_value(function, value)
        print(f"{function.name}: {len(values)} value(s), version {function.version}, RFC variant")
    made = [getattr(kestrand, f.name) for f in FUNCTIONS]
    assert [f.__name__ for f in made] == kestrand.__all__[1:], kestrand.__all__
    return 0


if __name__ == "__main__":
    sys.exit(main())
