#include "lib/int128.hpp"

#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "lib/error.hpp"

namespace kestrand {
namespace {

// How ints are made and read: not yet chosen, by digits in one of the two
// layouts the interpreter is built with, or through the byte-array routines.
enum class Path : uint8_t { unchosen, digits30, digits15, bytes };

// Written once, with the interpreter lock held; any thread that sees
// `unchosen` makes the same choice again.
std::atomic<Path> chosen_path{Path::unchosen};

bool bytes_forced() {
  const char* forced = std::getenv("KESTRAND_INT_BY_BYTES");
  return forced != nullptr && forced[0] != '\0' && std::strcmp(forced, "0") != 0;
}

Path path_for(long bits_per_digit, long digit_size) {
  if (bits_per_digit == 30 && digit_size == 4) {
    return Path::digits30;
  }
  if (bits_per_digit == 15 && digit_size == 2) {
    return Path::digits15;
  }
  return Path::bytes;
}

#if PY_VERSION_HEX >= 0x030E0000

// From 3.14 the interpreter describes its layout, and its writer and export
// interface take and hand out digits in it.
Path choose_path() {
  if (bytes_forced()) {
    return Path::bytes;
  }
  const PyLongLayout* layout = PyLong_GetNativeLayout();
  constexpr int kNativeEndianness = std::endian::native == std::endian::little ? -1 : 1;
  if (layout->digits_order != -1 || layout->digit_endianness != kNativeEndianness) {
    return Path::bytes;
  }
  return path_for(layout->bits_per_digit, layout->digit_size);
}

template <class Digit, unsigned Shift>
OwnedRef make_by_digits(U128 value) {
  size_t count = digit_count<Shift>(value);
  void* digits = nullptr;
  PyLongWriter* writer = PyLongWriter_Create(0, static_cast<Py_ssize_t>(count), &digits);
  if (writer == nullptr) {
    return OwnedRef::steal(must(nullptr));
  }
  write_digits<Digit, Shift>(value, static_cast<Digit*>(digits), count);
  return OwnedRef::steal(must(PyLongWriter_Finish(writer)));
}

template <class Digit, unsigned Shift>
bool read_by_digits(PyObject* integer, U128& value) {
  PyLongExport exported;
  if (PyLong_Export(integer, &exported) < 0) {
    PyErr_Clear();
    return false;
  }
  bool read;
  if (exported.digits == nullptr) {
    read = exported.value >= 0;
    value = U128{0, static_cast<uint64_t>(exported.value)};
  } else {
    read = exported.negative == 0 &&
           read_digits<Digit, Shift>(static_cast<const Digit*>(exported.digits),
                                     static_cast<size_t>(exported.ndigits), value);
  }
  PyLong_FreeExport(&exported);
  return read;
}

#else

// On 3.12 and 3.13 the int object's layout is in the headers: `digit` holds
// PyLong_SHIFT bits, and lv_tag holds the digit count above its low
// _PyLong_NON_SIZE_BITS bits and the sign in its lowest two (0 positive,
// 1 zero, 2 negative). The interpreter the module was built for reports the
// same digits in sys.int_info; one that reports others keeps the bytes.
Path choose_path() {
  if (bytes_forced()) {
    return Path::bytes;
  }
  OwnedRef info = OwnedRef::steal(PyLong_GetInfo());
  if (!info) {
    PyErr_Clear();
    return Path::unchosen;
  }
  long bits_per_digit = PyLong_AsLong(PyStructSequence_GetItem(info.get(), 0));
  long digit_size = PyLong_AsLong(PyStructSequence_GetItem(info.get(), 1));
  if (bits_per_digit != PyLong_SHIFT || digit_size != static_cast<long>(sizeof(digit))) {
    return Path::bytes;
  }
  return path_for(bits_per_digit, digit_size);
}

constexpr uintptr_t kSignZero = 1;
constexpr uintptr_t kSignNegative = 2;

template <class Digit, unsigned Shift>
OwnedRef make_by_digits(U128 value) {
  static_assert(std::is_same_v<Digit, digit> && Shift == PyLong_SHIFT);
  size_t count = digit_count<Shift>(value);
  // A positive int of `count` digits, whose digits are for the caller to write.
  PyLongObject* made = _PyLong_New(static_cast<Py_ssize_t>(count));
  OwnedRef result = OwnedRef::steal(must(reinterpret_cast<PyObject*>(made)));
  write_digits<Digit, Shift>(value, made->long_value.ob_digit, count);
  return result;
}

template <class Digit, unsigned Shift>
bool read_by_digits(PyObject* integer, U128& value) {
  static_assert(std::is_same_v<Digit, digit> && Shift == PyLong_SHIFT);
  const auto* as_long = reinterpret_cast<const PyLongObject*>(integer);
  uintptr_t tag = as_long->long_value.lv_tag;
  uintptr_t sign = tag & _PyLong_SIGN_MASK;
  if (sign == kSignNegative) {
    return false;
  }
  if (sign == kSignZero) {
    value = U128{0, 0};
    return true;
  }
  return read_digits<Digit, Shift>(as_long->long_value.ob_digit, tag >> _PyLong_NON_SIZE_BITS,
                                   value);
}

#endif

// path: the chosen path; if the choice could not be made (no memory for
// sys.int_info), the bytes for this one conversion.
Path path() {
  Path current = chosen_path.load(std::memory_order_relaxed);
  if (current == Path::unchosen) [[unlikely]] {
    current = choose_path();
    if (current == Path::unchosen) {
      return Path::bytes;
    }
    chosen_path.store(current, std::memory_order_relaxed);
  }
  return current;
}

// make: one digit or none through the interpreter's own constructor, which
// hands out its cached small ints; more by digits.
template <class Digit, unsigned Shift>
OwnedRef make(U128 value) {
  if (value.high == 0 && (value.low >> Shift) == 0) {
    return OwnedRef::steal(must(PyLong_FromUnsignedLongLong(value.low)));
  }
  return make_by_digits<Digit, Shift>(value);
}

OwnedRef make_by_bytes(U128 value) {
  uint8_t bytes[16];
  store_be128(bytes, value);
  return OwnedRef::steal(
      must(_PyLong_FromByteArray(bytes, sizeof bytes, /*little_endian=*/0, /*is_signed=*/0)));
}

}  // namespace

OwnedRef new_int128(U128 value) {
  switch (path()) {
#if PY_VERSION_HEX >= 0x030E0000 || PyLong_SHIFT == 30
    case Path::digits30:
      return make<uint32_t, 30>(value);
#endif
#if PY_VERSION_HEX >= 0x030E0000 || PyLong_SHIFT == 15
    case Path::digits15:
      return make<uint16_t, 15>(value);
#endif
    default:
      return make_by_bytes(value);
  }
}

bool read_int128_digits(PyObject* integer, U128& value) {
  switch (path()) {
#if PY_VERSION_HEX >= 0x030E0000 || PyLong_SHIFT == 30
    case Path::digits30:
      return read_by_digits<uint32_t, 30>(integer, value);
#endif
#if PY_VERSION_HEX >= 0x030E0000 || PyLong_SHIFT == 15
    case Path::digits15:
      return read_by_digits<uint16_t, 15>(integer, value);
#endif
    default:
      return false;
  }
}

}  // namespace kestrand
