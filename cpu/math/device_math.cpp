// The device library's accurate single-precision sine and cosine, reproduced
// bit for bit. Every rounding step is the device's: single-precision fused
// multiply-adds in a fixed order, no contraction by the compiler (this unit
// is built with -ffp-contract=off), and the device's canonical NaN.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "cudacpu_math/device_math.h"

namespace cudacpu {

namespace {

std::uint32_t bits_of(float x) {
  std::uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

float from_bits(std::uint32_t u) {
  float x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

// Device arithmetic yields this NaN whatever the NaN operands were; the host
// would carry an operand's payload through.
constexpr std::uint32_t kCanonicalNaN = 0x7fffffffu;

float fma_rn(float a, float b, float c) { return std::fma(a, b, c); }

// The device's conversions to int saturate at the range and send NaN to 0,
// where a C++ cast of such a value is undefined.
int saturate_to_int(float integral) {
  if (std::isnan(integral)) return 0;
  if (integral >= 2147483648.0f) return std::numeric_limits<int>::max();
  if (integral <= -2147483648.0f) return std::numeric_limits<int>::min();
  return static_cast<int>(integral);
}

// Round to nearest, ties to even (the default rounding mode).
int to_int_rn(float x) { return saturate_to_int(std::nearbyint(x)); }

// The first 192 bits of 2/pi, least significant word first.
constexpr std::uint32_t kTwoOverPi[6] = {0x3c439041u, 0xdb629599u, 0xf534ddc0u,
                                         0xfc2757d1u, 0x4e441529u, 0xa2f9836eu};

struct Reduced {
  float r;    // x minus q * pi/2, |r| <= about pi/4
  int q;      // quadrant, only its two low bits matter
};

// Payne-Hanek: x * 2/pi in fixed point, exactly enough bits of 2/pi for the
// integer part, then 62 fraction bits turned back into radians in double.
Reduced reduce_large(float x) {
  const std::uint32_t u = bits_of(x);
  const std::uint32_t sign = u & 0x80000000u;
  const std::uint32_t e = ((u >> 23) & 0xffu) - 128;  // >= 15 on this path
  const std::uint32_t mant = (u << 8) | 0x80000000u;

  // mant * 2/pi as a 224-bit product, 32 bits a word.
  std::uint32_t p[7];
  std::uint32_t carry = 0;
  for (int i = 0; i < 6; ++i) {
    const std::uint64_t t = std::uint64_t{kTwoOverPi[i]} * mant + carry;
    p[i] = static_cast<std::uint32_t>(t);
    carry = static_cast<std::uint32_t>(t >> 32);
  }
  p[6] = carry;

  // Align so that hi holds two integer bits of the quotient and the fraction.
  const int word = 4 - static_cast<int>(e >> 5);
  const std::uint32_t shift = e & 31;
  std::uint32_t hi = p[word + 2];
  std::uint32_t lo = p[word + 1];
  if (shift != 0) {
    hi = (hi << shift) | (lo >> (32 - shift));
    lo = (lo << shift) | (p[word] >> (32 - shift));
  }

  int q = static_cast<int>(hi >> 30);
  hi = (hi << 2) | (lo >> 30);
  lo <<= 2;
  // A fraction of one half or more rounds the quadrant up and the remainder
  // becomes negative: take its one's complement and flip the sign.
  const std::uint32_t round_up = hi >> 31;
  q += static_cast<int>(round_up);
  bool negative = sign != 0;
  if (negative) q = -q;
  if (round_up) {
    hi = ~hi;
    lo = ~lo;
    negative = !negative;
  }
  const auto fraction = static_cast<std::int64_t>((std::uint64_t{hi} << 32) | lo);
  const float r = static_cast<float>(static_cast<double>(fraction) * 0x1.921fb54442d19p-64);
  return {negative ? -r : r, q};
}

Reduced reduce(float x) {
  // Cody-Waite with pi/2 split in three parts, exact for |x| below the limit.
  const int j = to_int_rn(x * 0x1.45f306p-1f);
  const float fj = static_cast<float>(j);
  float r = fma_rn(fj, -0x1.921fb4p+0f, x);
  r = fma_rn(fj, -0x1.4442d0p-24f, r);
  r = fma_rn(fj, -0x1.84698ap-48f, r);
  if (!(std::fabs(x) >= 105615.0f)) return {r, j};  // NaN stays here too
  if (std::isinf(x)) return {x * 0.0f, 0};
  return reduce_large(x);
}

// sin(r) when the quadrant is even, cos(r) when it is odd, then the sign of
// the quadrant's half turn.
float evaluate(Reduced red) {
  const float r = red.r;
  const bool odd = (red.q & 1) != 0;
  const float s = r * r;
  const float base = odd ? 1.0f : r;
  const float z = fma_rn(s, base, 0.0f);
  float p = odd ? fma_rn(0x1.9758p-16f, s, -0x1.6c0fdap-10f) : -0x1.9a82a6p-13f;
  p = fma_rn(p, s, odd ? 0x1.555576p-5f : 0x1.110bc8p-7f);
  p = fma_rn(p, s, odd ? -0x1.fffffep-2f : -0x1.55555p-3f);
  float y = fma_rn(p, z, base);
  // The device's form of the negation; it equals -y for every input, since y
  // is never zero in an odd half turn, but it is kept as the device does it.
  if (red.q & 2) y = fma_rn(y, -1.0f, 0.0f);
  return std::isnan(y) ? from_bits(kCanonicalNaN) : y;
}

}  // namespace

float device_sinf(float x) { return evaluate(reduce(x)); }

float device_cosf(float x) {
  Reduced red = reduce(x);
  red.q += 1;  // cos(x) = sin(x + pi/2)
  return evaluate(red);
}

int device_float2int_rz(float x) { return saturate_to_int(std::trunc(x)); }

}  // namespace cudacpu
