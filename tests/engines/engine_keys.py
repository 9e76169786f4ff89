"""Keys as numbers, and the checks every uniqueness test makes.

Keys arrive from the engines as Arrow arrays of 36-character text or of 16
bytes; `words` turns either into an (n, 2) array of big-endian 64-bit words,
so that a million keys are checked with numpy instead of a million objects.
"""

from __future__ import annotations

import numpy as np
import pyarrow as pa

_NIBBLE = np.full(256, 255, np.uint8)
_NIBBLE[np.frombuffer(b"0123456789abcdef", np.uint8)] = np.arange(16, dtype=np.uint8)
_HYPHENS = [8, 13, 18, 23]
_DIGITS = [i for i in range(36) if i not in _HYPHENS]


def _fixed_width(column, width: int) -> np.ndarray:
    """The values of a string or binary array (or chunked array) whose every
    value is `width` bytes long, as an (n, width) uint8 array."""
    if isinstance(column, pa.ChunkedArray):
        column = column.combine_chunks()
    if column.type in (pa.large_string(), pa.large_binary()):
        column = column.cast(pa.string() if column.type == pa.large_string() else pa.binary())
    assert column.null_count == 0, "a key is null"
    n = len(column)
    offsets = np.frombuffer(column.buffers()[1], np.int32)[column.offset : column.offset + n + 1]
    lengths = np.diff(offsets)
    assert (lengths == width).all(), f"keys of {sorted(set(lengths.tolist()))} bytes, not {width}"
    data = np.frombuffer(column.buffers()[2], np.uint8)
    return data[offsets[0] : offsets[0] + width * n].reshape(n, width)


def words_of_text(column) -> np.ndarray:
    """36-character lowercase hyphenated texts -> (n, 2) uint64."""
    text = _fixed_width(column, 36)
    assert (text[:, _HYPHENS] == ord("-")).all(), "a key's hyphens are misplaced"
    nibbles = _NIBBLE[text[:, _DIGITS]]
    assert (nibbles != 255).all(), "a key holds a character other than 0-9 and a-f"
    return _pack(nibbles)


def words_of_hex(strings: list[str]) -> np.ndarray:
    """32-digit texts (kestrand's *_as_strings_bulk) -> (n, 2) uint64."""
    digits = np.frombuffer("".join(strings).encode("ascii"), np.uint8).reshape(len(strings), 32)
    nibbles = _NIBBLE[digits]
    assert (nibbles != 255).all()
    return _pack(nibbles)


def words_of_bytes(column) -> np.ndarray:
    """16-byte values -> (n, 2) uint64."""
    return _fixed_width(column, 16).copy().view(">u8").astype(np.uint64)


def _pack(nibbles: np.ndarray) -> np.ndarray:
    octets = (nibbles[:, 0::2] << 4) | nibbles[:, 1::2]
    return np.ascontiguousarray(octets).view(">u8").astype(np.uint64)


def duplicates(words: np.ndarray) -> int:
    """How many keys equal an earlier one."""
    order = np.lexsort((words[:, 1], words[:, 0]))
    ordered = words[order]
    return int((ordered[1:] == ordered[:-1]).all(axis=1).sum())


def check_v7_run(words: np.ndarray, partition: np.ndarray, seq: np.ndarray, start_ms: np.ndarray) -> None:
    """The checks of every uniqueness run: every key distinct, version 7,
    RFC 4122 variant, increasing within its partition in the order the
    rows were made, and not earlier than the millisecond its batch began."""
    hi, lo = words[:, 0], words[:, 1]
    assert duplicates(words) == 0, f"{duplicates(words)} keys made twice"
    bad_version = int(((hi >> np.uint64(12)) & np.uint64(0xF) != 7).sum())
    assert bad_version == 0, f"{bad_version} keys are not version 7"
    bad_variant = int((lo >> np.uint64(62) != 2).sum())
    assert bad_variant == 0, f"{bad_variant} keys lack the RFC 4122 variant"
    ms = (hi >> np.uint64(16)).astype(np.int64)
    early = int((ms < start_ms).sum())
    assert early == 0, f"{early} keys carry a time before their batch began (by up to {int((start_ms - ms).max())} ms)"
    order = np.lexsort((seq, partition))
    p, h, l, s = partition[order], hi[order], lo[order], seq[order]
    same = p[1:] == p[:-1]
    assert (s[1:][same] > s[:-1][same]).all(), "a partition's rows are numbered twice"
    increasing = (h[1:] > h[:-1]) | ((h[1:] == h[:-1]) & (l[1:] > l[:-1]))
    not_increasing = int((same & ~increasing).sum())
    assert not_increasing == 0, f"{not_increasing} keys are not above the key of the row before them in their partition"
