// Device math library functions as kernels see them.
//
// A kernel must get the device's math while host code in the same unit keeps
// the host library's, and C++ has no execution-space overloading. So:
// - the C library's names (expf, pow, lgamma, ...; cudacpu_math/libm.def) are
//   redeclared with the assembler name cudacpu_<name>, which every call and
//   every std:: overload that calls the builtin then reaches; that function
//   (cpu/math/dispatch.cpp) dispatches on whether the calling thread is
//   running a kernel. No name becomes a macro, so std::exp(x) and a member
//   called exp are left alone. The lane pass runs these calls lane by lane.
// - the device's own names (rsqrtf, __fdividef, __popc, ...) are plain inline
//   functions, as the C library has no such names.
// - sinf and cosf stay the function-like macros they have always been: a call
//   of a builtin that the compiler sees a constant argument of is folded to
//   the host's value, and theirs must be the device's even then.
#pragma once

#include <cmath>
#include <math.h>  // the float overloads at global scope, as the device has them (exp(float))

#include "cudacpu_math/device_math.h"
#include "cudacpu/thread_state.h"

#define CUDACPU_RENAME(n) __asm__("cudacpu_" #n)
#define CUDACPU_REDECLARE_F1(n) float n(float) noexcept CUDACPU_RENAME(n);
#define CUDACPU_REDECLARE_D1(n) double n(double) noexcept CUDACPU_RENAME(n);
#define CUDACPU_REDECLARE_F2(n) float n(float, float) noexcept CUDACPU_RENAME(n);
#define CUDACPU_REDECLARE_D2(n) double n(double, double) noexcept CUDACPU_RENAME(n);
#define CUDACPU_REDECLARE_FI(n) float n(float, int) noexcept CUDACPU_RENAME(n);
#define CUDACPU_REDECLARE_DI(n) double n(double, int) noexcept CUDACPU_RENAME(n);
#define CUDACPU_REDECLARE_FL(n) float n(float, long) noexcept CUDACPU_RENAME(n);
#define CUDACPU_REDECLARE_DL(n) double n(double, long) noexcept CUDACPU_RENAME(n);
#define CUDACPU_REDECLARE_FN(n) float n(int, float) noexcept CUDACPU_RENAME(n);
#define CUDACPU_REDECLARE_DN(n) double n(int, double) noexcept CUDACPU_RENAME(n);
#define CUDACPU_REDECLARE_FPI(n) float n(float, int*) noexcept CUDACPU_RENAME(n);
#define CUDACPU_REDECLARE_DPI(n) double n(double, int*) noexcept CUDACPU_RENAME(n);
#define CUDACPU_REDECLARE_FPF(n) float n(float, float*) noexcept CUDACPU_RENAME(n);
#define CUDACPU_REDECLARE_DPD(n) double n(double, double*) noexcept CUDACPU_RENAME(n);
#define CUDACPU_REDECLARE_FFPI(n) float n(float, float, int*) noexcept CUDACPU_RENAME(n);
#define CUDACPU_REDECLARE_DDPI(n) double n(double, double, int*) noexcept CUDACPU_RENAME(n);
#define CUDACPU_REDECLARE_IF(n) int n(float) noexcept CUDACPU_RENAME(n);
#define CUDACPU_REDECLARE_ID(n) int n(double) noexcept CUDACPU_RENAME(n);
#define CUDACPU_REDECLARE_LF(n) long n(float) noexcept CUDACPU_RENAME(n);
#define CUDACPU_REDECLARE_LD(n) long n(double) noexcept CUDACPU_RENAME(n);
#define CUDACPU_REDECLARE_LLF(n) long long n(float) noexcept CUDACPU_RENAME(n);
#define CUDACPU_REDECLARE_LLD(n) long long n(double) noexcept CUDACPU_RENAME(n);
#define CUDACPU_REDECLARE_SCF(n) void n(float, float*, float*) noexcept CUDACPU_RENAME(n);
#define CUDACPU_REDECLARE_SCD(n) void n(double, double*, double*) noexcept CUDACPU_RENAME(n);
extern "C" {
#define CUDACPU_LIBM(shape, name) CUDACPU_REDECLARE_##shape(name)
#include "cudacpu_math/libm.def"
#undef CUDACPU_LIBM
}

namespace cudacpu {

inline float dispatch_sinf(float x) { return this_thread.in_kernel ? device_sinf(x) : ::sinf(x); }
inline float dispatch_cosf(float x) { return this_thread.in_kernel ? device_cosf(x) : ::cosf(x); }

template <typename To, typename From>
inline To reinterpret_bits(From x) {
  static_assert(sizeof(To) == sizeof(From));
  To to;
  __builtin_memcpy(&to, &x, sizeof to);
  return to;
}

}  // namespace cudacpu

// The device's own single- and double-precision functions, with the float
// overloads that device code has of the double ones.
#define CUDACPU_DEVICE_1(n)                                               \
  inline float n##f(float x) { return ::cudacpu::device_##n##f(x); }      \
  inline double n(double x) { return ::cudacpu::device_##n(x); }          \
  inline float n(float x) { return ::cudacpu::device_##n##f(x); }
CUDACPU_DEVICE_1(rsqrt)
CUDACPU_DEVICE_1(rcbrt)
CUDACPU_DEVICE_1(sinpi)
CUDACPU_DEVICE_1(cospi)
CUDACPU_DEVICE_1(erfinv)
CUDACPU_DEVICE_1(erfcinv)
CUDACPU_DEVICE_1(erfcx)
CUDACPU_DEVICE_1(normcdf)
CUDACPU_DEVICE_1(normcdfinv)
CUDACPU_DEVICE_1(cyl_bessel_i0)
CUDACPU_DEVICE_1(cyl_bessel_i1)
#undef CUDACPU_DEVICE_1
inline void sincospif(float x, float* s, float* c) { ::cudacpu::device_sincospif(x, s, c); }
inline void sincospi(double x, double* s, double* c) { ::cudacpu::device_sincospi(x, s, c); }
inline void sincospi(float x, float* s, float* c) { ::cudacpu::device_sincospif(x, s, c); }
inline float rhypotf(float x, float y) { return ::cudacpu::device_rhypotf(x, y); }
inline double rhypot(double x, double y) { return ::cudacpu::device_rhypot(x, y); }
inline float norm3df(float a, float b, float c) { return ::cudacpu::device_norm3df(a, b, c); }
inline double norm3d(double a, double b, double c) { return ::cudacpu::device_norm3d(a, b, c); }
inline float rnorm3df(float a, float b, float c) { return ::cudacpu::device_rnorm3df(a, b, c); }
inline double rnorm3d(double a, double b, double c) { return ::cudacpu::device_rnorm3d(a, b, c); }
inline float norm4df(float a, float b, float c, float d) { return ::cudacpu::device_norm4df(a, b, c, d); }
inline double norm4d(double a, double b, double c, double d) { return ::cudacpu::device_norm4d(a, b, c, d); }
inline float rnorm4df(float a, float b, float c, float d) { return ::cudacpu::device_rnorm4df(a, b, c, d); }
inline double rnorm4d(double a, double b, double c, double d) { return ::cudacpu::device_rnorm4d(a, b, c, d); }
inline float normf(int dim, const float* p) { return ::cudacpu::device_normf(dim, p); }
inline double norm(int dim, const double* p) { return ::cudacpu::device_norm(dim, p); }
inline float rnormf(int dim, const float* p) { return ::cudacpu::device_rnormf(dim, p); }
inline double rnorm(int dim, const double* p) { return ::cudacpu::device_rnorm(dim, p); }

// The fast intrinsics that the C library does not declare (it does __expf,
// __sinf and their kin: libm.def).
inline float __fdividef(float x, float y) { return ::cudacpu::device_fdividef(x, y); }
inline float fdividef(float x, float y) { return ::cudacpu::device_fdividef(x, y); }
// NaN is 0, as the device's saturating conversion gives it.
inline float __saturatef(float x) { return x >= 1.0f ? 1.0f : (x > 0.0f ? x : 0.0f); }
inline float __frsqrt_rn(float x) { return ::cudacpu::device_frsqrt_rn(x); }

// IEEE operations: to nearest as the language's own (kernel units are built
// without contraction), the other rounding modes by the math library.
inline float __fadd_rn(float x, float y) { return x + y; }
inline float __fsub_rn(float x, float y) { return x - y; }
inline float __fmul_rn(float x, float y) { return x * y; }
inline float __fdiv_rn(float x, float y) { return x / y; }
inline float __fmaf_rn(float x, float y, float z) { return std::fma(x, y, z); }
inline float __fmaf_ieee_rn(float x, float y, float z) { return std::fma(x, y, z); }
inline float __frcp_rn(float x) { return 1.0f / x; }
inline float __fsqrt_rn(float x) { return std::sqrt(x); }
inline double __dadd_rn(double x, double y) { return x + y; }
inline double __dsub_rn(double x, double y) { return x - y; }
inline double __dmul_rn(double x, double y) { return x * y; }
inline double __ddiv_rn(double x, double y) { return x / y; }
inline double __fma_rn(double x, double y, double z) { return std::fma(x, y, z); }
inline double __drcp_rn(double x) { return 1.0 / x; }
inline double __dsqrt_rn(double x) { return std::sqrt(x); }
#define CUDACPU_ROUNDED(m)                                                                                         \
  inline float __fadd_##m(float x, float y) { return ::cudacpu::device_fadd_##m(x, y); }                           \
  inline float __fsub_##m(float x, float y) { return ::cudacpu::device_fsub_##m(x, y); }                           \
  inline float __fmul_##m(float x, float y) { return ::cudacpu::device_fmul_##m(x, y); }                           \
  inline float __fdiv_##m(float x, float y) { return ::cudacpu::device_fdiv_##m(x, y); }                           \
  inline float __fmaf_##m(float x, float y, float z) { return ::cudacpu::device_fmaf_##m(x, y, z); }               \
  inline float __fmaf_ieee_##m(float x, float y, float z) { return ::cudacpu::device_fmaf_##m(x, y, z); }          \
  inline float __frcp_##m(float x) { return ::cudacpu::device_frcp_##m(x); }                                       \
  inline float __fsqrt_##m(float x) { return ::cudacpu::device_fsqrt_##m(x); }                                     \
  inline double __dadd_##m(double x, double y) { return ::cudacpu::device_dadd_##m(x, y); }                        \
  inline double __dsub_##m(double x, double y) { return ::cudacpu::device_dsub_##m(x, y); }                        \
  inline double __dmul_##m(double x, double y) { return ::cudacpu::device_dmul_##m(x, y); }                        \
  inline double __ddiv_##m(double x, double y) { return ::cudacpu::device_ddiv_##m(x, y); }                        \
  inline double __fma_##m(double x, double y, double z) { return ::cudacpu::device_fma_##m(x, y, z); }             \
  inline double __drcp_##m(double x) { return ::cudacpu::device_drcp_##m(x); }                                     \
  inline double __dsqrt_##m(double x) { return ::cudacpu::device_dsqrt_##m(x); }
CUDACPU_ROUNDED(rz)
CUDACPU_ROUNDED(ru)
CUDACPU_ROUNDED(rd)
#undef CUDACPU_ROUNDED

// Conversions in each rounding mode, saturating at the integer's range, NaN
// to 0.
#define CUDACPU_CONVERSIONS(m)                                                                             \
  inline unsigned __float2uint_##m(float x) { return ::cudacpu::device_float2uint_##m(x); }                \
  inline long long __float2ll_##m(float x) { return ::cudacpu::device_float2ll_##m(x); }                   \
  inline unsigned long long __float2ull_##m(float x) { return ::cudacpu::device_float2ull_##m(x); }        \
  inline int __double2int_##m(double x) { return ::cudacpu::device_double2int_##m(x); }                    \
  inline unsigned __double2uint_##m(double x) { return ::cudacpu::device_double2uint_##m(x); }             \
  inline long long __double2ll_##m(double x) { return ::cudacpu::device_double2ll_##m(x); }                \
  inline unsigned long long __double2ull_##m(double x) { return ::cudacpu::device_double2ull_##m(x); }     \
  inline float __int2float_##m(int x) { return ::cudacpu::device_int2float_##m(x); }                       \
  inline float __uint2float_##m(unsigned x) { return ::cudacpu::device_uint2float_##m(x); }                \
  inline float __ll2float_##m(long long x) { return ::cudacpu::device_ll2float_##m(x); }                   \
  inline float __ull2float_##m(unsigned long long x) { return ::cudacpu::device_ull2float_##m(x); }        \
  inline double __ll2double_##m(long long x) { return ::cudacpu::device_ll2double_##m(x); }                \
  inline double __ull2double_##m(unsigned long long x) { return ::cudacpu::device_ull2double_##m(x); }     \
  inline float __double2float_##m(double x) { return ::cudacpu::device_double2float_##m(x); }
CUDACPU_CONVERSIONS(rn)
CUDACPU_CONVERSIONS(rz)
CUDACPU_CONVERSIONS(ru)
CUDACPU_CONVERSIONS(rd)
#undef CUDACPU_CONVERSIONS
inline int __float2int_rn(float x) { return ::cudacpu::device_float2int_rn(x); }
inline int __float2int_rz(float x) { return ::cudacpu::device_float2int_rz(x); }
inline int __float2int_ru(float x) { return ::cudacpu::device_float2int_ru(x); }
inline int __float2int_rd(float x) { return ::cudacpu::device_float2int_rd(x); }
inline double __int2double_rn(int x) { return x; }  // exact
inline double __uint2double_rn(unsigned x) { return x; }

// Reinterpretations.
inline float __int_as_float(int x) { return ::cudacpu::reinterpret_bits<float>(x); }
inline int __float_as_int(float x) { return ::cudacpu::reinterpret_bits<int>(x); }
inline float __uint_as_float(unsigned x) { return ::cudacpu::reinterpret_bits<float>(x); }
inline unsigned __float_as_uint(float x) { return ::cudacpu::reinterpret_bits<unsigned>(x); }
inline double __longlong_as_double(long long x) { return ::cudacpu::reinterpret_bits<double>(x); }
inline long long __double_as_longlong(double x) { return ::cudacpu::reinterpret_bits<long long>(x); }
inline int __double2hiint(double x) { return static_cast<int>(__double_as_longlong(x) >> 32); }
inline int __double2loint(double x) { return static_cast<int>(__double_as_longlong(x)); }
inline double __hiloint2double(int hi, int lo) {
  return __longlong_as_double(static_cast<long long>((static_cast<unsigned long long>(static_cast<unsigned>(hi)) << 32) |
                                                     static_cast<unsigned>(lo)));
}

// The integer intrinsics, exact, in forms the lanes take as vector operations.
inline int __popc(unsigned x) { return __builtin_popcount(x); }
inline int __popcll(unsigned long long x) { return __builtin_popcountll(x); }
inline int __clz(int x) { return x == 0 ? 32 : __builtin_clz(static_cast<unsigned>(x)); }
inline int __clzll(long long x) { return x == 0 ? 64 : __builtin_clzll(static_cast<unsigned long long>(x)); }
inline int __ffs(int x) { return __builtin_ffs(x); }
inline int __ffsll(long long x) { return __builtin_ffsll(x); }
#if defined(__clang__)
inline unsigned __brev(unsigned x) { return __builtin_bitreverse32(x); }
inline unsigned long long __brevll(unsigned long long x) { return __builtin_bitreverse64(x); }
#else
inline unsigned __brev(unsigned x) {
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0f0f0f0fu) | ((x & 0x0f0f0f0fu) << 4);
  return __builtin_bswap32(x);
}
inline unsigned long long __brevll(unsigned long long x) {
  return (static_cast<unsigned long long>(__brev(static_cast<unsigned>(x))) << 32) | __brev(static_cast<unsigned>(x >> 32));
}
#endif
// Byte n of the result is byte s<4n+2:4n> of y:x (y's bytes above x's).
inline unsigned __byte_perm(unsigned x, unsigned y, unsigned s) {
  const unsigned long long bytes = (static_cast<unsigned long long>(y) << 32) | x;
  unsigned r = 0;
  for (int n = 0; n < 4; ++n) r |= static_cast<unsigned>((bytes >> (8 * ((s >> (4 * n)) & 7))) & 0xff) << (8 * n);
  return r;
}
inline int __mulhi(int x, int y) { return static_cast<int>((static_cast<long long>(x) * y) >> 32); }
inline unsigned __umulhi(unsigned x, unsigned y) {
  return static_cast<unsigned>((static_cast<unsigned long long>(x) * y) >> 32);
}
inline long long __mul64hi(long long x, long long y) {
  return static_cast<long long>((static_cast<__int128>(x) * y) >> 64);
}
inline unsigned long long __umul64hi(unsigned long long x, unsigned long long y) {
  return static_cast<unsigned long long>((static_cast<unsigned __int128>(x) * y) >> 64);
}
// The low 32 bits of the product of the operands' low 24 bits.
inline int __mul24(int x, int y) {
  const int a = static_cast<int>(static_cast<unsigned>(x) << 8) >> 8, b = static_cast<int>(static_cast<unsigned>(y) << 8) >> 8;
  return static_cast<int>(static_cast<unsigned>(a) * static_cast<unsigned>(b));
}
inline unsigned __umul24(unsigned x, unsigned y) { return (x & 0xffffffu) * (y & 0xffffffu); }
inline unsigned __sad(int x, int y, unsigned z) {
  const long long d = static_cast<long long>(x) - y;
  return static_cast<unsigned>(d < 0 ? -d : d) + z;
}
inline unsigned __usad(unsigned x, unsigned y, unsigned z) { return (x > y ? x - y : y - x) + z; }
// Halving additions, without the intermediate sum's overflow.
inline int __hadd(int x, int y) { return static_cast<int>((static_cast<long long>(x) + y) >> 1); }
inline int __rhadd(int x, int y) { return static_cast<int>((static_cast<long long>(x) + y + 1) >> 1); }
inline unsigned __uhadd(unsigned x, unsigned y) { return static_cast<unsigned>((static_cast<unsigned long long>(x) + y) >> 1); }
inline unsigned __urhadd(unsigned x, unsigned y) {
  return static_cast<unsigned>((static_cast<unsigned long long>(x) + y + 1) >> 1);
}
// hi:lo shifted by the shift's low five bits (l, r) or by it clamped to 32
// (lc, rc): the high word of a left shift, the low word of a right one.
inline unsigned __funnelshift_l(unsigned lo, unsigned hi, unsigned shift) {
  return static_cast<unsigned>((((static_cast<unsigned long long>(hi) << 32) | lo) << (shift & 31)) >> 32);
}
inline unsigned __funnelshift_lc(unsigned lo, unsigned hi, unsigned shift) {
  const unsigned s = shift < 32 ? shift : 32;
  return static_cast<unsigned>((((static_cast<unsigned long long>(hi) << 32) | lo) << s) >> 32);
}
inline unsigned __funnelshift_r(unsigned lo, unsigned hi, unsigned shift) {
  return static_cast<unsigned>(((static_cast<unsigned long long>(hi) << 32) | lo) >> (shift & 31));
}
inline unsigned __funnelshift_rc(unsigned lo, unsigned hi, unsigned shift) {
  const unsigned s = shift < 32 ? shift : 32;
  return static_cast<unsigned>(((static_cast<unsigned long long>(hi) << 32) | lo) >> s);
}
inline unsigned umin(unsigned x, unsigned y) { return x < y ? x : y; }
inline unsigned umax(unsigned x, unsigned y) { return x > y ? x : y; }
inline long long llmin(long long x, long long y) { return x < y ? x : y; }
inline long long llmax(long long x, long long y) { return x > y ? x : y; }
inline unsigned long long ullmin(unsigned long long x, unsigned long long y) { return x < y ? x : y; }
inline unsigned long long ullmax(unsigned long long x, unsigned long long y) { return x > y ? x : y; }
// The SIMD intrinsics (__vadd2, __vcmpgtu4, __viaddmax_s16x2, __dp4a, __fns, ...).
#include "cudacpu_math/simd.h"
// And the dot products of vector operands: their bytes and halfwords are a
// word's lanes, x the lowest.
inline int __dp4a(char4 a, char4 b, int c) {
  return __dp4a(::cudacpu::reinterpret_bits<int>(a), ::cudacpu::reinterpret_bits<int>(b), c);
}
inline unsigned __dp4a(uchar4 a, uchar4 b, unsigned c) {
  return __dp4a(::cudacpu::reinterpret_bits<unsigned>(a), ::cudacpu::reinterpret_bits<unsigned>(b), c);
}
inline int __dp2a_lo(short2 a, char4 b, int c) {
  return __dp2a_lo(::cudacpu::reinterpret_bits<int>(a), ::cudacpu::reinterpret_bits<int>(b), c);
}
inline unsigned __dp2a_lo(ushort2 a, uchar4 b, unsigned c) {
  return __dp2a_lo(::cudacpu::reinterpret_bits<unsigned>(a), ::cudacpu::reinterpret_bits<unsigned>(b), c);
}
inline int __dp2a_hi(short2 a, char4 b, int c) {
  return __dp2a_hi(::cudacpu::reinterpret_bits<int>(a), ::cudacpu::reinterpret_bits<int>(b), c);
}
inline unsigned __dp2a_hi(ushort2 a, uchar4 b, unsigned c) {
  return __dp2a_hi(::cudacpu::reinterpret_bits<unsigned>(a), ::cudacpu::reinterpret_bits<unsigned>(b), c);
}

// min and max of nvcc's headers, global and for host code too: of two
// integers in the usual arithmetic conversions' common type (a signed and an
// unsigned operand compare as unsigned), of floating operands fminf and fmin.
#define CUDACPU_MIN_MAX(T, A, B)                     \
  inline T min(A x, B y) {                            \
    return static_cast<T>(x) < static_cast<T>(y) ? static_cast<T>(x) : static_cast<T>(y); \
  }                                                   \
  inline T max(A x, B y) {                            \
    return static_cast<T>(x) > static_cast<T>(y) ? static_cast<T>(x) : static_cast<T>(y); \
  }
CUDACPU_MIN_MAX(int, int, int)
CUDACPU_MIN_MAX(unsigned, unsigned, unsigned)
CUDACPU_MIN_MAX(unsigned, int, unsigned)
CUDACPU_MIN_MAX(unsigned, unsigned, int)
CUDACPU_MIN_MAX(long, long, long)
CUDACPU_MIN_MAX(unsigned long, unsigned long, unsigned long)
CUDACPU_MIN_MAX(unsigned long, long, unsigned long)
CUDACPU_MIN_MAX(unsigned long, unsigned long, long)
CUDACPU_MIN_MAX(long long, long long, long long)
CUDACPU_MIN_MAX(unsigned long long, unsigned long long, unsigned long long)
CUDACPU_MIN_MAX(unsigned long long, long long, unsigned long long)
CUDACPU_MIN_MAX(unsigned long long, unsigned long long, long long)
#undef CUDACPU_MIN_MAX
inline float min(float x, float y) { return fminf(x, y); }
inline float max(float x, float y) { return fmaxf(x, y); }
inline double min(double x, double y) { return fmin(x, y); }
inline double max(double x, double y) { return fmax(x, y); }
inline double min(float x, double y) { return fmin(x, y); }
inline double max(float x, double y) { return fmax(x, y); }
inline double min(double x, float y) { return fmin(x, y); }
inline double max(double x, float y) { return fmax(x, y); }

#define sinf(x) ::cudacpu::dispatch_sinf(x)
#define cosf(x) ::cudacpu::dispatch_cosf(x)
