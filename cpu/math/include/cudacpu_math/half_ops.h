// What half and bfloat16 share: arithmetic, comparisons, the h-functions
// and the operators, for a 16-bit type T and its pair T2, which
// CUDACPU_HALF_OPERATIONS defines once a header has declared the two types
// with the bits of T in __x and widen()/narrow<T>() for them.
//
// An operation is the float operation rounded once to T, as the device's
// are: a float's 24 bits hold an exact sum, difference, product or
// quotient of two halves or bfloat16s closely enough that the one rounding
// to T is the correctly rounded result. A fused multiply-add is rounded to
// odd in double first, so that it too is rounded once.
#pragma once

#include <cmath>
#include <cstdint>

#include "cudacpu_math/half_bits.h"

namespace cudacpu::half_ops {

// The 16-bit value nearest x, of type T.
template <typename T>
T narrow(float x);
// The double counterpart of narrow, declared for a general T and specialised by CUDACPU_HALF_TYPES
// through half_bits::from_double, to nearest. __hfma and __double2N need it because going through
// float would round twice: 1 + 2^-11 + 2^-40 becomes 1 + 2^-11 as a float, which is a tie in half
// and falls to the even 1, while rounding the double directly gives 1 + 2^-10. The specialisation
// has to be declared before the first use that would instantiate it, so CUDACPU_HALF_TYPES is
// expanded for a type before CUDACPU_HALF_OPERATIONS or CUDACPU_HALF_CONVERSIONS.
template <typename T>
T narrow_double(double x);

// Takes a bit pattern as it stands, with no numeric conversion. Writing T(bits) instead would pick
// T's unsigned short constructor, which converts the integer's value: for half, of_bits(0x3c00) is
// 1.0, whereas T(0x3c00) is 15360. Code that already holds an encoded result, such as what
// half_bits::from_float returns, comes through here so that it is not encoded a second time.
template <typename T>
T of_bits(std::uint16_t bits) {
  // T's default constructor is defaulted and leaves __x unset, so t holds no usable value until
  // the next statement has run.
  T t;
  // The member is written directly because T's constructors and assignments from numbers round a
  // value into the format rather than adopt a pattern.
  t.__x = bits;
  // No float is involved on the way, so the sign of a zero and the exact bits of a NaN survive.
  // pick_min, __hneg and __habs rely on this to return precisely half_bits::kNaN, and __hfma_relu
  // to return precisely +0.
  return t;
}

// Tells a NaN from its bits alone, without widening. In both formats the exponent sits directly
// above the mantissa, and infinity is the all-ones exponent with a zero mantissa, so the patterns
// above infinity's are the NaNs. f must be the format the bits were encoded in: 0x7d00 is a NaN as
// a half, where infinity is 0x7c00, but a finite number as a bfloat16, where infinity is 0x7f80.
// The is_nan that CUDACPU_HALF_OPERATIONS defines for each type passes the matching format.
inline bool nan_bits(std::uint16_t bits, half_bits::Format f) {
  // The sign bit has to go first, or negative numbers would compare above infinity: -1 as a half
  // is 0xbc00, which exceeds 0x7c00, but masked it is 0x3c00 and passes as a number. The
  // comparison is strict because infinity itself is not a NaN: 0xfc00 masks to 0x7c00 and gives
  // false, while 0xfc01 gives true.
  return (bits & 0x7fff) > half_bits::infinity(f);
}

// a * b + c rounded once: the product is exact in double, the sum's error
// exact by TwoSum, and a double rounded to odd then rounded to nearest in T
// is the nearest T to the exact result, double's 53 bits being more than
// T's plus two.
inline double fma_to_odd(float a, float b, float c) {
  // Both operands are widened before the multiplication, not after. A float product would have
  // enough bits for two halves or bfloat16s, but not enough range: 2^100 * 2^100 is an ordinary
  // bfloat16 product on its way to a sum, yet it would overflow a float to infinity. In double the
  // product is exact for any two finite floats, since 24 + 24 bits fit in 53 and the exponents
  // stay well inside double's range.
  const double p = static_cast<double>(a) * static_cast<double>(b);
  // This is the one step that can round, when p and c lie so far apart that their bits span more
  // than 53 places. With p = 261 and c = 2^-100, s is just 261 and c has vanished from it; the
  // next two lines recover what was lost.
  const double s = p + static_cast<double>(c);
  // The share of c that actually reached s. This form of TwoSum needs no ordering of p and c by
  // size, but it does need the operations carried out as written: algebraically bb is just c, and
  // a compiler allowed to simplify floating-point arithmetic that way would reduce err to 0 and
  // disable the correction below.
  const double bb = s - p;
  // s - bb is the share of p that reached s, so the first term is what p lost and the second what
  // c lost; together they are exactly p + c - s. For p = 1 and c = 2^-60, s is 1, bb is 0, the
  // first term is 0 and the second is 2^-60. The sign is what matters below: a positive err puts
  // the true sum above s, a negative one below it.
  const double err = (p - (s - bb)) + (static_cast<double>(c) - bb);
  // An exact sum is returned untouched, which also keeps the sign of an exact zero. An infinite or
  // NaN s makes err a NaN through inf - inf or NaN arithmetic, and must be returned as it is,
  // because stepping the bits of an infinity would turn it into a finite number or a NaN. Past
  // this line s is finite and nonzero: a sum of doubles that comes out as 0 is exact, so err was
  // 0. The bit step below depends on that, since subtracting 1 from the pattern of +0 would wrap
  // around.
  if (err == 0 || err != err || !std::isfinite(s)) return s;
  // Seen as an integer, a double's pattern orders its magnitude: for a given sign, adding 1 gives
  // the next double away from zero and subtracting 1 the next one toward it, even across a power
  // of two, where the carry or borrow runs into the exponent.
  std::uint64_t u = half_bits::bits_of(s);
  // An odd last bit already records that the sum was inexact, so s is kept; an even s moves one
  // step toward the true sum, whose neighbour on that side is odd. The step is away from zero when
  // err and s have the same sign, and toward zero otherwise: s = 1 with err > 0 gives 1 + 2^-52, s
  // = 1 with err < 0 gives 1 - 2^-53, and s = -1 with err > 0 moves toward zero to -1 + 2^-53. The
  // -1 converts to an unsigned value of all ones, and the wrapping addition subtracts one.
  if ((u & 1) == 0) u += (err > 0) == (s > 0) ? 1 : -1;
  // The odd last bit keeps the final rounding from seeing a false tie. For bfloat16, 3 * 87 +
  // 2^-100 lies just above 261, halfway between 260 and 262; plain double rounding leaves 261, and
  // the tie would go to 260, whose mantissa is even. Rounded to odd, the value stays just above
  // 261 and narrows to 262, the right answer. The returned double is therefore not always the
  // nearest one to a * b + c, and is meant to go straight into narrow_double<T>, as __hfma does,
  // not through a float.
  return __builtin_bit_cast(double, u);
}

// A comparison's pair of results: 1 where it holds, else 0.
template <typename T2>
T2 of_bool(bool a, bool b) {
  using T = decltype(T2::x);
  // The one is built by narrowing 1.0f, because its pattern depends on the format: 0x3c00 in half
  // but 0x3f80 in bfloat16. The first flag goes to x and the second to y, the same order in which
  // pair and mask place the lanes. The __heq2 family calls this with per-lane results, so lanes
  // holding (1, NaN) compared with (1, NaN) give (1, 0) from __heq2 and (0, 1) from __hneu2.
  return T2(narrow<T>(a ? 1.0f : 0.0f), narrow<T>(b ? 1.0f : 0.0f));
}

// A comparison's pair of results as a mask, each lane's 16 bits set where
// it holds.
inline unsigned mask(bool low, bool high) { return (low ? 0xffffu : 0u) | (high ? 0xffff0000u : 0u); }

// [0, 1], NaN to +0, as the device's saturating forms give.
inline float saturate(float x) { return x > 0 ? (x < 1 ? x : 1.0f) : 0.0f; }

}  // namespace cudacpu::half_ops

// clang-format off
#define CUDACPU_HALF_OPERATIONS(T, T2, FORMAT)                                                                  \
  namespace cudacpu::half_ops {                                                                               \
  inline bool is_nan(T a) { return nan_bits(a.__x, FORMAT); }                                                 \
  /* -0 is below +0, but for bfloat16's NaN-propagating forms, which take */                                 \
  /* the two zeros as equal and keep the first. */                                                            \
  inline T pick_min(T a, T b, bool nan_wins, bool smaller) {                                                  \
    const bool an = is_nan(a), bn = is_nan(b);                                                                \
    if (an || bn) return (an && bn) || nan_wins ? of_bits<T>(half_bits::kNaN) : an ? b : a;                   \
    const float x = ::cudacpu::half_ops::widen(a), y = ::cudacpu::half_ops::widen(b);                         \
    if (x == y && nan_wins && FORMAT.mantissa == half_bits::kBfloat16.mantissa) return a;                     \
    if (x == y) return ((a.__x & 0x8000) != 0) == smaller ? a : b;                                            \
    return (x < y) == smaller ? a : b;                                                                        \
  }                                                                                                           \
  }                                                                                                           \
  inline T __hadd(T a, T b) { return ::cudacpu::half_ops::narrow<T>(::cudacpu::half_ops::widen(a) + ::cudacpu::half_ops::widen(b)); }                   \
  inline T __hsub(T a, T b) { return ::cudacpu::half_ops::narrow<T>(::cudacpu::half_ops::widen(a) - ::cudacpu::half_ops::widen(b)); }                   \
  inline T __hmul(T a, T b) { return ::cudacpu::half_ops::narrow<T>(::cudacpu::half_ops::widen(a) * ::cudacpu::half_ops::widen(b)); }                   \
  inline T __hdiv(T a, T b) { return ::cudacpu::half_ops::narrow<T>(::cudacpu::half_ops::widen(a) / ::cudacpu::half_ops::widen(b)); }                   \
  inline T __hadd_rn(T a, T b) { return __hadd(a, b); }                                                       \
  inline T __hsub_rn(T a, T b) { return __hsub(a, b); }                                                       \
  inline T __hmul_rn(T a, T b) { return __hmul(a, b); }                                                       \
  inline T __hfma(T a, T b, T c) {                                                                            \
    return ::cudacpu::half_ops::narrow_double<T>(::cudacpu::half_ops::fma_to_odd(::cudacpu::half_ops::widen(a), ::cudacpu::half_ops::widen(b), ::cudacpu::half_ops::widen(c))); \
  }                                                                                                           \
  inline T __hadd_sat(T a, T b) { return ::cudacpu::half_ops::narrow<T>(::cudacpu::half_ops::saturate(::cudacpu::half_ops::widen(__hadd(a, b)))); } \
  inline T __hsub_sat(T a, T b) { return ::cudacpu::half_ops::narrow<T>(::cudacpu::half_ops::saturate(::cudacpu::half_ops::widen(__hsub(a, b)))); } \
  inline T __hmul_sat(T a, T b) { return ::cudacpu::half_ops::narrow<T>(::cudacpu::half_ops::saturate(::cudacpu::half_ops::widen(__hmul(a, b)))); } \
  inline T __hfma_sat(T a, T b, T c) {                                                                        \
    return ::cudacpu::half_ops::narrow<T>(::cudacpu::half_ops::saturate(::cudacpu::half_ops::widen(__hfma(a, b, c))));             \
  }                                                                                                           \
  inline T __hfma_relu(T a, T b, T c) {                                                                       \
    const T r = __hfma(a, b, c);                                                                              \
    return (r.__x & 0x8000) != 0 && !::cudacpu::half_ops::is_nan(r) ? ::cudacpu::half_ops::of_bits<T>(0) : r; \
  }                                                                                                           \
  inline T __hneg(T a) {                                                                                      \
    return ::cudacpu::half_ops::of_bits<T>(::cudacpu::half_ops::is_nan(a) ? ::cudacpu::half_bits::kNaN        \
                                                                          : static_cast<std::uint16_t>(a.__x ^ 0x8000)); \
  }                                                                                                           \
  inline T __habs(T a) {                                                                                      \
    return ::cudacpu::half_ops::of_bits<T>(::cudacpu::half_ops::is_nan(a) ? ::cudacpu::half_bits::kNaN        \
                                                                          : static_cast<std::uint16_t>(a.__x & 0x7fff)); \
  }                                                                                                           \
  inline T __hmin(T a, T b) { return ::cudacpu::half_ops::pick_min(a, b, false, true); }                      \
  inline T __hmax(T a, T b) { return ::cudacpu::half_ops::pick_min(a, b, false, false); }                     \
  inline T __hmin_nan(T a, T b) { return ::cudacpu::half_ops::pick_min(a, b, true, true); }                   \
  inline T __hmax_nan(T a, T b) { return ::cudacpu::half_ops::pick_min(a, b, true, false); }                  \
  inline bool __heq(T a, T b) { return ::cudacpu::half_ops::widen(a) == ::cudacpu::half_ops::widen(b); }                                                \
  inline bool __hne(T a, T b) { return ::cudacpu::half_ops::widen(a) < ::cudacpu::half_ops::widen(b) || ::cudacpu::half_ops::widen(a) > ::cudacpu::half_ops::widen(b); }                          \
  inline bool __hlt(T a, T b) { return ::cudacpu::half_ops::widen(a) < ::cudacpu::half_ops::widen(b); }                                                 \
  inline bool __hle(T a, T b) { return ::cudacpu::half_ops::widen(a) <= ::cudacpu::half_ops::widen(b); }                                                \
  inline bool __hgt(T a, T b) { return ::cudacpu::half_ops::widen(a) > ::cudacpu::half_ops::widen(b); }                                                 \
  inline bool __hge(T a, T b) { return ::cudacpu::half_ops::widen(a) >= ::cudacpu::half_ops::widen(b); }                                                \
  inline bool __hequ(T a, T b) { return !__hne(a, b); }                                                       \
  inline bool __hneu(T a, T b) { return !__heq(a, b); }                                                       \
  inline bool __hltu(T a, T b) { return !__hge(a, b); }                                                       \
  inline bool __hleu(T a, T b) { return !__hgt(a, b); }                                                       \
  inline bool __hgtu(T a, T b) { return !__hle(a, b); }                                                       \
  inline bool __hgeu(T a, T b) { return !__hlt(a, b); }                                                       \
  inline bool __hisnan(T a) { return ::cudacpu::half_ops::is_nan(a); }                                        \
  inline int __hisinf(T a) {                                                                                  \
    return (a.__x & 0x7fff) != ::cudacpu::half_bits::infinity(FORMAT) ? 0 : (a.__x & 0x8000) != 0 ? -1 : 1;   \
  }                                                                                                           \
  /* The h-functions: the float function, rounded once. */                                                    \
  inline T hsqrt(T a) { return ::cudacpu::half_ops::narrow<T>(sqrtf(::cudacpu::half_ops::widen(a))); }                             \
  inline T hrsqrt(T a) { return ::cudacpu::half_ops::narrow<T>(1.0f / sqrtf(::cudacpu::half_ops::widen(a))); }                     \
  inline T hrcp(T a) { return ::cudacpu::half_ops::narrow<T>(1.0f / ::cudacpu::half_ops::widen(a)); }                              \
  inline T hexp(T a) { return ::cudacpu::half_ops::narrow<T>(expf(::cudacpu::half_ops::widen(a))); }                               \
  inline T hexp2(T a) { return ::cudacpu::half_ops::narrow<T>(exp2f(::cudacpu::half_ops::widen(a))); }                             \
  inline T hexp10(T a) { return ::cudacpu::half_ops::narrow<T>(exp10f(::cudacpu::half_ops::widen(a))); }                           \
  inline T hlog(T a) { return ::cudacpu::half_ops::narrow<T>(logf(::cudacpu::half_ops::widen(a))); }                               \
  inline T hlog2(T a) { return ::cudacpu::half_ops::narrow<T>(log2f(::cudacpu::half_ops::widen(a))); }                             \
  inline T hlog10(T a) { return ::cudacpu::half_ops::narrow<T>(log10f(::cudacpu::half_ops::widen(a))); }                           \
  inline T hsin(T a) { return ::cudacpu::half_ops::narrow<T>(sinf(::cudacpu::half_ops::widen(a))); }                               \
  inline T hcos(T a) { return ::cudacpu::half_ops::narrow<T>(cosf(::cudacpu::half_ops::widen(a))); }                               \
  inline T htanh(T a) { return ::cudacpu::half_ops::narrow<T>(tanhf(::cudacpu::half_ops::widen(a))); }                             \
  inline T htrunc(T a) { return ::cudacpu::half_ops::narrow<T>(truncf(::cudacpu::half_ops::widen(a))); }                           \
  inline T hceil(T a) { return ::cudacpu::half_ops::narrow<T>(ceilf(::cudacpu::half_ops::widen(a))); }                             \
  inline T hfloor(T a) { return ::cudacpu::half_ops::narrow<T>(floorf(::cudacpu::half_ops::widen(a))); }                           \
  inline T hrint(T a) { return ::cudacpu::half_ops::narrow<T>(rintf(::cudacpu::half_ops::widen(a))); }                             \
  /* Operators, on the host and in kernels alike. != is unordered, as IEEE's. */                              \
  inline T operator+(const T& a, const T& b) { return __hadd(a, b); }                                         \
  inline T operator-(const T& a, const T& b) { return __hsub(a, b); }                                         \
  inline T operator*(const T& a, const T& b) { return __hmul(a, b); }                                         \
  inline T operator/(const T& a, const T& b) { return __hdiv(a, b); }                                         \
  inline T& operator+=(T& a, const T& b) { return a = __hadd(a, b); }                                         \
  inline T& operator-=(T& a, const T& b) { return a = __hsub(a, b); }                                         \
  inline T& operator*=(T& a, const T& b) { return a = __hmul(a, b); }                                         \
  inline T& operator/=(T& a, const T& b) { return a = __hdiv(a, b); }                                         \
  inline T operator+(const T& a) { return a; }                                                                \
  inline T operator-(const T& a) { return __hneg(a); }                                                        \
  inline T& operator++(T& a) { return a = __hadd(a, ::cudacpu::half_ops::narrow<T>(1.0f)); }                  \
  inline T& operator--(T& a) { return a = __hsub(a, ::cudacpu::half_ops::narrow<T>(1.0f)); }                  \
  inline T operator++(T& a, int) { const T old = a; ++a; return old; }                                        \
  inline T operator--(T& a, int) { const T old = a; --a; return old; }                                        \
  inline bool operator==(const T& a, const T& b) { return __heq(a, b); }                                      \
  inline bool operator!=(const T& a, const T& b) { return __hneu(a, b); }                                     \
  inline bool operator<(const T& a, const T& b) { return __hlt(a, b); }                                       \
  inline bool operator<=(const T& a, const T& b) { return __hle(a, b); }                                      \
  inline bool operator>(const T& a, const T& b) { return __hgt(a, b); }                                       \
  inline bool operator>=(const T& a, const T& b) { return __hge(a, b); }                                      \
  /* The pair, lane by lane. */                                                                               \
  namespace cudacpu::half_ops {                                                                               \
  inline T2 pair(T a, T b) { T2 r; r.x = a; r.y = b; return r; }                                              \
  }                                                                                                           \
  inline T2 __hadd2(T2 a, T2 b) { return ::cudacpu::half_ops::pair(__hadd(a.x, b.x), __hadd(a.y, b.y)); }     \
  inline T2 __hsub2(T2 a, T2 b) { return ::cudacpu::half_ops::pair(__hsub(a.x, b.x), __hsub(a.y, b.y)); }     \
  inline T2 __hmul2(T2 a, T2 b) { return ::cudacpu::half_ops::pair(__hmul(a.x, b.x), __hmul(a.y, b.y)); }     \
  inline T2 __h2div(T2 a, T2 b) { return ::cudacpu::half_ops::pair(__hdiv(a.x, b.x), __hdiv(a.y, b.y)); }     \
  inline T2 __hadd2_rn(T2 a, T2 b) { return __hadd2(a, b); }                                                  \
  inline T2 __hsub2_rn(T2 a, T2 b) { return __hsub2(a, b); }                                                  \
  inline T2 __hmul2_rn(T2 a, T2 b) { return __hmul2(a, b); }                                                  \
  inline T2 __hfma2(T2 a, T2 b, T2 c) {                                                                       \
    return ::cudacpu::half_ops::pair(__hfma(a.x, b.x, c.x), __hfma(a.y, b.y, c.y));                           \
  }                                                                                                           \
  inline T2 __hadd2_sat(T2 a, T2 b) { return ::cudacpu::half_ops::pair(__hadd_sat(a.x, b.x), __hadd_sat(a.y, b.y)); } \
  inline T2 __hsub2_sat(T2 a, T2 b) { return ::cudacpu::half_ops::pair(__hsub_sat(a.x, b.x), __hsub_sat(a.y, b.y)); } \
  inline T2 __hmul2_sat(T2 a, T2 b) { return ::cudacpu::half_ops::pair(__hmul_sat(a.x, b.x), __hmul_sat(a.y, b.y)); } \
  inline T2 __hfma2_sat(T2 a, T2 b, T2 c) {                                                                   \
    return ::cudacpu::half_ops::pair(__hfma_sat(a.x, b.x, c.x), __hfma_sat(a.y, b.y, c.y));                   \
  }                                                                                                           \
  inline T2 __hfma2_relu(T2 a, T2 b, T2 c) {                                                                  \
    return ::cudacpu::half_ops::pair(__hfma_relu(a.x, b.x, c.x), __hfma_relu(a.y, b.y, c.y));                 \
  }                                                                                                           \
  inline T2 __hneg2(T2 a) { return ::cudacpu::half_ops::pair(__hneg(a.x), __hneg(a.y)); }                     \
  inline T2 __habs2(T2 a) { return ::cudacpu::half_ops::pair(__habs(a.x), __habs(a.y)); }                     \
  inline T2 __hmin2(T2 a, T2 b) { return ::cudacpu::half_ops::pair(__hmin(a.x, b.x), __hmin(a.y, b.y)); }     \
  inline T2 __hmax2(T2 a, T2 b) { return ::cudacpu::half_ops::pair(__hmax(a.x, b.x), __hmax(a.y, b.y)); }     \
  inline T2 __hmin2_nan(T2 a, T2 b) { return ::cudacpu::half_ops::pair(__hmin_nan(a.x, b.x), __hmin_nan(a.y, b.y)); } \
  inline T2 __hmax2_nan(T2 a, T2 b) { return ::cudacpu::half_ops::pair(__hmax_nan(a.x, b.x), __hmax_nan(a.y, b.y)); } \
  inline T2 __heq2(T2 a, T2 b) { return ::cudacpu::half_ops::of_bool<T2>(__heq(a.x, b.x), __heq(a.y, b.y)); }     \
  inline T2 __hne2(T2 a, T2 b) { return ::cudacpu::half_ops::of_bool<T2>(__hne(a.x, b.x), __hne(a.y, b.y)); }     \
  inline T2 __hlt2(T2 a, T2 b) { return ::cudacpu::half_ops::of_bool<T2>(__hlt(a.x, b.x), __hlt(a.y, b.y)); }     \
  inline T2 __hle2(T2 a, T2 b) { return ::cudacpu::half_ops::of_bool<T2>(__hle(a.x, b.x), __hle(a.y, b.y)); }     \
  inline T2 __hgt2(T2 a, T2 b) { return ::cudacpu::half_ops::of_bool<T2>(__hgt(a.x, b.x), __hgt(a.y, b.y)); }     \
  inline T2 __hge2(T2 a, T2 b) { return ::cudacpu::half_ops::of_bool<T2>(__hge(a.x, b.x), __hge(a.y, b.y)); }     \
  inline T2 __hisnan2(T2 a) { return ::cudacpu::half_ops::of_bool<T2>(__hisnan(a.x), __hisnan(a.y)); }            \
  inline T2 __hequ2(T2 a, T2 b) { return ::cudacpu::half_ops::of_bool<T2>(__hequ(a.x, b.x), __hequ(a.y, b.y)); }\
  inline T2 __hneu2(T2 a, T2 b) { return ::cudacpu::half_ops::of_bool<T2>(__hneu(a.x, b.x), __hneu(a.y, b.y)); }\
  inline T2 __hltu2(T2 a, T2 b) { return ::cudacpu::half_ops::of_bool<T2>(__hltu(a.x, b.x), __hltu(a.y, b.y)); }\
  inline T2 __hleu2(T2 a, T2 b) { return ::cudacpu::half_ops::of_bool<T2>(__hleu(a.x, b.x), __hleu(a.y, b.y)); }\
  inline T2 __hgtu2(T2 a, T2 b) { return ::cudacpu::half_ops::of_bool<T2>(__hgtu(a.x, b.x), __hgtu(a.y, b.y)); }\
  inline T2 __hgeu2(T2 a, T2 b) { return ::cudacpu::half_ops::of_bool<T2>(__hgeu(a.x, b.x), __hgeu(a.y, b.y)); }\
  inline unsigned __heq2_mask(T2 a, T2 b) { return ::cudacpu::half_ops::mask(__heq(a.x, b.x), __heq(a.y, b.y)); }\
  inline unsigned __hne2_mask(T2 a, T2 b) { return ::cudacpu::half_ops::mask(__hne(a.x, b.x), __hne(a.y, b.y)); }\
  inline unsigned __hlt2_mask(T2 a, T2 b) { return ::cudacpu::half_ops::mask(__hlt(a.x, b.x), __hlt(a.y, b.y)); }\
  inline unsigned __hle2_mask(T2 a, T2 b) { return ::cudacpu::half_ops::mask(__hle(a.x, b.x), __hle(a.y, b.y)); }\
  inline unsigned __hgt2_mask(T2 a, T2 b) { return ::cudacpu::half_ops::mask(__hgt(a.x, b.x), __hgt(a.y, b.y)); }\
  inline unsigned __hge2_mask(T2 a, T2 b) { return ::cudacpu::half_ops::mask(__hge(a.x, b.x), __hge(a.y, b.y)); }\
  inline unsigned __hequ2_mask(T2 a, T2 b) { return ::cudacpu::half_ops::mask(__hequ(a.x, b.x), __hequ(a.y, b.y)); }\
  inline unsigned __hneu2_mask(T2 a, T2 b) { return ::cudacpu::half_ops::mask(__hneu(a.x, b.x), __hneu(a.y, b.y)); }\
  inline unsigned __hltu2_mask(T2 a, T2 b) { return ::cudacpu::half_ops::mask(__hltu(a.x, b.x), __hltu(a.y, b.y)); }\
  inline unsigned __hleu2_mask(T2 a, T2 b) { return ::cudacpu::half_ops::mask(__hleu(a.x, b.x), __hleu(a.y, b.y)); }\
  inline unsigned __hgtu2_mask(T2 a, T2 b) { return ::cudacpu::half_ops::mask(__hgtu(a.x, b.x), __hgtu(a.y, b.y)); }\
  inline unsigned __hgeu2_mask(T2 a, T2 b) { return ::cudacpu::half_ops::mask(__hgeu(a.x, b.x), __hgeu(a.y, b.y)); }\
  inline bool __hbeq2(T2 a, T2 b) { return __heq(a.x, b.x) && __heq(a.y, b.y); }                              \
  inline bool __hbne2(T2 a, T2 b) { return __hne(a.x, b.x) && __hne(a.y, b.y); }                              \
  inline bool __hblt2(T2 a, T2 b) { return __hlt(a.x, b.x) && __hlt(a.y, b.y); }                              \
  inline bool __hble2(T2 a, T2 b) { return __hle(a.x, b.x) && __hle(a.y, b.y); }                              \
  inline bool __hbgt2(T2 a, T2 b) { return __hgt(a.x, b.x) && __hgt(a.y, b.y); }                              \
  inline bool __hbge2(T2 a, T2 b) { return __hge(a.x, b.x) && __hge(a.y, b.y); }                              \
  inline bool __hbequ2(T2 a, T2 b) { return __hequ(a.x, b.x) && __hequ(a.y, b.y); }                           \
  inline bool __hbneu2(T2 a, T2 b) { return __hneu(a.x, b.x) && __hneu(a.y, b.y); }                           \
  inline bool __hbltu2(T2 a, T2 b) { return __hltu(a.x, b.x) && __hltu(a.y, b.y); }                           \
  inline bool __hbleu2(T2 a, T2 b) { return __hleu(a.x, b.x) && __hleu(a.y, b.y); }                           \
  inline bool __hbgtu2(T2 a, T2 b) { return __hgtu(a.x, b.x) && __hgtu(a.y, b.y); }                           \
  inline bool __hbgeu2(T2 a, T2 b) { return __hgeu(a.x, b.x) && __hgeu(a.y, b.y); }                           \
  inline T2 h2sqrt(T2 a) { return ::cudacpu::half_ops::pair(hsqrt(a.x), hsqrt(a.y)); }                        \
  inline T2 h2rsqrt(T2 a) { return ::cudacpu::half_ops::pair(hrsqrt(a.x), hrsqrt(a.y)); }                     \
  inline T2 h2rcp(T2 a) { return ::cudacpu::half_ops::pair(hrcp(a.x), hrcp(a.y)); }                           \
  inline T2 h2exp(T2 a) { return ::cudacpu::half_ops::pair(hexp(a.x), hexp(a.y)); }                           \
  inline T2 h2exp2(T2 a) { return ::cudacpu::half_ops::pair(hexp2(a.x), hexp2(a.y)); }                        \
  inline T2 h2exp10(T2 a) { return ::cudacpu::half_ops::pair(hexp10(a.x), hexp10(a.y)); }                     \
  inline T2 h2log(T2 a) { return ::cudacpu::half_ops::pair(hlog(a.x), hlog(a.y)); }                           \
  inline T2 h2log2(T2 a) { return ::cudacpu::half_ops::pair(hlog2(a.x), hlog2(a.y)); }                        \
  inline T2 h2log10(T2 a) { return ::cudacpu::half_ops::pair(hlog10(a.x), hlog10(a.y)); }                     \
  inline T2 h2sin(T2 a) { return ::cudacpu::half_ops::pair(hsin(a.x), hsin(a.y)); }                           \
  inline T2 h2cos(T2 a) { return ::cudacpu::half_ops::pair(hcos(a.x), hcos(a.y)); }                           \
  inline T2 h2tanh(T2 a) { return ::cudacpu::half_ops::pair(htanh(a.x), htanh(a.y)); }                        \
  inline T2 h2trunc(T2 a) { return ::cudacpu::half_ops::pair(htrunc(a.x), htrunc(a.y)); }                     \
  inline T2 h2ceil(T2 a) { return ::cudacpu::half_ops::pair(hceil(a.x), hceil(a.y)); }                        \
  inline T2 h2floor(T2 a) { return ::cudacpu::half_ops::pair(hfloor(a.x), hfloor(a.y)); }                     \
  inline T2 h2rint(T2 a) { return ::cudacpu::half_ops::pair(hrint(a.x), hrint(a.y)); }                        \
  inline T2 operator+(const T2& a, const T2& b) { return __hadd2(a, b); }                                     \
  inline T2 operator-(const T2& a, const T2& b) { return __hsub2(a, b); }                                     \
  inline T2 operator*(const T2& a, const T2& b) { return __hmul2(a, b); }                                     \
  inline T2 operator/(const T2& a, const T2& b) { return __h2div(a, b); }                                     \
  inline T2& operator+=(T2& a, const T2& b) { return a = __hadd2(a, b); }                                     \
  inline T2& operator-=(T2& a, const T2& b) { return a = __hsub2(a, b); }                                     \
  inline T2& operator*=(T2& a, const T2& b) { return a = __hmul2(a, b); }                                     \
  inline T2& operator/=(T2& a, const T2& b) { return a = __h2div(a, b); }                                     \
  inline T2 operator+(const T2& a) { return a; }                                                              \
  inline T2 operator-(const T2& a) { return __hneg2(a); }                                                     \
  inline bool operator==(const T2& a, const T2& b) { return __hbeq2(a, b); }                                  \
  inline bool operator!=(const T2& a, const T2& b) { return __hbneu2(a, b); }                                 \
  inline bool operator<(const T2& a, const T2& b) { return __hblt2(a, b); }                                   \
  inline bool operator<=(const T2& a, const T2& b) { return __hble2(a, b); }                                  \
  inline bool operator>(const T2& a, const T2& b) { return __hbgt2(a, b); }                                   \
  inline bool operator>=(const T2& a, const T2& b) { return __hbge2(a, b); }
// clang-format on

// The types: T with its bits in __x, made from T_RAW, float, double and the
// integers (rounded to nearest, as nvcc's are) and read as a float; T2 the
// pair x, y; and what widens and narrows them.
// clang-format off
#define CUDACPU_HALF_TYPES(T, T_RAW, T2, T2_RAW, FORMAT)                                                        \
  struct T_RAW { unsigned short x; };                                                                         \
  struct T2_RAW { unsigned short x, y; };                                                                     \
  struct alignas(2) T {                                                                                       \
    unsigned short __x;                                                                                       \
    T() = default;                                                                                            \
    constexpr T(const T_RAW& r) : __x(r.x) {}                                                                 \
    T& operator=(const T_RAW& r) { __x = r.x; return *this; }                                                 \
    operator T_RAW() const { return T_RAW{__x}; }                                                             \
    T(float f) : __x(::cudacpu::half_bits::from_float(f, FORMAT, ::cudacpu::half_bits::kNearest)) {}          \
    T(double d) : __x(::cudacpu::half_bits::from_double(d, FORMAT, ::cudacpu::half_bits::kNearest)) {}        \
    T(short v) : T(static_cast<long long>(v)) {}                                                              \
    T(int v) : T(static_cast<long long>(v)) {}                                                                \
    T(long v) : T(static_cast<long long>(v)) {}                                                               \
    T(long long v) : __x(::cudacpu::half_bits::from_signed(v, FORMAT, ::cudacpu::half_bits::kNearest)) {}     \
    T(unsigned short v) : T(static_cast<unsigned long long>(v)) {}                                            \
    T(unsigned v) : T(static_cast<unsigned long long>(v)) {}                                                  \
    T(unsigned long v) : T(static_cast<unsigned long long>(v)) {}                                             \
    T(unsigned long long v)                                                                                   \
        : __x(::cudacpu::half_bits::from_unsigned(v, FORMAT, ::cudacpu::half_bits::kNearest)) {}              \
    T& operator=(float f) { return *this = T(f); }                                                            \
    T& operator=(double d) { return *this = T(d); }                                                           \
    operator float() const { return ::cudacpu::half_bits::to_float(__x, FORMAT); }                            \
  };                                                                                                          \
  struct alignas(4) T2 {                                                                                      \
    T x, y;                                                                                                   \
    T2() = default;                                                                                           \
    constexpr T2(const T& a, const T& b) : x(a), y(b) {}                                                      \
    constexpr T2(const T2_RAW& r) : x(T_RAW{r.x}), y(T_RAW{r.y}) {}                                           \
    T2& operator=(const T2_RAW& r) { x = T_RAW{r.x}; y = T_RAW{r.y}; return *this; }                          \
    operator T2_RAW() const { return T2_RAW{x.__x, y.__x}; }                                                  \
  };                                                                                                          \
  namespace cudacpu::half_ops {                                                                               \
  inline float widen(T a) { return half_bits::to_float(a.__x, FORMAT); }                                      \
  template <> inline T narrow<T>(float v) { return of_bits<T>(half_bits::from_float(v, FORMAT, half_bits::kNearest)); } \
  template <> inline T narrow_double<T>(double v) {                                                           \
    return of_bits<T>(half_bits::from_double(v, FORMAT, half_bits::kNearest));                                \
  }                                                                                                           \
  }

// The conversions whose names say the type's name N (half, bfloat16): from
// and to float, double and the integers in each rounding mode, between the
// type and its pair, and of the bits.
#define CUDACPU_HALF_INTEGER_CONVERSION(T, N, I, TYPE, LOW, HIGH, NAN_VALUE, FORMAT)                             \
  inline TYPE __##N##2##I##_rn(T a) { return static_cast<TYPE>(::cudacpu::half_bits::to_integer(a.__x, FORMAT, ::cudacpu::half_bits::kNearest, LOW, HIGH, NAN_VALUE)); } \
  inline TYPE __##N##2##I##_rz(T a) { return static_cast<TYPE>(::cudacpu::half_bits::to_integer(a.__x, FORMAT, ::cudacpu::half_bits::kZero, LOW, HIGH, NAN_VALUE)); } \
  inline TYPE __##N##2##I##_rd(T a) { return static_cast<TYPE>(::cudacpu::half_bits::to_integer(a.__x, FORMAT, ::cudacpu::half_bits::kDown, LOW, HIGH, NAN_VALUE)); } \
  inline TYPE __##N##2##I##_ru(T a) { return static_cast<TYPE>(::cudacpu::half_bits::to_integer(a.__x, FORMAT, ::cudacpu::half_bits::kUp, LOW, HIGH, NAN_VALUE)); } \
  inline T __##I##2##N##_rn(TYPE v) { return ::cudacpu::half_ops::from_integer<T>(v, FORMAT, ::cudacpu::half_bits::kNearest); } \
  inline T __##I##2##N##_rz(TYPE v) { return ::cudacpu::half_ops::from_integer<T>(v, FORMAT, ::cudacpu::half_bits::kZero); } \
  inline T __##I##2##N##_rd(TYPE v) { return ::cudacpu::half_ops::from_integer<T>(v, FORMAT, ::cudacpu::half_bits::kDown); } \
  inline T __##I##2##N##_ru(TYPE v) { return ::cudacpu::half_ops::from_integer<T>(v, FORMAT, ::cudacpu::half_bits::kUp); }

// N is pasted into the names, so N = half yields __float2half, __half2int_rn and make_half2.
// __low2float, __high2float and __lowhigh2highlow do not contain N and stay apart between the two
// types by overloading on T2. Expand CUDACPU_HALF_TYPES for T first, since widen and
// narrow_double<T> are used here. Each integer line passes the target's limits and the result for
// a NaN: 0 for the types up to 32 bits, INT64_MIN for the 64-bit ones, which the cast to unsigned
// long long turns into 2^63. The _as_ functions reinterpret bits and convert nothing.
#define CUDACPU_HALF_CONVERSIONS(T, T2, N, FORMAT)                                                              \
  inline T __float2##N(float f) { return ::cudacpu::half_ops::of_bits<T>(::cudacpu::half_bits::from_float(f, FORMAT, ::cudacpu::half_bits::kNearest)); } \
  inline T __float2##N##_rn(float f) { return __float2##N(f); }                                               \
  inline T __float2##N##_rz(float f) { return ::cudacpu::half_ops::of_bits<T>(::cudacpu::half_bits::from_float(f, FORMAT, ::cudacpu::half_bits::kZero)); } \
  inline T __float2##N##_rd(float f) { return ::cudacpu::half_ops::of_bits<T>(::cudacpu::half_bits::from_float(f, FORMAT, ::cudacpu::half_bits::kDown)); } \
  inline T __float2##N##_ru(float f) { return ::cudacpu::half_ops::of_bits<T>(::cudacpu::half_bits::from_float(f, FORMAT, ::cudacpu::half_bits::kUp)); } \
  inline T __double2##N(double d) { return ::cudacpu::half_ops::narrow_double<T>(d); }                        \
  inline float __##N##2float(T a) { return ::cudacpu::half_ops::widen(a); }                                   \
  CUDACPU_HALF_INTEGER_CONVERSION(T, N, int, int, INT32_MIN, INT32_MAX, 0, FORMAT)                             \
  CUDACPU_HALF_INTEGER_CONVERSION(T, N, uint, unsigned, 0, UINT32_MAX, 0, FORMAT)                              \
  CUDACPU_HALF_INTEGER_CONVERSION(T, N, short, short, INT16_MIN, INT16_MAX, 0, FORMAT)                         \
  CUDACPU_HALF_INTEGER_CONVERSION(T, N, ushort, unsigned short, 0, UINT16_MAX, 0, FORMAT)                      \
  CUDACPU_HALF_INTEGER_CONVERSION(T, N, ll, long long, INT64_MIN, INT64_MAX, INT64_MIN, FORMAT)                 \
  CUDACPU_HALF_INTEGER_CONVERSION(T, N, ull, unsigned long long, 0, UINT64_MAX, INT64_MIN, FORMAT)             \
  inline signed char __##N##2char_rz(T a) { return static_cast<signed char>(::cudacpu::half_bits::to_integer(a.__x, FORMAT, ::cudacpu::half_bits::kZero, INT8_MIN, INT8_MAX, 0)); } \
  inline unsigned char __##N##2uchar_rz(T a) { return static_cast<unsigned char>(::cudacpu::half_bits::to_integer(a.__x, FORMAT, ::cudacpu::half_bits::kZero, 0, UINT8_MAX, 0)); } \
  inline short __##N##_as_short(T a) { return static_cast<short>(a.__x); }                                    \
  inline unsigned short __##N##_as_ushort(T a) { return a.__x; }                                              \
  inline T __short_as_##N(short v) { return ::cudacpu::half_ops::of_bits<T>(static_cast<std::uint16_t>(v)); } \
  inline T __ushort_as_##N(unsigned short v) { return ::cudacpu::half_ops::of_bits<T>(v); }                   \
  inline T2 make_##N##2(T x, T y) { return T2(x, y); }                                                        \
  inline T2 __float2##N##2_rn(float f) { return T2(__float2##N(f), __float2##N(f)); }                         \
  inline T2 __floats2##N##2_rn(float a, float b) { return T2(__float2##N(a), __float2##N(b)); }               \
  inline T2 __##N##2##N##2(T a) { return T2(a, a); }                                                          \
  inline T2 __halves2##N##2(T a, T b) { return T2(a, b); }                                                    \
  inline T __low2##N(T2 a) { return a.x; }                                                                    \
  inline T __high2##N(T2 a) { return a.y; }                                                                   \
  inline float __low2float(T2 a) { return ::cudacpu::half_ops::widen(a.x); }                                  \
  inline float __high2float(T2 a) { return ::cudacpu::half_ops::widen(a.y); }                                 \
  inline T2 __lows2##N##2(T2 a, T2 b) { return T2(a.x, b.x); }                                                \
  inline T2 __highs2##N##2(T2 a, T2 b) { return T2(a.y, b.y); }                                               \
  inline T2 __low2##N##2(T2 a) { return T2(a.x, a.x); }                                                       \
  inline T2 __high2##N##2(T2 a) { return T2(a.y, a.y); }                                                      \
  inline T2 __lowhigh2highlow(T2 a) { return T2(a.y, a.x); }
// clang-format on

namespace cudacpu::half_ops {

template <typename T, typename I>
T from_integer(I v, half_bits::Format f, half_bits::Round r) {
  if constexpr (static_cast<I>(-1) < 0) {
    // Reached for short, int and long long. The sign has to arrive with the value, because the
    // directed modes depend on it: -2049 lies between the halves -2050 and -2048, so rounding down
    // means -2050, while rounding up or toward zero means -2048.
    return of_bits<T>(half_bits::from_signed(v, f, r));
  } else {
    // Reached for unsigned short, unsigned and unsigned long long. Values from 2^63 up need this
    // path, since read as a signed 64-bit integer they would turn negative. Even a 16-bit argument
    // can go past a half's largest finite value, 65504, so overflow is a case to keep in mind here
    // as well as for the wide types.
    return of_bits<T>(half_bits::from_unsigned(v, f, r));
  }
}

}  // namespace cudacpu::half_ops
