"""Type information for the native ``kestrand`` extension module."""

from typing import Any, Self, SupportsIndex, TypeAlias

from typing_extensions import disjoint_base

# Inside ``UUID`` the names ``int``, ``bytes`` and ``hex`` are properties, so
# the builtin types are reached through these aliases there.
_Int: TypeAlias = int
_Bytes: TypeAlias = bytes
_FieldsTuple: TypeAlias = tuple[int, int, int, int, int, int]

__all__ = [
    "UUID",
    "uuid3",
    "uuid5",
    "uuid4_bulk",
    "uuid4_as_strings_bulk",
    "uuid4",
    "uuid1",
    "uuid_v1mc",
    "uuid7_bulk",
    "uuid7_as_strings_bulk",
    "uuid7",
]

# Instances keep their value in a fixed C layout, so a class cannot inherit
# from UUID and another such base at once.
@disjoint_base
class UUID:
    """A 128-bit UUID value stored inline in the object.

    Exactly one of ``hex``, ``bytes``, ``bytes_le``, ``fields`` and ``int``
    must be given. ``version`` (1 to 5) is checked for every form but only
    changes the value for the ``bytes`` and ``bytes_le`` forms.
    """

    def __new__(
        cls,
        hex: str | None = None,
        bytes: _Bytes | None = None,
        bytes_le: _Bytes | None = None,
        fields: _FieldsTuple | None = None,
        int: SupportsIndex | None = None,
        version: SupportsIndex | None = None,
    ) -> Self:
        """Build a UUID from exactly one of its forms.

        ``hex`` accepts 32 hex digits, the hyphenated form, that form in braces
        or after ``urn:uuid:``, and nothing else (no whitespace). ``bytes`` and
        ``bytes_le`` must be ``bytes`` of length 16, ``fields`` a 6-tuple of
        ints, ``int`` 0 <= int < 2**128. Raises ``TypeError`` for none or more
        than one form or a wrong type, ``ValueError`` for a bad text, length,
        field or version, ``OverflowError`` for an ``int`` out of range.

        Example: ``UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8")``.
        """

    # Read-only views of the 16 bytes.
    @property
    def int(self) -> _Int:
        """The value as a 128-bit integer, 0 <= int < 2**128."""
    @property
    def bytes(self) -> _Bytes:
        """The 16 bytes in network (big-endian) order: ``UUID(bytes=u.bytes) == u``."""
    @property
    def bytes_le(self) -> _Bytes:
        """The 16 bytes with the first three fields little-endian (the Microsoft GUID layout)."""
    @property
    def hex(self) -> str:
        """The value as 32 lowercase hexadecimal digits, without hyphens."""
    @property
    def urn(self) -> str:
        """The value as an RFC 9562 URN: ``'urn:uuid:'`` and the hyphenated form."""
    @property
    def version(self) -> _Int:
        """The version: the top four bits of byte 6, for every variant; never None
        (the nil UUID has version 0)."""
    @property
    def variant(self) -> str:
        """The variant: ``uuid.RFC_4122`` for RFC 9562 values, else ``uuid.RESERVED_NCS``,
        ``uuid.RESERVED_MICROSOFT`` or ``uuid.RESERVED_FUTURE``."""
    @property
    def fields(self) -> _FieldsTuple:
        """The six fields ``(time_low, time_mid, time_hi_version,
        clock_seq_hi_variant, clock_seq_low, node)`` as integers."""
    @property
    def time_low(self) -> _Int:
        """The first 32 bits (bytes 0 to 3)."""
    @property
    def time_mid(self) -> _Int:
        """The next 16 bits (bytes 4 and 5)."""
    @property
    def time_hi_version(self) -> _Int:
        """The 16 bits of bytes 6 and 7, the version included."""
    @property
    def clock_seq_hi_variant(self) -> _Int:
        """Byte 8, the variant bits included."""
    @property
    def clock_seq_low(self) -> _Int:
        """Byte 9."""
    @property
    def time(self) -> _Int:
        """The timestamp: Unix milliseconds for version 7, the version 6 layout's
        60 bits for version 6, else the version 1 layout's 100 ns steps since
        1582-10-15.

        Example: ``datetime.fromtimestamp(kestrand.uuid7().time / 1000, timezone.utc)``.
        """
    @property
    def node(self) -> _Int:
        """The last 48 bits (bytes 10 to 15): the node of a version 1 value."""

    # Value protocol. Comparisons with anything that is not a UUID return
    # NotImplemented, so ordering against other types is a type error.
    def __str__(self) -> str:
        """The hyphenated form, 36 lowercase characters."""
    def __repr__(self) -> str:
        """``UUID('...')`` with the hyphenated form, whatever the class."""
    def __int__(self) -> _Int:
        """The value as an integer, the same as ``u.int``."""
    def __hash__(self) -> _Int:
        """SipHash-1-3 of the 16 bytes, the same in every process and run."""
    def __eq__(self, other: object, /) -> bool:
        """Whether ``other`` is a kestrand UUID with the same value; never equal to a ``uuid.UUID``."""
    def __ne__(self, other: object, /) -> bool:
        """Whether ``other`` is not a kestrand UUID with the same value."""
    def __lt__(self, other: UUID, /) -> bool:
        """Order by the 16 bytes as an unsigned number; ``TypeError`` for a non-UUID."""
    def __le__(self, other: UUID, /) -> bool:
        """Order by the 16 bytes as an unsigned number; ``TypeError`` for a non-UUID."""
    def __gt__(self, other: UUID, /) -> bool:
        """Order by the 16 bytes as an unsigned number; ``TypeError`` for a non-UUID."""
    def __ge__(self, other: UUID, /) -> bool:
        """Order by the 16 bytes as an unsigned number; ``TypeError`` for a non-UUID."""

    # Pickling and copying. The pickled state is the 16 value bytes; copies
    # are always of class UUID itself, whatever the class of the original.
    def __getstate__(self) -> _Bytes:
        """The pickled state: the 16 bytes."""
    def __setstate__(self, state: _Bytes) -> None:
        """Overwrite the value in place with 16 bytes from a pickle."""
    def __getnewargs__(self) -> tuple[None, None, None, None, _Int, None]:
        """The constructor arguments pickle records: the value as ``int``."""
    def __copy__(self) -> UUID:
        """A plain ``UUID`` of the same value, whatever the class."""
    def __deepcopy__(self, _memo: dict[Any, Any]) -> UUID:
        """A plain ``UUID`` of the same value, whatever the class."""

def uuid3(namespace: UUID, name: _Bytes) -> UUID:
    """Return the version 3 UUID of a namespace and a name: MD5 of the
    namespace's 16 bytes followed by the name's bytes.

    ``namespace`` must be a kestrand UUID (convert a ``uuid.UUID`` with
    ``UUID(bytes=ns.bytes)``) and ``name`` ``bytes`` (pass ``text.encode()``);
    anything else raises ``TypeError``.

    Example: ``uuid3(UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8"), b"python.org")``.
    """

def uuid5(namespace: UUID, name: _Bytes) -> UUID:
    """Return the version 5 UUID of a namespace and a name: SHA-1 of the
    namespace's 16 bytes followed by the name's bytes.

    ``namespace`` must be a kestrand UUID (convert a ``uuid.UUID`` with
    ``UUID(bytes=ns.bytes)``) and ``name`` ``bytes`` (pass ``text.encode()``);
    anything else raises ``TypeError``.

    Example: ``uuid5(UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8"), b"python.org")``.
    """

def uuid1(node: SupportsIndex | None = None, clock_seq: SupportsIndex | None = None) -> UUID:
    """Return a time-based (version 1) UUID.

    ``node`` defaults to ``uuid.getnode()`` (asked on every call, so the value
    carries the host's hardware address) and only its low 48 bits are used;
    ``clock_seq`` (0 to 65535, low 14 bits used, ``OverflowError`` outside)
    defaults to the process's clock sequence, which steps by one per call.

    Example: ``uuid1(node=0x123456789ABC)``.
    """

def uuid_v1mc() -> UUID:
    """Return a version 1 UUID with a random multicast node, drawn from a
    per-thread generator, and the process's clock sequence: the time, and
    nothing about the host."""

def uuid4() -> UUID:
    """Return a random (version 4) UUID: 122 bits from one kernel request of
    16 fresh bytes."""

def uuid7() -> UUID:
    """Return a time-ordered (version 7) UUID, strictly increasing per process.

    The first 48 bits are the Unix time in milliseconds (``u.time``), then a
    42-bit counter and 32 random bits.
    """

def uuid4_bulk(n: SupportsIndex) -> list[UUID]:
    """Return n random UUIDs, generated without holding the interpreter lock.

    Signal handlers run between chunks of values, so Ctrl-C ends a long call
    with ``KeyboardInterrupt``. A negative count raises ``OverflowError``, a
    count of 2**59 or more ``PanicException`` ("capacity overflow"), one too
    large for memory ``MemoryError``.

    Example: ``keys = uuid4_bulk(1000)``.
    """

def uuid7_bulk(n: SupportsIndex) -> list[UUID]:
    """Return n strictly increasing version 7 UUIDs, generated without holding
    the interpreter lock; the limits of ``uuid4_bulk`` apply."""

def uuid4_as_strings_bulk(n: SupportsIndex) -> list[str]:
    """Return n random UUIDs as 32-digit lowercase hexadecimal strings (the
    ``hex`` form), generated without holding the interpreter lock.

    A count above 0x555555555555555 raises ``PanicException`` ("capacity
    overflow"), one too large for memory ``MemoryError``.
    """

def uuid7_as_strings_bulk(n: SupportsIndex) -> list[str]:
    """Return n strictly increasing version 7 UUIDs as 32-digit lowercase
    hexadecimal strings; the limits of ``uuid4_as_strings_bulk`` apply."""
