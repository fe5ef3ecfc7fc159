// The device's operations and conversions in a rounding mode of their own
// (__fadd_rz, __float2int_ru, ...). The host's instructions honour the
// dynamic rounding mode exactly as the IEEE operations they are, so each is
// the host's own under that mode. This unit is built with -frounding-math:
// the compiler may neither fold nor move an operation across the mode's
// change.
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "cudacpu_math/device_math.h"

namespace cudacpu {

namespace {

// The rounding modes as the host's <cfenv> names them. The device_float2int functions at the end
// pass them to in_mode directly; the macro-made functions reach them through the mode_ aliases
// below.
constexpr int kNearest = FE_TONEAREST, kZero = FE_TOWARDZERO, kUp = FE_UPWARD, kDown = FE_DOWNWARD;
// CUDACPU_ROUNDED_OPS pastes its argument onto mode_, so one suffix picks both the function's name
// and its mode: with rz, device_fadd_rz runs under mode_rz, which is FE_TOWARDZERO. A further
// suffix needs its constant here first.
constexpr int mode_rn = kNearest, mode_rz = kZero, mode_ru = kUp, mode_rd = kDown;

// The operands are read through volatiles after the mode is set and the
// result stored to one before it is restored: GCC's -frounding-math alone
// lets a conversion to float move past the restore.
template <typename F, typename... A>
auto in_mode(int mode, F f, A... operands) {
  // The caller's mode is read, not assumed to be nearest, so a thread that already runs in another
  // mode gets that one back.
  const int saved = std::fegetround();
  // The mode belongs to the calling thread, so other threads' arithmetic is not affected. The
  // operands are by-value parameters and were evaluated before this point; only f runs under the
  // new mode.
  std::fesetround(mode);
  // Binding the operands to const volatile references forces a load of each one here, and the
  // volatile r forces a store, so both accesses stay between the two fesetround calls. The lambdas
  // passed as f take auto by value, which drops the volatile: f computes on plain floats, doubles
  // or integers. decltype gives r the operation's own type, so the store adds no second rounding,
  // except where that operation is itself a conversion that has already rounded.
  volatile decltype(f(operands...)) r = [&](const volatile A&... v) { return f(v...); }(operands...);
  // Must come after the store to r and before returning: a mode left behind would change the
  // rounding of all later inexact arithmetic on this thread. canonical and saturate therefore run
  // in the caller's mode, which is harmless, as neither has an inexact step.
  std::fesetround(saved);
  // The cast only strips volatile from the type; the value was rounded when f ran.
  return static_cast<decltype(f(operands...))>(r);
}

// Gives all NaN results one bit pattern, since the sign and payload a host instruction leaves can
// vary: x86 yields 0xffc00000 for 0/0, and this returns 0x7fffffff. Infinities and signed zeros
// pass through unchanged.
float canonical(float x) {
  if (!std::isnan(x)) return x;
  // Sign clear, exponent and fraction all ones: a positive quiet NaN.
  const std::uint32_t u = 0x7fffffff;
  // Copying the bits sets the exact pattern without arithmetic and without aliasing a float as an
  // integer.
  std::memcpy(&x, &u, sizeof x);
  return x;
}
// The same for double. The overload follows the type of the result, not of the operand, so
// device_double2float ends in the float version.
double canonical(double x) {
  if (!std::isnan(x)) return x;
  const std::uint64_t u = 0x7fffffffffffffff;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

// An integral value to an integer type, saturating at its range; NaN is 0.
template <typename I, typename T>
I saturate(T integral) {
  // Has to come first: both range tests below are false for NaN, which would then reach the final
  // cast, where converting it is undefined.
  if (std::isnan(integral)) return 0;
  // The minimum is zero or a negative power of two, so it is exact in floating point.
  constexpr long double lo = static_cast<long double>(std::numeric_limits<I>::min());
  // The bound is one past the maximum, a power of two such as 2147483648 for int. In float the
  // maximum itself would not be exact: 2147483647 rounds to 2147483648. The 64-bit significand of
  // long double holds even 2^64 - 1, so adding 1 gives exactly 2^64.
  constexpr long double hi = static_cast<long double>(std::numeric_limits<I>::max()) + 1.0L;
  // A double of 2147483647.0 is below hi and goes on to the cast, while 2147483648.0 and +infinity
  // give 2147483647.
  if (static_cast<long double>(integral) >= hi) return std::numeric_limits<I>::max();
  // For unsigned types lo is 0, so negative values and -infinity become 0.
  if (static_cast<long double>(integral) <= lo) return std::numeric_limits<I>::min();
  // The value now lies strictly between lo and hi, so the cast is defined. It would truncate a
  // fraction towards zero whatever the mode, which is why callers apply rint first.
  return static_cast<I>(integral);
}

}  // namespace

// One full set of functions for mode m. Arithmetic goes through in_mode and then canonical;
// conversions to integers apply rint, which follows the current mode, and then saturate;
// conversions from integers need neither, as they cannot yield NaN. std::fma rounds once, where x
// * y + z could round twice. The 1.0f in frcp keeps the division in float; a double 1.0 would
// round in double first and again on the way to float.
#define CUDACPU_ROUNDED_OPS(m)                                                                              \
  float device_fadd_##m(float x, float y) {                                                                 \
    return canonical(in_mode(mode_##m, [](auto x, auto y) { return x + y; }, x, y));                                           \
  }                                                                                                         \
  float device_fsub_##m(float x, float y) {                                                                 \
    return canonical(in_mode(mode_##m, [](auto x, auto y) { return x - y; }, x, y));                                           \
  }                                                                                                         \
  float device_fmul_##m(float x, float y) {                                                                 \
    return canonical(in_mode(mode_##m, [](auto x, auto y) { return x * y; }, x, y));                                           \
  }                                                                                                         \
  float device_fdiv_##m(float x, float y) {                                                                 \
    return canonical(in_mode(mode_##m, [](auto x, auto y) { return x / y; }, x, y));                                           \
  }                                                                                                         \
  float device_fmaf_##m(float x, float y, float z) {                                                        \
    return canonical(in_mode(mode_##m, [](auto x, auto y, auto z) { return std::fma(x, y, z); }, x, y, z));                               \
  }                                                                                                         \
  float device_frcp_##m(float x) {                                                                          \
    return canonical(in_mode(mode_##m, [](auto x) { return 1.0f / x; }, x));                                        \
  }                                                                                                         \
  float device_fsqrt_##m(float x) {                                                                         \
    return canonical(in_mode(mode_##m, [](auto x) { return std::sqrt(x); }, x));                                    \
  }                                                                                                         \
  double device_dadd_##m(double x, double y) {                                                              \
    return canonical(in_mode(mode_##m, [](auto x, auto y) { return x + y; }, x, y));                                           \
  }                                                                                                         \
  double device_dsub_##m(double x, double y) {                                                              \
    return canonical(in_mode(mode_##m, [](auto x, auto y) { return x - y; }, x, y));                                           \
  }                                                                                                         \
  double device_dmul_##m(double x, double y) {                                                              \
    return canonical(in_mode(mode_##m, [](auto x, auto y) { return x * y; }, x, y));                                           \
  }                                                                                                         \
  double device_ddiv_##m(double x, double y) {                                                              \
    return canonical(in_mode(mode_##m, [](auto x, auto y) { return x / y; }, x, y));                                           \
  }                                                                                                         \
  double device_fma_##m(double x, double y, double z) {                                                     \
    return canonical(in_mode(mode_##m, [](auto x, auto y, auto z) { return std::fma(x, y, z); }, x, y, z));                               \
  }                                                                                                         \
  double device_drcp_##m(double x) {                                                                        \
    return canonical(in_mode(mode_##m, [](auto x) { return 1.0 / x; }, x));                                         \
  }                                                                                                         \
  double device_dsqrt_##m(double x) {                                                                       \
    return canonical(in_mode(mode_##m, [](auto x) { return std::sqrt(x); }, x));                                    \
  }                                                                                                         \
  unsigned device_float2uint_##m(float x) {                                                                 \
    return saturate<unsigned>(in_mode(mode_##m, [](auto x) { return std::rint(x); }, x));                           \
  }                                                                                                         \
  long long device_float2ll_##m(float x) {                                                                  \
    return saturate<long long>(in_mode(mode_##m, [](auto x) { return std::rint(x); }, x));                          \
  }                                                                                                         \
  unsigned long long device_float2ull_##m(float x) {                                                        \
    return saturate<unsigned long long>(in_mode(mode_##m, [](auto x) { return std::rint(x); }, x));                 \
  }                                                                                                         \
  int device_double2int_##m(double x) {                                                                     \
    return saturate<int>(in_mode(mode_##m, [](auto x) { return std::rint(x); }, x));                                \
  }                                                                                                         \
  unsigned device_double2uint_##m(double x) {                                                               \
    return saturate<unsigned>(in_mode(mode_##m, [](auto x) { return std::rint(x); }, x));                           \
  }                                                                                                         \
  long long device_double2ll_##m(double x) {                                                                \
    return saturate<long long>(in_mode(mode_##m, [](auto x) { return std::rint(x); }, x));                          \
  }                                                                                                         \
  unsigned long long device_double2ull_##m(double x) {                                                      \
    return saturate<unsigned long long>(in_mode(mode_##m, [](auto x) { return std::rint(x); }, x));                 \
  }                                                                                                         \
  float device_int2float_##m(int x) {                                                                       \
    return in_mode(mode_##m, [](auto x) { return static_cast<float>(x); }, x);                                      \
  }                                                                                                         \
  float device_uint2float_##m(unsigned x) {                                                                 \
    return in_mode(mode_##m, [](auto x) { return static_cast<float>(x); }, x);                                      \
  }                                                                                                         \
  float device_ll2float_##m(long long x) {                                                                  \
    return in_mode(mode_##m, [](auto x) { return static_cast<float>(x); }, x);                                      \
  }                                                                                                         \
  float device_ull2float_##m(unsigned long long x) {                                                        \
    return in_mode(mode_##m, [](auto x) { return static_cast<float>(x); }, x);                                      \
  }                                                                                                         \
  double device_ll2double_##m(long long x) {                                                                \
    return in_mode(mode_##m, [](auto x) { return static_cast<double>(x); }, x);                                     \
  }                                                                                                         \
  double device_ull2double_##m(unsigned long long x) {                                                      \
    return in_mode(mode_##m, [](auto x) { return static_cast<double>(x); }, x);                                     \
  }                                                                                                         \
  float device_double2float_##m(double x) {                                                                 \
    return canonical(in_mode(mode_##m, [](auto x) { return static_cast<float>(x); }, x));                           \
  }
// How the four sets differ: 2.5f to unsigned is 2 under rn (ties go to even), rz and rd, but 3
// under ru. The int 16777217 has no exact float, so it becomes 16777218 under ru and 16777216
// under the others.
CUDACPU_ROUNDED_OPS(rn)
CUDACPU_ROUNDED_OPS(rz)
CUDACPU_ROUNDED_OPS(ru)
CUDACPU_ROUNDED_OPS(rd)
#undef CUDACPU_ROUNDED_OPS

// float to int: rz is device_math.cpp's, which the fill has always used.
int device_float2int_rn(float x) { return saturate<int>(in_mode(kNearest, [](auto x) { return std::rint(x); }, x)); }
// Rounds towards +infinity: 2.1f gives 3 and -2.1f gives -2. Out-of-range input such as 3e9f
// saturates to 2147483647, and NaN gives 0.
int device_float2int_ru(float x) { return saturate<int>(in_mode(kUp, [](auto x) { return std::rint(x); }, x)); }
// Rounds towards -infinity: 2.9f gives 2 and -2.1f gives -3.
int device_float2int_rd(float x) { return saturate<int>(in_mode(kDown, [](auto x) { return std::rint(x); }, x)); }

// The correctly rounded 1/sqrt(x): in long double, whose 64 bits leave a
// float result's rounding all but never in doubt.
float device_frsqrt_rn(float x) {
  // This does not go through in_mode: the root, the division and the cast to float round in the
  // mode the thread already has, which is nearest by default. Zero gives an infinity of its own
  // sign, +infinity gives 0, and a negative x gives NaN, which canonical then normalises.
  return canonical(static_cast<float>(1.0L / std::sqrt(static_cast<long double>(x))));
}

}  // namespace cudacpu
