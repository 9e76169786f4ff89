"""The fuzz targets of tests/fuzz, without the fuzzer, for a fixed count.

    python fuzz_replay.py COUNT [TARGET...]

Each target's test_one_input (every check it makes against the standard
library and the module's documented errors) runs on each input of the
target's committed seed corpus and then on COUNT more inputs drawn from a
fixed seed, so every run tries the same inputs and its outcome depends on
the module alone. Where atheris is not installed (the arm64 trees) its data
provider is replaced by the plain-Python one below. That provider decodes
bytes in its own way, so a corpus entry does not decode to the values it
did under the fuzzer: the corpus serves here as inputs of the sizes the
fuzzer kept, and the campaign that follows coverage stays with the fuzz
stage. Any failed check ends the run, naming the target and the input.
"""

from __future__ import annotations

import importlib
import random
import sys
import traceback
import types
from pathlib import Path

FUZZ_DIR = Path(__file__).resolve().parent.parent / "fuzz"
TARGETS = ("fuzz_constructor", "fuzz_generators", "fuzz_pickle")
SEED = 20240611
# The seed corpora's inputs are tens of bytes; twice their largest keeps the
# drawn ones near what the targets decode.
LONGEST_DRAWN = 128


class FuzzedDataProvider:
    """The calls of atheris's provider that the targets make, reading the
    bytes from the front; once they run out, each call returns its least value."""

    def __init__(self, data: bytes):
        self.data = bytes(data)
        self.at = 0

    def _take(self, count: int) -> bytes:
        taken = self.data[self.at : self.at + max(count, 0)]
        self.at += len(taken)
        return taken

    def ConsumeBool(self) -> bool:  # noqa: N802 - atheris's names
        return bool(self._take(1)[:1] and self.data[self.at - 1] & 1)

    def ConsumeIntInRange(self, low: int, high: int) -> int:  # noqa: N802
        span = high - low
        raw = self._take((span.bit_length() + 7) // 8)
        return low + int.from_bytes(raw, "big") % (span + 1)

    def ConsumeInt(self, size: int) -> int:  # noqa: N802
        return int.from_bytes(self._take(size), "big", signed=True)

    def ConsumeBytes(self, count: int) -> bytes:  # noqa: N802
        return self._take(count)

    def ConsumeUnicode(self, count: int) -> str:  # noqa: N802
        # ASCII, then any code point of the BMP, then any at all (lone
        # surrogates included), as the first byte chooses.
        width = self.ConsumeIntInRange(0, 2)
        if width == 0:
            return "".join(chr(b & 0x7F) for b in self._take(count))
        size = 2 if width == 1 else 4
        raw = self._take(count * size)
        return "".join(chr(int.from_bytes(raw[i : i + size], "big") % 0x110000)
                       for i in range(0, len(raw) - size + 1, size))


def stand_in_atheris() -> None:
    try:
        import atheris  # noqa: F401
    except ImportError:
        module = types.ModuleType("atheris")
        module.FuzzedDataProvider = FuzzedDataProvider
        sys.modules["atheris"] = module


def inputs(target: str, count: int):
    for entry in sorted((FUZZ_DIR / "corpus" / target).iterdir()):
        yield f"corpus/{target}/{entry.name}", entry.read_bytes()
    draw = random.Random(f"{SEED}:{target}")
    for index in range(count):
        yield f"drawn #{index}", draw.randbytes(draw.randrange(LONGEST_DRAWN + 1))


def replay(target: str, count: int) -> int:
    test_one_input = importlib.import_module(target).test_one_input
    runs = 0
    for name, data in inputs(target, count):
        try:
            test_one_input(data)
        except BaseException:
            traceback.print_exc()
            print(f"error: {target} failed on {name}: {data!r}", file=sys.stderr)
            raise SystemExit(1) from None
        runs += 1
    return runs


def main() -> int:
    count, *targets = sys.argv[1:]
    stand_in_atheris()
    sys.path.insert(0, str(FUZZ_DIR))
    for target in targets or TARGETS:
        runs = replay(target, int(count))
        print(f"{target}: {runs} inputs, each as the standard library and the documented errors say")
    return 0


if __name__ == "__main__":
    sys.exit(main())
