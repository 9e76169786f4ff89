// UUID(hex=None, bytes=None, bytes_le=None, fields=None, int=None, version=None)
//
// Exactly one of the five value forms must be given; `version` is checked
// whatever the form, but only rewrites the version nibble of the two byte
// forms. Every check runs before the instance is allocated, so a failed call
// leaves nothing behind.
#include <cstring>
#include <string_view>

#include "lib/args.hpp"
#include "lib/convert.hpp"
#include "lib/entry.hpp"
#include "lib/into_python.hpp"
#include "uuid_type/object.hpp"
#include "uuid_type/slots.hpp"
#include "uuid_type/text.hpp"

namespace kestrand {
namespace {

// Indices into the slots array that binding fills, in positional order; kParamCount sizes both
// that array and kPositional.
enum Param : size_t { kHex, kBytes, kBytesLe, kFields, kInt, kVersion, kParamCount };

constexpr std::string_view kPositional[kParamCount] = {"hex",    "bytes", "bytes_le",
                                                       "fields", "int",   "version"};
constexpr ParamTable kNewParams{"__new__", "UUID", kPositional, 0};

// Converted arguments; a null/empty member was not given (or was None).
struct Inputs {
  // Borrows the str's own UTF-8 buffer, which lives as long as the argument does, so no copy is
  // made.
  std::string_view hex;
  // Kept apart from hex because an empty string is a given value (rejected later by parse_hex),
  // not an absent one.
  bool has_hex = false;
  // Borrowed from the bound slots; null means not given.
  PyObject* bytes = nullptr;
  PyObject* bytes_le = nullptr;
  PyObject* fields = nullptr;
  std::optional<UuidValue> int_value;
  std::optional<uint8_t> version;

  // build needs exactly 1: UUID(hex=h, int=5) counts 2 and fails with TypeError.
  int forms() const {
    return int{has_hex} + int{bytes != nullptr} + int{bytes_le != nullptr} +
           int{fields != nullptr} + int{int_value.has_value()};
  }
};

// None counts as absent, so UUID(hex=None, int=5) is one form.
bool given(PyObject* slot) { return slot != nullptr && slot != Py_None; }

// convert: fills `in` in place; a large result type returned by value costs
// more than the whole conversion on this path.
Status convert(PyObject* const* slots, Inputs& in) {
  // Only types are checked here; lengths, ranges and the form count wait for build, so a
  // wrong-typed argument is reported before a missing or doubled form.
  if (PyObject* hex = slots[kHex]; given(hex)) {
    if (!PyUnicode_Check(hex)) {
      return argument_error("hex", conversion_error(hex, "PyString"));
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(hex, &size);
    if (utf8 == nullptr) {
      return argument_error("hex", fetch_error());
    }
    in.hex = std::string_view(utf8, static_cast<size_t>(size));
    in.has_hex = true;
  }
  if (PyObject* bytes = slots[kBytes]; given(bytes)) {
    if (!PyBytes_Check(bytes)) {
      return argument_error("bytes", conversion_error(bytes, "PyBytes"));
    }
    in.bytes = bytes;
  }
  if (PyObject* bytes_le = slots[kBytesLe]; given(bytes_le)) {
    if (!PyBytes_Check(bytes_le)) {
      return argument_error("bytes_le", conversion_error(bytes_le, "PyBytes"));
    }
    in.bytes_le = bytes_le;
  }
  if (PyObject* fields = slots[kFields]; given(fields)) {
    if (!PyTuple_Check(fields)) {
      return argument_error("fields", conversion_error(fields, "PyTuple"));
    }
    in.fields = fields;
  }
  if (PyObject* integer = slots[kInt]; given(integer)) {
    // The int is turned into 16 big-endian bytes here; to_u128_be's own error is wrapped with the
    // name "int".
    Result<UuidValue> value = to_u128_be(integer);
    if (!value.ok()) {
      return argument_error("int", std::move(value).error());
    }
    in.int_value = value.value();
  }
  if (PyObject* version = slots[kVersion]; given(version)) {
    // Bounded to 0..255 so it fits a uint8_t: version=300 fails here, while version=9 passes and
    // is refused in build.
    Result<uint64_t> value = to_bounded(version, 0xFF);
    if (!value.ok()) {
      return argument_error("version", std::move(value).error());
    }
    in.version = static_cast<uint8_t>(value.value());
  }
  return ok_status();
}

void apply_version(UuidValue& value, std::optional<uint8_t> version) {
  if (version) {
    // Keeps the low nibble of byte 6 and replaces the high one: 0x1A with version 4 gives 0x4A.
    value[6] = static_cast<uint8_t>((value[6] & 0x0F) | (*version << 4));
  }
}

Result<UuidValue> from_bytes_le(PyObject* bytes_le) {
  // A bytes subclass may define __len__.
  Py_ssize_t length = into_python([bytes_le] { return PyObject_Size(bytes_le); });
  if (length < 0) {
    return fetch_error();
  }
  if (length != 16) {
    return Error::value_error("bytes_le is not a 16-char string");
  }
  // A bytes subclass may report a length its buffer does not have.
  if (PyBytes_GET_SIZE(bytes_le) < 16) {
    // Guards the 16-byte read below against a buffer shorter than the length reported.
    panic("bytes_le reports a length of 16 but its buffer holds " +
          std::to_string(PyBytes_GET_SIZE(bytes_le)) + " bytes");
  }
  const auto* in = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(bytes_le));
  // The first three fields are stored little-endian: input 00 01 02 03 04 05 06 07 becomes 03 02
  // 01 00 05 04 07 06, and bytes 8..15 are kept as given.
  return UuidValue{in[3], in[2], in[1], in[0], in[5],  in[4],  in[7],  in[6],
                   in[8], in[9], in[10], in[11], in[12], in[13], in[14], in[15]};
}

struct FieldSpec {
  uint64_t max;
  const char* message;
};
// Upper bounds for the first five fields; the node, field 6, is checked against 48 bits below.
constexpr FieldSpec kFieldSpecs[5] = {
    {0xFFFFFFFF, "field 1 out of range (need a 32-bit value)"},
    {0xFFFF, "field 2 out of range (need a 16-bit value)"},
    {0xFFFF, "field 3 out of range (need a 16-bit value)"},
    {0xFF, "field 4 out of range (need a 8-bit value)"},
    {0xFF, "field 5 out of range (need a 8-bit value)"},
};

Result<UuidValue> from_fields(PyObject* fields) {
  if (PyTuple_GET_SIZE(fields) != 6) {
    return Error::value_error("fields is not a 6-tuple");
  }
  uint64_t parts[5];
  for (Py_ssize_t i = 0; i < 5; ++i) {
    PyObject* item = PyTuple_GET_ITEM(fields, i);
    if (!PyLong_Check(item)) {
      return conversion_error(item, "PyInt");
    }
    Result<uint64_t> part = to_bounded(item, kFieldSpecs[i].max);
    if (!part.ok()) {
      // Any failure, a negative or oversized value included, is reported with that field's
      // message.
      return Error::value_error(kFieldSpecs[i].message);
    }
    parts[i] = part.value();
  }
  PyObject* node_item = PyTuple_GET_ITEM(fields, 5);
  if (!PyLong_Check(node_item)) {
    return conversion_error(node_item, "PyInt");
  }
  // Read as a 128-bit big-endian value; bytes 0..9 must be zero, leaving 6 bytes: 2^48 sets byte 9
  // and is refused.
  TRY(UuidValue node, to_u128_be(node_item));
  for (size_t i = 0; i < 10; ++i) {
    if (node[i] != 0) {
      return Error::value_error("field 6 out of range (need a 48-bit value)");
    }
  }
  UuidValue v;
  for (size_t i = 0; i < 4; ++i) {
    // Big-endian: 0x12345678 fills v[0..3] with 12 34 56 78.
    v[i] = static_cast<uint8_t>(parts[0] >> (24 - 8 * i));
  }
  v[4] = static_cast<uint8_t>(parts[1] >> 8);
  v[5] = static_cast<uint8_t>(parts[1]);
  v[6] = static_cast<uint8_t>(parts[2] >> 8);
  v[7] = static_cast<uint8_t>(parts[2]);
  v[8] = static_cast<uint8_t>(parts[3]);
  v[9] = static_cast<uint8_t>(parts[4]);
  std::copy(node.begin() + 10, node.end(), v.begin() + 10);
  return v;
}

Result<UuidValue> build(const Inputs& in) {
  // Checked before the form count, so UUID(version=9) reports the version; it is checked for every
  // form, but rewrites only the byte forms.
  if (in.version && (*in.version < 1 || *in.version > 5)) {
    return Error::value_error("illegal version number");
  }
  if (in.forms() != 1) {
    return Error::type_error(
        "one of the hex, bytes, bytes_le, fields, or int arguments must be given");
  }
  if (in.has_hex) {
    std::optional<UuidValue> value = parse_hex(in.hex);
    if (!value) {
      return Error::value_error("badly formed hexadecimal UUID string");
    }
    return *value;
  }
  if (in.bytes != nullptr) {
    // Uses the bytes object's own size, not a __len__, unlike bytes_le.
    if (PyBytes_GET_SIZE(in.bytes) != 16) {
      return Error::value_error("bytes is not a 16-char string");
    }
    UuidValue value;
    std::memcpy(value.data(), PyBytes_AS_STRING(in.bytes), 16);
    apply_version(value, in.version);
    return value;
  }
  if (in.bytes_le != nullptr) {
    TRY(UuidValue value, from_bytes_le(in.bytes_le));
    apply_version(value, in.version);
    return value;
  }
  if (in.fields != nullptr) {
    return from_fields(in.fields);
  }
  // The only form left once forms() is 1.
  return *in.int_value;
}

Result<OwnedRef> construct(PyTypeObject* subtype, PyObject* const* slots) {
  Inputs inputs;
  TRY_STATUS(convert(slots, inputs));
  TRY(UuidValue value, build(inputs));
  return new_instance(subtype, value);
}

// call_through_type: the interpreter's ordinary type call, for subclasses,
// which may define __new__ or __init__ of their own.
PyObject* call_through_type(PyObject* type, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
  // PyTuple_SET_ITEM steals, so each argument gets a reference of its own.
  OwnedRef tuple = OwnedRef::steal(PyTuple_New(nargs));
  if (!tuple) {
    return nullptr;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) {
    PyTuple_SET_ITEM(tuple.get(), i, Py_NewRef(args[i]));
  }
  OwnedRef kwargs;
  if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) > 0) {
    kwargs = OwnedRef::steal(PyDict_New());
    if (!kwargs) {
      return nullptr;
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); ++i) {
      // A keyword's name may be a str subclass with a __hash__ of its own.
      PyObject* name = PyTuple_GET_ITEM(kwnames, i);
      // In a vectorcall, keyword values follow the positional arguments in the same array.
      PyObject* value = args[nargs + i];
      if (into_python([&] { return PyDict_SetItem(kwargs.get(), name, value); }) < 0) {
        return nullptr;
      }
    }
  }
  // The type call runs tp_new and then tp_init, including any that a subclass defines or that code
  // assigned.
  return into_python([&] { return PyType_Type.tp_call(type, tuple.get(), kwargs.get()); });
}

}  // namespace

PyObject* uuid_new(PyTypeObject* subtype, PyObject* args, PyObject* kwargs) {
  return enter([&]() -> Result<OwnedRef> {
    PyObject* slots[kParamCount] = {};
    TRY_STATUS(bind_tuple_dict(kNewParams, args, kwargs, slots));
    return construct(subtype, slots);
  });
}

PyObject* uuid_vectorcall(PyObject* type, PyObject* const* args, size_t nargsf,
                          PyObject* kwnames) {
  auto* subtype = reinterpret_cast<PyTypeObject*>(type);
  // The class is mutable: code that assigns UUID.__new__ or UUID.__init__
  // gets the ordinary call that honours them.
  if (!is_exact_uuid_type(subtype) || subtype->tp_new != uuid_new ||
      subtype->tp_init != PyBaseObject_Type.tp_init) {
    // A subclass, or a class whose __new__ or __init__ was reassigned, takes the ordinary call;
    // the fast path below only handles exact UUID with its own slots.
    return call_through_type(type, args, PyVectorcall_NARGS(nargsf), kwnames);
  }
  return enter([&]() -> Result<OwnedRef> {
    PyObject* slots[kParamCount] = {};
    // Binds straight from the vectorcall array, building no tuple or dict.
    TRY_STATUS(bind_fastcall(kNewParams, args, PyVectorcall_NARGS(nargsf), kwnames, slots));
    return construct(subtype, slots);
  });
}

}  // namespace kestrand
