// The device math beyond sinf and cosf against the device library, lowered
// to host code (tests/oracle/): by sampling, within a few seconds.
// - A function the table calls exact must give the device's bits (NaN as NaN,
//   whatever its payload), at every sampled operand.
// - Any other must lie within the CUDA C++ Programming Guide's stated error
//   bound of the true value, which a wider type gives (long double), or the
//   device library's own result where the host has no such function.
// DeviceMathSweep does the same over all 2^32 floats for one one-argument
// function, for bench/device_math_sweep.py; it is no test of CI's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cudacpu_math/device_math.h"
#include "cudacpu/kernel_math.h"

// The oracle's functions, weak: one the lowering left out is null.
#define ORACLE_F1(n) extern "C" float libdevice_##n(float) __attribute__((weak));
// The suffix of these macros gives the shape: F or D for float or double operands and result, and
// the digit for how many operands. Pasting libdevice_ before the name keeps the oracle's symbols
// apart from the host library's own powf, fma and the like, which this test links as well.
#define ORACLE_F2(n) extern "C" float libdevice_##n(float, float) __attribute__((weak));
#define ORACLE_F3(n) extern "C" float libdevice_##n(float, float, float) __attribute__((weak));
#define ORACLE_D1(n) extern "C" double libdevice_##n(double) __attribute__((weak));
#define ORACLE_D2(n) extern "C" double libdevice_##n(double, double) __attribute__((weak));
#define ORACLE_D3(n) extern "C" double libdevice_##n(double, double, double) __attribute__((weak));
// Check sets this to 0 before it calls a device function and reads it right after; a value other
// than 0 marks that result as uncertain. It is thread-local, so the workers of the sweep do not
// disturb each other's flag. Being weak, it may have no definition, hence the tests of its address
// before each use.
extern "C" __thread int libdevice_approximate __attribute__((weak));
// The names with fast_ stand behind the table's entries with two leading underscores: fast_expf is
// the reference of __expf, where expf is that of the ordinary function. The prefix is what keeps
// the two symbols distinct. The rounding variants (_rn, _rz, _rd, _ru) need no such prefix.
ORACLE_F1(acosf) ORACLE_F1(acoshf) ORACLE_F1(asinf) ORACLE_F1(asinhf) ORACLE_F1(atanf) ORACLE_F1(atanhf)
ORACLE_F1(cbrtf) ORACLE_F1(cosf) ORACLE_F1(coshf) ORACLE_F1(cospif) ORACLE_F1(cyl_bessel_i0f)
ORACLE_F1(cyl_bessel_i1f) ORACLE_F1(erfcf) ORACLE_F1(erfcinvf) ORACLE_F1(erfcxf) ORACLE_F1(erff) ORACLE_F1(erfinvf)
ORACLE_F1(exp10f) ORACLE_F1(exp2f) ORACLE_F1(expf) ORACLE_F1(expm1f) ORACLE_F1(j0f) ORACLE_F1(j1f) ORACLE_F1(lgammaf)
ORACLE_F1(log10f) ORACLE_F1(log1pf) ORACLE_F1(log2f) ORACLE_F1(logbf) ORACLE_F1(logf) ORACLE_F1(normcdff)
ORACLE_F1(normcdfinvf) ORACLE_F1(rcbrtf) ORACLE_F1(rsqrtf) ORACLE_F1(sinf) ORACLE_F1(sinhf) ORACLE_F1(sinpif)
ORACLE_F1(tanf) ORACLE_F1(tanhf) ORACLE_F1(tgammaf) ORACLE_F1(y0f) ORACLE_F1(y1f) ORACLE_F1(floorf) ORACLE_F1(ceilf)
ORACLE_F1(truncf) ORACLE_F1(roundf) ORACLE_F1(rintf) ORACLE_F1(nearbyintf) ORACLE_F1(fabsf) ORACLE_F1(sqrtf)
ORACLE_F1(saturatef) ORACLE_F1(frsqrt_rn) ORACLE_F1(fast_expf) ORACLE_F1(fast_exp10f) ORACLE_F1(fast_logf)
ORACLE_F1(fast_log2f) ORACLE_F1(fast_log10f) ORACLE_F1(fast_sinf) ORACLE_F1(fast_cosf) ORACLE_F1(fast_tanf)
ORACLE_F1(fast_tanhf) ORACLE_F1(frcp_rn) ORACLE_F1(frcp_rz) ORACLE_F1(frcp_rd) ORACLE_F1(frcp_ru) ORACLE_F1(fsqrt_rn)
ORACLE_F1(fsqrt_rz) ORACLE_F1(fsqrt_rd) ORACLE_F1(fsqrt_ru) ORACLE_F2(atan2f) ORACLE_F2(fdimf) ORACLE_F2(fmodf)
ORACLE_F2(hypotf) ORACLE_F2(nextafterf) ORACLE_F2(powf) ORACLE_F2(remainderf) ORACLE_F2(rhypotf) ORACLE_F2(fminf)
ORACLE_F2(fmaxf) ORACLE_F2(copysignf) ORACLE_F2(fast_fdividef) ORACLE_F2(fast_powf) ORACLE_F2(fadd_rn)
ORACLE_F2(fadd_rz) ORACLE_F2(fadd_rd) ORACLE_F2(fadd_ru) ORACLE_F2(fsub_rn) ORACLE_F2(fsub_rz) ORACLE_F2(fsub_rd)
ORACLE_F2(fsub_ru) ORACLE_F2(fmul_rn) ORACLE_F2(fmul_rz) ORACLE_F2(fmul_rd) ORACLE_F2(fmul_ru) ORACLE_F2(fdiv_rn)
ORACLE_F2(fdiv_rz) ORACLE_F2(fdiv_rd) ORACLE_F2(fdiv_ru) ORACLE_F3(fmaf) ORACLE_F3(fmaf_rn) ORACLE_F3(fmaf_rz)
ORACLE_F3(fmaf_rd) ORACLE_F3(fmaf_ru) ORACLE_F3(norm3df) ORACLE_F3(rnorm3df) ORACLE_D1(acos) ORACLE_D1(acosh)
ORACLE_D1(asin) ORACLE_D1(asinh) ORACLE_D1(atan) ORACLE_D1(atanh) ORACLE_D1(cbrt) ORACLE_D1(cos) ORACLE_D1(cosh)
ORACLE_D1(cospi) ORACLE_D1(cyl_bessel_i0) ORACLE_D1(cyl_bessel_i1) ORACLE_D1(erfc) ORACLE_D1(erfcinv) ORACLE_D1(erfcx)
ORACLE_D1(erf) ORACLE_D1(erfinv) ORACLE_D1(exp10) ORACLE_D1(exp2) ORACLE_D1(exp) ORACLE_D1(expm1) ORACLE_D1(j0)
ORACLE_D1(j1) ORACLE_D1(lgamma) ORACLE_D1(log10) ORACLE_D1(log1p) ORACLE_D1(log2) ORACLE_D1(logb) ORACLE_D1(log)
ORACLE_D1(normcdf) ORACLE_D1(normcdfinv) ORACLE_D1(rcbrt) ORACLE_D1(rsqrt) ORACLE_D1(sin) ORACLE_D1(sinh)
ORACLE_D1(sinpi) ORACLE_D1(tan) ORACLE_D1(tanh) ORACLE_D1(tgamma) ORACLE_D1(y0) ORACLE_D1(y1) ORACLE_D1(floor)
ORACLE_D1(ceil) ORACLE_D1(trunc) ORACLE_D1(round) ORACLE_D1(rint) ORACLE_D1(nearbyint) ORACLE_D1(fabs) ORACLE_D1(sqrt)
ORACLE_D1(drcp_rn) ORACLE_D1(drcp_rz) ORACLE_D1(drcp_rd) ORACLE_D1(drcp_ru) ORACLE_D1(dsqrt_rn) ORACLE_D1(dsqrt_rz)
ORACLE_D1(dsqrt_rd) ORACLE_D1(dsqrt_ru) ORACLE_D2(atan2) ORACLE_D2(fdim) ORACLE_D2(fmod) ORACLE_D2(hypot)
ORACLE_D2(nextafter) ORACLE_D2(pow) ORACLE_D2(remainder) ORACLE_D2(rhypot) ORACLE_D2(fmin) ORACLE_D2(fmax)
ORACLE_D2(copysign) ORACLE_D2(dadd_rn) ORACLE_D2(dadd_rz) ORACLE_D2(dadd_rd) ORACLE_D2(dadd_ru) ORACLE_D2(dsub_rn)
ORACLE_D2(dsub_rz) ORACLE_D2(dsub_rd) ORACLE_D2(dsub_ru) ORACLE_D2(dmul_rn) ORACLE_D2(dmul_rz) ORACLE_D2(dmul_rd)
ORACLE_D2(dmul_ru) ORACLE_D2(ddiv_rn) ORACLE_D2(ddiv_rz) ORACLE_D2(ddiv_rd) ORACLE_D2(ddiv_ru) ORACLE_D3(fma)
ORACLE_D3(fma_rn) ORACLE_D3(fma_rz) ORACLE_D3(fma_rd) ORACLE_D3(fma_ru) ORACLE_D3(norm3d) ORACLE_D3(rnorm3d)
extern "C" int libdevice_ilogbf(float) __attribute__((weak));
// From here on the operand or result types are mixed, so no macro above fits and each declaration
// is written out. The signature must match the definition exactly: with C linkage a wrong type
// would still link, and the call would then pass or return garbage.
extern "C" int libdevice_ilogb(double) __attribute__((weak));
extern "C" long long libdevice_llrintf(float) __attribute__((weak));
extern "C" long long libdevice_llroundf(float) __attribute__((weak));
extern "C" long long libdevice_llrint(double) __attribute__((weak));
extern "C" long long libdevice_llround(double) __attribute__((weak));
// Functions that store a second result through a pointer. The table folds what they store into the
// returned value, so that one comparison covers both.
extern "C" float libdevice_frexpf(float, int*) __attribute__((weak));
extern "C" double libdevice_frexp(double, int*) __attribute__((weak));
extern "C" float libdevice_ldexpf(float, int) __attribute__((weak));
extern "C" double libdevice_ldexp(double, int) __attribute__((weak));
extern "C" float libdevice_scalbnf(float, int) __attribute__((weak));
extern "C" double libdevice_scalbn(double, int) __attribute__((weak));
extern "C" float libdevice_modff(float, float*) __attribute__((weak));
extern "C" double libdevice_modf(double, double*) __attribute__((weak));
extern "C" float libdevice_remquof(float, float, int*) __attribute__((weak));
extern "C" double libdevice_remquo(double, double, int*) __attribute__((weak));
extern "C" float libdevice_jnf(int, float) __attribute__((weak));
extern "C" float libdevice_ynf(int, float) __attribute__((weak));
extern "C" double libdevice_jn(int, double) __attribute__((weak));
extern "C" double libdevice_yn(int, double) __attribute__((weak));
extern "C" float libdevice_norm4df(float, float, float, float) __attribute__((weak));
extern "C" float libdevice_rnorm4df(float, float, float, float) __attribute__((weak));
extern "C" double libdevice_norm4d(double, double, double, double) __attribute__((weak));
extern "C" double libdevice_rnorm4d(double, double, double, double) __attribute__((weak));
extern "C" float libdevice_normf(int, const float*) __attribute__((weak));
extern "C" float libdevice_rnormf(int, const float*) __attribute__((weak));
extern "C" double libdevice_norm(int, const double*) __attribute__((weak));
extern "C" double libdevice_rnorm(int, const double*) __attribute__((weak));
extern "C" int libdevice_float2int_rn(float) __attribute__((weak));
extern "C" int libdevice_float2int_rz(float) __attribute__((weak));
extern "C" int libdevice_float2int_ru(float) __attribute__((weak));
extern "C" int libdevice_float2int_rd(float) __attribute__((weak));
extern "C" unsigned libdevice_float2uint_rz(float) __attribute__((weak));
extern "C" long long libdevice_float2ll_rd(float) __attribute__((weak));
extern "C" unsigned long long libdevice_float2ull_ru(float) __attribute__((weak));
extern "C" int libdevice_double2int_rn(double) __attribute__((weak));
extern "C" unsigned long long libdevice_double2ull_rz(double) __attribute__((weak));
extern "C" float libdevice_double2float_rd(double) __attribute__((weak));
extern "C" float libdevice_double2float_ru(double) __attribute__((weak));
extern "C" float libdevice_int2float_rz(int) __attribute__((weak));
extern "C" float libdevice_ll2float_ru(long long) __attribute__((weak));
extern "C" double libdevice_ull2double_rd(unsigned long long) __attribute__((weak));
extern "C" int libdevice_popc(unsigned) __attribute__((weak));
extern "C" int libdevice_popcll(unsigned long long) __attribute__((weak));
extern "C" int libdevice_clz(int) __attribute__((weak));
extern "C" int libdevice_clzll(long long) __attribute__((weak));
extern "C" int libdevice_ffs(int) __attribute__((weak));
extern "C" int libdevice_ffsll(long long) __attribute__((weak));
extern "C" unsigned libdevice_brev(unsigned) __attribute__((weak));
extern "C" unsigned long long libdevice_brevll(unsigned long long) __attribute__((weak));
extern "C" unsigned libdevice_byte_perm(unsigned, unsigned, unsigned) __attribute__((weak));
extern "C" int libdevice_mulhi(int, int) __attribute__((weak));
extern "C" unsigned libdevice_umulhi(unsigned, unsigned) __attribute__((weak));
extern "C" long long libdevice_mul64hi(long long, long long) __attribute__((weak));
extern "C" unsigned long long libdevice_umul64hi(unsigned long long, unsigned long long) __attribute__((weak));
extern "C" int libdevice_mul24(int, int) __attribute__((weak));
extern "C" unsigned libdevice_umul24(unsigned, unsigned) __attribute__((weak));
extern "C" unsigned libdevice_sad(int, int, unsigned) __attribute__((weak));
extern "C" unsigned libdevice_usad(unsigned, unsigned, unsigned) __attribute__((weak));
extern "C" int libdevice_hadd(int, int) __attribute__((weak));
extern "C" int libdevice_rhadd(int, int) __attribute__((weak));
extern "C" unsigned libdevice_uhadd(unsigned, unsigned) __attribute__((weak));
extern "C" unsigned libdevice_urhadd(unsigned, unsigned) __attribute__((weak));

namespace {

// What a function gave: its value, and its bits with the width of its type.
struct Result {
  // Meant for distances and for messages. Exact comparisons go by the bits instead, because the
  // value cannot tell -0 from +0.
  long double value;
  // Narrower results are widened to 64 bits, so only results of one type may be compared: 1.0f and
  // 1.0 are equal as values but have different bits here.
  std::uint64_t bits;
  // Kept apart from the bits because two NaNs with different payloads count as the same result,
  // see SameBits. Integer results set it to false.
  bool is_nan;
};
// The copy through memcpy reads the representation without breaking the aliasing rules, and the
// initialisation of the 64-bit field fills the upper half with zeros.
Result Of(float r) {
  std::uint32_t b;
  std::memcpy(&b, &r, sizeof b);
  return {r, b, std::isnan(r)};
}
// The overloads of Of are chosen by the return type of the function under test, so a lambda in the
// table that changes its result type silently changes which bits are compared.
Result Of(double r) {
  std::uint64_t b;
  std::memcpy(&b, &r, sizeof b);
  return {r, b, std::isnan(r)};
}
// The conversion to unsigned is modulo 2^64, so -1 becomes 64 one bits and distinct integers keep
// distinct bits.
Result Of(long long r) { return {static_cast<long double>(r), static_cast<std::uint64_t>(r), false}; }
// Goes through long long and is therefore sign-extended: an int of -1 gives 64 one bits, while an
// unsigned 0xffffffff gives only 32. Ours and the device's function must agree in signedness for
// their results to match.
Result Of(int r) { return Of(static_cast<long long>(r)); }
// Every unsigned value fits in long long, so this widening adds zeros and keeps the value.
Result Of(unsigned r) { return Of(static_cast<long long>(r)); }
// Cannot share the long long path: from 2^63 upwards the value would come out negative.
Result Of(unsigned long long r) { return {static_cast<long double>(r), r, false}; }

// Turns a bit pattern into the float it represents. The sweep relies on this to reach NaNs,
// infinities and subnormals simply by counting.
float FromBits(std::uint32_t u) {
  float x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

// One set of operands serves all entries; each takes the fields it needs and ignores the rest.
// Sample draws the float and the double fields separately, so dx is not in general the widened x,
// whereas the sweep makes them equal.
struct Operands {
  float x, y, z;
  double dx, dy, dz;
};

// The bound at an operand: ulps of the result's type, or an absolute error,
// whichever is the looser; infinite where the guide states none.
struct Bound {
  // Infinity here makes Check leave the operand unjudged. A 0 together with an absolute error
  // means that only the absolute error gives any tolerance.
  double ulps;
  // The default of 0 switches the absolute test off, so Bound{2} allows 2 ulps and nothing else.
  double absolute = 0;
};
// Serves two ends: as a bound it says that none is stated, and as a distance from UlpsOff it says
// that no finite number of ulps separates the two values.
constexpr double kNone = std::numeric_limits<double>::infinity();

// F1, F2, D1 and D2 derive this from whether a bound was passed. A bounded entry must have a
// bound, since Check calls it without testing for an empty function.
enum class Kind { kExact, kBounded };
// Selects the ulp for bounded entries and tells the sweep which entries it may run. Exact entries
// are compared by bits, so for them kInteger may also label an integer operand with a float
// result, as in the int2float_rz entry.
enum class Type { kFloat, kDouble, kInteger };

// One row of the table: a function under test with what it is judged by. The callables all take
// the whole set of operands, which lets functions of any signature stand in one vector and go
// through the same Check.
struct Entry {
  const char* name;
  Type type;
  Kind kind;
  // Calls the implementation under test. It must not depend on state shared between calls, as the
  // sweep calls it from several threads at once.
  std::function<Result(const Operands&)> ours;
  std::function<Result(const Operands&)> device;     // empty where the lowering left it out
  std::function<Result(const Operands&)> reference;  // for a bounded one; empty: the device's
  // Empty for an exact entry. It takes the operands because several of the guide's bounds change
  // with the range of x or with the order.
  std::function<Bound(const Operands&)> bound;
};

// Leaves the absolute error at 0, so the ulps alone decide.
Bound Ulps(double u) { return {u}; }

// The ulp of type T at v, down to the smallest subnormal.
template <typename T>
long double UlpAt(long double v) {
  // The sign does not matter for the spacing. Below the smallest normal number the exponent is
  // pinned, which also keeps zero away from ilogb: for float it is -125 - 1 = -126.
  const long double a = std::fabs(v);
  const int e = a < std::numeric_limits<T>::min() ? std::numeric_limits<T>::min_exponent - 1 : std::ilogb(a);
  // Worked for float, with 24 digits: at 1.0 the exponent is 0 and the ulp 2^(0-24+1) = 2^-23; at
  // 0 or a subnormal it is 2^(-126-24+1) = 2^-149, the spacing of the subnormals.
  return std::ldexp(1.0L, e - std::numeric_limits<T>::digits + 1);
}

// How far ours is from the reference value, in ulps of T; 0 where the
// reference rounds to ours (an overflow to infinity among them).
template <typename T>
long double UlpsOff(const Result& ours, long double reference) {
  // Where the true result is NaN, only a NaN will do. This has to come first, since each
  // comparison further down is false for NaN.
  if (std::isnan(reference)) return ours.is_nan ? 0 : kNone;
  // The reference is a number here, so a NaN of ours is wrong by more than any bound.
  if (ours.is_nan) return kNone;
  // Correct rounding counts as no error: a reference a quarter of an ulp above 1.0 rounds to 1.0f,
  // and ours of 1.0f is then 0 off, not 0.25. The comparison is by value, so the sign of a zero is
  // not judged for bounded functions.
  if (static_cast<long double>(static_cast<T>(reference)) == ours.value) return 0;
  // Reached when one side is infinite and the other rounds to something else. The division below
  // would give infinity or NaN, and the ulp of an infinite reference has no meaning.
  if (std::isinf(ours.value) || std::isinf(reference)) return kNone;
  // The ulp is taken at the reference and not at ours, so the unit does not depend on the result
  // being judged. With a reference of 1.0 and ours of 1 + 2^-22, the distance is 2^-22 / 2^-23 = 2
  // ulps.
  return std::fabs(ours.value - reference) / UlpAt<T>(reference);
}

// A NaN matches only another NaN, whatever the payloads. For numbers the bits decide, so +0
// against -0 is a difference that the exact entries report.
bool SameBits(const Result& a, const Result& b) { return a.is_nan ? b.is_nan : (!b.is_nan && a.bits == b.bits); }

// The entries, by shape.
Entry F1(const char* name, float (*ours)(float), float (*device)(float), long double (*reference)(long double),
         std::function<Bound(const Operands&)> bound) {
  // The presence of a bound decides the kind: NO_BOUND makes the entry exact, anything else
  // bounded. The lambda captures the function pointer by value, as the entry outlives this call.
  Entry e{name, Type::kFloat, bound ? Kind::kBounded : Kind::kExact, [=](const Operands& o) { return Of(ours(o.x)); },
          {}, {}, bound};
  // A weak function without a definition has a null address. Leaving the callable empty in that
  // case lets Check test for it, where wrapping the null pointer would crash on the first call.
  if (device) e.device = [=](const Operands& o) { return Of(device(o.x)); };
  // The operand widens to long double without rounding, so the reference sees exactly the x that
  // ours saw. Only the value of this Result is read, and UlpsOff tests that value for NaN itself,
  // so the fixed bits and NaN flag do no harm.
  if (reference) e.reference = [=](const Operands& o) { return Result{reference(o.x), 0, false}; };
  return e;
}
// The same construction for two float operands, taken from x and y. The order of the arguments
// matters for atan2f, powf, fmodf and others, and has to be the same in all three lambdas.
Entry F2(const char* name, float (*ours)(float, float), float (*device)(float, float),
         long double (*reference)(long double, long double), std::function<Bound(const Operands&)> bound) {
  // As in F1, an empty bound means that the device's bits are demanded.
  Entry e{name, Type::kFloat, bound ? Kind::kBounded : Kind::kExact,
          [=](const Operands& o) { return Of(ours(o.x, o.y)); }, {}, {}, bound};
  if (device) e.device = [=](const Operands& o) { return Of(device(o.x, o.y)); };
  if (reference) e.reference = [=](const Operands& o) { return Result{reference(o.x, o.y), 0, false}; };
  return e;
}
// The double counterpart of F1, reading dx. Type::kDouble makes Check measure in ulps of double,
// 2^29 times finer than float's at the same magnitude of normal numbers.
Entry D1(const char* name, double (*ours)(double), double (*device)(double), long double (*reference)(long double),
         std::function<Bound(const Operands&)> bound) {
  Entry e{name, Type::kDouble, bound ? Kind::kBounded : Kind::kExact,
          [=](const Operands& o) { return Of(ours(o.dx)); }, {}, {}, bound};
  if (device) e.device = [=](const Operands& o) { return Of(device(o.dx)); };
  if (reference) e.reference = [=](const Operands& o) { return Result{reference(o.dx), 0, false}; };
  return e;
}
// The double counterpart of F2, reading dx and dy.
Entry D2(const char* name, double (*ours)(double, double), double (*device)(double, double),
         long double (*reference)(long double, long double), std::function<Bound(const Operands&)> bound) {
  Entry e{name, Type::kDouble, bound ? Kind::kBounded : Kind::kExact,
          [=](const Operands& o) { return Of(ours(o.dx, o.dy)); }, {}, {}, bound};
  if (device) e.device = [=](const Operands& o) { return Of(device(o.dx, o.dy)); };
  if (reference) e.reference = [=](const Operands& o) { return Result{reference(o.dx, o.dy), 0, false}; };
  return e;
}
// Exact functions of any shape: ours against the device's.
Entry Exact(const char* name, Type type, std::function<Result(const Operands&)> ours,
            std::function<Result(const Operands&)> device) {
  // Takes ready-made callables, so the caller has to see to a null device function before wrapping
  // it. Bound and reference stay empty, as Check does not consult them for an exact entry.
  return Entry{name, type, Kind::kExact, std::move(ours), device ? std::move(device) : nullptr, {}, {}};
}

// sin(pi x) and cos(pi x), whose zeros and ones are exact where 2x is an
// integer, as pi x in long double is not.
constexpr long double kPi = 3.14159265358979323846264338327950288L;
// The argument is reduced before the multiplication by pi, because fmod by 2 is exact while pi * x
// for a large x would carry an error of many periods' worth of digits. An infinite x gives NaN
// through fmod.
long double Sinpi(long double x) {
  // The remainder has the sign of x and lies strictly between -2 and 2.
  long double r = std::fmod(x, 2.0L);
  // True where x is a multiple of one half: there the result is exactly 0, 1 or -1, while sin of a
  // rounded multiple of pi would give something like 1e-20 for 0, which is an enormous error in
  // ulps.
  if (std::isfinite(x) && std::nearbyint(2 * r) == 2 * r) {
    const int k = static_cast<int>(2 * r);  // -3..3
    // An even k is a whole x and gives 0. Of the odd ones, 1 and -3 (x = 0.5 and -1.5) give 1, and
    // -1 and 3 (x = -0.5 and 1.5) give -1.
    return k % 2 == 0 ? 0.0L : ((k == 1 || k == -3) ? 1.0L : -1.0L);
  }
  // To [-1/2, 1/2] by sin's symmetries, exactly in long double.
  if (r > 1) r -= 2;
  // With the line before, this shifts by a whole period into [-1, 1]: 1.7 becomes -0.3, and -1.7
  // becomes 0.3.
  if (r < -1) r += 2;
  // Uses sin(pi - t) = sin(t): 0.7 becomes 0.3.
  if (r > 0.5L) r = 1 - r;
  // The mirror image for negative values: -0.7 becomes -0.3. So 1.3 goes first to -0.7 and then to
  // -0.3. This step must follow the shift by a period, which can produce such values.
  if (r < -0.5L) r = -1 - r;
  // The argument is now at most pi/2 in size, where sin has its only zero at 0. The rounding of
  // kPi * r therefore stays a small relative error in the result.
  return std::sin(kPi * r);
}
// Uses cos(pi x) = sin(pi (x + 1/2)) and that cosine is even. The reduction comes before the
// addition, since adding 0.5 to a huge x would be lost in rounding. For x = 1 this asks Sinpi(1.5)
// and gets -1; for x = 0.5 it asks Sinpi(1) and gets 0. Infinite and NaN operands give NaN at
// once.
long double Cospi(long double x) { return std::isfinite(x) ? Sinpi(std::fmod(std::fabs(x), 2.0L) + 0.5L) : NAN; }
// A zero operand gives an infinity through the division and a negative one NaN, so the special
// cases need no branch.
long double Rsqrt(long double x) { return 1 / std::sqrt(x); }
// The cube root is defined for negative operands too, so the sign carries through to the result.
long double Rcbrt(long double x) { return 1 / std::cbrt(x); }
long double Exp10(long double x) { return std::pow(10.0L, x); }
// The normal distribution function expressed by erfc(-x / sqrt 2) / 2. This form keeps full
// relative precision in the lower tail, where (1 + erf) / 2 would cancel: at x = -10 the result is
// about 7.6e-24 and not 0.
long double Normcdf(long double x) { return std::erfc(-x / 1.41421356237309504880168872420969808L) / 2; }
// hypot scales internally, so large operands do not overflow in the squares. Two zeros give
// infinity, and an infinite operand gives 0.
long double Rhypot(long double x, long double y) { return 1 / std::hypot(x, y); }
// powl takes an even integer of 2^63 or more for an odd one; any such
// integer is even.
long double Pow(long double x, long double y) {
  // Halving y and squaring gives the same power, and the square removes a wrong minus sign even
  // when y / 2 is itself 2^63 or more. With x = -2 and y = 2^64, both factors have the same sign
  // and their product is +infinity. An infinite y goes to pow directly, which defines those cases.
  return std::fabs(y) >= 0x1p63L && std::isfinite(y) ? std::pow(x, y / 2) * std::pow(x, y / 2) : std::pow(x, y);
}
long double Lgamma(long double x) {
  int sign;
  // The reentrant form writes the sign of gamma to a local variable. The plain lgamma functions
  // write the global signgam, which the threads of the sweep would all be storing to at once.
  return ::lgammal_r(x, &sign);
}

// The guide's bounds for the fast intrinsics and the Bessel functions.
Bound ExpFast(const Operands& o) { return {2 + std::floor(std::fabs(1.173 * o.x))}; }
// The allowance grows with the size of the exponent: at x = 10 it is 2 + floor(29.7) = 31 ulps, at
// x = 0 it is 2.
Bound Exp10Fast(const Operands& o) { return {2 + std::floor(std::fabs(2.97 * o.x))}; }
// For the fast logarithms. Near x = 1 the logarithm passes through 0, where a count of ulps would
// grow without limit, so between 0.5 and 2 an absolute error applies and elsewhere ulps.
Bound OnHalfToTwo(float x, double absolute, double ulps) {
  return x >= 0.5f && x <= 2.0f ? Bound{0, absolute} : Bound{ulps};
}
// For the fast sine and cosine, which have a stated error only from -pi to pi. Outside it, and for
// NaN, for which the comparison is false, the operand is not judged.
Bound OnPiRange(float x, double absolute) { return std::fabs(x) <= 3.14159265f ? Bound{0, absolute} : Bound{kNone}; }
// Below 8 in size the bound is relative, beyond it absolute, because there the functions oscillate
// through many zeros and ulps say little. A NaN operand takes the second branch, where UlpsOff
// still demands NaN.
Bound BesselFloat(float x) { return std::fabs(x) < 8 ? Bound{9} : Bound{0, 2.2e-6}; }
// The same split at 8 with the figures for double.
Bound BesselDouble(double x) { return std::fabs(x) < 8 ? Bound{7} : Bound{0, 5e-12}; }
// lgamma's bound holds outside the interval about its negative zeros.
Bound LgammaFloat(const Operands& o) { return o.x > -10.001f && o.x < -2.264f ? Bound{kNone} : Bound{6}; }
// An operand of -5 falls in the interval and is not judged; -12 and 3 lie outside it and get 4
// ulps.
Bound LgammaDouble(const Operands& o) { return o.dx > -11.0001 && o.dx < -2.2637 ? Bound{kNone} : Bound{4}; }


// jn and yn: the order, up to the guide's 128, from the operands' bits.
int Order(const Operands& o) { return static_cast<int>(__float_as_uint(o.y) % 129); }
// Independent of order and operand: with 0 ulps, only an exact match after rounding or the
// absolute error passes.
Bound JnFloat(const Operands&) { return {0, 2.2e-6}; }
// Orders 0 and 1 are y0 and y1, with their bounds.
Bound YnFloat(const Operands& o) {
  // The order comes from the bits of y, the same way as in the call of the function itself. The
  // two must stay in step, or the bound would belong to another order.
  const int n = Order(o);
  if (n < 2) return BesselFloat(o.x);
  // Below the order the bound is relative and grows with it: order 4 at x = 1 gets ceil(2 + 10) =
  // 12 ulps. From |x| = n on it is absolute.
  return std::fabs(o.x) < n ? Bound{std::ceil(2 + 2.5 * n)} : Bound{0, 2.2e-6};
}
// The form of JnFloat with the absolute error for double.
Bound JnDouble(const Operands&) { return {0, 5e-12}; }
Bound YnDouble(const Operands& o) {
  const int n = Order(o);
  if (n < 2) return BesselDouble(o.dx);
  // For order 4 the limit is 1.5 * 4 = 6: an operand of 7 gets the absolute error, one of 5 is not
  // judged. NaN fails the comparison and is not judged either.
  return std::fabs(o.dx) > 1.5 * n ? Bound{0, 5e-12} : Bound{kNone};
}
// The device's own result, but where it gives NaN for a number (as its
// recurrences do for tiny operands of high orders, where the true value is
// 0 or an infinity) the long double function's.
template <typename T>
Result Besseln(T (*device)(int, T), long double (*wide)(int, long double), int n, T x) {
  // Calls the device again although Check has already done so. That is harmless to the uncertainty
  // flag, since Check reads the flag before it asks for a reference.
  const T d = device(n, x);
  // A NaN operand keeps the device's NaN, which is the right answer there. Only a NaN produced
  // from a number is replaced, and where the true value is NaN as well, as for yn of a negative
  // number, the wide function says so again.
  return std::isnan(d) && !std::isnan(x) ? Result{wide(n, x), 0, false} : Of(d);
}

// The fast intrinsics whose bound the guide derives from their
// implementation. __powf is exp2 of y * __log2f(x): the logarithm's error
// (2^-22 absolute in [0.5, 2], else 2 ulps) times |y|, and the product's
// rounding, grow by ln 2 in exp2's relative error, to which its own 2 ulps
// add. Defined for x > 0.
Bound PowFast(const Operands& o) {
  // The negated comparison also catches a NaN x, which x <= 0 would let through. Non-finite
  // operands have no error estimate.
  if (!(o.x > 0) || !std::isfinite(o.x) || !std::isfinite(o.y)) return {kNone};
  const long double lg = std::log2(static_cast<long double>(o.x));
  // Two ulps of the logarithm are written here as 2 * |lg| * 2^-23, an ulp being at most 2^-23 of
  // the value. Within [0.5, 2] the fixed 2^-22 replaces it, as lg may be 0 there.
  const long double log_error = o.x >= 0.5f && o.x <= 2.0f ? std::exp2(-22.0L) : 2 * std::fabs(lg) * std::exp2(-23.0L);
  // The size of the exponent handed to exp2. The rounding of the product is half an ulp, at most
  // 2^-24 of this.
  const long double t = std::fabs(o.y * lg);
  const long double relative = std::log(2.0L) * (std::fabs(o.y) * log_error + t * std::exp2(-24.0L));
  // An ulp of float is at least 2^-24 of the value, so multiplying by 2^24 gives the largest count
  // of ulps that the relative error can amount to. For x = 2 and y = 10: lg is 1, the sum is 10 *
  // 2^-22 + 10 * 2^-24 = 50 * 2^-24, times ln 2 is 34.7 * 2^-24, and the bound is 2 + 35 = 37
  // ulps.
  return {static_cast<double>(2 + std::ceil(relative * std::exp2(24.0L)))};
}
// __tanf is __sinf(x) times 1 / __cosf(x): their absolute errors in
// [-pi, pi], through the quotient, and its 2 ulps.
Bound TanFast(const Operands& o) {
  // Written as a negation so that NaN is left out together with the operands beyond pi.
  if (!(std::fabs(o.x) <= 3.14159265f)) return {kNone};
  const long double s = std::sin(static_cast<long double>(o.x)), c = std::cos(static_cast<long double>(o.x));
  // To first order, an error ds in the sine moves the quotient by ds / |c|, and an error dc in the
  // cosine by |s| * dc / c^2. The allowance is 2^-21.41 at x = 0, where s is 0 and c is 1, and
  // grows steeply towards pi/2, where c goes to 0.
  return {2, static_cast<double>(std::exp2(-21.41L) / std::fabs(c) + std::fabs(s) * std::exp2(-21.19L) / (c * c))};
}
// __tanhf: a relative error of 2^-10.987 over the whole range.
Bound TanhFast(const Operands& o) {
  // A relative error becomes an absolute one by multiplying with the true value. For large x,
  // where tanh is 1, that is about 4.9e-4; at x = 0 it is 0, so there the result has to be exact.
  return {0, static_cast<double>(std::fabs(std::tanh(static_cast<long double>(o.x))) * std::exp2(-10.987L))};
}

// The norms of an array: of one to six elements, from the operands.
int Dim(const Operands& o) { return static_cast<int>(__float_as_uint(o.z) % 6) + 1; }
// Writes all six elements whatever Dim returns, so p must have room for six. The functions under
// test and the reference both get their array from here and thus see the same numbers.
template <typename T>
void Elements(const Operands& o, T* p) {
  // The conversions happen before any arithmetic on T, except in the last element, whose
  // difference is taken in double. For T = float a large double operand may become infinite, which
  // exercises that case of the norms.
  const T v[6] = {static_cast<T>(o.dx), static_cast<T>(o.dy), static_cast<T>(o.dz), static_cast<T>(o.x),
                  static_cast<T>(o.y) * 3, static_cast<T>(o.dx - o.dy)};
  for (int i = 0; i < 6; ++i) p[i] = v[i];
}
// The true norm by its definition, without scaling: the squares are formed in long double, whose
// wider exponent range holds them where double would overflow.
template <typename T>
long double NormOf(const Operands& o, bool reciprocal) {
  T p[6];
  Elements(o, p);
  long double sum = 0;
  bool infinite = false;
  // Only the first Dim(o) elements count; the rest of the array is filled but unused.
  for (int i = 0; i < Dim(o); ++i) {
    // An infinite element makes the norm infinite even if another one is NaN. The sum alone would
    // give NaN then, so the infinity is remembered separately.
    infinite |= std::isinf(p[i]);
    sum += static_cast<long double>(p[i]) * p[i];
  }
  const long double norm = infinite ? INFINITY : std::sqrt(sum);
  // A norm of 0 gives an infinite reciprocal and an infinite norm gives 0.
  return reciprocal ? 1 / norm : norm;
}
// The fourth operand of norm4d.
float W(const Operands& o) { return o.y - o.z; }
// Computed in double from the double operands, so that the entries for double do not depend on the
// float fields.
double DW(const Operands& o) { return o.dy - o.dz; }
// The reference for three and four operands; the entries for three pass 0 as the last, which adds
// nothing to the sum.
long double Norm(long double a, long double b, long double c, long double d) {
  // As in NormOf, an infinity outranks a NaN, so this test must come before the sum.
  if (std::isinf(a) || std::isinf(b) || std::isinf(c) || std::isinf(d)) return INFINITY;
  return std::sqrt(a * a + b * b + c * c + d * d);
}

// The lambda names a weak function directly and would crash if that function were null. This guard
// turns the callable into an empty one in that case. The entries for jn and yn put their reference
// through it too, since that reference calls the device.
template <typename T>
std::function<Result(const Operands&)> IfPresent(T* f, std::function<Result(const Operands&)> call) {
  return f ? call : nullptr;
}
// For bounded functions whose operands do not fit F1, F2, D1 or D2. The caller has already wrapped
// the device function with IfPresent, and an empty device or reference is handled in Check.
Entry Bounded(const char* name, Type type, std::function<Result(const Operands&)> ours,
              std::function<Result(const Operands&)> device, std::function<Result(const Operands&)> reference,
              std::function<Bound(const Operands&)> bound) {
  return Entry{name, type, Kind::kBounded, std::move(ours), std::move(device), std::move(reference), std::move(bound)};
}
// Wraps a computed reference. Check reads nothing of it but the value.
Result Value(long double v) { return {v, 0, false}; }

// The number is pasted into a lambda without captures that gives the same bound for every operand.
#define U(n) [](const Operands&) { return Ulps(n); }
// An empty function object, typed so that the constructors' test of the bound comes out false and
// the entry becomes exact.
#define NO_BOUND std::function<Bound(const Operands&)>()

// Integer-valued and pointer-taking functions, exact: the result and what
// was stored beside it.
template <typename F, typename G>
Entry Int1(const char* name, F ours, G device) {
  // For functions of one float that return an integer. Of picks the overload from the return type,
  // so 32-bit and 64-bit, signed and unsigned results all go through this one template.
  return Exact(name, Type::kInteger, [=](const Operands& o) { return Of(ours(o.x)); },
               device ? std::function<Result(const Operands&)>([=](const Operands& o) { return Of(device(o.x)); })
                      : nullptr);
}
template <typename F, typename G>
Entry IntD1(const char* name, F ours, G device) {
  // Int1 for an operand taken from dx. The functions may be lambdas, which the table uses to scale
  // the operand first, so that more samples reach the limits of the target integer type.
  return Exact(name, Type::kInteger, [=](const Operands& o) { return Of(ours(o.dx)); },
               device ? std::function<Result(const Operands&)>([=](const Operands& o) { return Of(device(o.dx)); })
                      : nullptr);
}
// The integer intrinsics take the operands' bits.
unsigned Ux(const Operands& o) { return __float_as_uint(o.x); }
// The bits of a float sample are not uniform integers: small whole numbers as floats have many
// trailing zeros, while the samples of arbitrary patterns fill the whole range.
unsigned Uy(const Operands& o) { return __float_as_uint(o.y); }
// The 64-bit operands come from dx and dy, and as unsigned, so that the shifts in the table are
// well defined. Entries for signed functions cast back.
unsigned long long Lx(const Operands& o) { return static_cast<unsigned long long>(__double_as_longlong(o.dx)); }
unsigned long long Ly(const Operands& o) { return static_cast<unsigned long long>(__double_as_longlong(o.dy)); }
// One name yields both the label with its two underscores and the oracle's symbol. Both
// expressions are pasted into lambdas whose parameter is called o, so they have to refer to the
// operands by that name. The address test keeps a null function from being called.
#define INTEGER(name, ours_expr, device_expr)                                                              \
  Exact("__" #name, Type::kInteger, [](const Operands& o) { return Of(ours_expr); },                            \
        libdevice_##name ? std::function<Result(const Operands&)>([](const Operands& o) { return Of(device_expr); }) \
                         : nullptr)

// Builds the whole table anew on each call, so a test should call it once and keep or iterate the
// result. The test by sampling runs every row, while the sweep looks one row up by its name; a row
// that covers two functions is found only by its full label, such as "ldexpf, scalbnf".
std::vector<Entry> Table() {
  using namespace cudacpu;
  // Exact rows come first and bounded ones after them. A row for a function with a second output
  // adds or subtracts that output, and some rows combine two functions likewise; ours and the
  // device's lambda must use the same formula, as only the final bits are compared. For remquo
  // only the low three bits of the quotient take part, which is the part the standard library
  // promises too.
  std::vector<Entry> t = {
      // Exact by definition: the device's bits.
      F1("floorf", ::floorf, libdevice_floorf, nullptr, NO_BOUND),
      F1("ceilf", ::ceilf, libdevice_ceilf, nullptr, NO_BOUND),
      F1("truncf", ::truncf, libdevice_truncf, nullptr, NO_BOUND),
      F1("roundf", ::roundf, libdevice_roundf, nullptr, NO_BOUND),
      F1("rintf", ::rintf, libdevice_rintf, nullptr, NO_BOUND),
      F1("nearbyintf", ::nearbyintf, libdevice_nearbyintf, nullptr, NO_BOUND),
      F1("fabsf", ::fabsf, libdevice_fabsf, nullptr, NO_BOUND),
      F1("sqrtf", ::sqrtf, libdevice_sqrtf, nullptr, NO_BOUND),
      F1("logbf", device_logbf, libdevice_logbf, nullptr, NO_BOUND),
      F1("sinf", device_sinf, libdevice_sinf, nullptr, NO_BOUND),
      F1("cosf", device_cosf, libdevice_cosf, nullptr, NO_BOUND),
      F1("__saturatef", __saturatef, libdevice_saturatef, nullptr, NO_BOUND),
      F1("__frsqrt_rn", __frsqrt_rn, libdevice_frsqrt_rn, nullptr, NO_BOUND),
      F1("__frcp_rn", __frcp_rn, libdevice_frcp_rn, nullptr, NO_BOUND),
      F1("__frcp_rz", __frcp_rz, libdevice_frcp_rz, nullptr, NO_BOUND),
      F1("__frcp_rd", __frcp_rd, libdevice_frcp_rd, nullptr, NO_BOUND),
      F1("__frcp_ru", __frcp_ru, libdevice_frcp_ru, nullptr, NO_BOUND),
      F1("__fsqrt_rn", __fsqrt_rn, libdevice_fsqrt_rn, nullptr, NO_BOUND),
      F1("__fsqrt_rz", __fsqrt_rz, libdevice_fsqrt_rz, nullptr, NO_BOUND),
      F1("__fsqrt_rd", __fsqrt_rd, libdevice_fsqrt_rd, nullptr, NO_BOUND),
      F1("__fsqrt_ru", __fsqrt_ru, libdevice_fsqrt_ru, nullptr, NO_BOUND),
      F2("fdimf", device_fdimf, libdevice_fdimf, nullptr, NO_BOUND),
      F2("fmodf", device_fmodf, libdevice_fmodf, nullptr, NO_BOUND),
      F2("remainderf", device_remainderf, libdevice_remainderf, nullptr, NO_BOUND),
      F2("nextafterf", device_nextafterf, libdevice_nextafterf, nullptr, NO_BOUND),
      F2("fminf", device_fminf, libdevice_fminf, nullptr, NO_BOUND),
      F2("fmaxf", device_fmaxf, libdevice_fmaxf, nullptr, NO_BOUND),
      F2("copysignf", ::copysignf, libdevice_copysignf, nullptr, NO_BOUND),
      F2("__fadd_rn", __fadd_rn, libdevice_fadd_rn, nullptr, NO_BOUND),
      F2("__fadd_rz", __fadd_rz, libdevice_fadd_rz, nullptr, NO_BOUND),
      F2("__fadd_rd", __fadd_rd, libdevice_fadd_rd, nullptr, NO_BOUND),
      F2("__fadd_ru", __fadd_ru, libdevice_fadd_ru, nullptr, NO_BOUND),
      F2("__fsub_rn", __fsub_rn, libdevice_fsub_rn, nullptr, NO_BOUND),
      F2("__fsub_rz", __fsub_rz, libdevice_fsub_rz, nullptr, NO_BOUND),
      F2("__fsub_rd", __fsub_rd, libdevice_fsub_rd, nullptr, NO_BOUND),
      F2("__fsub_ru", __fsub_ru, libdevice_fsub_ru, nullptr, NO_BOUND),
      F2("__fmul_rn", __fmul_rn, libdevice_fmul_rn, nullptr, NO_BOUND),
      F2("__fmul_rz", __fmul_rz, libdevice_fmul_rz, nullptr, NO_BOUND),
      F2("__fmul_rd", __fmul_rd, libdevice_fmul_rd, nullptr, NO_BOUND),
      F2("__fmul_ru", __fmul_ru, libdevice_fmul_ru, nullptr, NO_BOUND),
      F2("__fdiv_rn", __fdiv_rn, libdevice_fdiv_rn, nullptr, NO_BOUND),
      F2("__fdiv_rz", __fdiv_rz, libdevice_fdiv_rz, nullptr, NO_BOUND),
      F2("__fdiv_rd", __fdiv_rd, libdevice_fdiv_rd, nullptr, NO_BOUND),
      F2("__fdiv_ru", __fdiv_ru, libdevice_fdiv_ru, nullptr, NO_BOUND),
      D1("floor", ::floor, libdevice_floor, nullptr, NO_BOUND),
      D1("ceil", ::ceil, libdevice_ceil, nullptr, NO_BOUND),
      D1("trunc", ::trunc, libdevice_trunc, nullptr, NO_BOUND),
      D1("round", ::round, libdevice_round, nullptr, NO_BOUND),
      D1("rint", ::rint, libdevice_rint, nullptr, NO_BOUND),
      D1("nearbyint", ::nearbyint, libdevice_nearbyint, nullptr, NO_BOUND),
      D1("fabs", ::fabs, libdevice_fabs, nullptr, NO_BOUND),
      D1("sqrt", ::sqrt, libdevice_sqrt, nullptr, NO_BOUND),
      D1("logb", device_logb, libdevice_logb, nullptr, NO_BOUND),
      D1("__drcp_rn", __drcp_rn, libdevice_drcp_rn, nullptr, NO_BOUND),
      D1("__drcp_rz", __drcp_rz, libdevice_drcp_rz, nullptr, NO_BOUND),
      D1("__drcp_rd", __drcp_rd, libdevice_drcp_rd, nullptr, NO_BOUND),
      D1("__drcp_ru", __drcp_ru, libdevice_drcp_ru, nullptr, NO_BOUND),
      D1("__dsqrt_rn", __dsqrt_rn, libdevice_dsqrt_rn, nullptr, NO_BOUND),
      D1("__dsqrt_rz", __dsqrt_rz, libdevice_dsqrt_rz, nullptr, NO_BOUND),
      D1("__dsqrt_rd", __dsqrt_rd, libdevice_dsqrt_rd, nullptr, NO_BOUND),
      D1("__dsqrt_ru", __dsqrt_ru, libdevice_dsqrt_ru, nullptr, NO_BOUND),
      D2("fdim", device_fdim, libdevice_fdim, nullptr, NO_BOUND),
      D2("fmod", device_fmod, libdevice_fmod, nullptr, NO_BOUND),
      D2("remainder", device_remainder, libdevice_remainder, nullptr, NO_BOUND),
      D2("nextafter", device_nextafter, libdevice_nextafter, nullptr, NO_BOUND),
      D2("fmin", device_fmin, libdevice_fmin, nullptr, NO_BOUND),
      D2("fmax", device_fmax, libdevice_fmax, nullptr, NO_BOUND),
      D2("copysign", ::copysign, libdevice_copysign, nullptr, NO_BOUND),
      D2("__dadd_rn", __dadd_rn, libdevice_dadd_rn, nullptr, NO_BOUND),
      D2("__dadd_rz", __dadd_rz, libdevice_dadd_rz, nullptr, NO_BOUND),
      D2("__dadd_rd", __dadd_rd, libdevice_dadd_rd, nullptr, NO_BOUND),
      D2("__dadd_ru", __dadd_ru, libdevice_dadd_ru, nullptr, NO_BOUND),
      D2("__dsub_rn", __dsub_rn, libdevice_dsub_rn, nullptr, NO_BOUND),
      D2("__dsub_rz", __dsub_rz, libdevice_dsub_rz, nullptr, NO_BOUND),
      D2("__dsub_rd", __dsub_rd, libdevice_dsub_rd, nullptr, NO_BOUND),
      D2("__dsub_ru", __dsub_ru, libdevice_dsub_ru, nullptr, NO_BOUND),
      D2("__dmul_rn", __dmul_rn, libdevice_dmul_rn, nullptr, NO_BOUND),
      D2("__dmul_rz", __dmul_rz, libdevice_dmul_rz, nullptr, NO_BOUND),
      D2("__dmul_rd", __dmul_rd, libdevice_dmul_rd, nullptr, NO_BOUND),
      D2("__dmul_ru", __dmul_ru, libdevice_dmul_ru, nullptr, NO_BOUND),
      D2("__ddiv_rn", __ddiv_rn, libdevice_ddiv_rn, nullptr, NO_BOUND),
      D2("__ddiv_rz", __ddiv_rz, libdevice_ddiv_rz, nullptr, NO_BOUND),
      D2("__ddiv_rd", __ddiv_rd, libdevice_ddiv_rd, nullptr, NO_BOUND),
      D2("__ddiv_ru", __ddiv_ru, libdevice_ddiv_ru, nullptr, NO_BOUND),
      Exact("fmaf, __fmaf_r[nzdu]", Type::kFloat,
            [](const Operands& o) {
              // Several rounding modes are folded into one number, with the operands in a
              // different order for each. The device's lambda below has to repeat this formula
              // term by term, or the bits would differ without any difference between the
              // functions.
              return Of(__fmaf_rn(o.x, o.y, o.z) + __fmaf_rz(o.x, o.z, o.y) * 0 + __fmaf_rd(o.y, o.z, o.x) -
                        __fmaf_ru(o.z, o.x, o.y));
            },
            [](const Operands& o) {
              return Of(libdevice_fmaf_rn(o.x, o.y, o.z) + libdevice_fmaf_rz(o.x, o.z, o.y) * 0 +
                        libdevice_fmaf_rd(o.y, o.z, o.x) - libdevice_fmaf_ru(o.z, o.x, o.y));
            }),
      Exact("fma, __fma_r[nzdu]", Type::kDouble,
            [](const Operands& o) { return Of(__fma_rn(o.dx, o.dy, o.dz) - __fma_rz(o.dy, o.dx, o.dz) + __fma_ru(o.dz, o.dy, o.dx) - __fma_rd(o.dx, o.dz, o.dy)); },
            [](const Operands& o) { return Of(libdevice_fma_rn(o.dx, o.dy, o.dz) - libdevice_fma_rz(o.dy, o.dx, o.dz) + libdevice_fma_ru(o.dz, o.dy, o.dx) - libdevice_fma_rd(o.dx, o.dz, o.dy)); }),
      Int1("ilogbf", device_ilogbf, libdevice_ilogbf),
      IntD1("ilogb", device_ilogb, libdevice_ilogb),
      Int1("llrintf", device_llrintf, libdevice_llrintf),
      Int1("llroundf", device_llroundf, libdevice_llroundf),
      IntD1("llrint", device_llrint, libdevice_llrint),
      IntD1("llround", device_llround, libdevice_llround),
      Int1("__float2int_rn", __float2int_rn, libdevice_float2int_rn),
      Int1("__float2int_rz", __float2int_rz, libdevice_float2int_rz),
      Int1("__float2int_ru", __float2int_ru, libdevice_float2int_ru),
      Int1("__float2int_rd", __float2int_rd, libdevice_float2int_rd),
      Int1("__float2uint_rz", __float2uint_rz, libdevice_float2uint_rz),
      Int1("__float2ll_rd", __float2ll_rd, libdevice_float2ll_rd),
      Int1("__float2ull_ru", __float2ull_ru, libdevice_float2ull_ru),
      IntD1("__double2int_rn", [](double d) { return __double2int_rn(d * 1e9); },
            [](double d) { return libdevice_double2int_rn(d * 1e9); }),
      IntD1("__double2ull_rz", [](double d) { return __double2ull_rz(d * 1e18); },
            [](double d) { return libdevice_double2ull_rz(d * 1e18); }),
      Exact("__double2float_rd, _ru", Type::kFloat,
            [](const Operands& o) { return Of(__double2float_rd(o.dx) - __double2float_ru(o.dy)); },
            [](const Operands& o) { return Of(libdevice_double2float_rd(o.dx) - libdevice_double2float_ru(o.dy)); }),
      INTEGER(int2float_rz, __int2float_rz(static_cast<int>(Ux(o))), libdevice_int2float_rz(static_cast<int>(Ux(o)))),
      INTEGER(ll2float_ru, __ll2float_ru(static_cast<long long>(Lx(o))), libdevice_ll2float_ru(static_cast<long long>(Lx(o)))),
      INTEGER(ull2double_rd, __ull2double_rd(Lx(o)), libdevice_ull2double_rd(Lx(o))),
      Exact("frexpf", Type::kFloat,
            [](const Operands& o) { int e = 0; const float f = device_frexpf(o.x, &e); return Of(f + static_cast<float>(e)); },
            [](const Operands& o) { int e = 0; const float f = libdevice_frexpf(o.x, &e); return Of(f + static_cast<float>(e)); }),
      Exact("frexp", Type::kDouble,
            [](const Operands& o) { int e = 0; const double f = device_frexp(o.dx, &e); return Of(f + e); },
            [](const Operands& o) { int e = 0; const double f = libdevice_frexp(o.dx, &e); return Of(f + e); }),
      Exact("ldexpf, scalbnf", Type::kFloat,
            [](const Operands& o) { const int e = static_cast<int>(Ux(o) % 600) - 300; return Of(device_ldexpf(o.y, e) + device_scalbnf(o.z, -e)); },
            [](const Operands& o) { const int e = static_cast<int>(Ux(o) % 600) - 300; return Of(libdevice_ldexpf(o.y, e) + libdevice_scalbnf(o.z, -e)); }),
      Exact("ldexp, scalbn", Type::kDouble,
            [](const Operands& o) { const int e = static_cast<int>(Ux(o) % 4400) - 2200; return Of(device_ldexp(o.dy, e) + device_scalbn(o.dz, -e)); },
            [](const Operands& o) { const int e = static_cast<int>(Ux(o) % 4400) - 2200; return Of(libdevice_ldexp(o.dy, e) + libdevice_scalbn(o.dz, -e)); }),
      Exact("modff", Type::kFloat,
            [](const Operands& o) { float i = 0; const float f = device_modff(o.x, &i); return Of(f - i); },
            [](const Operands& o) { float i = 0; const float f = libdevice_modff(o.x, &i); return Of(f - i); }),
      Exact("modf", Type::kDouble,
            [](const Operands& o) { double i = 0; const double f = device_modf(o.dx, &i); return Of(f - i); },
            [](const Operands& o) { double i = 0; const double f = libdevice_modf(o.dx, &i); return Of(f - i); }),
      Exact("remquof", Type::kFloat,
            [](const Operands& o) { int q = 0; const float r = device_remquof(o.x, o.y, &q); return Of(r + static_cast<float>(q & 7)); },
            [](const Operands& o) { int q = 0; const float r = libdevice_remquof(o.x, o.y, &q); return Of(r + static_cast<float>(q & 7)); }),
      Exact("remquo", Type::kDouble,
            [](const Operands& o) { int q = 0; const double r = device_remquo(o.dx, o.dy, &q); return Of(r + (q & 7)); },
            [](const Operands& o) { int q = 0; const double r = libdevice_remquo(o.dx, o.dy, &q); return Of(r + (q & 7)); }),
      INTEGER(popc, __popc(Ux(o)), libdevice_popc(Ux(o))),
      INTEGER(popcll, __popcll(Lx(o)), libdevice_popcll(Lx(o))),
      INTEGER(clz, __clz(static_cast<int>(Ux(o) >> (Uy(o) & 31))), libdevice_clz(static_cast<int>(Ux(o) >> (Uy(o) & 31)))),
      INTEGER(clzll, __clzll(static_cast<long long>(Lx(o) >> (Uy(o) & 63))), libdevice_clzll(static_cast<long long>(Lx(o) >> (Uy(o) & 63)))),
      INTEGER(ffs, __ffs(static_cast<int>(Ux(o) << (Uy(o) & 31))), libdevice_ffs(static_cast<int>(Ux(o) << (Uy(o) & 31)))),
      INTEGER(ffsll, __ffsll(static_cast<long long>(Lx(o) << (Uy(o) & 63))), libdevice_ffsll(static_cast<long long>(Lx(o) << (Uy(o) & 63)))),
      INTEGER(brev, __brev(Ux(o)), libdevice_brev(Ux(o))),
      INTEGER(brevll, __brevll(Lx(o)), libdevice_brevll(Lx(o))),
      INTEGER(byte_perm, __byte_perm(Ux(o), Uy(o), __float_as_uint(o.z)), libdevice_byte_perm(Ux(o), Uy(o), __float_as_uint(o.z))),
      INTEGER(mulhi, __mulhi(static_cast<int>(Ux(o)), static_cast<int>(Uy(o))), libdevice_mulhi(static_cast<int>(Ux(o)), static_cast<int>(Uy(o)))),
      INTEGER(umulhi, __umulhi(Ux(o), Uy(o)), libdevice_umulhi(Ux(o), Uy(o))),
      INTEGER(mul64hi, __mul64hi(static_cast<long long>(Lx(o)), static_cast<long long>(Ly(o))), libdevice_mul64hi(static_cast<long long>(Lx(o)), static_cast<long long>(Ly(o)))),
      INTEGER(umul64hi, __umul64hi(Lx(o), Ly(o)), libdevice_umul64hi(Lx(o), Ly(o))),
      INTEGER(mul24, __mul24(static_cast<int>(Ux(o)), static_cast<int>(Uy(o))), libdevice_mul24(static_cast<int>(Ux(o)), static_cast<int>(Uy(o)))),
      INTEGER(umul24, __umul24(Ux(o), Uy(o)), libdevice_umul24(Ux(o), Uy(o))),
      INTEGER(sad, __sad(static_cast<int>(Ux(o)), static_cast<int>(Uy(o)), __float_as_uint(o.z)), libdevice_sad(static_cast<int>(Ux(o)), static_cast<int>(Uy(o)), __float_as_uint(o.z))),
      INTEGER(usad, __usad(Ux(o), Uy(o), __float_as_uint(o.z)), libdevice_usad(Ux(o), Uy(o), __float_as_uint(o.z))),
      INTEGER(hadd, __hadd(static_cast<int>(Ux(o)), static_cast<int>(Uy(o))), libdevice_hadd(static_cast<int>(Ux(o)), static_cast<int>(Uy(o)))),
      INTEGER(rhadd, __rhadd(static_cast<int>(Ux(o)), static_cast<int>(Uy(o))), libdevice_rhadd(static_cast<int>(Ux(o)), static_cast<int>(Uy(o)))),
      INTEGER(uhadd, __uhadd(Ux(o), Uy(o)), libdevice_uhadd(Ux(o), Uy(o))),
      INTEGER(urhadd, __urhadd(Ux(o), Uy(o)), libdevice_urhadd(Ux(o), Uy(o))),

      // Within the guide's bound of the true value.
      F1("acosf", device_acosf, libdevice_acosf, std::acos, U(2)),
      F1("acoshf", device_acoshf, libdevice_acoshf, std::acosh, U(4)),
      F1("asinf", device_asinf, libdevice_asinf, std::asin, U(2)),
      F1("asinhf", device_asinhf, libdevice_asinhf, std::asinh, U(3)),
      F1("atanf", device_atanf, libdevice_atanf, std::atan, U(2)),
      F1("atanhf", device_atanhf, libdevice_atanhf, std::atanh, U(3)),
      F1("cbrtf", device_cbrtf, libdevice_cbrtf, std::cbrt, U(1)),
      F1("coshf", device_coshf, libdevice_coshf, std::cosh, U(2)),
      F1("cospif", device_cospif, libdevice_cospif, Cospi, U(1)),
      F1("cyl_bessel_i0f", device_cyl_bessel_i0f, libdevice_cyl_bessel_i0f, nullptr, U(6)),
      F1("cyl_bessel_i1f", device_cyl_bessel_i1f, libdevice_cyl_bessel_i1f, nullptr, U(6)),
      F1("erfcf", device_erfcf, libdevice_erfcf, std::erfc, U(4)),
      F1("erfcinvf", device_erfcinvf, libdevice_erfcinvf, nullptr, U(4)),
      F1("erfcxf", device_erfcxf, libdevice_erfcxf, nullptr, U(4)),
      F1("erff", device_erff, libdevice_erff, std::erf, U(2)),
      F1("erfinvf", device_erfinvf, libdevice_erfinvf, nullptr, U(2)),
      F1("exp10f", device_exp10f, libdevice_exp10f, Exp10, U(2)),
      F1("exp2f", device_exp2f, libdevice_exp2f, std::exp2, U(2)),
      F1("expf", device_expf, libdevice_expf, std::exp, U(2)),
      F1("expm1f", device_expm1f, libdevice_expm1f, std::expm1, U(1)),
      F1("j0f", device_j0f, libdevice_j0f, nullptr, [](const Operands& o) { return BesselFloat(o.x); }),
      F1("j1f", device_j1f, libdevice_j1f, nullptr, [](const Operands& o) { return BesselFloat(o.x); }),
      F1("y0f", device_y0f, libdevice_y0f, nullptr, [](const Operands& o) { return BesselFloat(o.x); }),
      F1("y1f", device_y1f, libdevice_y1f, nullptr, [](const Operands& o) { return BesselFloat(o.x); }),
      F1("lgammaf", device_lgammaf, libdevice_lgammaf, Lgamma, LgammaFloat),
      F1("log10f", device_log10f, libdevice_log10f, std::log10, U(2)),
      F1("log1pf", device_log1pf, libdevice_log1pf, std::log1p, U(1)),
      F1("log2f", device_log2f, libdevice_log2f, std::log2, U(1)),
      F1("logf", device_logf, libdevice_logf, std::log, U(1)),
      F1("normcdff", device_normcdff, libdevice_normcdff, Normcdf, U(5)),
      F1("normcdfinvf", device_normcdfinvf, libdevice_normcdfinvf, nullptr, U(5)),
      F1("rcbrtf", device_rcbrtf, libdevice_rcbrtf, Rcbrt, U(1)),
      F1("rsqrtf", device_rsqrtf, libdevice_rsqrtf, Rsqrt, U(2)),
      F1("sinhf", device_sinhf, libdevice_sinhf, std::sinh, U(3)),
      F1("sinpif", device_sinpif, libdevice_sinpif, Sinpi, U(1)),
      F1("tanf", device_tanf, libdevice_tanf, std::tan, U(4)),
      F1("tanhf", device_tanhf, libdevice_tanhf, std::tanh, U(2)),
      F1("tgammaf", device_tgammaf, libdevice_tgammaf, std::tgamma, U(5)),
      F2("atan2f", device_atan2f, libdevice_atan2f, std::atan2, U(3)),
      F2("hypotf", device_hypotf, libdevice_hypotf, std::hypot, U(3)),
      F2("rhypotf", device_rhypotf, libdevice_rhypotf, Rhypot, U(2)),
      F2("powf", device_powf, libdevice_powf, Pow, U(4)),
      F1("__expf", device___expf, libdevice_fast_expf, std::exp, ExpFast),
      F1("__exp10f", device___exp10f, libdevice_fast_exp10f, Exp10, Exp10Fast),
      F1("__logf", device___logf, libdevice_fast_logf, std::log,
         [](const Operands& o) { return OnHalfToTwo(o.x, std::exp2(-21.41), 3); }),
      F1("__log2f", device___log2f, libdevice_fast_log2f, std::log2,
         [](const Operands& o) { return OnHalfToTwo(o.x, std::exp2(-22.0), 2); }),
      F1("__log10f", device___log10f, libdevice_fast_log10f, std::log10,
         [](const Operands& o) { return OnHalfToTwo(o.x, std::exp2(-24.0), 3); }),
      F1("__sinf", device___sinf, libdevice_fast_sinf, std::sin,
         [](const Operands& o) { return OnPiRange(o.x, std::exp2(-21.41)); }),
      F1("__cosf", device___cosf, libdevice_fast_cosf, std::cos,
         [](const Operands& o) { return OnPiRange(o.x, std::exp2(-21.19)); }),
      F2("__fdividef", device_fdividef, libdevice_fast_fdividef, [](long double x, long double y) { return x / y; },
         [](const Operands& o) {
           // Only the divisor decides whether a bound is stated; the dividend may be anything.
           const float y = std::fabs(o.y);
           // From 2^-126, the smallest normal float, to 2^126 the bound is 2 ulps. Subnormal,
           // zero, larger and NaN divisors fail the comparison and are not judged.
           return y >= 0x1p-126f && y <= 0x1p126f ? Bound{2} : Bound{kNone};
         }),
      D1("acos", device_acos, libdevice_acos, std::acos, U(2)),
      D1("acosh", device_acosh, libdevice_acosh, std::acosh, U(3)),
      D1("asin", device_asin, libdevice_asin, std::asin, U(2)),
      D1("asinh", device_asinh, libdevice_asinh, std::asinh, U(3)),
      D1("atan", device_atan, libdevice_atan, std::atan, U(2)),
      D1("atanh", device_atanh, libdevice_atanh, std::atanh, U(2)),
      D1("cbrt", device_cbrt, libdevice_cbrt, std::cbrt, U(1)),
      D1("cos", device_cos, libdevice_cos, std::cos, U(2)),
      D1("cosh", device_cosh, libdevice_cosh, std::cosh, U(1)),
      D1("cospi", device_cospi, libdevice_cospi, Cospi, U(2)),
      D1("cyl_bessel_i0", device_cyl_bessel_i0, libdevice_cyl_bessel_i0, nullptr, U(6)),
      D1("cyl_bessel_i1", device_cyl_bessel_i1, libdevice_cyl_bessel_i1, nullptr, U(6)),
      D1("erfc", device_erfc, libdevice_erfc, std::erfc, U(5)),
      D1("erfcinv", device_erfcinv, libdevice_erfcinv, nullptr, U(6)),
      D1("erfcx", device_erfcx, libdevice_erfcx, nullptr, U(4)),
      D1("erf", device_erf, libdevice_erf, std::erf, U(2)),
      D1("erfinv", device_erfinv, libdevice_erfinv, nullptr, U(5)),
      D1("exp10", device_exp10, libdevice_exp10, Exp10, U(1)),
      D1("exp2", device_exp2, libdevice_exp2, std::exp2, U(1)),
      D1("exp", device_exp, libdevice_exp, std::exp, U(1)),
      D1("expm1", device_expm1, libdevice_expm1, std::expm1, U(1)),
      D1("j0", device_j0, libdevice_j0, nullptr, [](const Operands& o) { return BesselDouble(o.dx); }),
      D1("j1", device_j1, libdevice_j1, nullptr, [](const Operands& o) { return BesselDouble(o.dx); }),
      D1("y0", device_y0, libdevice_y0, nullptr, [](const Operands& o) { return BesselDouble(o.dx); }),
      D1("y1", device_y1, libdevice_y1, nullptr, [](const Operands& o) { return BesselDouble(o.dx); }),
      D1("lgamma", device_lgamma, libdevice_lgamma, Lgamma, LgammaDouble),
      D1("log10", device_log10, libdevice_log10, std::log10, U(1)),
      D1("log1p", device_log1p, libdevice_log1p, std::log1p, U(1)),
      D1("log2", device_log2, libdevice_log2, std::log2, U(1)),
      D1("log", device_log, libdevice_log, std::log, U(1)),
      D1("normcdf", device_normcdf, libdevice_normcdf, Normcdf, U(5)),
      D1("normcdfinv", device_normcdfinv, libdevice_normcdfinv, nullptr, U(8)),
      D1("rcbrt", device_rcbrt, libdevice_rcbrt, Rcbrt, U(1)),
      D1("rsqrt", device_rsqrt, libdevice_rsqrt, Rsqrt, U(1)),
      D1("sin", device_sin, libdevice_sin, std::sin, U(2)),
      D1("sinh", device_sinh, libdevice_sinh, std::sinh, U(2)),
      D1("sinpi", device_sinpi, libdevice_sinpi, Sinpi, U(2)),
      D1("tan", device_tan, libdevice_tan, std::tan, U(2)),
      D1("tanh", device_tanh, libdevice_tanh, std::tanh, U(1)),
      D1("tgamma", device_tgamma, libdevice_tgamma, std::tgamma, U(10)),
      D2("atan2", device_atan2, libdevice_atan2, std::atan2, U(2)),
      D2("hypot", device_hypot, libdevice_hypot, std::hypot, U(2)),
      D2("rhypot", device_rhypot, libdevice_rhypot, Rhypot, U(1)),
      D2("pow", device_pow, libdevice_pow, Pow, U(2)),
      Bounded("jnf", Type::kFloat, [](const Operands& o) { return Of(device_jnf(Order(o), o.x)); },
              IfPresent(libdevice_jnf, [](const Operands& o) { return Of(libdevice_jnf(Order(o), o.x)); }),
              IfPresent(libdevice_jnf, [](const Operands& o) { return Besseln<float>(libdevice_jnf, ::jnl, Order(o), o.x); }),
              JnFloat),
      Bounded("ynf", Type::kFloat, [](const Operands& o) { return Of(device_ynf(Order(o), o.x)); },
              IfPresent(libdevice_ynf, [](const Operands& o) { return Of(libdevice_ynf(Order(o), o.x)); }),
              IfPresent(libdevice_ynf, [](const Operands& o) { return Besseln<float>(libdevice_ynf, ::ynl, Order(o), o.x); }),
              YnFloat),
      Bounded("jn", Type::kDouble, [](const Operands& o) { return Of(device_jn(Order(o), o.dx)); },
              IfPresent(libdevice_jn, [](const Operands& o) { return Of(libdevice_jn(Order(o), o.dx)); }),
              IfPresent(libdevice_jn, [](const Operands& o) { return Besseln<double>(libdevice_jn, ::jnl, Order(o), o.dx); }),
              JnDouble),
      Bounded("yn", Type::kDouble, [](const Operands& o) { return Of(device_yn(Order(o), o.dx)); },
              IfPresent(libdevice_yn, [](const Operands& o) { return Of(libdevice_yn(Order(o), o.dx)); }),
              IfPresent(libdevice_yn, [](const Operands& o) { return Besseln<double>(libdevice_yn, ::ynl, Order(o), o.dx); }),
              YnDouble),
      Bounded("norm3df", Type::kFloat, [](const Operands& o) { return Of(device_norm3df(o.x, o.y, o.z)); },
              IfPresent(libdevice_norm3df, [](const Operands& o) { return Of(libdevice_norm3df(o.x, o.y, o.z)); }),
              [](const Operands& o) { return Value(Norm(o.x, o.y, o.z, 0)); }, U(2)),
      Bounded("rnorm3df", Type::kFloat, [](const Operands& o) { return Of(device_rnorm3df(o.x, o.y, o.z)); },
              IfPresent(libdevice_rnorm3df, [](const Operands& o) { return Of(libdevice_rnorm3df(o.x, o.y, o.z)); }),
              [](const Operands& o) { return Value(1 / Norm(o.x, o.y, o.z, 0)); }, U(2)),
      Bounded("norm4df", Type::kFloat, [](const Operands& o) { return Of(device_norm4df(o.x, o.y, o.z, W(o))); },
              IfPresent(libdevice_norm4df, [](const Operands& o) { return Of(libdevice_norm4df(o.x, o.y, o.z, W(o))); }),
              [](const Operands& o) { return Value(Norm(o.x, o.y, o.z, W(o))); }, U(2)),
      Bounded("rnorm4df", Type::kFloat, [](const Operands& o) { return Of(device_rnorm4df(o.x, o.y, o.z, W(o))); },
              IfPresent(libdevice_rnorm4df, [](const Operands& o) { return Of(libdevice_rnorm4df(o.x, o.y, o.z, W(o))); }),
              [](const Operands& o) { return Value(1 / Norm(o.x, o.y, o.z, W(o))); }, U(2)),
      Bounded("norm3d", Type::kDouble, [](const Operands& o) { return Of(device_norm3d(o.dx, o.dy, o.dz)); },
              IfPresent(libdevice_norm3d, [](const Operands& o) { return Of(libdevice_norm3d(o.dx, o.dy, o.dz)); }),
              [](const Operands& o) { return Value(Norm(o.dx, o.dy, o.dz, 0)); }, U(2)),
      Bounded("rnorm3d", Type::kDouble, [](const Operands& o) { return Of(device_rnorm3d(o.dx, o.dy, o.dz)); },
              IfPresent(libdevice_rnorm3d, [](const Operands& o) { return Of(libdevice_rnorm3d(o.dx, o.dy, o.dz)); }),
              [](const Operands& o) { return Value(1 / Norm(o.dx, o.dy, o.dz, 0)); }, U(1)),
      Bounded("norm4d", Type::kDouble, [](const Operands& o) { return Of(device_norm4d(o.dx, o.dy, o.dz, DW(o))); },
              IfPresent(libdevice_norm4d, [](const Operands& o) { return Of(libdevice_norm4d(o.dx, o.dy, o.dz, DW(o))); }),
              [](const Operands& o) { return Value(Norm(o.dx, o.dy, o.dz, DW(o))); }, U(2)),
      Bounded("rnorm4d", Type::kDouble, [](const Operands& o) { return Of(device_rnorm4d(o.dx, o.dy, o.dz, DW(o))); },
              IfPresent(libdevice_rnorm4d, [](const Operands& o) { return Of(libdevice_rnorm4d(o.dx, o.dy, o.dz, DW(o))); }),
              [](const Operands& o) { return Value(1 / Norm(o.dx, o.dy, o.dz, DW(o))); }, U(1)),
      // The guide states no bound for the norms of an array (a fast
      // algorithm, with round-off): ours is the true value rounded once.
      Bounded("normf", Type::kFloat, [](const Operands& o) { float p[6]; Elements(o, p); return Of(device_normf(Dim(o), p)); },
              IfPresent(libdevice_normf, [](const Operands& o) { float p[6]; Elements(o, p); return Of(libdevice_normf(Dim(o), p)); }),
              [](const Operands& o) { return Value(NormOf<float>(o, false)); }, U(1)),
      Bounded("rnormf", Type::kFloat, [](const Operands& o) { float p[6]; Elements(o, p); return Of(device_rnormf(Dim(o), p)); },
              IfPresent(libdevice_rnormf, [](const Operands& o) { float p[6]; Elements(o, p); return Of(libdevice_rnormf(Dim(o), p)); }),
              [](const Operands& o) { return Value(NormOf<float>(o, true)); }, U(1)),
      Bounded("norm", Type::kDouble, [](const Operands& o) { double p[6]; Elements(o, p); return Of(device_norm(Dim(o), p)); },
              IfPresent(libdevice_norm, [](const Operands& o) { double p[6]; Elements(o, p); return Of(libdevice_norm(Dim(o), p)); }),
              [](const Operands& o) { return Value(NormOf<double>(o, false)); }, U(1)),
      Bounded("rnorm", Type::kDouble, [](const Operands& o) { double p[6]; Elements(o, p); return Of(device_rnorm(Dim(o), p)); },
              IfPresent(libdevice_rnorm, [](const Operands& o) { double p[6]; Elements(o, p); return Of(libdevice_rnorm(Dim(o), p)); }),
              [](const Operands& o) { return Value(NormOf<double>(o, true)); }, U(1)),
      F2("__powf", device___powf, libdevice_fast_powf, Pow, PowFast),
      F1("__tanf", device___tanf, libdevice_fast_tanf, std::tan, TanFast),
      F1("__tanhf", device___tanhf, libdevice_fast_tanhf, std::tanh, TanhFast),
  };
  return t;
}

// Operands from every range: any bit pattern, moderate values, values near
// 1 and small integers and halves, with the special values among them.
std::vector<Operands> Sample(int n, std::uint64_t seed) {
  // Values at which functions change their behaviour: signed zeros, infinities, NaN, two
  // subnormals (1e-40f and -3e-39f) and the two neighbours of 1. They are floats, so their double
  // counterparts below are the same numbers widened.
  const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 2.0f, -3.0f, INFINITY, -INFINITY, NAN,
                            1e-40f, -3e-39f, 88.72f, -104.0f, 1e30f, 0.99999994f, 1.0000001f, 127.5f, 1e-7f,
                            0x1p63f, -0x1p63f, 0x1p31f, -0x1p31f};  // the integers' limits too
  // Taken from the array itself, so adding a value above needs no change elsewhere. There are 24
  // now, which makes 576 pairs at the end.
  constexpr unsigned kSpecials = sizeof specials / sizeof specials[0];
  std::vector<Operands> v(n);
  // The seed must not be 0: a xorshift generator stays at 0 for ever. A fixed seed gives the same
  // operands in every run, so a failure can be reproduced.
  std::uint64_t s = seed;
  // A 64-bit xorshift step. The shifts 13, 7 and 17 belong together; other triples may give a much
  // shorter period.
  auto next = [&] {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  };
  // The argument selects the range and not the value: callers pass an index and get one of four
  // kinds in turn.
  auto one_float = [&](int k) {
    // Drawn before the switch, so each call advances the generator by one step whichever case is
    // taken.
    const std::uint64_t r = next();
    switch (k % 4) {
      // Any 32 bits, which includes NaNs, infinities and subnormals and spreads the samples evenly
      // over the exponents.
      case 0: return FromBits(static_cast<std::uint32_t>(r));
      // A signed 32-bit integer is below 2^31 in size, or equal to it at the negative end, and
      // 2^31 * 2^-27 = 16.
      case 1: return static_cast<float>(static_cast<std::int32_t>(r)) * 0x1p-27f;  // within 16
      // Here 2^31 * 2^-33 = 0.25, so the values run from 0.5 to 1, where logarithms and inverse
      // functions are sensitive.
      case 2: return static_cast<float>(static_cast<std::int32_t>(r)) * 0x1p-33f + 0.75f;  // about 1
      // One draw in seven takes a special value; the others are multiples of one half from (0 -
      // 32) / 2 = -16 to (63 - 32) / 2 = 15.5. The choice, the index and the number use different
      // bits of the draw, so that they do not follow one another.
      default: return (r >> 40) % 7 == 0 ? specials[(r >> 8) % kSpecials] : static_cast<float>(static_cast<int>(r % 64) - 32) / 2;
    }
  };
  // The same four kinds for double, built from all 64 bits.
  auto one_double = [&](int k) {
    const std::uint64_t r = next();
    switch (k % 4) {
      case 0: {
        double d;
        std::memcpy(&d, &r, sizeof d);
        return d;
      }
      // 2^63 * 2^-59 = 16, the same range as for float but with the finer steps of double.
      case 1: return static_cast<double>(static_cast<std::int64_t>(r)) * 0x1p-59;
      // 2^63 * 2^-65 = 0.25, again from 0.5 to 1.
      case 2: return static_cast<double>(static_cast<std::int64_t>(r)) * 0x1p-65 + 0.75;
      // Takes the special values and halves from the float generator, which draws once more. The
      // widening is exact, so whole numbers and halves stay what they are.
      default: return static_cast<double>(one_float(3));
    }
  };
  for (int i = 0; i < n; ++i) {
    // The shifted indices keep the operands from being of the same kind each time. For x the kind
    // is i % 4 and for y it is (i + i / 4) % 4, so 16 consecutive indices cover all 16 pairs of
    // kinds. The elements of a braced list are evaluated from left to right, which keeps the
    // sequence of draws fixed.
    v[i] = {one_float(i), one_float(i + (i >> 2)), one_float(i >> 1), one_double(i), one_double(i + (i >> 2)),
            one_double(i >> 1)};
  }
  // And every pair of special values: fmax(-0, +0), fmod(x, inf), ...
  for (float a : specials) {
    // Added after the n random samples, so the result is longer than n: 12000 become 12576. The
    // third operand repeats the first in the float fields and the second in the double ones.
    for (float b : specials) v.push_back({a, b, a, a, b, b});
  }
  return v;
}


// What a function did over some operands.
struct Findings {
  // checked counts all operands, those without a stated bound too. differs_from_device also counts
  // differences that a bound permits, so it may be large while failed is 0.
  std::uint64_t checked = 0, failed = 0, differs_from_device = 0;
  long double worst = 0;  // ulps from the reference, for a bounded one
  // The first few failures in words. Check stops adding at four, which keeps the report of a
  // function that fails everywhere readable.
  std::vector<std::string> first;
};

// Hexadecimal notation shows the exact bits, where a rounded decimal might name a neighbouring
// number. The order for jn and the dimension of the array norms can be derived from the y and z it
// prints.
std::string Describe(const Operands& o) {
  std::ostringstream s;
  s << std::hexfloat << "x " << o.x << " y " << o.y << " z " << o.z << " dx " << o.dx << " dy " << o.dy;
  return s.str();
}

// Judges one entry at one operand and adds the outcome to f. An exact entry is compared with the
// device's bits. A bounded one passes at once if it equals a certain device result; otherwise it
// is measured against the reference, and then against the device as a second opinion. There is no
// locking, so each thread needs Findings of its own.
void Check(const Entry& e, const Operands& o, Findings& f) {
  ++f.checked;
  const Result ours = e.ours(o);
  // Stays empty as long as nothing is wrong; any text in it counts as a failure further down.
  std::string why;
  bool device_known = false;
  Result device{};
  if (e.device) {
    // Cleared before the call, since the flag would otherwise keep a mark left by an earlier
    // operand or function.
    if (&libdevice_approximate != nullptr) libdevice_approximate = 0;
    device = e.device(o);
    // Read right after the call, before another device function can change the flag. Where the
    // flag has no definition, the device's results are taken as certain.
    device_known = &libdevice_approximate == nullptr || libdevice_approximate == 0;
    // Counted before the kinds part, so the sweep can report how often even a bounded function
    // departs from the device.
    if (!SameBits(ours, device)) ++f.differs_from_device;
  }
  if (e.kind == Kind::kExact) {
    // The uncertainty flag plays no part here: an exact entry has to match whatever the device
    // function gave.
    if (e.device && !SameBits(ours, device)) why = "the device gives another result";
  } else {
    const Bound b = e.bound(o);
    // No bound is stated at this operand, so there is nothing to judge. It has been counted as
    // checked all the same.
    if (std::isinf(b.ulps)) return;
    // Saves the costly reference for the common case. If the device's result is uncertain, equal
    // bits prove nothing and the reference is consulted nevertheless. Operands accepted here do
    // not enter the worst error.
    if (e.device && device_known && SameBits(ours, device)) return;  // the device's own result
    long double reference;
    // The entry's own reference has precedence, then the device's number, then its NaN. With
    // neither at hand the operand cannot be judged and is left.
    if (e.reference) {
      reference = e.reference(o).value;
    } else if (e.device && !device.is_nan) {
      reference = device.value;
    } else if (e.device) {
      reference = NAN;
    } else {
      return;
    }
    // The ulp must be that of the function's own type: an error of one float ulp would count as
    // 2^29 ulps of double.
    const long double off = e.type == Type::kFloat ? UlpsOff<float>(ours, reference) : UlpsOff<double>(ours, reference);
    // Either measure suffices. The fast sine has 0 ulps and an absolute 2^-21.41: near a zero of
    // the sine an error of many ulps passes by the second test. An infinite distance fails both.
    bool within = off == 0 || off <= b.ulps || (b.absolute > 0 && std::fabs(ours.value - reference) <= b.absolute);
    // And near the device's own result, even where an approximate instruction
    // of its makes that result uncertain: a reference that shares a fault of
    // ours would not see it.
    if (within && e.device && e.reference) {
      // Asked only where a separate reference exists; without one, the device's result has already
      // been the reference.
      const long double from_device = e.type == Type::kFloat ? UlpsOff<float>(ours, device.value) : UlpsOff<double>(ours, device.value);
      // Shows whether the device's result is itself within the bound, which decides if it can
      // serve as a witness.
      const long double device_off = e.type == Type::kFloat ? UlpsOff<float>(device, reference) : UlpsOff<double>(device, reference);
      // Two results that are each within b.ulps of the truth can lie 2 * b.ulps apart, and one
      // more allows for the ulp changing at a power of two: a bound of 2 ulps accepts 5. The
      // absolute error doubles for the same reason. If the device itself is outside the bound,
      // closeness to it is not demanded.
      const bool near = device_off > b.ulps || from_device <= 2 * b.ulps + 1 || (b.absolute > 0 && std::fabs(ours.value - device.value) <= 2 * b.absolute);
      if (!near && !(device.is_nan && ours.is_nan)) {
        why = "off the device's result by " + std::to_string(static_cast<double>(from_device)) + " ulps";
      }
    }
    // An infinite distance would hide all others in the maximum, so it shows only as a failure.
    // The worst value may exceed the bound in ulps where the absolute error let the result pass.
    if (!std::isinf(off)) f.worst = std::max(f.worst, off);
    // Cannot overwrite the message above, which is set only when the result is within its bound.
    if (!within) why = "off the reference by " + std::to_string(static_cast<double>(off)) + " ulps";
  }
  if (why.empty()) return;
  ++f.failed;
  // The count of failures goes on, only their descriptions stop.
  if (f.first.size() < 4) {
    std::ostringstream line;
    // The reason holds its number as decimal text already; the hexadecimal format set after it
    // affects only the values that follow.
    line << e.name << " at " << Describe(o) << ": " << why << std::hexfloat << " (ours " << ours.value;
    if (e.device) line << ", device " << device.value;
    line << ")";
    f.first.push_back(line.str());
  }
}

// One function stands for the whole library: without sinf the tests are skipped, while a single
// other function that is null is handled by its own entry.
bool HaveOracle() { return libdevice_sinf != nullptr; }

TEST(DeviceMathSampled, EachFunctionIsTheDevicesOrWithinItsBound) {
  if (!HaveOracle()) GTEST_SKIP() << "no device library reference: needs the CUDA toolkit's libdevice, llvm-dis and clang";
  const int n = 12000;
  // Drawn once and shared by all entries, so results of different functions refer to the same
  // operands.
  const std::vector<Operands> operands = Sample(n, 0x9e3779b97f4a7c15ull);
  for (const Entry& e : Table()) {
    // Fresh for each entry, so that the counts and the four descriptions belong to one function.
    Findings f;
    for (const Operands& o : operands) Check(e, o, f);
    std::ostringstream report;
    for (const std::string& line : f.first) report << "\n  " << line;
    // An expectation and not an assertion, so one bad function does not keep the others from being
    // checked.
    EXPECT_EQ(f.failed, 0u) << e.name << ": " << f.failed << " of " << f.checked << report.str();
  }
}

// One function over every float, on all cores: DEVICE_MATH_SWEEP names it.
// Prints what bench/device_math_sweep.py reads.
TEST(DeviceMathSweep, OneFunctionOverAllFloats) {
  const char* name = std::getenv("DEVICE_MATH_SWEEP");
  // Without the variable this test is skipped, which keeps the long run out of an ordinary one.
  if (name == nullptr) GTEST_SKIP() << "set DEVICE_MATH_SWEEP to a function's name";
  if (!HaveOracle()) GTEST_SKIP() << "no device library reference";
  // Built before the threads start and then only read, so the workers can share it without a lock.
  const std::vector<Entry> table = Table();
  // The comparison is between strings, not pointers, and the name must match in full, leading
  // underscores included.
  const auto it = std::find_if(table.begin(), table.end(), [&](const Entry& e) { return e.name == std::string(name); });
  ASSERT_NE(it, table.end()) << "no function " << name << " in the table";
  // Functions labelled kDouble are refused, since floats cover only a small part of their
  // operands.
  ASSERT_EQ(it->type == Type::kFloat || it->type == Type::kInteger, true);
  // hardware_concurrency may return 0 where the number is not known, and at least one worker is
  // needed.
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  // The start of the next unclaimed block. It has 64 bits because it has to count to 2^32 and a
  // little beyond, which would wrap to 0 in 32 bits and start the sweep over.
  std::atomic<std::uint64_t> next{0};
  std::mutex mutex;
  Findings total;
  // The body of each worker: claim a block, check it into its own Findings, and add these to the
  // total at the end. The mutex is thus taken once per worker and not once per operand.
  auto work = [&] {
    Findings mine;
    for (;;) {
      // The atomic addition gives each block of 2^20 patterns to exactly one worker; 2^32 / 2^20
      // makes 4096 blocks. Small blocks even out the load, as some ranges take longer than others.
      const std::uint64_t begin = next.fetch_add(1 << 20);
      // Each worker ends on its first claim past the last pattern, so the counter runs over by one
      // block per worker.
      if (begin >= (std::uint64_t{1} << 32)) break;
      for (std::uint64_t k = begin; k < begin + (1 << 20); ++k) {
        const float x = FromBits(static_cast<std::uint32_t>(k));
        // The swept float goes into x and also into dx, so that an integer-valued function of a
        // double can be run over it as well. The other operands are held at 1.
        Check(*it, Operands{x, 1.0f, 1.0f, x, 1.0, 1.0}, mine);
      }
    }
    // Held to the end of the lambda, covering the counts, the maximum and the descriptions below.
    std::lock_guard<std::mutex> lock(mutex);
    total.checked += mine.checked;
    total.failed += mine.failed;
    total.differs_from_device += mine.differs_from_device;
    total.worst = std::max(total.worst, mine.worst);
    for (const std::string& line : mine.first) {
      // Which four are kept depends on the order in which the workers finish, so the examples may
      // vary between runs while the counts do not.
      if (total.first.size() < 4) total.first.push_back(line);
    }
  };
  std::vector<std::thread> threads;
  // The thread gets a copy of the lambda, but its captures are references to the locals here, so
  // these have to live until all threads are joined.
  for (unsigned i = 0; i < workers; ++i) threads.emplace_back(work);
  // Has to come before total is read, as the reads below take no lock.
  for (auto& t : threads) t.join();
  // The words and their order form the interface to the script, so a change here needs one there.
  // The casts match the arguments to %llu and %.3f, since uint64_t and long double are not what
  // those formats expect.
  std::printf("sweep %s checked %llu failed %llu differs_from_device %llu worst_ulps %.3f\n", name,
              static_cast<unsigned long long>(total.checked), static_cast<unsigned long long>(total.failed),
              static_cast<unsigned long long>(total.differs_from_device), static_cast<double>(total.worst));
  for (const std::string& line : total.first) std::printf("  %s\n", line.c_str());
  EXPECT_EQ(total.failed, 0u);
}

}  // namespace

namespace {

// The funnel shifts have no function of the device library to compare with:
// hi:lo = 0x01234567:89abcdef, shifted by a count in range, by one past it
// (the plain forms take its low five bits, the clamped ones 32) and by 0.
TEST(DeviceMathSampled, FunnelShiftsTakeTheShiftModuloOrClamped) {
  // Together they read 0x0123456789abcdef, with hi as the upper half, so an expected result can be
  // read off as a run of eight hexadecimal digits. Note that lo is the first argument of the
  // calls.
  const unsigned lo = 0x89abcdefu, hi = 0x01234567u;
  // The count, then the expected results: l and r for the plain shifts left and right, lc and rc
  // for the clamped ones.
  struct Case {
    unsigned shift, l, lc, r, rc;
  };
  // By 8 to the left, the upper word drops 01 and takes 89 from below: 0x23456789. By 8 to the
  // right, the lower word drops ef and takes 67 from above: 0x6789abcd. A count of 40 is 8 for the
  // plain forms (40 - 32) and 32 for the clamped ones, where the words change places. A count of
  // 32 is 0 for the plain forms.
  const Case cases[] = {
      {8, 0x23456789u, 0x23456789u, 0x6789abcdu, 0x6789abcdu},
      {40, 0x23456789u, lo, 0x6789abcdu, hi},
      {32, hi, lo, lo, hi},
      {0, hi, hi, lo, lo},
  };
  for (const Case& c : cases) {
    // The count is printed on failure, as it alone identifies the row.
    EXPECT_EQ(__funnelshift_l(lo, hi, c.shift), c.l) << c.shift;
    EXPECT_EQ(__funnelshift_lc(lo, hi, c.shift), c.lc) << c.shift;
    EXPECT_EQ(__funnelshift_r(lo, hi, c.shift), c.r) << c.shift;
    EXPECT_EQ(__funnelshift_rc(lo, hi, c.shift), c.rc) << c.shift;
  }
}

}  // namespace
