// Unsigned 128-bit ints, made and read in the interpreter's own digit layout.
//
// The interpreter's general byte-array conversions walk the value one byte
// at a time, and on a UUID's integer view that walk was most of the cost of
// `u.int`, `int(u)` and `UUID(int=...)`. Here the digits are written and read
// whole (int_digits.hpp): from 3.14 through the interpreter's writer and
// export interface, in the layout it reports; on 3.12 and 3.13 straight into
// and out of the int object, whose layout the headers describe and the
// running interpreter confirms (sys.int_info) before it is relied on. A
// layout not planned for, or KESTRAND_INT_BY_BYTES set to anything but "" or
// "0" in the environment (for the tests of this path), keeps the byte-array
// conversions. The choice is made once, at the first conversion.
#pragma once

#include <Python.h>

#include <cstdint>

#include "lib/int_digits.hpp"
#include "lib/ref.hpp"

namespace kestrand {

// new_int128: the int `value`. Making it must not fail: running out of
// memory is an internal failure (must()).
OwnedRef new_int128(U128 value);

// new_int_be128: the unsigned int of 16 big-endian bytes.
inline OwnedRef new_int_be128(const uint8_t* bytes) { return new_int128(load_be128(bytes)); }

// read_int128_digits: read_int128 for an int of more than one digit.
bool read_int128_digits(PyObject* integer, U128& value);

// read_int128: the value of `integer`, an int or int subclass, when it lies
// in 0 .. 2**128 - 1 and the digits can be read. Otherwise false, with no
// error set: the caller then takes the interpreter's own conversion, which
// gives the value or the exact error. An int of one digit or none (such as
// the 0 that unpickling passes) is read inline.
inline bool read_int128(PyObject* integer, U128& value) {
  auto* as_long = reinterpret_cast<PyLongObject*>(integer);
  if (PyUnstable_Long_IsCompact(as_long)) {
    Py_ssize_t small = PyUnstable_Long_CompactValue(as_long);
    value = U128{0, static_cast<uint64_t>(small)};
    return small >= 0;
  }
  return read_int128_digits(integer, value);
}

}  // namespace kestrand
