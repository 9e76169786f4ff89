// Unsigned 128-bit values as the digits in which the interpreter stores an
// int: `Shift` value bits in each `Digit`, the least significant digit first,
// the most significant one never zero. Plain arithmetic, with no interpreter
// in it, so the C++ tests check each digit layout the module plans for, the
// ones this machine's interpreter does not use included.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/byte_order.hpp"

namespace kestrand {

struct U128 {
  uint64_t high;
  uint64_t low;
};

__extension__ typedef unsigned __int128 Wide128;

// The value of 16 big-endian bytes, and back.
inline U128 load_be128(const uint8_t* bytes) { return U128{load_be64(bytes), load_be64(bytes + 8)}; }

inline void store_be128(uint8_t* bytes, U128 value) {
  store_be64(bytes, value.high);
  store_be64(bytes + 8, value.low);
}

// max_digit_count: the digits that the largest 128-bit value takes.
template <unsigned Shift>
constexpr size_t max_digit_count() {
  return (128 + Shift - 1) / Shift;
}

// digit_count: how many digits `value` takes; none for zero.
template <unsigned Shift>
constexpr size_t digit_count(U128 value) {
  unsigned bits = value.high != 0 ? 128u - static_cast<unsigned>(std::countl_zero(value.high))
                                  : 64u - static_cast<unsigned>(std::countl_zero(value.low));
  return (bits + Shift - 1) / Shift;
}

// write_digits: the first `count` digits of `value` into `out`. A value of
// the full width (most UUIDs) takes one unrolled run of constant shifts.
template <class Digit, unsigned Shift>
constexpr void write_digits(U128 value, Digit* out, size_t count) {
  static_assert(Shift <= 8 * sizeof(Digit) && Shift < 64);
  constexpr uint64_t kMask = (uint64_t{1} << Shift) - 1;
  constexpr size_t kMax = max_digit_count<Shift>();
  Wide128 whole = (Wide128{value.high} << 64) | value.low;
  if (count == kMax) {
    for (size_t i = 0; i < kMax; ++i) {
      out[i] = static_cast<Digit>(static_cast<uint64_t>(whole >> (i * Shift)) & kMask);
    }
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    out[i] = static_cast<Digit>(static_cast<uint64_t>(whole >> (i * Shift)) & kMask);
  }
}

// read_digits: the value of the `count` digits at `in`, or false when it
// needs more than 128 bits.
template <class Digit, unsigned Shift>
constexpr bool read_digits(const Digit* in, size_t count, U128& value) {
  if (count > max_digit_count<Shift>()) {
    return false;
  }
  Wide128 sum = 0;
  for (size_t i = count; i-- > 0;) {
    if ((sum >> (128 - Shift)) != 0) {
      return false;
    }
    sum = (sum << Shift) | in[i];
  }
  value = U128{static_cast<uint64_t>(sum >> 64), static_cast<uint64_t>(sum)};
  return true;
}

}  // namespace kestrand
