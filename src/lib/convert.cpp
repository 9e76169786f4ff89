#include "lib/convert.hpp"

#include "lib/error.hpp"
#include "lib/into_python.hpp"
#include "lib/ref.hpp"

namespace kestrand {
namespace {

// as_int: `object` if it is an int or subclass, else its index (owned by
// `index`); null with the interpreter's error set if it has none.
PyObject* as_int(PyObject* object, OwnedRef& index) {
  if (PyLong_Check(object)) {
    return object;
  }
  index = OwnedRef::steal(into_python([object] { return PyNumber_Index(object); }));
  return index.get();
}

}  // namespace

Result<uint64_t> to_u64(PyObject* object) {
  OwnedRef index;
  object = as_int(object, index);
  if (object == nullptr) {
    return fetch_error();
  }
  unsigned long long value = PyLong_AsUnsignedLongLong(object);
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    return fetch_error();
  }
  return static_cast<uint64_t>(value);
}

Result<uint64_t> to_bounded(PyObject* object, uint64_t max) {
  // Runs __index__ of an object that is not an int.
  long value = into_python([object] { return PyLong_AsLong(object); });
  if (value == -1 && PyErr_Occurred()) {
    return fetch_error();
  }
  if (value < 0 || static_cast<unsigned long>(value) > max) {
    return Error::overflow_error("out of range integral type conversion attempted");
  }
  return static_cast<uint64_t>(value);
}

Result<std::array<uint8_t, 16>> to_u128_be_general(PyObject* object) {
  OwnedRef index;
  object = as_int(object, index);
  if (object == nullptr) {
    return fetch_error();
  }
  std::array<uint8_t, 16> bytes{};
  if (U128 value; read_int128(object, value)) {
    store_be128(bytes.data(), value);
    return bytes;
  }
  // Out of range, or digits not read: the interpreter's conversion and errors.
  auto* as_long = reinterpret_cast<PyLongObject*>(object);
#if PY_VERSION_HEX >= 0x030D0000
  int status = _PyLong_AsByteArray(as_long, bytes.data(), bytes.size(), /*little_endian=*/0,
                                   /*is_signed=*/0, /*with_exceptions=*/1);
#else
  int status = _PyLong_AsByteArray(as_long, bytes.data(), bytes.size(), /*little_endian=*/0,
                                   /*is_signed=*/0);
#endif
  if (status < 0) {
    return fetch_error();
  }
  return bytes;
}

}  // namespace kestrand
