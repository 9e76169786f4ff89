// The digits of 128-bit values in both layouts an interpreter may be built
// with (30 bits in 32, 15 bits in 16), checked against a bit-by-bit
// reference, and the refusal of values that need more than 128 bits.
#include "lib/int_digits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace kestrand {
namespace {

bool bit_of(U128 value, unsigned i) {
  return i < 64 ? (value.low >> i) & 1 : (value.high >> (i - 64)) & 1;
}

// The digits one bit at a time, trimmed to the most significant nonzero one.
template <unsigned Shift>
std::vector<uint32_t> reference_digits(U128 value) {
  std::vector<uint32_t> digits((128 + Shift - 1) / Shift, 0);
  for (unsigned i = 0; i < 128; ++i) {
    digits[i / Shift] |= static_cast<uint32_t>(bit_of(value, i)) << (i % Shift);
  }
  while (!digits.empty() && digits.back() == 0) {
    digits.pop_back();
  }
  return digits;
}

std::vector<U128> values() {
  std::vector<U128> out{{0, 0}, {0, 1}, {~uint64_t{0}, ~uint64_t{0}}};
  for (unsigned k : {15u, 30u, 45u, 60u, 64u, 75u, 90u, 105u, 120u, 127u}) {
    U128 power = k < 64 ? U128{0, uint64_t{1} << k} : U128{uint64_t{1} << (k - 64), 0};
    U128 below = power.low != 0 ? U128{power.high, power.low - 1} : U128{power.high - 1, ~uint64_t{0}};
    U128 above = U128{power.high, power.low + 1};
    out.insert(out.end(), {power, below, above});
  }
  std::mt19937_64 rng(31);
  for (unsigned bits = 1; bits <= 128; ++bits) {
    U128 v{rng(), rng()};
    if (bits <= 64) {
      v = U128{0, (v.low >> (64 - bits)) | (uint64_t{1} << (bits - 1))};
    } else {
      v.high = (v.high >> (128 - bits)) | (uint64_t{1} << (bits - 65));
    }
    out.push_back(v);
  }
  return out;
}

template <class Digit, unsigned Shift>
void check_layout() {
  for (U128 value : values()) {
    std::vector<uint32_t> expected = reference_digits<Shift>(value);
    size_t count = digit_count<Shift>(value);
    ASSERT_EQ(count, expected.size()) << value.high << ":" << value.low;
    std::vector<Digit> digits(max_digit_count<Shift>() + 1, Digit{0x5A});
    write_digits<Digit, Shift>(value, digits.data(), count);
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(digits[i], expected[i]) << "digit " << i << " of " << value.high << ":" << value.low;
    }
    // Nothing past the digits asked for is written.
    EXPECT_EQ(digits[count], Digit{0x5A});
    U128 back{1, 1};
    ASSERT_TRUE((read_digits<Digit, Shift>(digits.data(), count, back)));
    EXPECT_EQ(back.high, value.high);
    EXPECT_EQ(back.low, value.low);
  }
}

TEST(IntDigits, ThirtyBitDigitsRoundTrip) { check_layout<uint32_t, 30>(); }

TEST(IntDigits, FifteenBitDigitsRoundTrip) { check_layout<uint16_t, 15>(); }

template <class Digit, unsigned Shift>
void check_too_wide() {
  constexpr size_t kMax = max_digit_count<Shift>();
  std::vector<Digit> digits(kMax + 1, 0);
  U128 value{};
  // 2**128: the one bit just past the top of the last digit.
  digits[128 / Shift] = static_cast<Digit>(Digit{1} << (128 % Shift));
  EXPECT_FALSE((read_digits<Digit, Shift>(digits.data(), 128 / Shift + 1, value)));
  // 2**128 - 1 fits exactly.
  std::fill(digits.begin(), digits.end(), static_cast<Digit>((uint32_t{1} << Shift) - 1));
  digits[kMax - 1] = static_cast<Digit>((uint32_t{1} << (128 - (kMax - 1) * Shift)) - 1);
  ASSERT_TRUE((read_digits<Digit, Shift>(digits.data(), kMax, value)));
  EXPECT_EQ(value.high, ~uint64_t{0});
  EXPECT_EQ(value.low, ~uint64_t{0});
  // One bit more in the top digit, or one digit more, is too wide.
  digits[kMax - 1] = static_cast<Digit>(digits[kMax - 1] + 1);
  EXPECT_FALSE((read_digits<Digit, Shift>(digits.data(), kMax, value)));
  digits[kMax - 1] = 0;
  digits[kMax] = 1;
  EXPECT_FALSE((read_digits<Digit, Shift>(digits.data(), kMax + 1, value)));
}

TEST(IntDigits, ValuesOfMoreThan128BitsAreRefused) {
  check_too_wide<uint32_t, 30>();
  check_too_wide<uint16_t, 15>();
}

}  // namespace
}  // namespace kestrand
