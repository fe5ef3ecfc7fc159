// The device's math functions other than its sine and cosine, from the host
// C library in a wider type and rounded once: a float function is evaluated
// in double, a double one by the C library's double function or, for the
// device's own names, in long double. Those that are exact by definition
// (fmod, frexp, ldexp, ...) give the device's bits; the others lie within the
// device's stated error bound but are not its algorithm (docs/bit-exact.md).
// Results that are NaN are the device's canonical NaN.
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "cudacpu_math/device_math.h"

namespace cudacpu {

namespace {

template <typename To, typename From>
To bit_cast(From x) {
  To to;
  std::memcpy(&to, &x, sizeof to);
  return to;
}

float canonical(float x) { return std::isnan(x) ? bit_cast<float>(std::uint32_t{0x7fffffff}) : x; }
double canonical(double x) { return std::isnan(x) ? bit_cast<double>(std::uint64_t{0x7fffffffffffffff}) : x; }

// Rounds a wider result once, to the narrower type of T.
template <typename T, typename Wide>
T narrow(Wide x) {
  return canonical(static_cast<T>(x));
}

// The device's conversion to a 64-bit integer saturates and sends NaN to 0,
// where the host's gives the "integer indefinite" value.
long long saturate_ll(long double integral) {
  if (std::isnan(integral)) return 0;
  if (integral >= 9223372036854775808.0L) return std::numeric_limits<long long>::max();
  if (integral <= -9223372036854775808.0L) return std::numeric_limits<long long>::min();
  return static_cast<long long>(integral);
}

constexpr long double kPi = 3.141592653589793238462643383279502884L;
constexpr long double kSqrt2 = 1.414213562373095048801688724209698079L;

// sin(pi x) and cos(pi x), with x reduced exactly to where pi x loses nothing.
template <typename T>
long double sinpi_wide(T x) {
  if (!std::isfinite(x)) return std::numeric_limits<long double>::quiet_NaN();
  T r = std::fmod(x, T(2));  // exact, in (-2, 2)
  if (r > T(1)) r -= T(2);
  if (r < T(-1)) r += T(2);
  if (r > T(0.5)) r = T(1) - r;
  if (r < T(-0.5)) r = T(-1) - r;
  const long double s = std::sin(kPi * static_cast<long double>(r));
  return s == 0 ? std::copysign(0.0L, static_cast<long double>(x)) : s;
}

template <typename T>
long double cospi_wide(T x) {
  if (!std::isfinite(x)) return std::numeric_limits<long double>::quiet_NaN();
  T r = std::fabs(std::fmod(x, T(2)));  // [0, 2)
  if (r > T(1)) r = T(2) - r;
  long double c;
  if (r <= T(0.25)) {
    c = std::cos(kPi * static_cast<long double>(r));
  } else if (r <= T(0.75)) {
    c = std::sin(kPi * static_cast<long double>(T(0.5) - r));
  } else {
    c = -std::cos(kPi * static_cast<long double>(T(1) - r));
  }
  return c == 0 ? 0.0L : c;
}

// The x with erfc(x) = t, for t in (0, 1]: Newton's method from the tail's
// first term, in long double.
long double erfc_inverse_upper(long double t) {
  long double x = t > 0.5L ? (1 - t) * 0.886226925452758L : std::sqrt(-std::log(t));
  for (int i = 0; i < 100; ++i) {
    const long double f = std::erfc(x) - t;
    const long double slope = -1.128379167095512573896158903121545172L * std::exp(-x * x);
    if (slope == 0) break;
    const long double step = f / slope;
    x -= step;
    if (std::fabs(step) <= std::fabs(x) * 1e-19L) break;
  }
  return x;
}

long double erfinv_wide(long double y);

// erfc(x) = t for t in [0, 2].
long double erfcinv_wide(long double t) {
  if (std::isnan(t) || t < 0 || t > 2) return std::numeric_limits<long double>::quiet_NaN();
  if (t == 0) return std::numeric_limits<long double>::infinity();
  if (t == 2) return -std::numeric_limits<long double>::infinity();
  // About 1, erfc(x) - t would cancel: 1 - t is exact there, and erf's
  // inverse takes it.
  if (t >= 0.5L && t <= 1.5L) return erfinv_wide(1 - t);
  return t < 1 ? erfc_inverse_upper(t) : -erfc_inverse_upper(2 - t);
}

long double erfinv_wide(long double y) {
  if (y == 0) return y;  // keeps the sign of zero
  if (std::fabs(y) > 0.5L) return std::copysign(erfcinv_wide(1 - std::fabs(y)), y);
  // Newton on erf itself near zero, where 1 - y would lose y's low bits.
  long double x = y * 0.886226925452758L;
  for (int i = 0; i < 100; ++i) {
    const long double step = (std::erf(x) - y) / (1.128379167095512573896158903121545172L * std::exp(-x * x));
    x -= step;
    if (std::fabs(step) <= std::fabs(x) * 1e-19L) break;
  }
  return x;
}

long double erfcx_wide(long double x) {
  if (std::isnan(x)) return x;
  if (x < 100) return std::exp(x * x) * std::erfc(x);
  // exp(x^2) erfc(x) from its asymptotic series, where erfc leaves the range.
  const long double v = 1 / (2 * x * x);
  const long double series = 1 - v * (1 - 3 * v * (1 - 5 * v * (1 - 7 * v * (1 - 9 * v))));
  return series / (x * 1.772453850905516027298167483341145183L);
}

// The modified Bessel functions of the first kind, orders 0 and 1, by their
// power series, all of whose terms are positive.
long double bessel_i_wide(long double x, int order) {
  if (std::isnan(x)) return x;
  const long double ax = std::fabs(x);
  if (ax > 12000) return order == 0 || x > 0 ? std::numeric_limits<long double>::infinity()
                                             : -std::numeric_limits<long double>::infinity();
  const long double q = ax * ax / 4;
  long double term = order == 0 ? 1 : ax / 2, sum = term;
  for (int k = 1; k < 100000; ++k) {
    term *= q / (static_cast<long double>(k) * (k + order));
    sum += term;
    if (term <= sum * 1e-21L) break;
  }
  return order == 1 && x < 0 ? -sum : sum;
}

template <typename T>
long double norm_wide(int dim, const T* p) {
  long double sum = 0;
  bool infinite = false;
  for (int i = 0; i < dim; ++i) {
    const long double v = p[i];
    infinite |= std::isinf(v);
    sum += v * v;
  }
  return infinite ? std::numeric_limits<long double>::infinity() : std::sqrt(sum);
}

}  // namespace

// One argument, the C library's function of the wider type: double for a
// float function, long double for a double one (the C library's double
// functions are more than the device's 1 ulp off here and there: cbrt, exp10,
// log10, tanh, the Bessel functions).
#define CUDACPU_WIDE_F1(name, f) \
  float device_##name(float x) { return narrow<float>(f(static_cast<double>(x))); }
#define CUDACPU_SAME_D1(name, f) \
  double device_##name(double x) { return narrow<double>(f(static_cast<long double>(x))); }
#define CUDACPU_BOTH_1(fname, dname, f) CUDACPU_WIDE_F1(fname, f) CUDACPU_SAME_D1(dname, f)
CUDACPU_BOTH_1(acosf, acos, std::acos)
CUDACPU_BOTH_1(acoshf, acosh, std::acosh)
CUDACPU_BOTH_1(asinf, asin, std::asin)
CUDACPU_BOTH_1(asinhf, asinh, std::asinh)
CUDACPU_BOTH_1(atanf, atan, std::atan)
CUDACPU_BOTH_1(atanhf, atanh, std::atanh)
CUDACPU_BOTH_1(cbrtf, cbrt, std::cbrt)
CUDACPU_SAME_D1(cos, std::cos)
CUDACPU_BOTH_1(coshf, cosh, std::cosh)
CUDACPU_BOTH_1(erff, erf, std::erf)
CUDACPU_BOTH_1(erfcf, erfc, std::erfc)
CUDACPU_BOTH_1(expf, exp, std::exp)
CUDACPU_BOTH_1(exp2f, exp2, std::exp2)
CUDACPU_WIDE_F1(exp10f, ::exp10)
CUDACPU_SAME_D1(exp10, ::exp10l)
CUDACPU_BOTH_1(expm1f, expm1, std::expm1)
CUDACPU_WIDE_F1(j0f, ::j0)
CUDACPU_SAME_D1(j0, ::j0l)
CUDACPU_WIDE_F1(j1f, ::j1)
CUDACPU_SAME_D1(j1, ::j1l)
CUDACPU_BOTH_1(logf, log, std::log)
CUDACPU_BOTH_1(log10f, log10, std::log10)
CUDACPU_BOTH_1(log1pf, log1p, std::log1p)
CUDACPU_BOTH_1(log2f, log2, std::log2)
CUDACPU_SAME_D1(sin, std::sin)
CUDACPU_BOTH_1(sinhf, sinh, std::sinh)
CUDACPU_BOTH_1(tanf, tan, std::tan)
CUDACPU_BOTH_1(tanhf, tanh, std::tanh)
CUDACPU_BOTH_1(tgammaf, tgamma, std::tgamma)
CUDACPU_WIDE_F1(y0f, ::y0)
CUDACPU_SAME_D1(y0, ::y0l)
CUDACPU_WIDE_F1(y1f, ::y1)
CUDACPU_SAME_D1(y1, ::y1l)
#undef CUDACPU_BOTH_1

// lgamma sets the C library's signgam, which no kernel's result is; the
// reentrant form leaves it alone.
float device_lgammaf(float x) {
  int sign;
  return narrow<float>(::lgamma_r(x, &sign));
}
double device_lgamma(double x) {
  int sign;
  return narrow<double>(::lgammal_r(x, &sign));
}

// Exact by definition: the C library's own type gives the device's bits.
float device_fdimf(float x, float y) { return canonical(std::fdim(x, y)); }
double device_fdim(double x, double y) { return canonical(std::fdim(x, y)); }
// Any NaN operand, quiet or signaling, gives the other operand; of two
// zeros, -0 is the smaller.
template <typename T>
T min_max(T x, T y, bool max) {
  if (std::isnan(x)) return canonical(y);
  if (std::isnan(y)) return x;
  if (x == y) return (std::signbit(x) != max) ? x : y;
  return (x > y) == max ? x : y;
}
float device_fmaxf(float x, float y) { return min_max(x, y, true); }
double device_fmax(double x, double y) { return min_max(x, y, true); }
float device_fminf(float x, float y) { return min_max(x, y, false); }
double device_fmin(double x, double y) { return min_max(x, y, false); }
float device_fmodf(float x, float y) { return canonical(std::fmod(x, y)); }
double device_fmod(double x, double y) { return canonical(std::fmod(x, y)); }
float device_remainderf(float x, float y) { return canonical(std::remainder(x, y)); }
double device_remainder(double x, double y) { return canonical(std::remainder(x, y)); }
float device_remquof(float x, float y, int* q) { return canonical(std::remquo(x, y, q)); }
double device_remquo(double x, double y, int* q) { return canonical(std::remquo(x, y, q)); }
float device_nextafterf(float x, float y) { return canonical(std::nextafter(x, y)); }
double device_nextafter(double x, double y) { return canonical(std::nextafter(x, y)); }
float device_frexpf(float x, int* e) { return canonical(std::frexp(x, e)); }
double device_frexp(double x, int* e) { return canonical(std::frexp(x, e)); }
float device_ldexpf(float x, int e) { return canonical(std::ldexp(x, e)); }
double device_ldexp(double x, int e) { return canonical(std::ldexp(x, e)); }
float device_scalbnf(float x, int e) { return canonical(std::scalbn(x, e)); }
double device_scalbn(double x, int e) { return canonical(std::scalbn(x, e)); }
float device_scalblnf(float x, long e) { return canonical(std::scalbln(x, e)); }
double device_scalbln(double x, long e) { return canonical(std::scalbln(x, e)); }
float device_modff(float x, float* i) {
  const float f = canonical(std::modf(x, i));
  *i = canonical(*i);
  return f;
}
double device_modf(double x, double* i) {
  const double f = canonical(std::modf(x, i));
  *i = canonical(*i);
  return f;
}
float device_logbf(float x) { return canonical(std::logb(x)); }
double device_logb(double x) { return canonical(std::logb(x)); }
int device_ilogbf(float x) { return std::ilogb(x); }
int device_ilogb(double x) { return std::ilogb(x); }
long long device_llrintf(float x) { return saturate_ll(std::rint(x)); }
long long device_llrint(double x) { return saturate_ll(std::rint(x)); }
// The device's llroundf gives the most negative value for NaN, where its
// conversions and its llround give 0.
long long device_llroundf(float x) {
  return std::isnan(x) ? std::numeric_limits<long long>::min() : saturate_ll(std::round(x));
}
long long device_llround(double x) { return saturate_ll(std::round(x)); }
// long is 64 bits on the device as on this host.
long device_lrintf(float x) { return device_llrintf(x); }
long device_lrint(double x) { return device_llrint(x); }
long device_lroundf(float x) { return device_llroundf(x); }
long device_lround(double x) { return device_llround(x); }

float device_atan2f(float y, float x) { return narrow<float>(std::atan2(double{y}, double{x})); }
double device_atan2(double y, double x) {
  return narrow<double>(std::atan2(static_cast<long double>(y), static_cast<long double>(x)));
}
float device_hypotf(float x, float y) { return narrow<float>(std::hypot(double{x}, double{y})); }
double device_hypot(double x, double y) {
  return narrow<double>(std::hypot(static_cast<long double>(x), static_cast<long double>(y)));
}
float device_powf(float x, float y) { return narrow<float>(std::pow(double{x}, double{y})); }
// The C library's long double pow takes an even integer of 2^63 or more for
// an odd one (powl(-inf, -2^63) is inf); its double pow is within the bound.
double device_pow(double x, double y) { return canonical(std::pow(x, y)); }
float device_jnf(int n, float x) { return narrow<float>(::jn(n, x)); }
double device_jn(int n, double x) { return narrow<double>(::jnl(n, x)); }
float device_ynf(int n, float x) { return narrow<float>(::yn(n, x)); }
double device_yn(int n, double x) { return narrow<double>(::ynl(n, x)); }

void device_sincosf(float x, float* s, float* c) {
  *s = device_sinf(x);
  *c = device_cosf(x);
}
void device_sincos(double x, double* s, double* c) {
  *s = device_sin(x);
  *c = device_cos(x);
}

// The device's own names.
float device_rsqrtf(float x) { return narrow<float>(1 / std::sqrt(double{x})); }
double device_rsqrt(double x) { return narrow<double>(1 / std::sqrt(static_cast<long double>(x))); }
float device_rcbrtf(float x) { return narrow<float>(1 / std::cbrt(double{x})); }
double device_rcbrt(double x) { return narrow<double>(1 / std::cbrt(static_cast<long double>(x))); }
float device_sinpif(float x) { return narrow<float>(sinpi_wide(x)); }
double device_sinpi(double x) { return narrow<double>(sinpi_wide(x)); }
float device_cospif(float x) { return narrow<float>(cospi_wide(x)); }
double device_cospi(double x) { return narrow<double>(cospi_wide(x)); }
void device_sincospif(float x, float* s, float* c) {
  *s = device_sinpif(x);
  *c = device_cospif(x);
}
void device_sincospi(double x, double* s, double* c) {
  *s = device_sinpi(x);
  *c = device_cospi(x);
}
float device_erfinvf(float x) { return narrow<float>(erfinv_wide(x)); }
double device_erfinv(double x) { return narrow<double>(erfinv_wide(x)); }
float device_erfcinvf(float x) { return narrow<float>(erfcinv_wide(x)); }
double device_erfcinv(double x) { return narrow<double>(erfcinv_wide(x)); }
float device_erfcxf(float x) { return narrow<float>(erfcx_wide(x)); }
double device_erfcx(double x) { return narrow<double>(erfcx_wide(x)); }
float device_normcdff(float x) { return narrow<float>(std::erfc(-static_cast<long double>(x) / kSqrt2) / 2); }
double device_normcdf(double x) { return narrow<double>(std::erfc(-static_cast<long double>(x) / kSqrt2) / 2); }
float device_normcdfinvf(float p) { return narrow<float>(-kSqrt2 * erfcinv_wide(2 * static_cast<long double>(p))); }
double device_normcdfinv(double p) { return narrow<double>(-kSqrt2 * erfcinv_wide(2 * static_cast<long double>(p))); }
float device_rhypotf(float x, float y) {
  const float p[] = {x, y};
  return narrow<float>(1 / norm_wide(2, p));
}
double device_rhypot(double x, double y) {
  const double p[] = {x, y};
  return narrow<double>(1 / norm_wide(2, p));
}
float device_norm3df(float a, float b, float c) {
  const float p[] = {a, b, c};
  return narrow<float>(norm_wide(3, p));
}
double device_norm3d(double a, double b, double c) {
  const double p[] = {a, b, c};
  return narrow<double>(norm_wide(3, p));
}
float device_rnorm3df(float a, float b, float c) {
  const float p[] = {a, b, c};
  return narrow<float>(1 / norm_wide(3, p));
}
double device_rnorm3d(double a, double b, double c) {
  const double p[] = {a, b, c};
  return narrow<double>(1 / norm_wide(3, p));
}
float device_norm4df(float a, float b, float c, float d) {
  const float p[] = {a, b, c, d};
  return narrow<float>(norm_wide(4, p));
}
double device_norm4d(double a, double b, double c, double d) {
  const double p[] = {a, b, c, d};
  return narrow<double>(norm_wide(4, p));
}
float device_rnorm4df(float a, float b, float c, float d) {
  const float p[] = {a, b, c, d};
  return narrow<float>(1 / norm_wide(4, p));
}
double device_rnorm4d(double a, double b, double c, double d) {
  const double p[] = {a, b, c, d};
  return narrow<double>(1 / norm_wide(4, p));
}
float device_normf(int dim, const float* p) { return narrow<float>(norm_wide(dim, p)); }
double device_norm(int dim, const double* p) { return narrow<double>(norm_wide(dim, p)); }
float device_rnormf(int dim, const float* p) { return narrow<float>(1 / norm_wide(dim, p)); }
double device_rnorm(int dim, const double* p) { return narrow<double>(1 / norm_wide(dim, p)); }
float device_cyl_bessel_i0f(float x) { return narrow<float>(bessel_i_wide(x, 0)); }
double device_cyl_bessel_i0(double x) { return narrow<double>(bessel_i_wide(x, 0)); }
float device_cyl_bessel_i1f(float x) { return narrow<float>(bessel_i_wide(x, 1)); }
double device_cyl_bessel_i1(double x) { return narrow<double>(bessel_i_wide(x, 1)); }

// The fast intrinsics: the approximate instructions' structure (a base-2
// exponential or logarithm scaled by a float constant), each instruction's
// result rounded from double. Without -ftz, as nvcc builds by default, they
// keep subnormal operands and results.
namespace {
float ex2_approx(float x) { return narrow<float>(std::exp2(double{x})); }
float lg2_approx(float x) { return narrow<float>(std::log2(double{x})); }
}  // namespace

float device___expf(float x) { return ex2_approx(x * 0x1.715476p+0f); }
float device___exp10f(float x) { return ex2_approx(x * 0x1.a934f0p+1f); }
float device___logf(float x) { return lg2_approx(x) * 0x1.62e430p-1f; }
float device___log2f(float x) { return lg2_approx(x); }
float device___log10f(float x) { return lg2_approx(x) * 0x1.344136p-2f; }
float device___sinf(float x) { return narrow<float>(std::sin(double{x})); }
float device___cosf(float x) { return narrow<float>(std::cos(double{x})); }
void device___sincosf(float x, float* s, float* c) {
  *s = device___sinf(x);
  *c = device___cosf(x);
}
float device___powf(float x, float y) { return ex2_approx(y * lg2_approx(x)); }
float device___tanhf(float x) { return narrow<float>(std::tanh(double{x})); }

// The Programming Guide's stated behaviour: for 2^126 < |y| < 2^128 the
// quotient is 0, or NaN where x is infinite.
float device_fdividef(float x, float y) {
  if (std::fabs(y) > 0x1p126f && std::isfinite(y)) return std::isinf(x) ? canonical(NAN) : 0.0f * x;
  return narrow<float>(double{x} / double{y});
}
float device___tanf(float x) { return device_fdividef(device___sinf(x), device___cosf(x)); }

}  // namespace cudacpu
