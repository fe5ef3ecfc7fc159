// The two 16-bit floating-point formats of CUDA, half (binary16) and
// bfloat16, as bits: every value of any other type rounded into them in the
// four modes the device names, and each of their values widened exactly.
// All of it is integer arithmetic on the bits, so that it gives the same
// answer in any rounding mode the host is in, from g++ and from the lane
// compile's clang alike, and so that the lanes take it.
#pragma once

#include <cstdint>

namespace cudacpu::half_bits {

enum Round { kNearest, kZero, kDown, kUp };

// A format: mantissa bits, and the exponents of its least and greatest
// normal binades.
struct Format {
  int mantissa;
  int emin;
  int emax;
};
inline constexpr Format kHalf{10, -14, 15};
inline constexpr Format kBfloat16{7, -126, 127};

// NaN in either format, as the device gives it for any NaN it makes.
inline constexpr std::uint16_t kNaN = 0x7fff;

constexpr std::uint16_t infinity(Format f) { return static_cast<std::uint16_t>((f.emax - f.emin + 2) << f.mantissa); }

// sig * 2^exp2, negative or not, rounded into f. sig may be 0.
inline std::uint16_t round_value(bool negative, std::uint64_t sig, int exp2, Format f, Round r) {
  const std::uint16_t sign = negative ? 0x8000 : 0;
  if (sig == 0) return sign;
  // Whether the mode rounds this value's magnitude up.
  const bool away = r == kUp ? !negative : r == kDown && negative;
  const std::uint16_t inf = infinity(f);
  const int e = 63 - __builtin_clzll(sig) + exp2;  // the value lies in [2^e, 2^(e+1))
  if (e > f.emax) return sign | (r == kNearest || away ? inf : inf - 1);
  // The result's unit in the last place, and how many bits of sig lie below.
  const int unit = (e < f.emin ? f.emin : e) - f.mantissa;
  const int shift = unit - exp2;
  std::uint64_t q = 0;
  bool up = false;
  if (shift <= 0) {
    q = sig << -shift;
  } else if (shift >= 64) {
    up = r != kNearest && r != kZero && away;  // below half the unit, never a tie
  } else {
    q = sig >> shift;
    const std::uint64_t rest = sig & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    if (r == kNearest) {
      up = rest > half || (rest == half && (q & 1) != 0);
    } else if (r != kZero) {
      up = away && rest != 0;
    }
  }
  q += up;
  // A normal result's q carries the leading bit, which the biased exponent
  // absorbs; a carry out of the top binade is the infinity, as it must be in
  // the modes that round up.
  const std::uint64_t biased = e < f.emin ? 0 : static_cast<std::uint64_t>(e - f.emin) << f.mantissa;
  return sign | static_cast<std::uint16_t>(biased + q);
}

inline std::uint32_t bits_of(float x) { return __builtin_bit_cast(std::uint32_t, x); }
inline std::uint64_t bits_of(double x) { return __builtin_bit_cast(std::uint64_t, x); }

inline std::uint16_t from_float(float x, Format f, Round r) {
  const std::uint32_t u = bits_of(x);
  const std::uint32_t a = u & 0x7fffffff;
  const bool negative = (u >> 31) != 0;
  if (a > 0x7f800000) return kNaN;
  if (a == 0x7f800000) return static_cast<std::uint16_t>((negative ? 0x8000 : 0) | infinity(f));
  const std::uint32_t exponent = a >> 23, mantissa = a & 0x7fffff;
  if (exponent == 0) return round_value(negative, mantissa, -149, f, r);
  return round_value(negative, mantissa | 0x800000, static_cast<int>(exponent) - 150, f, r);
}

inline std::uint16_t from_double(double x, Format f, Round r) {
  const std::uint64_t u = bits_of(x);
  const std::uint64_t a = u & 0x7fffffffffffffff;
  const bool negative = (u >> 63) != 0;
  if (a > 0x7ff0000000000000) return kNaN;
  if (a == 0x7ff0000000000000) return static_cast<std::uint16_t>((negative ? 0x8000 : 0) | infinity(f));
  const std::uint64_t exponent = a >> 52, mantissa = a & 0xfffffffffffff;
  if (exponent == 0) return round_value(negative, mantissa, -1074, f, r);
  return round_value(negative, mantissa | (std::uint64_t{1} << 52), static_cast<int>(exponent) - 1075, f, r);
}

inline std::uint16_t from_signed(std::int64_t v, Format f, Round r) {
  const std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  return round_value(v < 0, magnitude, 0, f, r);
}
inline std::uint16_t from_unsigned(std::uint64_t v, Format f, Round r) { return round_value(false, v, 0, f, r); }

// Widened exactly. Half's NaN becomes the canonical float NaN, as the
// device's conversion gives it; bfloat16's keeps its bits, being the top
// half of a float.
inline float to_float(std::uint16_t h, Format f) {
  if (f.mantissa == kBfloat16.mantissa) return __builtin_bit_cast(float, static_cast<std::uint32_t>(h) << 16);
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000) << 16;
  const std::uint32_t exponent = (h >> 10) & 0x1f, mantissa = h & 0x3ff;
  if (exponent == 0x1f) return __builtin_bit_cast(float, mantissa != 0 ? 0x7fffffffu : sign | 0x7f800000u);
  if (exponent == 0) {
    // mantissa * 2^-24, exact in a float.
    const float magnitude = static_cast<float>(mantissa) * 0x1p-24f;
    return (h & 0x8000) != 0 ? -magnitude : magnitude;
  }
  return __builtin_bit_cast(float, sign | ((exponent + 112) << 23) | (mantissa << 13));
}

// The integer a value rounds to in r, clamped to [low, high]; NaN gives
// nan, as the device's conversions do.
inline std::int64_t to_integer(std::uint16_t h, Format f, Round r, std::int64_t low, std::uint64_t high,
                               std::int64_t nan) {
  const bool negative = (h & 0x8000) != 0;
  const int exponent_bits = f.emax - f.emin + 2;
  const std::uint32_t exponent = (h & 0x7fff) >> f.mantissa, mantissa = h & ((1u << f.mantissa) - 1);
  if (static_cast<int>(exponent) == exponent_bits && mantissa != 0) return nan;
  const auto clamp = [&](bool neg, std::uint64_t magnitude) -> std::int64_t {
    if (neg) {
      const std::uint64_t floor_magnitude = low < 0 ? 0 - static_cast<std::uint64_t>(low) : 0;
      return magnitude >= floor_magnitude ? low : -static_cast<std::int64_t>(magnitude);
    }
    return static_cast<std::int64_t>(magnitude >= high ? high : magnitude);
  };
  if (static_cast<int>(exponent) == exponent_bits) return clamp(negative, ~std::uint64_t{0});
  // The value is sig * 2^exp2.
  const std::uint64_t sig = exponent == 0 ? mantissa : mantissa | (1u << f.mantissa);
  const int exp2 = (exponent == 0 ? f.emin : static_cast<int>(exponent) - 1 + f.emin) - f.mantissa;
  if (sig == 0) return 0;
  if (exp2 >= 0) {
    // Past 2^63 every target saturates.
    if (63 - __builtin_clzll(sig) + exp2 >= 64) return clamp(negative, ~std::uint64_t{0});
    return clamp(negative, sig << exp2);
  }
  const int shift = -exp2;
  std::uint64_t q = shift >= 64 ? 0 : sig >> shift;
  const std::uint64_t rest = shift >= 64 ? sig : sig & ((std::uint64_t{1} << shift) - 1);
  const bool away = r == kUp ? !negative : r == kDown && negative;
  if (r == kNearest) {
    const std::uint64_t half = shift >= 65 ? 0 : std::uint64_t{1} << (shift - 1);
    q += shift < 65 && (rest > half || (rest == half && (q & 1) != 0));
  } else if (r != kZero) {
    q += away && rest != 0;
  }
  return clamp(negative, q);
}

}  // namespace cudacpu::half_bits
